// Every table family of the shared fixtures through the command line, on copies:
// `describe` and `dump`, as JSON and as text, must succeed with valid UTF-8 (and JSON
// that parses), and agree with pxlib on the fields, the record count and every value.
// The walk finds the families (every *.db of every folder, case aside), so a family
// added to the fixtures is swept without being named here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/format/field_type.h"
#include "engine/text_codec.h"
#include "tests/common/dir_files.h"
#include "tests/common/shared_dir.h"
#include "tests/tools/tool_run.h"
#include "tests/engine/pxlib_reader.h"
#include "tests/engine/test_util.h"

extern "C" {
#include <paradox.h>
}

namespace {

namespace fs = std::filesystem;
using engine::testing::FixtureDir;
using engine::testing::HaveFixtures;
using engine::testing::IconvText;
using engine::testing::PxTable;
using engine::testing::PxValue;
using engine::testing::TempDir;
using Json = nlohmann::ordered_json;

// The password of the encrypted fixtures.
constexpr const char* kPassword = "123";

// Families damaged on purpose (by path below the fixture folder): each must fail every
// command with a clear message and exit status 1. The fixtures hold none today.
const std::set<std::string> kExpectedFailures = {};

using twtest::Ran;

Ran Tool(const TempDir& scratch, const std::string& args) {
  return twtest::RunTool(std::string("env TW_PASSWORD=") + kPassword + " " + TABLEWRIGHT + " " + args + " </dev/null",
                         scratch.File("out.txt"), scratch.File("err.txt"));
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool IsUtf8(const std::string& s) { return IconvText(s, "UTF-8", "UTF-8") == s; }

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A family file of `db` with extension `ext` (any case), "" when there is none.
std::string Partner(const fs::path& db, const std::string& ext) {
  for (const auto& e : fs::directory_iterator(db.parent_path()))
    if (e.is_regular_file() && Lower(e.path().stem().string()) == Lower(db.stem().string()) &&
        Lower(e.path().extension().string()) == "." + ext)
      return e.path().string();
  return {};
}

// Every table below `root`, by path below it.
std::vector<std::string> Families(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && Lower(e.path().extension().string()) == ".db")
      out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar (years as ISO
// 8601 counts them), and back.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// A Paradox day number (1 = 0001-01-01) as the tools print dates.
std::string DateText(int64_t day) {
  int64_t y;
  int m, d;
  CivilFromDays(day - 1 - 719162, &y, &m, &d);
  char buf[48];
  if (y < 0 || y > 9999)
    std::snprintf(buf, sizeof buf, "%c%04lld-%02d-%02d", y < 0 ? '-' : '+', static_cast<long long>(std::llabs(y)),
                  m, d);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return buf;
}

std::string TimeText(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  std::string s = buf;
  if (ms % 1000 != 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
    s += buf;
  }
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) s += {digits[c >> 4], digits[c & 15]};
  return s;
}

// What `dump --json` should print for pxlib's value of a field of type `type` (the
// pxlib code); text converted from `charset`.
Json Expected(const PxValue& v, int type, const std::string& charset) {
  if (v.blank) return nullptr;
  switch (type) {
    case pxfAlpha:
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb:
      return IconvText(v.str, charset.c_str(), "UTF-8");
    case pxfShort:
    case pxfLong:
    case pxfAutoInc:
      return v.lval;
    case pxfDate:
      return DateText(v.lval);
    case pxfTime:
      return TimeText(v.lval);
    case pxfTimestamp: {
      const int64_t total = std::llround(v.dval);
      const int64_t day = total / 86400000 - (total % 86400000 < 0), rest = total - day * 86400000;
      return DateText(day) + " " + TimeText(rest);
    }
    case pxfCurrency:
    case pxfNumber:
      return v.dval;
    case pxfLogical:
      return v.lval != 0;
    case pxfBCD:
      return v.str;
    case pxfOLE:  // pxlib hands out OLE values with an 8-byte prefix that dump leaves out
      return Hex(v.leaderOnly || v.str.size() < 8 ? v.str : v.str.substr(8));
    default:  // Bytes and binary BLOBs in hex
      return Hex(v.str);
  }
}

// Whether dump's value `got` is pxlib's `want`, where pxlib 0.6.8 says less than the
// whole value: a BCD's digits it prints as the characters after '9' (nibbles above 9,
// left far right of the significant digits by writers that went through a double),
// a BCD whose bit 6 is clear (blank, paradox-tables.md 4.3; an unreadable number to
// pxlib, all '?'), and a BLOB it cannot read from an encrypted .MB (only the leader).
bool Agrees(const Json& got, const Json& want, const PxValue& v, int type) {
  if (got == want) return true;
  if (!got.is_string() || !want.is_string()) {
    return type == pxfBCD && got.is_null() && want.is_string() &&
           want.get<std::string>().find_first_of("0123456789") == std::string::npos;
  }
  std::string g = got.get<std::string>(), w = want.get<std::string>();
  if (type == pxfBCD) {
    if (!w.empty() && w.back() == '.') w.pop_back();  // pxlib's "1." for a BCD with no decimals
    const size_t digits = w.find_first_not_of("-.0123456789");
    return digits == std::string::npos ? g == w : digits > 0 && g.compare(0, digits, w, 0, digits) == 0;
  }
  if (v.leaderOnly) {
    w = w.substr(0, w.find(std::string(1, '\0')));
    return !w.empty() && g.compare(0, w.size(), w) == 0;
  }
  return false;
}

class FixtureSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_NEED_SHARED(HaveFixtures(), "fixtures not found at " << FixtureDir() << " (../shared absent)");
  }
  // The folder of `family` below `root` copied once into the scratch directory; the
  // copy's path.
  std::string CopyOf(const fs::path& root, const std::string& family) {
    const fs::path folder = fs::path(family).parent_path();
    const fs::path copy = fs::path(scratch.path()) / "copy" / folder;
    if (copied.insert(folder.string()).second) {
      fs::create_directories(copy);
      for (const auto& e : fs::directory_iterator(root / folder))
        if (e.is_regular_file()) fs::copy_file(e.path(), copy / e.path().filename());
    }
    return copy.string();
  }

