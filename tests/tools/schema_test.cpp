// tablewright schema, run as a user would: the script it prints rebuilds the tables with
// `exec --script`, and `describe --json` of the rebuilt tables equals the originals'
// apart from exactly what the warnings report (every warning matters, nothing else
// differs): for the demo's examples, examples/ and copies of the shared fixtures; and
// tables made here for the features the dialect cannot say, and for bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/table.h"
#include "tests/common/dir_files.h"
#include "tests/engine/test_util.h"

namespace {

namespace fs = std::filesystem;
using engine::testing::FixtureDir;
using engine::testing::HaveFixtures;
using engine::testing::TempDir;
using Json = nlohmann::json;

struct Ran {
  int status = -1;
  std::string out, err;
};

// The tool with `args` (paths from scratch directories, no quoting needed), in `scratch`.
Ran Tool(const TempDir& scratch, const std::string& args, const std::string& env = "") {
  const std::string out = scratch.File("out.txt"), err = scratch.File("err.txt");
  int rc = std::system((env + " " + TABLEWRIGHT + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = twtest::FileBytes(out);
  r.err = twtest::FileBytes(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Stem(const std::string& file) { return file.substr(0, file.rfind('.')); }

std::vector<std::string> TableFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (e.is_regular_file() && f.size() > 3 && Lower(f.substr(f.size() - 3)) == ".db") out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Warning {
  std::string table, kind, subject, text;
};

// "warning: TABLE: KIND "SUBJECT": TEXT"; every line of standard error must be one.
std::vector<Warning> Warnings(const std::string& err) {
  static const std::regex line(R"re(warning: ([^:]+): ([a-z ]+?)(?: "([^"]*)")?: (.+))re");
  std::vector<Warning> out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string text = err.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << "not a warning line: " << text;
    if (!m.empty()) out.push_back({m[1], m[2], m[3], m[4]});
    start = end + 1;
  }
  return out;
}

Json Describe(const TempDir& scratch, const std::string& dir, const std::string& table, bool* found) {
  Ran r = Tool(scratch, "describe --json --dir " + dir + " '" + table + "'", "TW_PASSWORD=123");
  *found = r.status == 0;
  if (!*found) return nullptr;
  Json j = Json::parse(r.out);
  return j.is_array() ? j.at(0) : j;
}

// What one warning allows to differ, taken out of the describe output of `table`.
void Erase(Json& j, const Warning& w, const std::string& table) {
  static const std::map<std::string, std::string> kTableKeys = {
      {"level", "level"}, {"block size", "blockSize"}, {"code page", "codePage"}, {"sort order", "sortOrder"}};
  auto byName = [](Json& list, const char* key, const std::string& name) {
    for (std::size_t i = list.size(); i-- > 0;)
      if (Lower(list[i][key].get<std::string>()) == Lower(name)) list.erase(i);
  };
  if (Lower(w.table) != Lower(table)) {
    // A link reported on its other table: this side of it goes too.
    if (w.kind != "link") return;
    Json& links = j["links"];
    for (std::size_t i = links.size(); i-- > 0;)
      if (Lower(links[i]["name"]) == Lower(w.subject) && Lower(links[i]["table"]) == Lower(w.table)) links.erase(i);
    return;
  }
  if (kTableKeys.count(w.kind)) j.erase(kTableKeys.at(w.kind));
  if (w.kind == "type")
    for (Json& f : j["fields"])
      if (f["name"] == w.subject) f.erase("type"), f.erase("size");
  static const std::map<std::string, std::vector<std::string>> kCheckKeys = {
      {"default", {"default"}}, {"bound", {"min", "max"}}, {"picture", {"picture"}}, {"lookup", {"lookup"}}};
  if (kCheckKeys.count(w.kind))
    for (Json& c : j["checks"])
      if (c["field"] == w.subject)
        for (const std::string& k : kCheckKeys.at(w.kind)) c[k] = nullptr;
  if (w.kind == "index") byName(j["indexes"], "name", w.subject);
  if (w.kind == "link") {
    byName(j["links"], "name", w.subject);
    byName(j["indexes"], "name", ("IDX" + w.subject).substr(0, 20));
  }
}

// The describe output as compared: without the table's name and records (the rebuilt
// tables are empty), checks that say nothing, and with file names in one case.
Json Comparable(Json j) {
  j.erase("table");
  j.erase("records");
  Json checks = Json::array();
  for (const Json& c : j["checks"]) {
    bool any = c["required"].get<bool>();
    for (const char* k : {"min", "max", "default", "picture", "lookup"}) any = any || !c[k].is_null();
    if (any) checks.push_back(c);
  }
  j["checks"] = checks;
  for (Json& l : j["links"]) l["table"] = Lower(l["table"].get<std::string>());
  return j;
}

// A renamed unique index (reported under its old name) has a new name in the rebuilt
// table: the rebuilt index over the same fields that the original has no name for.
void EraseRenamed(Json& rebuilt, const Json& original, const Warning& w) {
  for (const Json& x : original["indexes"]) {
    if (Lower(x["name"].get<std::string>()) != Lower(w.subject)) continue;
    Json& list = rebuilt["indexes"];
    for (std::size_t i = list.size(); i-- > 0;) {
      bool known = false;
      for (const Json& y : original["indexes"]) known = known || Lower(y["name"]) == Lower(list[i]["name"]);
      if (!known && list[i]["fields"] == x["fields"]) list.erase(i);
    }
  }
}

struct RoundTrip {
  std::vector<Warning> warnings;
  std::string script;
};

// schema of `orig`, exec --script into a fresh directory, describe both: equal apart
// from what the warnings report, and each group of warnings (table, kind, subject)
// accounts for a real difference.
RoundTrip CheckRoundTrip(const TempDir& scratch, const std::string& orig) {
  RoundTrip out;
  const std::string rebuilt = scratch.File("rebuilt"), script = scratch.File("schema.sql");
  fs::remove_all(rebuilt);
  fs::create_directory(rebuilt);
  Ran s = Tool(scratch, "schema --dir " + orig, "TW_PASSWORD=123");
  out.warnings = Warnings(s.err);
  out.script = s.out;
  EXPECT_EQ(s.status, out.warnings.empty() ? 0 : 3) << s.err;
  std::ofstream(script) << s.out;
  Ran e = Tool(scratch, "exec --script --dir " + rebuilt + " " + script);
  EXPECT_EQ(e.status, 0) << e.err << "\n" << s.out;

  std::map<std::string, Json> before, after;
  std::set<std::string> leftOut;
  for (const Warning& w : out.warnings)
    if (w.kind == "name") leftOut.insert(Lower(w.table));
  for (const std::string& file : TableFiles(orig)) {
    bool found = false;
    before[file] = Describe(scratch, orig, file, &found);
    EXPECT_TRUE(found) << file;
    Json b = Describe(scratch, rebuilt, Stem(file), &found);
    EXPECT_EQ(found, !leftOut.count(Lower(file))) << file << " rebuilt or left out, against the warnings";
    if (found) after[file] = b;
  }
  // Every table, with the erasures of all warnings but `skip` (none: -1).
  auto compare = [&](const std::string& file, long skip) {
    Json a = before[file], b = after[file];
    for (std::size_t i = 0; i < out.warnings.size(); ++i) {
      const Warning& w = out.warnings[i];
      if (static_cast<long>(i) == skip) continue;
      if (w.kind == "index" && Lower(w.table) == Lower(file)) EraseRenamed(b, before[file], w);
      Erase(a, w, file);
      Erase(b, w, file);
    }
    return std::make_pair(Comparable(a), Comparable(b));
  };
  for (const auto& [file, ignored] : after) {
    auto [a, b] = compare(file, -1);
    EXPECT_EQ(a.dump(2), b.dump(2)) << file;
  }
  // Each warning, left out of the erasures, shows as a difference somewhere (or its
  // group's other warnings already say the same).
  std::set<std::string> groups;
  for (std::size_t i = 0; i < out.warnings.size(); ++i) {
    const Warning& w = out.warnings[i];
    if (w.kind == "name" || w.kind == "password") continue;
    const std::string group = Lower(w.table) + "\n" + w.kind + "\n" + w.subject;
    if (!groups.insert(group).second) continue;
    bool differs = false;
    for (const auto& [file, ignored] : after) {
      // All warnings of the group out at once.
      Json a = before[file], b = after[file];
      for (const Warning& v : out.warnings) {
        if (Lower(v.table) + "\n" + v.kind + "\n" + v.subject == group) continue;
        if (v.kind == "index" && Lower(v.table) == Lower(file)) EraseRenamed(b, before[file], v);
        Erase(a, v, file);
        Erase(b, v, file);
      }
      differs = differs || Comparable(a) != Comparable(b);
    }
    EXPECT_TRUE(differs) << "a warning for nothing that differs: " << w.table << " " << w.kind << " " << w.subject;
  }
  return out;
}

// The CREATE TABLE files of a folder in an order where each table's masters come first;
// files without one (plain statements) last.
std::vector<std::string> StatementFiles(const std::string& dir) {
  static const std::regex create(R"(create\s+table\s+(\w+))", std::regex::icase);
  static const std::regex refs(R"(references\s+(\w+))", std::regex::icase);
  struct File {
    std::string path, table;
    std::set<std::string> masters;
  };
  std::vector<File> files, plain;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".sql") continue;
    File f{e.path().string(), "", {}};
    const std::string text = twtest::FileBytes(f.path);
    std::smatch m;
    if (std::regex_search(text, m, create)) f.table = Lower(m[1]);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), refs); it != std::sregex_iterator(); ++it)
      f.masters.insert(Lower((*it)[1]));
    (f.table.empty() ? plain : files).push_back(f);
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  std::vector<std::string> out;
  std::set<std::string> made;
  while (!files.empty()) {
    auto it = std::find_if(files.begin(), files.end(), [&](const File& f) {
      return std::all_of(f.masters.begin(), f.masters.end(), [&](const std::string& m) { return made.count(m) > 0; });
    });
    if (it == files.end()) {
      ADD_FAILURE() << "the statements of " << dir << " reference tables none of them makes";
      break;
    }
    out.push_back(it->path);
    made.insert(it->table);
    files.erase(it);
  }
  for (const File& f : plain) out.push_back(f.path);
  return out;
}

void BuildFrom(const TempDir& scratch, const std::string& folder, const std::string& dir) {
  fs::create_directory(dir);
  std::string args;
  for (const std::string& f : StatementFiles(folder)) args += " " + f;
  Ran r = Tool(scratch, "exec --dir " + dir + args);
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Schema, DemoAndExamplesRebuildExactly) {
  for (const char* folder : {"demo/examples", "examples"}) {
    SCOPED_TRACE(folder);
    TempDir scratch;
    const std::string orig = scratch.File("orig");
    BuildFrom(scratch, std::string(TW_SOURCE_DIR) + "/" + folder, orig);
    ASSERT_FALSE(TableFiles(orig).empty());
    RoundTrip r = CheckRoundTrip(scratch, orig);
    // Everything these statements say, the script says again.
    for (const Warning& w : r.warnings)
      ADD_FAILURE() << w.table << ": " << w.kind << " " << w.subject << ": " << w.text;
    EXPECT_NE(r.script.find("CREATE TABLE "), std::string::npos);
  }
}

TEST(Schema, FixturesRebuildApartFromWhatIsReported) {
  if (!HaveFixtures()) GTEST_SKIP() << "fixtures not found at " << FixtureDir() << " (../shared absent)";
  std::set<std::string> kinds;
  int folders = 0;
  for (const auto& e : fs::recursive_directory_iterator(FixtureDir())) {
    if (!e.is_directory() || TableFiles(e.path().string()).empty()) continue;
    SCOPED_TRACE(e.path().string());
    ++folders;
    TempDir scratch;
    const std::string orig = scratch.File("orig");
    fs::create_directory(orig);
    for (const auto& f : fs::directory_iterator(e.path()))
      if (f.is_regular_file()) fs::copy_file(f.path(), orig + "/" + f.path().filename().string());
    for (const Warning& w : CheckRoundTrip(scratch, orig).warnings) kinds.insert(w.kind);
  }
  EXPECT_GT(folders, 5);
  // The fixtures hold each of these; the warnings must have found them.
  for (const char* k : {"name", "type", "default", "picture", "lookup", "index", "link", "level", "block size",
                        "code page", "sort order", "password"})
    EXPECT_TRUE(kinds.count(k)) << k;
}

}  // namespace

