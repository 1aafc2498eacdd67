// The exception family of the run-time library.
//
// Every failure the library raises is an Exception or one of its subclasses. An
// exception carries an English message and nothing else (no error code); what()
// returns the same text as Message(). The subclasses exist so callers can catch one
// kind of failure:
//   EConvertError   a text or value could not be converted ("'abc' is not a valid
//                   integer value")
//   EVariantError   a variant could not be converted or used; subclasses
//                   EVariantTypeCastError ("Could not convert variant of type (Null)
//                   into type (Double)"), EVariantOverflowError ("Variant overflow"),
//                   EVariantBadIndexError (an array index out of bounds)
//   EListError      a list index or count out of range ("List index out of bounds (5)")
//   EInvalidCast    an object or value of the wrong kind ("Invalid class typecast")
//   EFOpenError     a file could not be opened ("Cannot open file \"x\". <reason>")
//   EInOutError     an input/output failure of an open file
//   EMathError      arithmetic faults, with EOverflow, EInvalidOp, EZeroDivide
//   EAbort          the silent exception: unwinds without a message box
//   EOutOfMemory    an allocation that could not be satisfied
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace btrv::rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : message_(std::move(Message)) {}

  const std::string& Message() const { return message_; }
  void SetMessage(const std::string& Message) { message_ = Message; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// A variant of a kind that cannot become the requested one ("Could not convert variant
// of type (Null) into type (Double)").
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

// A variant value that does not fit the requested kind ("Variant overflow").
class EVariantOverflowError : public EVariantError {
 public:
  using EVariantError::EVariantError;
  EVariantOverflowError() : EVariantError("Variant overflow") {}
};

// An index outside a variant array's bounds ("Variant or safe array index out of
// bounds").
class EVariantBadIndexError : public EVariantError {
 public:
  using EVariantError::EVariantError;
  EVariantBadIndexError() : EVariantError("Variant or safe array index out of bounds") {}
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
  EInvalidCast() : Exception("Invalid class typecast") {}
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

class EMathError : public Exception {
 public:
  using Exception::Exception;
};

class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
  EOverflow() : EMathError("Floating point overflow") {}
};

class EInvalidOp : public EMathError {
 public:
  using EMathError::EMathError;
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
  EIntOverflow() : Exception("Integer overflow") {}
};

class EAbort : public Exception {
 public:
  using Exception::Exception;
  EAbort() : Exception("Operation aborted") {}
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  EOutOfMemory() : Exception("Out of memory") {}
};

// The message of the framework's list index error: "List index out of bounds (N)".
std::string ListIndexErrorMessage(int Index);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
