/*
 * Checks what the application object does with an exception in flight: it calls the OnException
 * handler if one is set and otherwise writes a line to the error output. HandleException is not
 * passed the exception, so it has to be called inside the catch block.
 */
#include "platform/rtl/application.h"

#include <gtest/gtest.h>

#include <sstream>

namespace btrv {
namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() { Application()->SetErrorOutput(&errors); }
  // The application object outlives the fixture, so it must let go of the stream and handler
  // before they are destroyed.
  ~ApplicationTest() override {
    Application()->SetErrorOutput(nullptr);
    Application()->SetOnException(nullptr);
    Application()->SetTitle("");
  }
  std::ostringstream errors;
};

TEST_F(ApplicationTest, UnhandledExceptionsGoToTheHandler) {
  TObject sender;
  TObject* seen_sender = nullptr;
  std::string seen_message;
  Application()->SetOnException([&](TObject* s, const std::exception& e) {
    seen_sender = s;
    seen_message = e.what();
  });
  try {
    throw EConvertError("bad value");
  } catch (...) {
    Application()->HandleException(&sender);
  }
  EXPECT_EQ(seen_sender, &sender);
  EXPECT_EQ(seen_message, "bad value");
  EXPECT_EQ(errors.str(), "");
}

TEST_F(ApplicationTest, WithoutHandlerTheMessageIsReported) {
  Application()->SetTitle("Demo");
  try {
    throw Exception("Table1 (Status: 12)");
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  try {
    // An int carries no message, so a fixed text is reported after the title.
    throw 42;
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  EXPECT_EQ(errors.str(), "Demo: Table1 (Status: 12)\nDemo: Unknown exception\n");
}

TEST_F(ApplicationTest, AbortIsSilentAndNoExceptionDoesNothing) {
  bool called = false;
  try {
    throw EAbort();
  } catch (...) {
    // No handler is set yet, so an EAbort treated like other exceptions would show up in errors.
    Application()->HandleException(nullptr);
  }
  Application()->HandleException(nullptr);  // outside a catch block
  Application()->SetOnException([&](TObject*, const std::exception&) { called = true; });
  Application()->HandleException(nullptr);
  EXPECT_FALSE(called);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(ApplicationTest, OwnsDialogsLikeAnyComponent) {
  // Counts are compared with this starting value, since the shared application may already own
  // components.
  int before = Application()->GetComponentCount();
  auto* dialog = new TComponent(Application());
  EXPECT_EQ(dialog->GetOwner(), Application());
  EXPECT_EQ(Application()->GetComponentCount(), before + 1);
  delete dialog;
  EXPECT_EQ(Application()->GetComponentCount(), before);
}

}  // namespace
}  // namespace btrv
