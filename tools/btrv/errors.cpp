/*
 * Builds the texts of failures and throws them as ToolError; a library message first has its
 * aliases undone and its status number, if it carries one, looked up for a description.
 */
#include "tools/btrv/errors.h"

#include <fmt/format.h>

#include <regex>

#include "engine/protocol.h"
#include "tools/btrv/engine_names.h"

namespace btrv::tool {

void UsageError(const std::string& Message) { throw ToolError(Message, kExitUsage); }

std::string StatusDescription(std::int16_t Status) {
  return fmt::format("{} (status {})", protocol::StatusText(Status), Status);
}

void StatusError(const std::string& File, const std::string& Operation, std::int16_t Status) {
  throw ToolError(fmt::format("{}: {}: {}", File, Operation, StatusDescription(Status)));
}

void LibraryError(const std::string& File, const std::string& Operation,
                  const std::string& Message) {
  // The library names files as the engine was given them: long paths by an alias.
  const std::string message = RealName(Message);
  // Compiled once, on the first call; "(Status: 30)" yields 30, and a minus sign is accepted.
  static const std::regex status(R"(\(Status: (-?\d+)\))");
  std::smatch match;
  // Without a file the text starts at the operation.
  std::string prefix = File.empty() ? Operation : File + ": " + Operation;
  if (std::regex_search(message, match, status)) {
    auto code = static_cast<std::int16_t>(std::stoi(match[1].str()));
    throw ToolError(fmt::format("{}: {}: {}", prefix, StatusDescription(code), message));
  }
  // No status found: the message follows the prefix directly.
  throw ToolError(prefix + ": " + message);
}

}  // namespace btrv::tool