  // Every family below `root` through the four commands; those named in `damaged`
  // must be refused, the others agree with pxlib. Returns the families found.
  std::vector<std::string> Sweep(const fs::path& root, const std::set<std::string>& damaged);

  TempDir scratch;
  std::set<std::string> copied;
};

// A family damaged on purpose: a clear message, status 1, nothing on standard output.
// The message names the family's file.
void ExpectRefused(const Ran& r, const std::string& file) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_TRUE(IsUtf8(r.err)) << r.err;
}

void CompareWithPxlib(const PxTable& px, const Json& desc, const Json& rows) {
  ASSERT_TRUE(px.ok) << px.error;
  const std::string charset = engine::CharsetFor(px.codePage, desc["sortOrder"].get<std::string>());
  EXPECT_EQ(desc["records"].get<int>(), px.numRecords);
  ASSERT_EQ(rows.size(), size_t(px.numRecords));
  const Json& fields = desc["fields"];
  ASSERT_EQ(fields.size(), px.fields.size());
  std::vector<std::string> names;
  for (size_t i = 0; i < px.fields.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i + 1));
    const auto type = engine::format::FieldTypeFromCode(uint8_t(px.fields[i].type));
    ASSERT_TRUE(type.has_value()) << px.fields[i].type;
    names.push_back(IconvText(px.fields[i].name, charset.c_str(), "UTF-8"));
    EXPECT_EQ(fields[i]["name"].get<std::string>(), names.back());
    EXPECT_EQ(fields[i]["type"].get<std::string>(), engine::format::FieldTypeName(*type));
    // A BCD field's size is its number of decimals, the header's size byte.
    EXPECT_EQ(fields[i]["size"].get<int>(), *type == engine::FieldType::kBcd ? px.fields[i].decimals : px.fields[i].len);
  }
  // Values can be long (memos, graphics): a difference shows their beginnings, and a
  // family stops after a few.
  auto shown = [](const Json& j) {
    const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return s.size() > 160 ? s.substr(0, 160) + "... (" + std::to_string(s.size()) + " bytes)" : s;
  };
  int differences = 0;
  for (size_t r = 0; r < rows.size() && differences < 5; ++r) {
    ASSERT_EQ(rows[r].size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const Json got = rows[r].contains(names[i]) ? rows[r].at(names[i]) : Json("(no such field)");
      const Json want = Expected(px.records[r][i], px.fields[i].type, charset);
      if (Agrees(got, want, px.records[r][i], px.fields[i].type)) continue;
      ADD_FAILURE() << "record " << r << ", " << names[i] << ": dump " << shown(got) << ", pxlib " << shown(want);
      ++differences;
    }
  }
}