namespace crafted {

using engine::FieldType;
using engine::IndexDesc;
using engine::Link;
using engine::LinkRole;
using engine::RiRule;
using engine::TableDesc;
using engine::ValidityCheck;

TableDesc Table(const std::string& name, std::vector<engine::FieldDesc> fields, std::vector<IndexDesc> indexes = {}) {
  TableDesc d;
  d.name = name;
  d.fields = std::move(fields);
  d.keyFields = 1;
  d.indexes = std::move(indexes);
  return d;
}

IndexDesc Index(const std::string& name, std::vector<int> fields, bool caseInsensitive, bool descending = false) {
  IndexDesc x{name, std::move(fields)};
  x.caseInsensitive = caseInsensitive;
  x.descending = descending;
  return x;
}

void AddLink(engine::Database& db, const std::string& detail, Link l) {
  engine::RestructureOp op;
  op.addLinks = {std::move(l)};
  db.Restructure(detail, op);
}

void AddChecks(engine::Database& db, const std::string& table, std::vector<ValidityCheck> checks) {
  engine::RestructureOp op;
  op.addChecks = std::move(checks);
  db.Restructure(table, op);
}

// Tables holding, each once, what the dialect cannot say, beside what it can.
void Make(const std::string& dir) {
  fs::create_directory(dir);
  engine::Database db(dir);
  const FieldType kLong = FieldType::kLong, kAlpha = FieldType::kAlpha;
  db.CreateTable(Table("M", {{"ID", kLong, 4}, {"Name", kAlpha, 20}, {"Code", kAlpha, 5}},
                       {Index("By Name", {2}, true), Index("Q\"x", {3}, true), Index("Down", {2}, true, true),
                        Index("Combo", {2, 3}, false)}));
  ValidityCheck negative{1}, picture{2}, blank{3};
  negative.min = int32_t(-5);
  picture.picture = "*!";
  blank.defaultValue = "a b";
  AddChecks(db, "M", {negative, picture, blank});

  db.CreateTable(Table(
      "D", {{"ID", kLong, 4}, {"MID", kLong, 4}, {"Amount", FieldType::kNumber, 8}, {"Born", FieldType::kDate, 4}},
      {Index("MID", {2}, false), Index("Gr\xc3\xb6\xc3\x9f"
                                       "e",
                                       {3}, true)}));
  ValidityCheck fraction{3}, date{4};
  fraction.min = 1.5;
  fraction.max = 100.0;
  date.defaultValue = engine::Date::FromYmd(2000, 1, 1);
  AddChecks(db, "D", {fraction, date});
  AddLink(db, "D", Link{"DM", LinkRole::kDetail, "M.DB", {2}, {1}, RiRule::kCascade, RiRule::kRestrict, "MID"});

  db.CreateTable(Table("P", {{"ID", kLong, 4}, {"QID", kLong, 4}}, {Index("QID", {2}, false)}));
  db.CreateTable(Table("Q", {{"ID", kLong, 4}, {"PID", kLong, 4}}, {Index("PID", {2}, false)}));
  AddLink(db, "P", Link{"PQ", LinkRole::kDetail, "Q.DB", {2}, {1}, RiRule::kRestrict, RiRule::kRestrict, "QID"});
  AddLink(db, "Q", Link{"QP", LinkRole::kDetail, "P.DB", {2}, {1}, RiRule::kRestrict, RiRule::kRestrict, "PID"});

  db.CreateTable(Table("S", {{"ID", kLong, 4}, {"Parent", kLong, 4}}, {Index("Parent", {2}, false)}));
  AddLink(db, "S", Link{"SS", LinkRole::kDetail, "S.DB", {2}, {1}, RiRule::kRestrict, RiRule::kRestrict, "Parent"});

  // Keywords of the dialect and of SQL as names: written bare, they round-trip.
  db.CreateTable(Table("Select", {{"Unique", kLong, 4},
                                  {"Check", kLong, 4},
                                  {"Not", FieldType::kShort, 2},
                                  {"From", kAlpha, 8},
                                  {"References", kLong, 4}}));
  ValidityCheck range{2}, word{4};
  range.min = int32_t(0);
  range.max = int32_t(5);
  word.defaultValue = "x,(y);";
  AddChecks(db, "Select", {range, word});

  db.CreateTable(Table("Blank", {{"ID", kLong, 4}, {"Last Name", kAlpha, 20}}));
  db.CreateTable(Table("Prim", {{"ID", kLong, 4}, {"Primary", kAlpha, 20}}));
  db.CreateTable(Table("Umlaut", {{"ID", kLong, 4},
                                  {"Stra\xc3\x9f"
                                   "e",
                                   kAlpha, 20}}));
  db.CreateTable(Table("my-table", {{"ID", kLong, 4}}));
}

}  // namespace crafted

