// Text inside the .VAL is in the table's code page, as record text is: pictures, the
// minimum, maximum and default of Alpha fields, lookup table names, link names and the
// names of the tables on the other side of a link. The API speaks UTF-8; a character
// the code page lacks is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/table.h"
#include "pxlib_reader.h"
#include "test_util.h"
#include "tests/common/dir_files.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

std::string Cp1252(const std::string& utf8) { return testing::IconvText(utf8, "UTF-8", "CP1252"); }

bool Holds(const std::string& bytes, const std::string& part) { return bytes.find(part) != std::string::npos; }

// A 1252 directory: the lookup table "Größe", the master "Länder" and the detail
// "Artikel" whose checks and link use text beyond ASCII.
class ValCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    Keyed("Größe", {F("Größe", FieldType::kAlpha, 10)}, 1252);
    Keyed("Länder", {F("Land", FieldType::kAlpha, 20)}, 1252);
    Keyed("Artikel",
          {F("Nr", FieldType::kLong), F("Farbe", FieldType::kAlpha, 10), F("Größe", FieldType::kAlpha, 10),
           F("Land", FieldType::kAlpha, 20)},
          1252, {IndexDesc{"Land", {4}}});
    db.OpenTable("Größe", ShareMode::kExclusive)->Insert({Value("groß")});
    db.OpenTable("Länder", ShareMode::kExclusive)->Insert({Value("Österreich")});
  }

  // A table keyed on its first field.
  void Keyed(const std::string& name, std::vector<FieldDesc> fields, int codePage,
             std::vector<IndexDesc> indexes = {}) {
    TableDesc d{name, std::move(fields)};
    d.keyFields = 1;
    d.codePage = codePage;
    d.indexes = std::move(indexes);
    db.CreateTable(d);
  }

  ValidityCheck Farbe() const {
    ValidityCheck c;
    c.field = 2;
    c.picture = "{grün,blau,weiß}";
    c.min = Value("blau");
    c.max = Value("weiß");
    c.defaultValue = Value("grün");
    return c;
  }
  ValidityCheck GroesseLookup() const {
    ValidityCheck c;
    c.field = 3;
    c.lookupTable = "Größe.DB";
    return c;
  }
  Link Herkunft() const {
    return Link{"Herkunftsländer", LinkRole::kDetail, "Länder.DB", {4}, {1}, RiRule::kRestrict, RiRule::kRestrict,
                ""};
  }

  TempDir dir;
  Database db{dir.path()};
};

TEST_F(ValCodePage, TextRoundTripsAsUtf8AndTheValHoldsCodePageBytes) {
  db.AddChecks("Artikel", [&](const TableDesc&) { return std::vector<ValidityCheck>{Farbe(), GroesseLookup()}; });
  RestructureOp op;
  op.addLinks = {Herkunft()};
  db.Restructure("Artikel", op);

  // Read back through the API: UTF-8, as given.
  const TableDesc d = db.Describe("Artikel");
  ASSERT_EQ(d.checks.size(), 2u);
  EXPECT_EQ(d.checks[0].picture, "{grün,blau,weiß}");
  EXPECT_EQ(d.checks[0].min, Value("blau"));
  EXPECT_EQ(d.checks[0].max, Value("weiß"));
  EXPECT_EQ(d.checks[0].defaultValue, Value("grün"));
  EXPECT_EQ(d.checks[1].lookupTable, "Größe.DB");
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].name, "Herkunftsländer");
  EXPECT_EQ(d.links[0].otherTable, "Länder.DB");
  const TableDesc master = db.Describe("Länder");
  ASSERT_EQ(master.links.size(), 1u);
  EXPECT_EQ(master.links[0].name, "Herkunftsländer");
  EXPECT_EQ(master.links[0].otherTable, "Artikel.DB");

  // On disk: the 1252 bytes, and no UTF-8 of them.
  const std::string val = twtest::FileBytes(dir.File("Artikel.VAL"));
  for (const char* text : {"{grün,blau,weiß}", "grün", "weiß", "Größe.DB", "Herkunftsländer", "Länder.DB"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Holds(val, Cp1252(text)));
    EXPECT_FALSE(Holds(val, text));
  }
  const std::string masterVal = twtest::FileBytes(dir.File("Länder.VAL"));
  EXPECT_TRUE(Holds(masterVal, Cp1252("Herkunftsländer")));
  EXPECT_FALSE(Holds(masterVal, "Herkunftsländer"));

  // The rules read from those bytes still work: the picture, the lookup into "Größe"
  // and the link to "Länder".
  auto t = db.OpenTable("Artikel", ShareMode::kExclusive);
  t->Insert({Value(int32_t(1)), Value("grün"), Value("groß"), Value("Österreich")});
  EXPECT_EQ(testing::CodeOf([&] { t->Insert({Value(int32_t(2)), Value("rot"), Value(), Value()}); }),
            ErrorCode::kInvalidParam);
  EXPECT_EQ(testing::CodeOf([&] { t->Insert({Value(int32_t(3)), Value("blau"), Value("klein"), Value()}); }),
            ErrorCode::kLookupErr);
  EXPECT_EQ(testing::CodeOf([&] { t->Insert({Value(int32_t(4)), Value("blau"), Value(), Value("Ungarn")}); }),
            ErrorCode::kForeignKeyErr);
  EXPECT_EQ(t->RecordCount(), 1u);
}

