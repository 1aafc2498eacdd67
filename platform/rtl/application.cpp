#include "platform/rtl/application.h"

#include <iostream>
#include <memory>

namespace btrv::rtl {

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::HandleException(TObject* Sender) {
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const EAbort&) {
    // The silent exception: it only unwinds.
  } catch (const std::exception& e) {
    if (on_exception_)
      on_exception_(Sender, e);
    else
      ShowException(e);
  } catch (...) {
    Exception unknown("Unknown exception");
    if (on_exception_)
      on_exception_(Sender, unknown);
    else
      ShowException(unknown);
  }
}

void TApplication::ShowException(const std::exception& E) {
  std::ostream& out = error_output_ != nullptr ? *error_output_ : std::cerr;
  if (!title_.empty()) out << title_ << ": ";
  out << E.what() << '\n';
  out.flush();
}

TApplication* Application() {
  // Never destroyed: components owned by it may be freed by other static objects'
  // destructors at exit, in any order.
  static TApplication* application = new TApplication();
  return application;
}

}  // namespace btrv::rtl