TEST(Schema, WhatTheDialectCannotSayIsReportedOnce) {
  TempDir scratch;
  const std::string orig = scratch.File("orig");
  crafted::Make(orig);
  RoundTrip r = CheckRoundTrip(scratch, orig);
  std::set<std::string> got;
  for (const Warning& w : r.warnings) got.insert(w.table + " " + w.kind + " " + w.subject);
  const std::set<std::string> want = {"M.DB bound ID",
                                      "M.DB picture Name",
                                      "M.DB default Code",
                                      "M.DB index Combo",
                                      "M.DB index Down",
                                      "M.DB level ",
                                      "Q.DB link QP",
                                      "S.DB link SS",
                                      "D.DB bound Amount",
                                      "D.DB default Born",
                                      "D.DB link DM",
                                      "P.DB link PQ",
                                      "Blank.DB name Last Name",
                                      "Prim.DB name Primary",
                                      "Umlaut.DB name Stra\xc3\x9f"
                                      "e",
                                      "my-table.DB name "};
  EXPECT_EQ(got, want);
  // Names the engine's SQL takes in quotes; the master before its detail.
  for (const char* line :
       {"CREATE INDEX \"By Name\" ON \"M.DB\" (\"Name\");\n", "CREATE INDEX \"Q\"\"x\" ON \"M.DB\" (\"Code\");\n",
        "CREATE INDEX \"Gr\xc3\xb6\xc3\x9f"
        "e\" ON \"D.DB\" (\"Amount\");\n",
        "  Amount FLOAT(15,2) CHECK (Amount < 100),\n", "  FOREIGN KEY DM (MID) REFERENCES M (ID)\n",
        "CREATE TABLE Select (\n  Unique INTEGER,\n  Check INTEGER CHECK (Check > 0 AND Check < 5),\n",
        "  From VARCHAR(8) DEFAULT \"x,(y);\",\n"})
    EXPECT_NE(r.script.find(line), std::string::npos) << line << r.script;
  EXPECT_LT(r.script.find("CREATE TABLE M ("), r.script.find("CREATE TABLE D ("));
  // The cycle is cut at P's link, so P is built before its master Q.
  EXPECT_LT(r.script.find("CREATE TABLE P ("), r.script.find("CREATE TABLE Q ("));
}

