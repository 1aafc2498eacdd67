// btrv: the data-file utility over the library and its embedded engine.
//
// Every command prints its own help (btrv CMD --help, btrv help CMD). Exit statuses: 0
// success, 1 the work failed, 2 the command line was wrong. Errors go to standard error
// as "btrv: <file>: <operation>: <reason>"; standard output carries only data.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "platform/designer/report_window.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/inspect_command.h"

#ifndef BTRV_PACKAGE_VERSION
#define BTRV_PACKAGE_VERSION "unknown"
#endif

namespace btrv::tool {

// The work of the parsed command, empty until a callback set by OnRun stores one. For those
// commands parsing only records what to do; main runs it afterwards, once the engine path and the
// report presenter are in place.
Work& Chosen() {
  static Work work;
  return work;
}

void OnRun(CLI::App* Command, Work W) {
  Command->callback([W] { Chosen() = W; });
}

namespace {

std::size_t EditDistance(const std::string& A, const std::string& B) {
  // Levenshtein distance kept in one row: row[j] is the distance from the first i characters of A
  // to the first j of B, and diagonal saves the previous row's value at j - 1 before it is
  // overwritten. "lod" to "load" gives 1.
  std::vector<std::size_t> row(B.size() + 1);
  for (std::size_t j = 0; j <= B.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= A.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= B.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (A[i - 1] == B[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[B.size()];
}

// The command nearest to Name, when one is near enough to be meant.
std::string Nearest(const CLI::App& App, const std::string& Name) {
  std::string best;
  // To begin with, a command must be within two edits. While nothing has been found, one that
  // starts with Name is taken at any distance: "bro" is three edits from "browse" and can still
  // suggest it. After that, a command must be strictly nearer to replace it.
  std::size_t distance = 3;
  for (const CLI::App* c : App.get_subcommands({})) {
    std::size_t d = EditDistance(Name, c->get_name());
    if (d < distance || (c->get_name().rfind(Name, 0) == 0 && !Name.empty() && best.empty())) {
      distance = d;
      best = c->get_name();
    }
  }
  return best;
}

int Version() {
  EngineFile::Version v = EngineVersion();
  std::cout << fmt::format("btrv {}\nengine {}.{} ({})\n", BTRV_PACKAGE_VERSION, v.Major, v.Minor,
                           v.Platform == 'L' ? "embedded, Linux" : std::string(1, v.Platform));
  return kExitOk;
}

}  // namespace

}  // namespace btrv::tool

int main(int argc, char** argv) {
  using namespace btrv;
  using namespace btrv::tool;
  CLI::App app{"btrv: work with record-manager data files (describe, create, browse, load, save, maintain)"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Every command's help");
  app.add_flag("--quiet,-q", Globals().Quiet, "No progress bar or summary on standard error");
  app.add_option("--engine", Globals().Engine, "Engine library to load instead of the embedded one")
      ->type_name("PATH");
  app.footer("Run 'btrv help CMD' or 'btrv CMD --help' for a command's options and an example.");
  // Lets global options stand after the command, as in "btrv browse -q". It is set before the
  // commands are added because CLI11 copies the setting into a subcommand when it is created.
  app.fallthrough();

  AddFileCommands(app);
  AddBrowseCommands(app);
  AddTransferCommands(app);
  AddEditCommands(app);
  AddDictCommands(app);
  AddMaintenanceCommands(app);
  AddDemoCommand(app);
  CLI::App* version = app.add_subcommand("version", "Show the library's and the engine's versions");
  version->footer("Example: btrv version");
  OnRun(version, [] { return Version(); });
  std::string helpFor;
  CLI::App* help = app.add_subcommand("help", "Show the help of a command");
  help->add_option("command", helpFor, "Command");
  help->footer("Example: btrv help load");
  AddInspectCommand(app);

  // An unknown command is reported with the nearest one, before the parser's message.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The argument after --engine is its path and must not be mistaken for the command. The form
    // --engine=PATH is a single argument, skipped by the dash test below. The first word left is
    // checked and ends the loop; later words belong to the command.
    if (arg == "--engine") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    bool known = false;
    for (const CLI::App* c : app.get_subcommands({})) known = known || c->get_name() == arg;
    if (!known) {
      std::string near = Nearest(app, arg);
      std::cerr << "btrv: unknown command '" << arg << "'"
                << (near.empty() ? "" : " (did you mean '" + near + "'?)") << "; 'btrv --help' lists them\n";
      return kExitUsage;
    }
    break;
  }

  try {
    // CLI11's help requests and RuntimeError derive from ParseError, so their handlers must stand
    // before the general one; otherwise asking for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // inspect ran inside the parse
  } catch (const CLI::ParseError& e) {
    std::string which;
    // Without a filter argument, get_subcommands returns the commands met in the parse, not those
    // defined; the list is empty when the error came before any command.
    for (const CLI::App* c : app.get_subcommands()) which = c->get_name();
    std::cerr << "btrv: " << (which.empty() ? "" : which + ": ") << e.what() << "\n";
    if (!which.empty()) std::cerr << "Run 'btrv help " << which << "' for its options.\n";
    return kExitUsage;
  }
  // help has no callback, so it is recognized here by having been parsed.
  if (*help) {
    if (helpFor.empty()) {
      std::cout << app.help();
      return kExitOk;
    }
    for (const CLI::App* c : app.get_subcommands({}))
      if (c->get_name() == helpFor) {
        std::cout << c->help();
        return kExitOk;
      }
    std::string near = Nearest(app, helpFor);
    std::cerr << "btrv: help: unknown command '" << helpFor << "'" << (near.empty() ? "" : " (did you mean '" + near + "'?)") << "\n";
    return kExitUsage;
  }
  // Replaces a value inherited from the environment, and must come before the chosen work runs.
  if (!Globals().Engine.empty()) setenv("BTRV_ENGINE_LIBRARY", Globals().Engine.c_str(), 1);

  // Report windows print their text.
  designer::SetReportPresenter([](designer::TReportWindow& Window) {
    std::cout << Window.GetCaption() << "\n" << Window.GetLines()->GetText();
    return designer::mrOk;
  });
  try {
    return Chosen() ? Chosen()() : kExitUsage;
  } catch (const ToolError& e) {
    std::cerr << "btrv: " << e.what() << "\n";
    return e.ExitStatus();
  } catch (const std::exception& e) {
    std::cerr << "btrv: " << e.what() << "\n";
    return kExitFailure;
  }
}
