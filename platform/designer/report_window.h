// The report window: a form holding one multi-line text, shown modally.
//
// It stands for a form of the framework with a memo filling its client area, made to
// show a text report (the analysis report of table creation). What the window looks
// like on screen is the presentation's business: a process-wide presenter receives the
// window when it is shown. The command-line program installs one that prints the text;
// a test installs one that records it; with none installed ShowModal writes the lines
// to standard output.
//
// Ownership: a TComponent. Created without owner, the creator frees it (the usual case:
// a local object for the length of one report). It owns its Lines.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/strings.h"

namespace btrv::designer {

// The answer of a modal window.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;

// Scroll bars of the text.
enum TScrollStyle { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };

class TReportWindow;

// Shows Window to the user until it is closed and returns how it was closed.
using TReportPresenter = std::function<TModalResult(TReportWindow& Window)>;

// Installs Presenter for every report window of the process (an empty one restores
// the default) and returns the previous one. Not thread-safe: set it at start-up or
// in a test's set-up.
TReportPresenter SetReportPresenter(TReportPresenter Presenter);

class TReportWindow : public rtl::TComponent {
 public:
  explicit TReportWindow(rtl::TComponent* AOwner);
  ~TReportWindow() override;
  std::string ClassName() const override { return "TReportWindow"; }

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }
  // Size in pixels (the default form is 400 x 300).
  int GetWidth() const { return width_; }
  void SetWidth(int Value) { width_ = Value; }
  int GetHeight() const { return height_; }
  void SetHeight(int Value) { height_ = Value; }

  // The text, one report line per string. Owned by the window.
  rtl::TStrings* GetLines() const { return lines_.get(); }
  // The font of the text (the default is "MS Sans Serif").
  const std::string& GetFontName() const { return font_name_; }
  void SetFontName(const std::string& Value) { font_name_ = Value; }
  TScrollStyle GetScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle Value) { scroll_bars_ = Value; }

  // Shows the window through the presenter and returns its answer; without one, writes
  // the lines to standard output and answers mrOk.
  TModalResult ShowModal();
  // The answer of the last ShowModal (mrNone before the first).
  TModalResult GetModalResult() const { return modal_result_; }

 private:
  std::string caption_;
  int width_ = 400;
  int height_ = 300;
  std::unique_ptr<rtl::TStringList> lines_;
  std::string font_name_ = "MS Sans Serif";
  TScrollStyle scroll_bars_ = ssNone;
  TModalResult modal_result_ = mrNone;
};

}  // namespace btrv::designer

namespace btrv {
using namespace designer;
}