// Named tables only, masters first whatever the order named; a master not named is
// referenced as it is (it must exist where the script runs).
TEST(Schema, NamedTablesOnly) {
  TempDir scratch;
  const std::string orig = scratch.File("orig");
  BuildFrom(scratch, std::string(TW_SOURCE_DIR) + "/demo/examples", orig);
  Ran r = Tool(scratch, "schema --dir " + orig + " City country.db");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "CREATE TABLE Country (\n  Code VARCHAR(3) NOT NULL,\n  Name VARCHAR(40) NOT NULL,\n  PRIMARY KEY (Code)\n);\n"
      "CREATE TABLE City (\n  CityNo INTEGER NOT NULL,\n  Name VARCHAR(40) NOT NULL,\n"
      "  CountryCode VARCHAR(3) NOT NULL,\n  PRIMARY KEY (CityNo),\n"
      "  FOREIGN KEY City_Country (CountryCode) REFERENCES Country (Code)\n);\n");
  r = Tool(scratch, "schema --dir " + orig + " Harbour");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  FOREIGN KEY HarbourCity (CityNo) REFERENCES City (CityNo)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CREATE TABLE City"), std::string::npos) << r.out;
}

// Bad input: an error on standard error, nothing on standard output, the exit status.
TEST(Schema, BadInput) {
  TempDir scratch;
  const std::string orig = scratch.File("orig"), empty = scratch.File("empty");
  BuildFrom(scratch, std::string(TW_SOURCE_DIR) + "/examples", orig);
  fs::create_directory(empty);
  struct Case {
    std::string args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {"schema --dir " + scratch.File("missing"), 1,
       "error: Path not found.\nDirectory: " + scratch.File("missing") + "\n"},
      {"schema --dir " + orig + " Dept Nope", 1, "error: Table does not exist.\nTable: Nope\n"},
      {"schema --dir " + orig + " --bogus", 2, "--bogus"},
      {"schema --dir", 2, "--dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = Tool(scratch, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A script that cannot be written whole is a failure, not a result.
  if (fs::exists("/dev/full")) {
    const int rc = std::system(
        (std::string(TABLEWRIGHT) + " schema --dir " + orig + " >/dev/full 2>" + scratch.File("full.txt")).c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1);
    EXPECT_EQ(twtest::FileBytes(scratch.File("full.txt")), "error: Write failure.\nFile: standard output\n");
  }
  Ran r = Tool(scratch, "schema --dir " + empty);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = Tool(scratch, "schema --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("3 written, but not everything could be said"), std::string::npos) << r.out;
}