// Each place of the .VAL given a character CP1252 lacks: refused naming the table, the
// field and the character, every file left as it was.
TEST_F(ValCodePage, ACharacterTheCodePageLacksIsRefusedAndNothingIsWritten) {
  // Tables whose names CP1252 lacks, in code pages that hold them.
  Keyed("北京", {F("Name", FieldType::kAlpha, 10)}, 936);
  Keyed("Страны", {F("Land", FieldType::kAlpha, 20)}, 1251);
  Keyed("Countries", {F("Land", FieldType::kAlpha, 20)}, 1252);
  Keyed("Связи", {F("Nr", FieldType::kLong), F("Land", FieldType::kAlpha, 20)}, 1251, {IndexDesc{"Land", {2}}});
  // The changes: one check added to Artikel, or one link added to a detail table.
  auto check = [&](ValidityCheck c) -> std::function<void()> {
    return [this, c] { db.AddChecks("Artikel", [&](const TableDesc&) { return std::vector<ValidityCheck>{c}; }); };
  };
  auto link = [&](const char* detail, Link l) -> std::function<void()> {
    return [this, detail, l] {
      RestructureOp op;
      op.addLinks = {l};
      db.Restructure(detail, op);
    };
  };
  ValidityCheck picture = Farbe(), byDefault = Farbe(), lookup = GroesseLookup();
  picture.picture = "{grün,北}";
  byDefault.defaultValue = Value("grün €ŉ");
  lookup.lookupTable = "北京.DB";
  Link name = Herkunft(), master = Herkunft(), detail = Herkunft();
  name.name = "Связь";
  master.otherTable = "Страны.DB";
  detail.name = "Svyazi";
  detail.otherTable = "Countries.DB";
  detail.fields = {2};
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* table;  // whose .VAL cannot hold the text
    const char* field;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"picture", check(picture), "Artikel", "Farbe", "U+5317 '北'"},
      {"default", check(byDefault), "Artikel", "Farbe", "U+0149 'ŉ'"},
      {"lookup table", check(lookup), "Artikel", "Größe", "U+5317 '北'"},
      {"link name", link("Artikel", name), "Artikel", "Land", "U+0421 'С'"},
      {"master table", link("Artikel", master), "Artikel", "Land", "U+0421 'С'"},
      {"detail table, on the master's side", link("Связи", detail), "Countries", "Land", "U+0421 'С'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = twtest::DirFiles(dir.path());
    try {
      c.change();
      ADD_FAILURE() << "written";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kInvalidParam) << e.what() << " / " << e.detail();
      EXPECT_EQ(e.table(), c.table);
      EXPECT_EQ(e.field(), c.field);
      EXPECT_NE(e.detail().find(c.shown), std::string::npos) << e.detail();
      EXPECT_NE(e.detail().find("CP1252"), std::string::npos) << e.detail();
    }
    EXPECT_TRUE(twtest::DirFiles(dir.path()) == before) << "a file changed";
  }
}

// A link name holds 31 characters of the code page: 31 "ä" are 62 bytes of UTF-8 but
// 31 of CP1252.
TEST_F(ValCodePage, ALinkNameIsMeasuredInTheCodePage) {
  std::string longest;
  for (int i = 0; i < 31; ++i) longest += "ä";
  Link l = Herkunft();
  l.name = longest + "ä";
  RestructureOp op;
  op.addLinks = {l};
  EXPECT_EQ(testing::CodeOf([&] { db.Restructure("Artikel", op); }), ErrorCode::kInvalidParam);
  op.addLinks[0].name = longest;
  db.Restructure("Artikel", op);
  const TableDesc d = db.Describe("Artikel");
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].name, longest);
}

}  // namespace
}  // namespace engine
