// How the program fails: an error names the file, the operation and, for an engine
// status, the status with its text, then keeps the library's own message intact:
//
//   btrv: parts.dat: open: not a data file of this engine (status 30)
//   btrv: parts.dat: browse: filter: <the filter compiler's message>
//
// Exit statuses: 0 success, 1 the work failed, 2 the command was used wrongly.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace btrv::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& Message, int ExitStatus = kExitFailure)
      : std::runtime_error(Message), exit_status_(ExitStatus) {}
  int ExitStatus() const { return exit_status_; }

 private:
  int exit_status_;
};

// A usage error (exit status 2).
[[noreturn]] void UsageError(const std::string& Message);

// "<file>: <operation>: <status text> (status <n>)".
[[noreturn]] void StatusError(const std::string& File, const std::string& Operation,
                              std::int16_t Status);

// "<status text> (status <n>)".
std::string StatusDescription(std::int16_t Status);

// Runs Work; an exception from the library becomes a ToolError "<file>: <operation>:
// <message>", where a message carrying "(Status: n)" is preceded by that status's
// text. ToolErrors pass unchanged.
template <typename Work>
auto Guard(const std::string& File, const std::string& Operation, Work&& W) -> decltype(W());

// The ToolError for a library exception message (see Guard).
[[noreturn]] void LibraryError(const std::string& File, const std::string& Operation,
                               const std::string& Message);

template <typename Work>
auto Guard(const std::string& File, const std::string& Operation, Work&& W) -> decltype(W()) {
  try {
    return W();
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    LibraryError(File, Operation, e.what());
  }
}

}  // namespace btrv::tool
