// The application object: the process-wide owner of dialogs and report windows, and
// the last handler of exceptions that nothing else handled.
#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <string>

#include "platform/rtl/classes.h"

namespace btrv::rtl {

// An application's handler of otherwise unhandled exceptions.
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The one application object of the process (see Application()). It lives until the
// process ends and is never destroyed, so components created with it as owner
// (dialogs) are freed by their creators, or not at all.
class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner = nullptr);
  std::string ClassName() const override { return "TApplication"; }

  // Handles the exception being handled by the caller (call it inside a catch
  // block): EAbort is silent; otherwise OnException receives it when assigned, or
  // ShowException reports it. Outside a catch block it does nothing. Exceptions
  // that are not std::exception are reported as "Unknown exception".
  void HandleException(TObject* Sender);
  // Writes the exception's message to the error output (standard error unless
  // SetErrorOutput changed it): "<Title>: <message>" when Title is set, else the
  // message alone, followed by a line break.
  void ShowException(const std::exception& E);

  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

  const TExceptionEvent& GetOnException() const { return on_exception_; }
  void SetOnException(TExceptionEvent Value) { on_exception_ = std::move(Value); }

  // Where ShowException writes; nullptr restores standard error. Not owned.
  void SetErrorOutput(std::ostream* Output) { error_output_ = Output; }

 private:
  std::string title_;
  TExceptionEvent on_exception_;
  std::ostream* error_output_ = nullptr;
};

// The process's application object, created on first use.
TApplication* Application();

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
