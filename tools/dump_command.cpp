// tablewright dump: the records of a Paradox table in key order, as CSV (default) or
// JSON; with --header (or given an index file such as ORDERS.PX or ORDERS.X02) the
// file's header as text, one "name: value" line per item.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/env.h"
#include "engine/format/coding.h"
#include "engine/format/field_type.h"
#include "engine/format/header.h"
#include "engine/table.h"
#include "engine/text_codec.h"
#include "engine/value_text.h"
#include "tools/commands.h"
#include "tools/csv_format.h"
#include "tools/password.h"
#include "tools/table_csv.h"

namespace tools {

namespace {

using Json = nlohmann::ordered_json;
namespace format = engine::format;

struct DumpOptions {
  std::string dir = ".";
  bool csv = false;
  bool json = false;
  bool header = false;
  int codePage = 0;
  std::string table;
  CsvFormat csvFormat;
};

std::string Upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, and a char above 127 may be
  // negative; the cast avoids that.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Expects ext in upper case, as Run passes it. The first letter alone decides for X and Y, so
// "X02" gives kX; everything else, "DB" and an empty extension included, counts as kDb.
format::FileKind KindOf(const std::string& ext) {
  if (ext == "PX") return format::FileKind::kPx;
  if (!ext.empty() && ext[0] == 'X') return format::FileKind::kX;
  if (!ext.empty() && ext[0] == 'Y') return format::FileKind::kY;
  return format::FileKind::kDb;
}

format::FileHeader ReadFileHeader(engine::Env* env, const std::string& path, const std::string& ext) {
  auto f = env->Open(path, engine::OpenFlag::kRead);
  // Reads at most 0x10000 (65536) bytes, or the whole file when it is smaller. The resize after
  // ReadAt cuts the buffer to what was really read, so that Decode does not take leftover zeros
  // for file content.
  std::vector<uint8_t> bytes(std::min<uint64_t>(f->Size(), 0x10000));
  bytes.resize(f->ReadAt(0, bytes));
  return format::FileHeader::Decode(bytes, KindOf(ext), ext);
}

// `tableHeader`: the family's .DB header, whose code page and sort order the names of
// every file of the family are in (a .PX or .Ynn header holds neither); null when the
// .DB is missing, and then the file's own header is taken.
void PrintHeader(engine::Env* env, const std::string& path, const std::string& ext, int codePage,
                 const format::FileHeader* tableHeader) {
  format::FileHeader h = ReadFileHeader(env, path, ext);
  const format::FileHeader& table = tableHeader ? *tableHeader : h;
  // A code page given on the command line wins over the header's, and 0 means none was given; the
  // sort order name comes from the header in both cases.
  const engine::TextCodec text(engine::CharsetFor(codePage ? codePage : table.codePage, table.sortOrderName));
  h.tableName = text.Decode(h.tableName);
  h.indexName = text.Decode(h.indexName);
  for (std::string& name : h.fieldNames) name = text.Decode(name);
  // value is streamed with its own type, so one-byte numbers need the int() casts in the calls
  // below: a stream would print them as characters.
  auto line = [](const char* name, auto value) { std::cout << name << ": " << value << "\n"; };
  line("recordSize", h.recordSize);
  line("headerSize", h.headerSize);
  line("fileType", int(h.fileType));
  line("blockSize", h.BlockSize());
  line("numRecords", h.numRecords);
  line("blocksInUse", h.blocksInUse);
  line("fileBlocks", h.fileBlocks);
  line("firstBlock", h.firstBlock);
  line("lastBlock", h.lastBlock);
  line("firstFreeBlock", h.firstFreeBlock);
  line("indexRoot", h.indexRoot);
  line("indexLevels", int(h.indexLevels));
  line("indexFieldNumber", int(h.indexFieldNumber));
  line("numFields", h.numFields);
  line("keyFields", h.keyFields);
  line("fileVersion", int(h.fileVersion));
  line("level", format::LevelForVersion(h.fileVersion));
  line("sortOrder", int(h.sortOrder));
  line("ownerStamp", int(h.ownerStamp));
  line("changeCount1", int(h.changeCount1));
  line("changeCount2", int(h.changeCount2));
  line("encrypted", h.Checksum() != 0 ? "yes" : "no");
  line("autoInc", h.autoInc);
  line("realHeaderSize", h.realHeaderSize);
  line("indexFlags", int(h.flags55));
  if (h.HasExtension()) {
    line("codePage", h.codePage);
    line("hiFieldId", h.hiFieldId);
    line("updateTime", h.updateTime);
    line("sortOrderName", h.sortOrderName);
  }
  line("tableName", h.tableName);
  if (!h.indexName.empty()) line("indexName", h.indexName);
  // The names and numbers may be fewer than the fields, hence the two bounds tests; a field
  // without them still gets its line. A type code that FieldTypeFromCode does not know is shown by
  // its number, such as "type 99".
  for (size_t i = 0; i < h.fields.size(); ++i) {
    auto type = format::FieldTypeFromCode(h.fields[i].type);
    std::cout << "field " << i + 1 << ": " << (i < h.fieldNames.size() ? h.fieldNames[i] + " " : "")
              << (type ? std::string(format::FieldTypeName(*type)) : "type " + std::to_string(h.fields[i].type)) << " "
              << int(h.fields[i].size);
    if (i < h.fieldNumbers.size()) std::cout << " #" << h.fieldNumbers[i];
    std::cout << "\n";
  }
}

void Run(const DumpOptions& o) {
  engine::Database db(o.dir);
  std::string ext;
  size_t dot = o.table.rfind('.');
  if (dot != std::string::npos) ext = Upper(o.table.substr(dot + 1));
  // "ORDERS.x02" gives ext "X02" and counts as an index file; "ORDERS" and "ORDERS.db" do not, and
  // go on to the records unless --header is given.
  bool indexFile = !ext.empty() && ext != "DB" && (ext == "PX" || ext[0] == 'X' || ext[0] == 'Y');
  if (o.header || indexFile) {
    std::string file = dot != std::string::npos ? o.table : o.table + ".DB";
    std::string found = db.ResolveFile(file);
    if (found.empty()) throw engine::EngineError(engine::ErrorCode::kNoSuchFile, {}, {}, file);
    std::optional<format::FileHeader> table;
    // Only an index file needs a second header: "ORDERS.X02" looks for "ORDERS.DB". For a table
    // file, table stays empty and PrintHeader takes the code page from the file itself.
    if (indexFile) {
      const std::string tableFile = db.ResolveFile(file.substr(0, file.rfind('.')) + ".DB");
      // A damaged .DB header leaves the index file's own header to go by.
      try {
        if (!tableFile.empty()) table = ReadFileHeader(db.env(), engine::JoinPath(o.dir, tableFile), "DB");
      } catch (const format::FormatError&) {
      }
    }
    PrintHeader(db.env(), engine::JoinPath(o.dir, found), ext.empty() ? "DB" : ext, o.codePage,
                table ? &*table : nullptr);
    return;
  }
  engine::OpenOptions ro;
  ro.readOnly = true;
  ro.codePage = o.codePage;
  auto t = OpenTableAskingPassword(db, o.table, ro);
  const engine::TableDesc& d = t->Descriptor();
  if (o.json) {
    // The whole array is built in memory before anything is printed, so an exception during the
    // scan leaves no broken JSON on standard output, at the cost of holding every record at once.
    Json rows = Json::array();
    for (auto c = t->Scan(); c->Valid(); c->Next()) {
      Json row = Json::object();
      const engine::Record& r = c->Current();
      for (size_t i = 0; i < d.fields.size(); ++i) {
        const engine::Value& v = r[i];
        // Blank is tested first so that it becomes null whatever the field's type. Integers,
        // doubles and booleans stay JSON values of their own kind; the other types are written as
        // strings by ValueToText.
        if (v.IsBlank()) row[d.fields[i].name] = nullptr;
        else if (v.Is<int32_t>()) row[d.fields[i].name] = v.AsInt();
        else if (v.Is<double>()) row[d.fields[i].name] = v.AsDouble();
        else if (v.Is<bool>()) row[d.fields[i].name] = v.AsBool();
        else row[d.fields[i].name] = engine::ValueToText(v, d.fields[i].type);
      }
      rows.push_back(std::move(row));
    }
    std::cout << rows.dump(2) << "\n";
    return;
  }
  WriteTableCsv(*t, std::cout, o.csvFormat);
}

}  // namespace

void AddDumpCommand(CLI::App& app) {
  auto opts = std::make_shared<DumpOptions>();
  CLI::App* cmd = app.add_subcommand("dump", "Print a table's records (CSV or JSON) or a file's header");
  cmd->add_option("--dir", opts->dir, "Directory holding the table (default: current directory)");
  // Run does not read this flag, since CSV is what remains when neither JSON nor a header is asked
  // for. The pointer is kept so that --json can exclude it.
  auto* csv = cmd->add_flag("--csv", opts->csv, "Records as CSV with a header line (the default)");
  cmd->add_flag("--json", opts->json, "Records as a JSON array")->excludes(csv);
  // csvFormat is a member of opts, so the references bound here stay valid for as long as the
  // callback holds opts.
  AddCsvOptions(*cmd, opts->csvFormat);
  cmd->add_flag("--header", opts->header, "The file's header as text instead of the records");
  AddCodePageOption(*cmd, opts->codePage);
  cmd->add_option("TABLE", opts->table, "Table name (with or without .DB), or a family file such as NAME.PX")->required();
  cmd->callback([opts] {
    Run(*opts);
    ExitStatus() = 0;
  });
}

}  // namespace tools
