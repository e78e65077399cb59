// Text is UTF-8 in the table API and the table's code page on disk: round trips in
// every code page seen in the field, checked against pxlib's raw bytes; characters a
// code page lacks are refused before anything is written; bytes that do not decode
// come out as U+FFFD.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/format/header.h"
#include "engine/sql/session.h"
#include "engine/table.h"
#include "engine/text_codec.h"
#include "pxlib_reader.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

// The test's own conversion, straight through iconv, to compare the engine with.
std::string Convert(const std::string& text, const char* from, const char* to) {
  return testing::IconvText(text, from, to);
}

struct CodePageCase {
  int codePage;
  const char* sortOrder;  // "" = the default
  const char* charset;    // iconv's name, for the test's own conversion
  const char* field;      // a field name in the code page
  const char* text;       // characters of the code page beyond ASCII
};

const CodePageCase kCases[] = {
    {437, "ascii", "CP437", "Größe", "Müller Ä ñ ░▒ é"},
    {850, "", "CP850", "Año", "Ø ß É Ã õ ¤"},
    {852, "", "CP852", "Łódź", "Příliš Ř ű ł"},
    {865, "", "CP865", "Ærø", "Blåbærsyltetøy Å ¤"},
    {866, "", "CP866", "Город", "Привет Ёё ъ"},
    {936, "", "CP936", "名称", "中文 测试 北京"},
    {1250, "", "CP1250", "Název", "Příliš žluťoučký kůň"},
    {1251, "", "CP1251", "Имя", "Съешь ещё этих булок"},
    {1252, "", "CP1252", "Straße", "Müller € œ ß"},
    {0, "BLROM800", "ROMAN8", "Année", "Ünïçødé à"},
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::vector<uint8_t>> DirBytes(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = FileBytes(e.path().string());
  return files;
}

TEST(CodePageTest, TextRoundTripsInEveryCodePageAndPxlibReadsTheCodePageBytes) {
  for (const CodePageCase& c : kCases) {
    SCOPED_TRACE(c.charset);
    TempDir dir;
    Database db(dir.path());
    const std::string onDisk = Convert(c.text, "UTF-8", c.charset);
    // Exactly as many bytes as the code page needs: more than the UTF-8 text has for
    // the single-byte code pages.
    TableDesc d{"T",
                {F(c.field, FieldType::kAlpha, int(onDisk.size())), F("Note", FieldType::kMemo, 11),
                 F("N", FieldType::kShort)}};
    d.codePage = c.codePage;
    d.sortOrder = c.sortOrder;
    db.CreateTable(d);
    std::string memo;
    for (int i = 0; i < 8; ++i) memo += c.text;  // long enough for the .MB
    {
      auto t = db.OpenTable("T", ShareMode::kExclusive);
      t->Insert({Value(c.text), Value(memo), Value(int32_t(1))});
    }
    std::unique_ptr<Table> t = db.OpenTable("T");
    EXPECT_EQ(t->Descriptor().fields[0].name, c.field);
    {
      auto cur = t->Scan();
      ASSERT_TRUE(cur->Valid());
      EXPECT_EQ(cur->Current()[0], Value(c.text));
      EXPECT_EQ(cur->Current()[1], Value(memo));
    }

    t.reset();

    // Local SQL finds the field by its UTF-8 name and the record by its UTF-8 text, on
    // both roads; a record it inserts is stored in the code page too.
    const std::string field = std::string("\"") + c.field + "\"";
    for (bool direct : {true, false}) {
      SCOPED_TRACE(direct ? "direct" : "through SQLite");
      sql::Session session(dir.path());
      session.UseDirectReads(direct);
      sql::Result r = session.Execute("SELECT " + field + ", Note FROM T WHERE " + field + " = ?", {sql::Param{"", Value(c.text)}});
      ASSERT_EQ(r.rows.size(), 1u);
      EXPECT_EQ(r.columns[0].name, c.field);
      EXPECT_EQ(r.rows[0][0], Value(c.text));
      EXPECT_EQ(r.rows[0][1], Value(memo));
    }
    sql::Session session(dir.path());
    session.Execute("INSERT INTO T (" + field + ", N) VALUES (?, 2)", {sql::Param{"", Value(c.text)}});

    testing::PxTable px = testing::ReadWithPxlib(dir.path() + "/T.DB");
    ASSERT_TRUE(px.ok) << px.error;
    ASSERT_EQ(px.records.size(), 2u);
    EXPECT_EQ(Convert(px.fields[0].name, c.charset, "UTF-8"), c.field);
    for (const auto& record : px.records) {
      EXPECT_EQ(record[0].str, onDisk);
      EXPECT_EQ(Convert(record[0].str, c.charset, "UTF-8"), c.text);
    }
  }
}

TEST(CodePageTest, ACharacterTheCodePageLacksIsRefusedNamingTableFieldAndCharacterAndNothingChanges) {
  struct Case {
    int codePage;
    FieldType type;
    const char* text;
    const char* shown;
  } cases[] = {
      {1252, FieldType::kAlpha, "Peking 北京", "U+5317 '北'"},
      {437, FieldType::kAlpha, "5 €", "U+20AC '€'"},
      {866, FieldType::kMemo, "Ölfeld", "U+00D6 'Ö'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    Database db(dir.path());
    TableDesc d{"Orte", {F("Name", c.type, c.type == FieldType::kAlpha ? 40 : 11)}};
    d.codePage = c.codePage;
    db.CreateTable(d);
    {
      auto t = db.OpenTable("Orte", ShareMode::kExclusive);
      t->Insert({Value("Bonn")});
    }
    auto before = DirBytes(dir.path());
    auto t = db.OpenTable("Orte", ShareMode::kExclusive);
    try {
      t->Insert({Value(c.text)});
      ADD_FAILURE() << "inserted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kInvalidParam);
      EXPECT_EQ(e.table(), "Orte");
      EXPECT_EQ(e.field(), "Name");
      EXPECT_NE(e.detail().find(c.shown), std::string::npos) << e.detail();
      EXPECT_NE(e.detail().find("CP" + std::to_string(c.codePage)), std::string::npos) << e.detail();
    }
    t.reset();
    EXPECT_EQ(DirBytes(dir.path()), before);
  }
}

TEST(CodePageTest, AFieldNameTheCodePageLacksIsRefusedOnCreate) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d{"T", {F("Имя", FieldType::kAlpha, 10)}};
  d.codePage = 1252;
  std::string field;
  EXPECT_EQ(testing::CodeOf([&] { db.CreateTable(d); }, &field), ErrorCode::kInvalidParam);
  EXPECT_EQ(field, "Имя");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/T.DB"));
}

TEST(CodePageTest, AlphaKeysOrderAndSeekByTheirCodePageBytes) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d{"T", {F("Name", FieldType::kAlpha, 4)}, 1};
  d.codePage = 1252;  // '€' is 0x80 there, 'ü' 0xFC; in UTF-8 'ü' (C3 BC) comes first
  db.CreateTable(d);
  auto t = db.OpenTable("T", ShareMode::kExclusive);
  for (const char* s : {"üb", "€5", "ab"}) t->Insert({Value(s)});
  std::vector<Value> order;
  for (auto c = t->Scan(); c->Valid(); c->Next()) order.push_back(c->Current()[0]);
  EXPECT_EQ(order, (std::vector<Value>{Value("ab"), Value("€5"), Value("üb")}));
  EXPECT_TRUE(t->Find({Value("üb")}).has_value());
  auto c = t->Scan();
  EXPECT_TRUE(c->Seek({Value("€5")}));
  EXPECT_EQ(c->Current()[0], Value("€5"));
}

