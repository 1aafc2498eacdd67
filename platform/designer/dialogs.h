// The file-open dialog.
//
// TOpenDialog keeps the framework's properties (FileName, Filter, FilterIndex,
// InitialDir, Title, DefaultExt, Options) and its Execute. The dialog on screen is the
// presentation's business: a process-wide presenter receives the dialog and either
// confirms it with a file name or cancels it. A test installs one that answers as the
// test needs; with none installed Execute cancels (a process without a user interface
// has nobody to ask).
//
// The dialog then checks the answer as the framework's dialog checks the user's choice
// before it closes: with ofPathMustExist the folder of the name must exist, with
// ofFileMustExist the file itself. An answer that fails a check counts as cancelled.
// A confirmed name is taken as the presenter gives it, without expansion; a relative
// name is looked up from InitialDir when that is set.
//
// Ownership: a TComponent; created with the application as owner as the framework's
// editors do, it is still freed by its creator.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/rtl/classes.h"

namespace btrv::designer {

enum TOpenOption {
  ofReadOnly = 0,
  ofOverwritePrompt = 1,
  ofHideReadOnly = 2,
  ofNoChangeDir = 3,
  ofShowHelp = 4,
  ofNoValidate = 5,
  ofAllowMultiSelect = 6,
  ofExtensionDifferent = 7,
  ofPathMustExist = 8,
  ofFileMustExist = 9,
  ofCreatePrompt = 10,
  ofShareAware = 11,
  ofNoReadOnlyReturn = 12,
  ofNoTestFileCreate = 13,
  ofNoNetworkButton = 14,
  ofNoLongNames = 15,
  ofOldStyleDialog = 16,
  ofNoDereferenceLinks = 17,
  ofEnableIncludeNotify = 18,
  ofEnableSizing = 19,
};
using TOpenOptions = rtl::EnumSet<TOpenOption>;

class TOpenDialog;

// Presents Dialog; returns the confirmed file name, or nothing when cancelled.
using TOpenDialogPresenter = std::function<std::optional<std::string>(const TOpenDialog& Dialog)>;

// Installs Presenter for every file-open dialog of the process (an empty one restores
// the default, which cancels) and returns the previous one. Not thread-safe.
TOpenDialogPresenter SetOpenDialogPresenter(TOpenDialogPresenter Presenter);

class TOpenDialog : public rtl::TComponent {
 public:
  explicit TOpenDialog(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TOpenDialog"; }

  const std::string& GetFileName() const { return file_name_; }
  void SetFileName(const std::string& Value) { file_name_ = Value; }
  // Description and pattern pairs separated by "|": "Text files (*.txt)|*.txt|All|*.*".
  const std::string& GetFilter() const { return filter_; }
  void SetFilter(const std::string& Value) { filter_ = Value; }
  // The selected pair of Filter, from 1.
  int GetFilterIndex() const { return filter_index_; }
  void SetFilterIndex(int Value) { filter_index_ = Value; }
  const std::string& GetInitialDir() const { return initial_dir_; }
  void SetInitialDir(const std::string& Value) { initial_dir_ = Value; }
  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }
  const std::string& GetDefaultExt() const { return default_ext_; }
  void SetDefaultExt(const std::string& Value) { default_ext_ = Value; }
  // The default is [ofHideReadOnly, ofEnableSizing].
  TOpenOptions GetOptions() const { return options_; }
  void SetOptions(TOpenOptions Value) { options_ = Value; }

  // Shows the dialog through the presenter. True when it was confirmed with a name that
  // passes the option checks; FileName is then that name. False leaves FileName as it
  // was. Raises what the presenter raises.
  bool Execute();

 private:
  bool Acceptable(const std::string& Name) const;

  std::string file_name_;
  std::string filter_;
  int filter_index_ = 1;
  std::string initial_dir_;
  std::string title_;
  std::string default_ext_;
  TOpenOptions options_{ofHideReadOnly, ofEnableSizing};
};

}  // namespace btrv::designer

namespace btrv {
using namespace designer;
}
