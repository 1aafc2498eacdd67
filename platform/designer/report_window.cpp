/*
 * Hands a report window to a process-wide presenter that SetReportPresenter swaps, and keeps the
 * answer in the window. The choice between presenter and console output is made at each ShowModal,
 * so a later swap affects windows already built.
 */
#include "platform/designer/report_window.h"

#include "platform/designer/presenter_internal.h"

#include <iostream>

namespace btrv::designer {

TReportPresenter SetReportPresenter(TReportPresenter Presenter) {
  return ExchangePresenter(std::move(Presenter));
}

TReportWindow::TReportWindow(rtl::TComponent* AOwner)
    : TComponent(AOwner), lines_(std::make_unique<rtl::TStringList>()) {}

TReportWindow::~TReportWindow() = default;

TModalResult TReportWindow::ShowModal() {
  if (const TReportPresenter& presenter = CurrentPresenter<TReportPresenter>()) {
    modal_result_ = presenter(*this);
  } else {
    for (int i = 0; i < lines_->GetCount(); ++i) std::cout << lines_->GetStrings(i) << '\n';
    std::cout.flush();
    modal_result_ = mrOk;
  }
  return modal_result_;
}

}  // namespace btrv::designer
