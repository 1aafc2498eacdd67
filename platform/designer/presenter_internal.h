// The process-wide presenter of one kind of window (report windows, file dialogs).
#pragma once

#include <utility>

namespace btrv::designer {

// The one installed presenter of type Presenter (a std::function; empty = default).
template <typename Presenter>
Presenter& CurrentPresenter() {
  static Presenter presenter;
  return presenter;
}

// Installs Next and returns the previous presenter.
template <typename Presenter>
Presenter ExchangePresenter(Presenter Next) {
  Presenter previous = std::move(CurrentPresenter<Presenter>());
  CurrentPresenter<Presenter>() = std::move(Next);
  return previous;
}

}  // namespace btrv::designer
