// The commands of the program. Each Add*Commands function adds its subcommands to the
// application; a parsed subcommand leaves its work in Chosen(), which main runs after
// the whole command line has been read. Work returns the exit status and raises
// ToolError (errors.h) or the library's exceptions.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace btrv::tool {

using Work = std::function<int()>;
Work& Chosen();
// Makes Command leave W as the work to run.
void OnRun(CLI::App* Command, Work W);

void AddFileCommands(CLI::App& App);      // describe, create, stat, clone, copy, rebuild
void AddBrowseCommands(CLI::App& App);    // browse, get
void AddTransferCommands(CLI::App& App);  // save, load
void AddEditCommands(CLI::App& App);      // insert, update, delete
void AddDictCommands(CLI::App& App);      // dict tables|show|create|define
void AddDemoCommand(CLI::App& App);       // demo
void AddMaintenanceCommands(CLI::App& App);  // index add|drop, check, recover

// Creates a sample database in Directory and shows what the library does with it.
int RunDemo(const std::string& Directory, std::ostream& Out);

}  // namespace btrv::tool
