// btrv: the command-line program over the library and its embedded engine.
//
//   btrv demo <dir>                 create a sample database and browse it
//   btrv stat <file>                file and key specifications of a data file
//   btrv browse <file> [options]    the records of a data file
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "platform/designer/report_window.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/inspect_command.h"

int main(int argc, char** argv) {
  using namespace btrv;
  CLI::App app{"Record-manager files through the library and its embedded engine"};
  app.require_subcommand(1);

  std::string demoDir;
  CLI::App* demo = app.add_subcommand("demo", "Create a sample database and browse it");
  demo->add_option("dir", demoDir, "Directory for the sample database (created)")->required();

  std::string statFile;
  CLI::App* stat = app.add_subcommand("stat", "Show the file and key specifications");
  stat->add_option("file", statFile, "Data file")->required()->check(CLI::ExistingFile);

  tool::BrowseOptions browse;
  CLI::App* browseCmd = app.add_subcommand("browse", "Show the records of a data file");
  browseCmd->add_option("file", browse.File, "Data file")->required()->check(CLI::ExistingFile);
  browseCmd->add_option("--index,-i", browse.Index, "Key number to browse in (default: physical)")
      ->check(CLI::Range(0, 118));
  browseCmd->add_option("--filter,-f", browse.Filter, "Filter text (needs a record layout)");
  browseCmd->add_flag("--backward,-b", browse.Backward, "From the last record to the first");
  browseCmd->add_option("--block,-B", browse.BlockRead, "Records read ahead per engine call")
      ->check(CLI::Range(0, 1000));
  browseCmd->add_option("--limit,-n", browse.Limit, "At most this many records")
      ->check(CLI::NonNegativeNumber);

  tool::AddInspectCommand(app);
  CLI11_PARSE(app, argc, argv);

  // Report windows print their text.
  designer::SetReportPresenter([](designer::TReportWindow& Window) {
    std::cout << Window.GetCaption() << "\n" << Window.GetLines()->GetText();
    return designer::mrOk;
  });
  try {
    if (*demo) return tool::RunDemo(demoDir, std::cout);
    if (*stat) return tool::RunStat(statFile, std::cout);
    if (*browseCmd) return tool::RunBrowse(browse, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "btrv: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
