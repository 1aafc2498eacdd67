// Names for the engine and the library's tables, whose file names have 79 characters
// at most. A longer path is named through a short alias of its directory,
// /proc/self/fd/N/, the directory being held open for the rest of the process; the
// current directory is left alone, so no other path of the command changes meaning.
#pragma once

#include <string>

namespace btrv::tool {

// The name to give for the file Path (an absolute path): Path itself when it fits, else
// its name in the alias of its directory. Raises ToolError when the file's own name is
// too long or its directory cannot be opened.
std::string EngineName(const std::string& Path);
// The name to give for the directory Directory (as the user named it) as a database
// directory: its absolute path ending in a delimiter when its dictionary files' names
// fit, else its alias.
std::string EngineDirectory(const std::string& Directory);
// Text (a path, a message) with every alias replaced by the directory it stands for.
std::string RealName(std::string Text);

}  // namespace btrv::tool
