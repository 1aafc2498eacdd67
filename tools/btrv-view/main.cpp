// btrv-view: a window over a data file, through the library's Qt model.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "qt/field_values.h"
#include "tools/btrv-view/viewer_window.h"

// Returns 2 when the number of targets is wrong and 1 when the table cannot be opened.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("btrv-view");
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Shows a data file in a grid: browse by any index, filter, search a key, edit.\n"
      "Examples: btrv-view --layout /tmp/sample/customers.json /tmp/sample/customers.dat\n"
      "          btrv-view --dict /tmp/sample customers");
  parser.addHelpOption();
  parser.addPositionalArgument("target", "A data file, or with --dict a table of the dictionary");
  // Without --dict or --layout the columns are the file's key segments.
  const QCommandLineOption dict("dict", "Take the layout from the dictionary of DIR", "DIR");
  const QCommandLineOption layout("layout", "Take the layout from a description file (btrv describe)", "FILE");
  const QCommandLineOption index({"i", "index"}, "Browse by this index", "NAME");
  const QCommandLineOption filter({"f", "filter"}, "Show only the records of this filter", "TEXT");
  const QCommandLineOption read_only("read-only", "Open the file read-only");
  const QCommandLineOption screenshot("screenshot", "Save a picture of the grid as PNG and quit", "FILE");
  parser.addOptions({dict, layout, index, filter, read_only, screenshot});
  // process() answers --help and rejects unknown options by ending the program itself, so the code
  // below sees only options that parsed.
  parser.process(app);
  if (parser.positionalArguments().size() != 1) {
    std::fprintf(stderr, "btrv-view: give one data file or table (see --help)\n");
    return 2;
  }

  btrv::view::SourceOptions options;
  options.Target = parser.positionalArguments().front().toStdString();
  // value() gives an empty string for an option that was not given, and OpenTable takes an empty
  // Dictionary, Layout or Index as not chosen.
  options.Dictionary = parser.value(dict).toStdString();
  options.Layout = parser.value(layout).toStdString();
  options.Index = parser.value(index).toStdString();
  options.ReadOnly = parser.isSet(read_only);
  // Declared after app, so it is destroyed before app, as widgets must be. It sits outside the try
  // block because the window has to live until exec() returns.
  std::unique_ptr<btrv::view::ViewerWindow> window;
  try {
    // OpenTable reports failure by throwing, so no window exists yet when the handler prints the
    // error.
    window = std::make_unique<btrv::view::ViewerWindow>(btrv::view::OpenTable(options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "btrv-view: %s: %s\n", options.Target.c_str(), error.what());
    return 1;
  }
  // The filter goes through the window's own box, so the user sees the active text and can edit it
  // there.
  if (parser.isSet(filter)) {
    window->filterBox()->setText(parser.value(filter));
    window->applyFilter();
  }
  window->show();
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    QTimer::singleShot(0, window.get(), [&] {
      QApplication::processEvents();
      const bool saved = window->grid()->grab().save(file, "PNG");
      if (!saved) std::fprintf(stderr, "btrv-view: cannot write %s\n", qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
  }
  // The window reacts to input only while this loop runs.
  return QApplication::exec();
}
