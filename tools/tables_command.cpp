// tablewright tables: the tables of a directory, each with its record count, level and
// whether rules (validity checks or referential-integrity links) are stored for it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/dbi_messages.h"
#include "engine/errors.h"
#include "engine/table.h"
#include "tools/cli_errors.h"
#include "tools/commands.h"
#include "tools/password.h"
#include "tools/table_list.h"

namespace tools {

bool IsTableFile(const std::string& name) {
  if (name.size() < 4 || name[name.size() - 3] != '.') return false;
  return (name[name.size() - 2] | 0x20) == 'd' && (name[name.size() - 1] | 0x20) == 'b';
}

namespace {

struct TablesOptions {
  std::string dir = ".";
  bool json = false;
};

int Run(const TablesOptions& o) {
  engine::Database db(o.dir);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const std::string& name : DirectoryTables(db)) {
    engine::OpenOptions ro;
    ro.readOnly = true;
    ro.cacheBytes = 256 << 10;
    auto t = OpenTableAskingPassword(db, name, ro);
    const engine::TableDesc& d = t->Descriptor();
    rows.push_back({{"table", t->FileName()}, {"records", t->RecordCount()}, {"level", d.level},
                    {"rules", !d.checks.empty() || !d.links.empty()}});
  }
  if (o.json) {
    std::cout << rows.dump(2) << "\n";
    return 0;
  }
  // Name left-aligned, record count right-aligned, as the sql subcommand prints rows.
  std::vector<std::vector<std::string>> cells{{"Table", "Records", "Level", "Rules"}};
  for (const auto& r : rows)
    cells.push_back({r["table"].get<std::string>(), std::to_string(r["records"].get<uint32_t>()),
                     std::to_string(r["level"].get<int>()), r["rules"].get<bool>() ? "yes" : "no"});
  std::vector<size_t> width(4);
  for (const auto& row : cells)
    for (size_t i = 0; i < 4; ++i) width[i] = std::max(width[i], row[i].size());
  for (const auto& row : cells) {
    std::string pad0(width[0] - row[0].size(), ' '), pad1(width[1] - row[1].size(), ' '),
        pad2(width[2] - row[2].size(), ' ');
    std::cout << row[0] << pad0 << "  " << pad1 << row[1] << "  " << row[2] << pad2 << "  " << row[3] << "\n";
  }
  return 0;
}

}  // namespace

std::vector<std::string> DirectoryTables(engine::Database& db) {
  // A directory that is not there holds no tables; it is refused as local SQL refuses it.
  std::error_code ec;
  if (!std::filesystem::is_directory(db.Dir().empty() ? "." : db.Dir(), ec))
    throw engine::EngineError(engine::ErrorCode::kNoSuchFile, "", "", db.Dir())
        .WithDetail(engine::dbi_messages::NotADirectory(db.Dir()));
  std::vector<std::string> names;
  for (const std::string& e : db.env()->List(db.Dir()))
    if (IsTableFile(e)) names.push_back(e);
  std::sort(names.begin(), names.end());
  return names;
}

void AddTablesCommand(CLI::App& app) {
  auto opts = std::make_shared<TablesOptions>();
  CLI::App* cmd = app.add_subcommand("tables", "List the tables of a directory: records, level, stored rules");
  cmd->add_option("--dir", opts->dir, "Directory holding the tables (default: current directory)");
  cmd->add_flag("--json", opts->json, "One JSON array with an object per table");
  cmd->callback([opts] { ExitStatus() = RunReporting([&] { return Run(*opts); }); });
}

}  // namespace tools
