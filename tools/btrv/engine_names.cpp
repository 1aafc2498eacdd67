/*
 * Keeps paths within the engine's length limit by opening the directory of a long path and naming
 * it through the descriptor. EngineName and EngineDirectory share one table of aliases, so a
 * directory already in it is not opened again. RealName uses the same table the other way, to put
 * real directories back into messages.
 */
#include "tools/btrv/engine_names.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "create/create_request.h"
#include "platform/rtl/files.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

namespace {

constexpr std::string_view kAliasPrefix = "/proc/self/fd/";
// The longest name of a dictionary file (FIELDEXT.DDF).
constexpr std::size_t kLongestDictionaryName = 12;

// Directory -> the alias of it; the descriptors stay open until the process ends.
std::map<std::string, std::string>& Aliases() {
  static std::map<std::string, std::string> aliases;
  return aliases;
}

std::string AliasOf(const std::string& Directory) {
  auto found = Aliases().find(Directory);
  if (found != Aliases().end()) return found->second;
  int fd = open(Directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw ToolError(Directory + ": cannot open the directory (" + std::strerror(errno) + ")");
  // The closing delimiter keeps RealName from finding the alias of descriptor 1 inside that of
  // descriptor 12.
  std::string alias = std::string(kAliasPrefix) + std::to_string(fd) + PathDelim;
  Aliases().emplace(Directory, alias);
  return alias;
}

}  // namespace

std::string EngineName(const std::string& Path) {
  if (Path.size() <= static_cast<std::size_t>(kMaxFileNameLength)) return Path;
  std::string name = AliasOf(ExtractFilePath(Path)) + ExtractFileName(Path);
  if (name.size() > static_cast<std::size_t>(kMaxFileNameLength))
    throw ToolError(Path + ": the file's own name is too long for the engine's 79 characters");
  return name;
}

std::string EngineDirectory(const std::string& Directory) {
  std::string full = IncludeTrailingPathDelimiter(ExpandFileName(Directory));
  // Leaves room for the longest dictionary name: with the limit of 79, a directory of up to 67
  // characters passes.
  if (full.size() + kLongestDictionaryName <= static_cast<std::size_t>(kMaxFileNameLength)) return full;
  return AliasOf(full);
}

std::string RealName(std::string Text) {
  if (Text.find(kAliasPrefix) == std::string::npos) return Text;
  // The search resumes behind the inserted directory, so text just put in is not searched again
  // for the same alias.
  for (const auto& [directory, alias] : Aliases())
    for (std::size_t at = Text.find(alias); at != std::string::npos; at = Text.find(alias, at + directory.size()))
      Text.replace(at, alias.size(), directory);
  return Text;
}

}  // namespace btrv::tool
