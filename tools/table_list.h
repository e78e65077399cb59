// The tables of a directory, as the subcommands that take "every table" list them.
#pragma once

#include <string>
#include <vector>

namespace engine {
class Database;
}

namespace tools {

// True for a file name ending in ".DB", in any case, with a name before it.
bool IsTableFile(const std::string& name);

// The .DB files of the directory (any case of the extension), sorted by name. A
// directory that does not exist gives "File does not exist." naming it.
std::vector<std::string> DirectoryTables(engine::Database& db);

}  // namespace tools