// A table T of one Alpha field in `codePage` holding `value`, opened for reading as
// `readAs`.
std::unique_ptr<Table> WrittenAndReadAs(Database& db, const std::string& field, int codePage, const std::string& value,
                                        int readAs) {
  TableDesc d{"T", {F(field, FieldType::kAlpha, 10)}};
  d.codePage = codePage;
  db.CreateTable(d);
  db.OpenTable("T", ShareMode::kExclusive)->Insert({Value(value)});
  OpenOptions o;
  o.codePage = readAs;
  return db.OpenTable("T", ShareMode::kShared, o);
}

TEST(CodePageTest, BytesThatDoNotDecodeReadAsReplacementCharacters) {
  TempDir dir;
  Database db(dir.path());
  // E9: in CP936 the first byte of a pair, cut off here.
  auto t = WrittenAndReadAs(db, "Name", 1252, "abé", 936);
  auto cur = t->Scan();
  ASSERT_TRUE(cur->Valid());
  EXPECT_EQ(cur->Current()[0], Value("ab\xEF\xBF\xBD"));
}

TEST(CodePageTest, ACodePageGivenOnOpenOverridesTheHeader) {
  TempDir dir;
  Database db(dir.path());
  // The same bytes read as CP1251: what a header naming 1251 by mistake would show.
  auto t = WrittenAndReadAs(db, "Имя", 866, "Ёлка", 1251);
  const std::string raw = Convert("Ёлка", "UTF-8", "CP866");
  EXPECT_EQ(t->Descriptor().fields[0].name, Convert(Convert("Имя", "UTF-8", "CP866"), "CP1251", "UTF-8"));
  auto cur = t->Scan();
  ASSERT_TRUE(cur->Valid());
  EXPECT_EQ(cur->Current()[0], Value(Convert(raw, "CP1251", "UTF-8")));
}

