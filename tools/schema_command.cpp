// tablewright schema: the design of a directory's tables (or of the ones named) as a
// script that `tablewright exec --script` runs to rebuild them; what the script cannot
// say goes to standard error, one warning per table and feature, and exit status 3.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/table.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/schema_script.h"
#include "tools/table_list.h"

namespace tools {

namespace {

constexpr int kNotEverythingSaid = 3;

struct SchemaOptions {
  std::string dir = ".";
  std::vector<std::string> tables;
};

bool Less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

// The tables of the directory: every regular file whose extension is .DB in any case.
// A directory that cannot be listed gives the engine's error for it, as local SQL does.
std::vector<std::string> DirectoryTables(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    throw engine::EngineError(missing ? engine::ErrorCode::kOsNoPath : engine::ErrorCode::kOsAccess)
        .WithDetail(engine::messages::DirectoryContext(dir));
  }
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file() && IsTableFile(file)) names.push_back(file);
  }
  std::sort(names.begin(), names.end(), Less);
  return names;
}

SchemaTable Read(engine::Database& db, const std::string& name) {
  engine::OpenOptions ro;
  ro.readOnly = true;
  ro.cacheBytes = 256 << 10;
  auto t = OpenTableAskingPassword(db, name, ro);
  return {t->FileName(), t->Descriptor()};
}

}  // namespace

int WriteSchema(const std::string& dir, const std::vector<std::string>& names, std::ostream& script,
                std::ostream& warnings) {
  const SchemaOptions o{dir, names};
  engine::Database db(o.dir);
  std::vector<SchemaTable> tables, others;
  const bool all = o.tables.empty();
  for (const std::string& name : all ? DirectoryTables(o.dir) : o.tables) tables.push_back(Read(db, name));
  // The masters of named tables' links, read for their field names.
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (const engine::Link& l : tables[i].desc.links) {
      if (l.role != engine::LinkRole::kDetail) continue;
      auto known = [&](const SchemaTable& t) { return engine::SameName(t.file, l.otherTable); };
      if (std::any_of(tables.begin(), tables.end(), known) || std::any_of(others.begin(), others.end(), known))
        continue;
      if (db.TableExists(l.otherTable)) others.push_back(Read(db, l.otherTable));
    }
  const SchemaScript out = BuildSchemaScript(tables, others);
  script << out.script;
  script.flush();
  // A script cut short (a full disk) must not pass for a whole one.
  if (!script) throw std::runtime_error("Write failure.\nFile: standard output");
  for (const SchemaWarning& w : out.warnings) warnings << WarningLine(w) << "\n";
  return out.warnings.empty() ? 0 : kNotEverythingSaid;
}

void AddSchemaCommand(CLI::App& app) {
  auto opts = std::make_shared<SchemaOptions>();
  CLI::App* cmd =
      app.add_subcommand("schema", "Print the tables' design as a script that exec --script runs to rebuild them");
  cmd->footer(
      "Prints one extended CREATE TABLE per table (masters before their details), each followed by\n"
      "CREATE INDEX statements for its other secondary indexes. What the script cannot say is listed\n"
      "on standard error, one line per table and feature, starting with \"warning: \".\n"
      "Exit status: 0 everything written; 3 written, but not everything could be said (see the\n"
      "warnings); 1 a failure; 2 a usage error.");
  cmd->add_option("--dir", opts->dir, "Directory holding the tables (default: current directory)");
  cmd->add_option("TABLE", opts->tables,
                  "Tables to write, with or without .DB (default: every table of the directory)");
  cmd->callback([opts] { ExitStatus() = WriteSchema(opts->dir, opts->tables, std::cout, std::cerr); });
}

}  // namespace tools