std::vector<std::string> FixtureSweep::Sweep(const fs::path& root, const std::set<std::string>& damaged) {
  const std::vector<std::string> families = Families(root);
  for (const std::string& family : families) {
    SCOPED_TRACE(family);
    const std::string dir = CopyOf(root, family);
    const std::string name = fs::path(family).filename().string();
    const std::string at = " --dir " + Quote(dir) + " " + Quote(name);
    const auto files = twtest::DirFiles(dir);
    const Ran describe = Tool(scratch, "describe --json" + at), dump = Tool(scratch, "dump --json" + at);
    const Ran describeText = Tool(scratch, "describe" + at), dumpText = Tool(scratch, "dump" + at);
    // Reading changes nothing.
    EXPECT_TRUE(twtest::DirFiles(dir) == files) << "a file of " << dir << " changed";
    if (damaged.count(family)) {
      for (const Ran* r : {&describe, &dump, &describeText, &dumpText}) ExpectRefused(*r, name);
      continue;
    }
    bool ran = true;
    for (const Ran* r : {&describe, &dump, &describeText, &dumpText}) {
      EXPECT_EQ(r->status, 0) << r->err;
      EXPECT_TRUE(IsUtf8(r->out));
      ran = ran && r->status == 0;
    }
    if (!ran) continue;
    Json desc, rows;
    try {
      desc = Json::parse(describe.out);
      rows = Json::parse(dump.out);
    } catch (const Json::exception& e) {
      ADD_FAILURE() << "JSON does not parse: " << e.what();
      continue;
    }
    // describe --json gives one array, here of the one table named.
    if (!desc.is_array() || desc.size() != 1) {
      ADD_FAILURE() << "describe --json of one table is not an array of one: " << describe.out;
      continue;
    }
    desc = desc[0];
    const fs::path db = fs::path(dir) / name;
    const PxTable px = engine::testing::ReadWithPxlib(db.string(), {}, Partner(db, "mb"));
    CompareWithPxlib(px, desc, rows);
  }
  return families;
}

TEST_F(FixtureSweep, EveryFamilyDescribesAndDumpsAsPxlibReadsIt) {
  const std::vector<std::string> families = Sweep(FixtureDir(), kExpectedFailures);
  // The walk reaches nested folders: the tables from the field are among what it found.
  EXPECT_TRUE(std::any_of(families.begin(), families.end(),
                          [](const std::string& f) { return f.rfind("world/", 0) == 0; }));
}

// The sweep on a folder the test lays out: a family in a folder no list names is found
// and compared; damaged families (a header cut short, bytes that are no table, a block
// chain beyond the file) are refused clearly.
TEST_F(FixtureSweep, FindsFamiliesInNewFoldersAndRefusesDamagedOnes) {
  const fs::path root = fs::path(scratch.path()) / "laid";
  fs::create_directories(root / "new" / "deeper");
  fs::create_directories(root / "damaged");
  for (const char* f : {"memo.db", "memo.mb", "memo.px"})
    fs::copy_file(fs::path(FixtureDir()) / "fields" / f, root / "new" / "deeper" / f);
  const std::string contacts = twtest::FileBytes(FixtureDir() + "/db/CONTACTS.DB");
  ASSERT_GT(contacts.size(), 0x1000u);
  auto spill = [&](const char* name, const std::string& bytes) {
    std::ofstream(root / "damaged" / name, std::ios::binary) << bytes;
  };
  spill("cut.db", contacts.substr(0, 0x30));
  spill("garbage.db", std::string(4096, '\x5A'));
  std::string chain = contacts;
  chain[0x0E] = chain[0x0F] = '\x7F';  // the first block, far beyond the file
  spill("chain.db", chain);

  const std::vector<std::string> families =
      Sweep(root, {"damaged/cut.db", "damaged/garbage.db", "damaged/chain.db"});
  EXPECT_EQ(families, (std::vector<std::string>{"damaged/chain.db", "damaged/cut.db", "damaged/garbage.db",
                                                "new/deeper/memo.db"}));
}

}  // namespace