// The table name in the header of every file of a family is in the table's code page,
// as the .DB's is: on create, on an index added later, and in a .PX a writable open
// builds anew.
TEST(CodePageTest, EveryFileOfAFamilyHoldsTheTableNameInTheCodePage) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d{"Страны", {F("Код", FieldType::kLong), F("Имя", FieldType::kAlpha, 20), F("Столица", FieldType::kAlpha, 20)}, 1};
  d.codePage = 1251;
  d.indexes = {IndexDesc{"Имя", {2}}, IndexDesc{"ПоИмени", {2, 3}, true}};
  db.CreateTable(d);
  RestructureOp op;
  op.addIndexes = {IndexDesc{"Столица", {3}}};
  db.Restructure("Страны", op);
  auto headerName = [&](const std::string& ext) {
    const std::string file = "Страны." + ext;
    const std::vector<uint8_t> bytes = FileBytes(dir.path() + "/" + file);
    const format::FileKind kind = ext == "DB"              ? format::FileKind::kDb
                                  : ext == "PX"            ? format::FileKind::kPx
                                  : ext[0] == 'X'          ? format::FileKind::kX
                                                           : format::FileKind::kY;
    return format::FileHeader::Decode(bytes, kind, ext).tableName;
  };
  const std::vector<std::string> exts = {"DB", "PX", "X02", "Y02", "XG0", "YG0", "X03", "Y03"};
  auto check = [&] {
    for (const std::string& ext : exts) {
      SCOPED_TRACE(ext);
      EXPECT_EQ(headerName(ext), Convert("Страны." + ext, "UTF-8", "CP1251"));
    }
  };
  check();
  // Without its .PX, a writable open writes a new one.
  std::filesystem::remove(dir.path() + "/Страны.PX");
  db.OpenTable("Страны", ShareMode::kExclusive)->Insert({Value(int32_t(1)), Value("Россия"), Value("Москва")});
  check();
}

// The code page given on open is the one of the .VAL's text too: its pictures, the
// minimum of an Alpha field, link names and tables.
TEST(CodePageTest, ACodePageGivenOnOpenOverridesTheHeaderForTheValToo) {
  TempDir dir;
  Database db(dir.path());
  auto create = [&](const char* name) {
    TableDesc d{name, {F("Имя", FieldType::kAlpha, 10)}, 1};
    d.codePage = 866;
    db.CreateTable(d);
  };
  create("Ёлки");
  create("Леса");
  ValidityCheck c;
  c.field = 1;
  c.picture = "{Ёлка,Ель}";
  c.min = Value("Ёлка");
  db.AddChecks("Ёлки", [&](const TableDesc&) { return std::vector<ValidityCheck>{c}; });
  RestructureOp op;
  op.addLinks = {Link{"Лес", LinkRole::kDetail, "Леса.DB", {1}, {1}, RiRule::kRestrict, RiRule::kRestrict, ""}};
  db.Restructure("Ёлки", op);
  // What the 866 bytes are when read as 1251.
  auto as1251 = [](const std::string& text) { return Convert(Convert(text, "UTF-8", "CP866"), "CP1251", "UTF-8"); };
  for (bool describe : {false, true}) {
    SCOPED_TRACE(describe ? "Describe" : "OpenTable");
    OpenOptions o;
    o.codePage = 1251;
    const TableDesc d = describe ? db.Describe("Ёлки", 1251) : db.OpenTable("Ёлки", ShareMode::kShared, o)->Descriptor();
    ASSERT_EQ(d.checks.size(), 1u);
    EXPECT_EQ(d.checks[0].picture, as1251("{Ёлка,Ель}"));
    EXPECT_EQ(d.checks[0].min, Value(as1251("Ёлка")));
    ASSERT_EQ(d.links.size(), 1u);
    EXPECT_EQ(d.links[0].name, as1251("Лес"));
    EXPECT_EQ(d.links[0].otherTable, as1251("Леса.DB"));
  }
  // Without the override: the header's code page, as written.
  const TableDesc d = db.Describe("Ёлки");
  ASSERT_EQ(d.checks.size(), 1u);
  EXPECT_EQ(d.checks[0].picture, "{Ёлка,Ель}");
}

TEST(CodePageTest, OutputTextIsValidUtf8AndMeasuredInTerminalColumns) {
  struct Case {
    const char* text;
    const char* valid;
    size_t width;
  } cases[] = {
      {"plain", "plain", 5},
      {"Müller", "Müller", 6},
      {"北京", "北京", 4},
      {"e\xCC\x81", "e\xCC\x81", 1},                                   // e + combining acute
      {"ab\xE9", "ab\xEF\xBF\xBD", 3},                                 // a Latin-1 byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},                     // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},   // a surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},                     // cut off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidUtf8(c.text), c.valid);
    EXPECT_EQ(DisplayWidth(c.text), c.width);
  }
}

}  // namespace
}  // namespace engine
