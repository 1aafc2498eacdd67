/*
 * Runs a file-open dialog through the process-wide presenter: Execute asks it for a name,
 * Acceptable checks that name against the options, and the stored name changes after both succeed.
 */
#include "platform/designer/dialogs.h"

#include "platform/designer/presenter_internal.h"
#include "platform/rtl/files.h"

namespace btrv::designer {

TOpenDialogPresenter SetOpenDialogPresenter(TOpenDialogPresenter Presenter) {
  return ExchangePresenter(std::move(Presenter));
}

TOpenDialog::TOpenDialog(rtl::TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Acceptable(const std::string& Name) const {
  if (Name.empty()) return false;
  // With InitialDir "/data", "a.txt" is checked as "/data/a.txt", while "/tmp/a.txt" is checked as
  // it stands.
  const std::string path = Name.front() != '/' && !initial_dir_.empty()
                               ? rtl::IncludeTrailingPathDelimiter(initial_dir_) + Name
                               : Name;
  if (options_.Contains(ofPathMustExist)) {
    const std::string folder = rtl::ExtractFilePath(path);
    // A bare name without InitialDir has no folder part, so there is no folder to test.
    if (!folder.empty() && !rtl::DirectoryExists(folder)) return false;
  }
  return !options_.Contains(ofFileMustExist) || rtl::FileExists(path);
}

bool TOpenDialog::Execute() {
  const TOpenDialogPresenter& presenter = CurrentPresenter<TOpenDialogPresenter>();
  if (!presenter) return false;
  const std::optional<std::string> answer = presenter(*this);
  if (!answer || !Acceptable(*answer)) return false;
  file_name_ = *answer;
  return true;
}

}  // namespace btrv::designer
