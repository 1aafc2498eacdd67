/*
 * Runs the open dialog and the report window without a screen by installing presenters, callbacks
 * that stand in for the user. The fixture's presenter notes what the dialog shows and returns a
 * prepared answer, which Execute checks against the options before it keeps the file name. A
 * presenter is shared state outside the dialog objects, so installing one hands back the previous
 * one, which must be put back afterwards.
 */
#include "platform/designer/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/designer/report_window.h"
#include "tests/support/temp_dir.h"

namespace btrv {
namespace {


class OpenDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    existing_ = dir_.File("table.dat");
    std::ofstream(existing_) << "x";
    // The callback captures the fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    previous_ = SetOpenDialogPresenter([this](const TOpenDialog& D) {
      seen_filter_ = D.GetFilter();
      seen_name_ = D.GetFileName();
      return answer_;
    });
  }
  void TearDown() override {
    SetOpenDialogPresenter(previous_);
  }

  testing::TempDir dir_;
  std::string existing_;
  TOpenDialogPresenter previous_;
  // Empty stands for a cancelled dialog, which is also the state a test starts in.
  std::optional<std::string> answer_;
  std::string seen_filter_, seen_name_;
};

TEST_F(OpenDialogTest, ConfirmedAndCancelled) {
  TOpenDialog dialog(nullptr);
  EXPECT_EQ(dialog.GetOptions(), (TOpenOptions{ofHideReadOnly, ofEnableSizing}));
  dialog.SetFilter("Tables (*.dat)|*.dat");
  dialog.SetFileName("old.dat");
  answer_ = existing_;
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.GetFileName(), existing_);
  EXPECT_EQ(seen_filter_, "Tables (*.dat)|*.dat");
  EXPECT_EQ(seen_name_, "old.dat");
  answer_.reset();
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.GetFileName(), existing_);
}

TEST_F(OpenDialogTest, OptionsCheckTheAnswer) {
  TOpenDialog dialog(nullptr);
  dialog.SetOptions(dialog.GetOptions() + TOpenOptions{ofPathMustExist, ofFileMustExist});
  // The folder exists but the file does not, so ofFileMustExist alone causes the refusal, and the
  // name stays empty.
  answer_ = dir_.File("missing.dat");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.GetFileName(), "");
  dialog.SetOptions({ofPathMustExist});
  EXPECT_TRUE(dialog.Execute());  // the folder exists
  answer_ = dir_.File("nofolder/x.dat");
  EXPECT_FALSE(dialog.Execute());
  // A relative answer is looked up from InitialDir.
  dialog.SetOptions({ofFileMustExist});
  dialog.SetInitialDir(dir_.PathWithoutSlash());
  answer_ = "table.dat";
  EXPECT_TRUE(dialog.Execute());
  // The name is kept as answered; InitialDir serves the lookup and is not put in front.
  EXPECT_EQ(dialog.GetFileName(), "table.dat");
}

TEST(OpenDialog, WithoutPresenterCancels) {
  TOpenDialogPresenter previous = SetOpenDialogPresenter({});
  TOpenDialog dialog(nullptr);
  dialog.SetFileName("keep");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.GetFileName(), "keep");
  SetOpenDialogPresenter(previous);
}

TEST(ReportWindow, PresenterOrStandardOutput) {
  TReportWindow window(nullptr);
  window.GetLines()->Add("line one");
  window.GetLines()->Add("line two");
  EXPECT_EQ(window.GetModalResult(), mrNone);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(window.ShowModal(), mrOk);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line one\nline two\n");

  std::string shown;
  // The callback's result becomes both the return value and the window's modal result. It refers
  // to a local string, so it is removed before the test ends.
  TReportPresenter previous = SetReportPresenter([&shown](TReportWindow& W) {
    shown = W.GetLines()->GetText();
    return mrCancel;
  });
  EXPECT_EQ(window.ShowModal(), mrCancel);
  EXPECT_EQ(window.GetModalResult(), mrCancel);
  EXPECT_EQ(shown, "line one\nline two\n");
  SetReportPresenter(previous);
}

}  // namespace
}  // namespace btrv
