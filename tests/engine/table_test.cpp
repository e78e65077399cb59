// The table API: create, open, insert, scan, seek, modify, delete, secondary indexes,
// levels, restructure, names and errors.
#include "engine/journal.h"
#include "engine/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "checker.h"
#include "engine/journal.h"
#include "test_util.h"
#include "tests/common/dir_files.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

// Level, block size, sort order and code page stay unset, so CreateTable has to choose them. Field
// numbers in index descriptions start at 1: Id is 1, Name 2, Born 3 and Score 4.
TableDesc People() {
  TableDesc d;
  d.name = "People";
  d.fields = {F("Id", FieldType::kLong), F("Name", FieldType::kAlpha, 20), F("Born", FieldType::kDate),
              F("Score", FieldType::kNumber)};
  d.keyFields = 1;
  return d;
}

// Id decides Born and Score, so a record can be rebuilt from its id and name alone. The day is id
// % 28 + 1, which stays within 1 to 28 and is valid for January: Person(7, ...) gives 8 January
// 1990 and a score of 10.5.
Record Person(int id, std::string name) {
  return {Value(int32_t(id)), Value(std::move(name)), Value(Date::FromYmd(1990, 1, (id % 28) + 1)),
          Value(id * 1.5)};
}

// Checks the family through its files in the directory, not through an open Table, so callers
// first close the table or call Flush. The matcher prints the problems found when the list is not
// empty.
void ExpectSound(const TempDir& dir, const std::string& base) {
  auto problems = testing::CheckFamily(dir.path(), base);
  EXPECT_THAT(problems, ::testing::IsEmpty());
}

TEST(TableApi, CreateInsertScanFindModifyDelete) {
  TempDir dir;
  Database db(dir.path());
  TableDesc written = db.CreateTable(People());
  EXPECT_EQ(written.level, 5);  // Long needs level 5
  // People() sets no block size, so this and the two values below it are the defaults CreateTable
  // fills in and returns.
  EXPECT_EQ(written.blockSize, 2048);
  EXPECT_EQ(written.sortOrder, "DBWINUS0");
  EXPECT_EQ(written.codePage, 1252);
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.DB")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.PX")));
  {
    // The table was created as "People"; opening it in another case must find the same files.
    auto t = db.OpenTable("people", ShareMode::kExclusive);
    for (int id : {5, 3, 9, 1, 7}) t->Insert(Person(id, "p" + std::to_string(id)));
    EXPECT_EQ(t->RecordCount(), 5u);
    std::vector<int> ids;
    // A scan without an index name follows the primary key, so the ids come back sorted although
    // they went in as 5, 3, 9, 1, 7.
    for (auto c = t->Scan(); c->Valid(); c->Next()) ids.push_back(c->Current()[0].AsInt());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 5, 7, 9}));
    auto r = t->Find({Value(int32_t(7))});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[1].AsString(), "p7");
    EXPECT_FALSE(t->Find({Value(int32_t(4))}).has_value());
    t->Modify({Value(int32_t(7))}, Person(7, "seven"));
    EXPECT_EQ((*t->Find({Value(int32_t(7))}))[1].AsString(), "seven");
    t->Modify({Value(int32_t(7))}, Person(8, "eight"));  // key change
    EXPECT_FALSE(t->Find({Value(int32_t(7))}).has_value());
    EXPECT_TRUE(t->Delete({Value(int32_t(3))}));
    EXPECT_FALSE(t->Delete({Value(int32_t(3))}));
    // Record 5 is still there, so the insert must fail and leave the table alone; the count of 4
    // at the end of the test relies on that.
    EXPECT_THAT([&] { t->Insert(Person(5, "dup")); },
                ::testing::ThrowsMessage<EngineError>(::testing::StartsWith("Key violation.")));
    auto c = t->Scan();
    EXPECT_TRUE(c->Seek({Value(int32_t(8))}));
    EXPECT_EQ(c->Current()[1].AsString(), "eight");
    // The keys are now 1, 5, 8 and 9. Seeking 6 finds no exact match, returns false and leaves the
    // cursor on the next greater key, 8.
    EXPECT_FALSE(c->Seek({Value(int32_t(6))}));
    EXPECT_EQ(c->Current()[0].AsInt(), 8);
  }
  ExpectSound(dir, "People");
  // A name may carry the .DB extension, in any case.
  auto t = db.OpenTable("PEOPLE.db");
  // Five inserts less the deletion of 3 make four; changing key 7 to 8 replaces a record and adds
  // none.
  EXPECT_EQ(t->RecordCount(), 4u);
}

TEST(TableApi, BlankValuesAndEveryFixedType) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "types";
  d.fields = {F("A", FieldType::kAlpha, 10), F("D", FieldType::kDate),      F("S", FieldType::kShort),
              F("I", FieldType::kLong),      F("M", FieldType::kMoney),     F("N", FieldType::kNumber),
              F("L", FieldType::kLogical),   F("T", FieldType::kTime),      F("TS", FieldType::kTimestamp),
              F("AI", FieldType::kAutoinc),  F("BCD", FieldType::kBcd, 2),  F("Y", FieldType::kBytes, 4),
              F("Memo", FieldType::kMemo, 20)};
  db.CreateTable(d);
  // The values follow the order of d.fields. The tenth, for the Autoinc field, is left blank so
  // that the engine assigns the number.
  Record full = {Value("abc"), Value(Date::FromYmd(2018, 1, 1)), Value(int32_t(-2)), Value(int32_t(-70000)),
                 Value(12.5), Value(-1.0), Value(true), Value(Time{36000000}),
                 Value(Timestamp{63716202001000.0}), Value(), Value(Bcd{"-1.23"}), Value(Bytes{1, 0, 2, 0}),
                 Value("short memo")};
  // One default-constructed Value per field, which makes every field blank.
  Record blank(d.fields.size());
  {
    auto t = db.OpenTable("types");
    t->Insert(full);
    t->Insert(blank);
  }
  // The writing table has gone out of scope, so the values compared below come from a fresh open.
  auto t = db.OpenTable("types");
  auto c = t->Scan();
  Record got = c->Current();
  Record want = full;
  // Index 9 is the Autoinc field: the engine numbered the first record 1 and will have numbered
  // the blank one 2. All other fields must come back exactly as inserted.
  want[9] = Value(int32_t(1));
  EXPECT_EQ(got, want);
  c->Next();
  Record b2 = blank;
  b2[9] = Value(int32_t(2));
  EXPECT_EQ(c->Current(), b2);
  // The counter holds the last number given out, not the next one.
  EXPECT_EQ(t->AutoincValue(), 2u);
}

// One request to CreateTable and its outcome. Level 0 leaves the choice to the engine; wantLevel
// counts only when error is kOk.
struct LevelCase {
  const char* id;
  int level;
  std::vector<FieldDesc> fields;
  int wantLevel;
  ErrorCode error;
};

TEST(TableApi, Levels) {
  // Cases 1.x succeed and 2.x fail. With level 0 an Alpha or Memo table gets level 4 and a Logical
  // field raises it to 5. An existing level too low for a field gives kTableLevel, as with a Memo
  // at level 3, while 2, 6 and 8 are refused as levels with kInvalidParam.
  const LevelCase cases[] = {
      {"1.1", 0, {F("A", FieldType::kAlpha, 5)}, 4, ErrorCode::kOk},
      {"1.2", 3, {F("A", FieldType::kAlpha, 5)}, 3, ErrorCode::kOk},
      {"1.3", 0, {F("M", FieldType::kMemo, 15)}, 4, ErrorCode::kOk},
      {"1.4", 0, {F("L", FieldType::kLogical)}, 5, ErrorCode::kOk},
      {"1.5", 7, {F("S", FieldType::kShort)}, 7, ErrorCode::kOk},
      {"2.1", 3, {F("M", FieldType::kMemo, 15)}, 0, ErrorCode::kTableLevel},
      {"2.2", 4, {F("I", FieldType::kLong)}, 0, ErrorCode::kTableLevel},
      {"2.3", 6, {F("A", FieldType::kAlpha, 5)}, 0, ErrorCode::kInvalidParam},
      {"2.4", 2, {F("A", FieldType::kAlpha, 5)}, 0, ErrorCode::kInvalidParam},
      {"2.5", 8, {F("A", FieldType::kAlpha, 5)}, 0, ErrorCode::kInvalidParam},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    Database db(dir.path());
    TableDesc d;
    d.name = "T";
    d.fields = c.fields;
    d.level = c.level;
    if (c.error == ErrorCode::kOk) {
      EXPECT_EQ(db.CreateTable(d).level, c.wantLevel);
      // Describe must agree with the description CreateTable returned.
      EXPECT_EQ(db.Describe("T").level, c.wantLevel);
    } else {
      try {
        db.CreateTable(d);
        ADD_FAILURE() << "no error";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), c.error);
        // The text is the code's standard message followed by a line naming the table.
        EXPECT_EQ(std::string(e.what()), std::string(ErrorMessage(c.error)) + "\nTable: T");
      }
    }
  }
}

TEST(TableApi, BlockSizes) {
  for (int level : {3, 4, 5, 7}) {
    for (int bs : {1024, 2048, 4096, 8192, 16384, 32768}) {
      SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(bs));
      TempDir dir;
      Database db(dir.path());
      TableDesc d;
      d.name = "B";
      d.fields = {F("K", FieldType::kShort), F("V", FieldType::kAlpha, 100)};
      d.keyFields = 1;
      d.level = level;
      d.blockSize = bs;
      // Block sizes above 4096 need level 7; at levels 3, 4 and 5 the create must throw, and there
      // is nothing further to test.
      if (bs > 4096 && level != 7) {
        EXPECT_THROW(db.CreateTable(d), EngineError);
        continue;
      }
      db.CreateTable(d);
      {
        auto t = db.OpenTable("B");
        // The 600 inserts form one batch on the database's journal, committed before the table
        // closes at the end of the scope.
        WriteBatch batch(db.journal());
        // 7919 and 600 share no factor, so the product modulo 600 takes each key from 0 to 599
        // exactly once, in scattered order: 0, 119, 238 and so on. A repeated key would be a key
        // violation.
        for (int i = 0; i < 600; ++i) t->Insert({Value(int32_t((i * 7919) % 600)), Value(std::string(50, 'x'))});
        batch.Commit();
      }
      ExpectSound(dir, "B");
      auto t = db.OpenTable("B");
      EXPECT_EQ(t->Descriptor().blockSize, bs);
      // prev starts below the smallest key, 0, so the strict comparison also holds for the first
      // record.
      int n = 0, prev = -1;
      for (auto c = t->Scan(); c->Valid(); c->Next(), ++n) {
        EXPECT_GT(c->Current()[0].AsInt(), prev);
        prev = c->Current()[0].AsInt();
      }
      // Strictly rising keys together with the full count show that no record was lost or
      // repeated.
      EXPECT_EQ(n, 600);
    }
  }
}

// 255 fields with 25-character names: the .DB header is longer than the first read of
// a header takes, and reads back whole.
TEST(TableApi, HeaderLongerThanItsFirstRead) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Wide";
  for (int i = 1; i <= 255; ++i) {
    std::string name = "Field" + std::to_string(i);
    // Pads each name to 25 characters: "Field1" gets 19 x's and "Field255" gets 17. The number in
    // front keeps the names distinct.
    d.fields.push_back(F(name + std::string(25 - name.size(), 'x'), FieldType::kShort));
  }
  d.keyFields = 1;
  // Field 255 is fields[254], since index descriptions count from 1. A case-sensitive index on a
  // single field has to carry the name of that field.
  d.indexes = {IndexDesc{d.fields[254].name, {255}}};
  db.CreateTable(d);
  // Guards the premise of the test: with no record inserted yet, the file must already be longer
  // than 4096 bytes, or the long-header path would not be exercised.
  ASSERT_GT(std::filesystem::file_size(dir.File("Wide.DB")), 4096u);
  Record r;
  for (int i = 1; i <= 255; ++i) r.emplace_back(int32_t(i));  // in place: GCC 12 misreads a moved Value
  // The temporary table is destroyed at the end of the statement, so the next open reads the
  // header anew.
  db.OpenTable("Wide")->Insert(r);
  auto t = db.OpenTable("Wide");
  ASSERT_EQ(t->Descriptor().fields.size(), 255u);
  for (size_t i = 0; i < 255; ++i) EXPECT_EQ(t->Descriptor().fields[i].name, d.fields[i].name);
  // Goes through the index on the last field, whose description stands at the far end of the field
  // list.
  EXPECT_EQ(t->Scan(d.fields[254].name)->Current(), r);
}

TEST(TableApi, UnkeyedTableKeepsEntryOrder) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Log";
  d.fields = {F("Line", FieldType::kAlpha, 30)};
  db.CreateTable(d);
  // Without key fields there is no primary index file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Log.PX")));
  auto t = db.OpenTable("Log");
  for (int i = 0; i < 200; ++i) t->Insert({Value("line " + std::to_string(i))});
  auto c = t->Scan();
  // Delete every third record through the cursor, change the others.
  int i = 0;
  // DeleteAt leaves the cursor on the record after the deleted one, so only the modify branch
  // calls Next; calling it after a delete would skip a record. i counts the original records, not
  // the ones remaining.
  while (c->Valid()) {
    if (i % 3 == 0) {
      t->DeleteAt(*c);
    } else {
      t->ModifyAt(*c, {Value("changed " + std::to_string(i))});
      c->Next();
    }
    ++i;
  }
  std::vector<std::string> lines;
  for (auto s = t->Scan(); s->Valid(); s->Next()) lines.push_back(s->Current()[0].AsString());
  // Of the numbers 0 to 199, the 67 multiples of 3 were deleted, which leaves 133.
  ASSERT_EQ(lines.size(), 133u);
  EXPECT_EQ(lines[0], "changed 1");
  EXPECT_EQ(lines[1], "changed 2");
  EXPECT_EQ(lines[2], "changed 4");
  // The table is still open, so its changes are flushed before the checker reads the files.
  t->Flush();
  ExpectSound(dir, "Log");
}

TEST(TableApi, SecondaryIndexesStayCurrent) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d = People();
  // The first index is case-sensitive on one field, so it bears the field's name and its files are
  // numbered after the field, .X02 and .Y02. The second is composite and case-insensitive, and
  // takes the first slot for named indexes, .XG0 and .YG0.
  d.indexes = {{"Name", {2}}, {"ByScoreName", {4, 2}, true}};
  TableDesc w = db.CreateTable(d);
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.X02")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.Y02")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.XG0")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("People.YG0")));
  {
    auto t = db.OpenTable("People");
    WriteBatch batch(db.journal());
    // 37 shares no factor with 500, so each id from 0 to 499 occurs once. The names repeat among
    // n0 to n96, which gives the Name index many equal keys.
    for (int i = 0; i < 500; ++i) t->Insert(Person((i * 37) % 500, "n" + std::to_string((i * 13) % 97)));
    // Deletes the 100 ids divisible by 5; the loop below must skip these, since Modify needs an
    // existing record.
    for (int i = 0; i < 500; i += 5) t->Delete({Value(int32_t(i))});
    // Each change alters the primary key and the name at once, so both indexes must drop an old
    // entry and add a new one. The new ids start at 1001 and cannot meet an existing one.
    for (int i = 1; i < 500; i += 7)
      if (i % 5 != 0) t->Modify({Value(int32_t(i))}, Person(i + 1000, "m" + std::to_string(i)));
    batch.Commit();
  }
  ExpectSound(dir, "People");
  auto t = db.OpenTable("People");
  ASSERT_EQ(t->Descriptor().indexes.size(), 2u);
  EXPECT_EQ(t->Descriptor().indexes[0].name, "Name");
  EXPECT_EQ(t->Descriptor().indexes[1].name, "ByScoreName");
  EXPECT_TRUE(t->Descriptor().indexes[1].caseInsensitive);
  std::string prev;
  int n = 0;
  // Index names are matched without regard to case: the index is called "Name".
  for (auto c = t->Scan("name"); c->Valid(); c->Next(), ++n) {
    // Equal names are allowed in this index, so the order is checked with "not greater" instead of
    // "less".
    EXPECT_LE(prev, c->Current()[1].AsString());
    prev = c->Current()[1].AsString();
  }
  // The index must have exactly one entry for each record, with none left over from the deletes
  // and changes.
  EXPECT_EQ(n, int(t->RecordCount()));
  auto c = t->Scan("Name");
  EXPECT_TRUE(c->Seek({Value("n5")}));
  EXPECT_EQ(c->Current()[1].AsString(), "n5");
  EXPECT_THAT([&] { t->Scan("nope"); }, ::testing::Throws<EngineError>());
}

// People with the case-insensitive index ByName on Name.
TableDesc PeopleByName() {
  // Being case-insensitive, this index may have a name of its own although it covers one field,
  // and its files are .XG0 and .YG0.
  TableDesc d = People();
  IndexDesc byName;
  byName.name = "ByName";
  byName.fields = {2};
  byName.caseInsensitive = true;
  d.indexes = {byName};
  return d;
}

// A case-insensitive index stores its Alpha keys upper-cased, as the engine does, and
// finds them whatever the case of the value sought; the records keep their own case.
TEST(TableApi, CaseInsensitiveIndexStoresKeysUpperCased) {
  TempDir dir;
  Database db(dir.path());
  db.CreateTable(PeopleByName());
  {
    auto t = db.OpenTable("People");
    WriteBatch batch(db.journal());
    // Ids run from 1 in this order. "smith", "SMITH" and "Smith" share one key in the index, as do
    // "Adams" and "adams".
    const char* names[] = {"smith", "Adams", "SMITH", "jones", "Smith", "o'brien-x1", "adams"};
    for (int i = 0; i < 7; ++i) t->Insert(Person(i + 1, names[i]));
    t->Modify({Value(int32_t(4))}, Person(4, "Jonas"));  // an index value changes
    t->Modify({Value(int32_t(6))}, Person(60, "o'brien-x1"));  // the primary key changes
    t->Delete({Value(int32_t(3))});
    batch.Commit();
  }
  ExpectSound(dir, "People");  // the checker wants every index value upper-cased
  auto t = db.OpenTable("People");
  std::vector<std::string> order;
  for (auto c = t->Scan("byname"); c->Valid(); c->Next())
    order.push_back(c->Current()[1].AsString() + "/" + std::to_string(c->Current()[0].AsInt()));
  // Records with equal upper-cased names follow their primary key: Adams/2 before adams/7, smith/1
  // before Smith/5. Id 3 was deleted, 4 is now Jonas and 6 became 60.
  EXPECT_THAT(order, ::testing::ElementsAre("Adams/2", "adams/7", "Jonas/4", "o'brien-x1/60", "smith/1", "Smith/5"));
  for (const char* sought : {"SMITH", "smith", "sMiTh"}) {
    SCOPED_TRACE(sought);
    auto c = t->Scan("ByName");
    EXPECT_TRUE(c->Seek({Value(sought)}));
    // Ids 1 and 5 both match; a seek lands on the first of the equal entries.
    EXPECT_EQ(c->Current()[0].AsInt(), 1);
  }
  auto c = t->Scan("ByName");
  // "jones" became "Jonas", so JONES is no longer in the index. It sorts after JONAS and before
  // O'BRIEN-X1, and the cursor stops on the latter.
  EXPECT_FALSE(c->Seek({Value("jones")}));
  EXPECT_EQ(c->Current()[1].AsString(), "o'brien-x1");
}

// A case-insensitive index entry whose Alpha bytes are cased otherwise than the engine
// cases them (here a lower-case "ü" where the record holds "Ü", as a table written by
// other software may): the engine cannot find that entry by its bytes, so a delete or
// a change that must remove it is refused before anything changes, instead of leaving
// the entry behind; changes that leave the entry alone still work.
TEST(TableApi, AnIndexEntryNotFoundByItsBytesRefusesTheChangeThatMustRemoveIt) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d = PeopleByName();
  // Fixes the code page in which "Ü" is the single byte 0xDC and "ü" is 0xFC, the bytes searched
  // for and written below.
  d.codePage = 1252;
  db.CreateTable(d);
  {
    auto t = db.OpenTable("People", ShareMode::kExclusive);
    t->Insert(Person(1, "MÜLLER"));
    t->Insert(Person(2, "Schmidt"));
  }
  // The entry of record 1 (and its copy as the first key of the .YG0) with "ü": 0xFC,
  // where the engine's key holds the record's 0xDC.
  const std::string ours("M\xDCLLER"), theirs("m\xFCller");
  // The table is closed here, so its index files can be rewritten from outside the engine.
  for (const char* ext : {"XG0", "YG0"}) {
    std::string bytes = twtest::FileBytes(dir.File(std::string("People.") + ext));
    // Both strings are six bytes long, so nothing in the file moves. The replacement does not
    // contain the sought bytes, so searching again from the same place cannot match it twice.
    for (size_t at = bytes.find(ours); at != std::string::npos; at = bytes.find(ours, at)) bytes.replace(at, ours.size(), theirs);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read again.
    std::ofstream(dir.File(std::string("People.") + ext), std::ios::binary) << bytes;
  }
  // Makes sure the entry really was altered; otherwise the cases below would test an intact index.
  ASSERT_NE(twtest::FileBytes(dir.File("People.XG0")).find(theirs), std::string::npos);
  auto t = db.OpenTable("People", ShareMode::kExclusive);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // Each case has to remove the altered entry of record 1. That holds for the new key too: the
  // name stays the same, but the entry belongs to the old primary key.
  const Case refused[] = {
      {"delete", [&] { t->Delete({Value(int32_t(1))}); }},
      {"a new name", [&] { t->Modify({Value(int32_t(1))}, Person(1, "Meier")); }},
      {"a new key", [&] { t->Modify({Value(int32_t(1))}, Person(10, "MÜLLER")); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so that a file changed by one refusal is not blamed on another.
    const auto before = twtest::DirFiles(dir.path());
    try {
      c.change();
      ADD_FAILURE() << "changed";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kIndexCorrupt) << e.what();
      EXPECT_STREQ(e.what(),
                   "Corrupt index.\nTable: People\nFile: People.XG0\n"
                   "no entry for the record in index ByName; the index does not match the table");
    }
    // Compares the contents of the directory's files as well as their names; EXPECT_TRUE keeps the
    // bytes out of the failure message.
    EXPECT_TRUE(twtest::DirFiles(dir.path()) == before) << "a file changed";
    EXPECT_EQ(t->RecordCount(), 2u);
  }
  // A change that keeps the entry, and one of the other record.
  Record kept = Person(1, "MÜLLER");
  // Index 3 is Score, which is no part of ByName, so the entry need not be found or replaced.
  kept[3] = Value(99.0);
  t->Modify({Value(int32_t(1))}, kept);
  // The entry of record 2 was not altered, so deleting it works as usual.
  t->Delete({Value(int32_t(2))});
  EXPECT_EQ(t->RecordCount(), 1u);
  // The scan still reaches record 1 through its altered entry and shows the new score; only
  // finding the entry by its bytes fails.
  auto c = t->Scan("ByName");
  ASSERT_TRUE(c->Valid());
  EXPECT_EQ(c->Current()[3], Value(99.0));
  c->Next();
  EXPECT_FALSE(c->Valid());
}

TEST(TableApi, IndexRules) {
  struct Case {
    const char* id;
    IndexDesc index;
    ErrorCode error;
  };
  // A case-sensitive index on one field must have the field's name (1.1), a composite one must
  // have some name (1.2), field 9 does not exist among four (1.3), and a unique index needs level
  // 7 (1.4).
  const Case cases[] = {
      {"1.1", {"Other", {2}}, ErrorCode::kInvalidIndexName},
      {"1.2", {"", {2, 3}}, ErrorCode::kIndexNameRequired},
      {"1.3", {"X", {9}}, ErrorCode::kInvalidIndexDesc},
      {"1.4", {"U", {2}, false, false, true}, ErrorCode::kTableLevel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    Database db(dir.path());
    TableDesc d = People();
    // Set explicitly for case 1.4: with the level left open, the engine would raise it to 7 for a
    // unique index and accept the table.
    d.level = 5;
    d.indexes = {c.index};
    try {
      db.CreateTable(d);
      ADD_FAILURE();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.error);
    }
  }
}

// Named index files take the slots .XG0-.XG9 and .XGA-.XGZ; a 37th would need an
// extension no file system of the tables' home takes, so it is refused at create and
// at restructure, leaving the table as it was.
TEST(TableApi, NamedIndexSlotsRunOutCleanly) {
  TableDesc d;
  d.name = "Wide";
  d.fields = {F("Id", FieldType::kLong)};
  // Id is field 1, so A0 to A39 are fields 2 to 41.
  for (int i = 0; i < 40; ++i) d.fields.push_back(F("A" + std::to_string(i), FieldType::kAlpha, 4));
  d.keyFields = 1;
  // Index I0 is on field 2 (A0), I1 on field 3, and so on. The case-insensitive flag makes each a
  // named index that needs a slot, and 37 is one more than the 10 + 26 available.
  for (int i = 0; i < 37; ++i) d.indexes.push_back({"I" + std::to_string(i), {i + 2}, true});
  TempDir dir;
  Database db(dir.path());
  try {
    db.CreateTable(d);
    ADD_FAILURE() << "37 named indexes created";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kInvalidIndexDesc);
  }
  // The refused create must leave no table behind.
  EXPECT_FALSE(db.TableExists("Wide"));
  // With 36 indexes every slot is used, the last one being .XGZ.
  d.indexes.pop_back();
  db.CreateTable(d);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/Wide.XGZ"));
  RestructureOp op;
  // Field 39 is A37, which has no index yet, so only the lack of a slot can be the reason for the
  // refusal.
  op.addIndexes = {{"More", {39}, true}};
  try {
    db.Restructure("Wide", op);
    ADD_FAILURE() << "a 37th named index added";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kInvalidIndexDesc);
  }
  EXPECT_EQ(db.Describe("Wide").indexes.size(), 36u);
  size_t files = 0;
  // Adds one for each file name that begins with "Wide."; other files in the directory, such as
  // the journal, do not count.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.path().filename().string().rfind("Wide.", 0) == 0;
  EXPECT_EQ(files, 2u + 2u * 36u);  // .DB, .PX and an .XGn/.YGn pair per index
  auto t = db.OpenTable("Wide");
  Record r(d.fields.size());
  r[0] = Value(int32_t(1));
  // r[5] is A4, while I3 is on A3, which is r[4] and blank here. The index still has an entry for
  // the record, and the cursor returns the whole record through it.
  r[5] = Value(std::string("abc"));
  t->Insert(r);
  auto c = t->Scan("I3");
  ASSERT_TRUE(c->Valid());
  EXPECT_EQ(c->Current()[5].AsString(), "abc");
}

TEST(TableApi, UniqueIndexRefusesDuplicates) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d = People();
  d.indexes = {{"UName", {2}, false, false, true}};
  // No level was asked for; the unique index raises it to 7, where the Long field alone would need
  // 5.
  EXPECT_EQ(db.CreateTable(d).level, 7);
  auto t = db.OpenTable("People");
  t->Insert(Person(1, "ann"));
  EXPECT_THAT([&] { t->Insert(Person(2, "ann")); }, ::testing::Throws<EngineError>());
  // The refused insert must not leave its record in the table, although the primary key 2 was
  // free.
  EXPECT_EQ(t->RecordCount(), 1u);
  t->Modify({Value(int32_t(1))}, Person(1, "ann"));  // its own value is no duplicate
  t->Insert(Person(2, "bob"));
  // The check also covers changes: record 2 may not take the name that record 1 holds.
  EXPECT_THAT([&] { t->Modify({Value(int32_t(2))}, Person(2, "ann")); }, ::testing::Throws<EngineError>());
}

TEST(TableApi, RestructureKeepsRecords) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Stock";
  d.fields = {F("Code", FieldType::kAlpha, 8), F("Qty", FieldType::kShort)};
  d.keyFields = 1;
  d.level = 3;
  db.CreateTable(d);
  {
    auto t = db.OpenTable("Stock");
    // The codes run from C1000 to C1299, all of the same length, and the quantity is the last
    // three digits.
    for (int i = 0; i < 300; ++i) t->Insert({Value("C" + std::to_string(1000 + i)), Value(int32_t(i))});
  }
  // Goes up, down and back to the level of creation. Each round starts from the result of the one
  // before, so a loss in one conversion would show in those that follow.
  for (int level : {4, 7, 5, 3}) {
    SCOPED_TRACE(level);
    RestructureOp op;
    op.level = level;
    db.Restructure("stock", op);
    EXPECT_EQ(db.Describe("Stock").level, level);
    ExpectSound(dir, "Stock");
    // Lives only until the end of the round, so the table is closed when the next Restructure
    // begins.
    auto t = db.OpenTable("Stock");
    EXPECT_EQ(t->RecordCount(), 300u);
    // C1123 was inserted with i = 123; finding it shows that the primary index works after the
    // conversion.
    EXPECT_EQ((*t->Find({Value("C1123")}))[1].AsInt(), 123);
  }
  RestructureOp add;
  add.addIndexes = {{"Qty", {2}}};
  db.Restructure("Stock", add);
  ExpectSound(dir, "Stock");
  EXPECT_EQ(db.Describe("Stock").indexes.size(), 1u);
  RestructureOp drop;
  // An index to drop is named without regard to case.
  drop.dropIndexes = {"qty"};
  db.Restructure("Stock", drop);
  EXPECT_TRUE(db.Describe("Stock").indexes.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("Stock.X02")));
  RestructureOp bad;
  // There is no level 6, so the request fails whatever the table holds.
  bad.level = 6;
  EXPECT_THROW(db.Restructure("Stock", bad), EngineError);
  TableDesc withLong = d;
  withLong.name = "L";
  withLong.fields.push_back(F("N", FieldType::kLong));
  // d asks for level 3, which cannot hold a Long field; 0 lets the engine choose one that can.
  withLong.level = 0;
  db.CreateTable(withLong);
  RestructureOp down;
  // Level 4 exists but has no Long fields, hence kTableLevel where the level 6 above is refused
  // outright.
  down.level = 4;
  try {
    db.Restructure("L", down);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTableLevel);
  }
}

TEST(TableApi, NamesAndFamilies) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d = People();
  d.name = "MixedCase";
  db.CreateTable(d);
  EXPECT_TRUE(db.TableExists("mixedcase"));
  EXPECT_TRUE(db.TableExists("MIXEDCASE.DB"));
  try {
    db.CreateTable(d);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kTableExists);
  }
  // The second argument permits replacing the existing table, which the call above refused to do.
  db.CreateTable(d, true);
  db.DeleteTable("MIXEDCASE");
  EXPECT_FALSE(db.TableExists("MixedCase"));
  // Nothing stays but the directory's journal.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string(), Journal::kFileName);
  try {
    db.OpenTable("missing");
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoSuchTable);
    // The message repeats the name as the caller wrote it.
    EXPECT_STREQ(e.what(), "Table does not exist.\nTable: missing");
  }
}

// A name whose files the file system or the journal cannot take is refused before
// anything is written, and the directory stays usable. The longest name kept leaves
// room for the restructure's copy ("_tw_" + name + ".XG0"): 247 bytes.
TEST(TableApi, NamesTheFilesCannotHoldAreRefusedBeforeWriting) {
  TempDir dir;
  // With ".DB" the first name makes 256 bytes, and the second does so as "_tw_" + 248 + ".XG0";
  // the usual limit for a file name is 255. The last string gives its length because the
  // constructor would otherwise stop at the zero byte.
  const std::string refused[] = {std::string(253, 'N'), std::string(248, 'N'), "Back\\slash", "Dr:ive",
                                 std::string("Nul\0Byte", 8)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name.size());
    {
      Database db(dir.path());
      TableDesc d = People();
      d.name = name;
      EXPECT_EQ(testing::CodeOf([&] { db.CreateTable(d); }), ErrorCode::kInvalidTableName);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string(), Journal::kFileName);
    // Every later use of the directory works.
    Database db(dir.path());
    db.CreateTable(People(), true);
    db.OpenTable("People")->Insert(Person(1, "Ann"));
    EXPECT_EQ(db.OpenTable("People")->RecordCount(), 1u);
    // Removes the family again, so that the next round's listing finds nothing but the journal.
    db.DeleteTable("People");
  }
  Database db(dir.path());
  TableDesc d = People();
  // The longest name accepted: 4 + 247 + 4 bytes make exactly 255 for the restructure's copy.
  d.name = std::string(247, 'K');
  d.indexes.push_back({"ByName", {2}, true, false, false, true});  // an .XG0
  db.CreateTable(d);
  RestructureOp op;
  op.level = 7;
  // Writes the copy with the longest file name, so this fails if the limit checked at create is
  // too generous.
  db.Restructure(d.name, op);
  EXPECT_EQ(db.Describe(d.name).level, 7);
}

// A new table's name is a file name of its directory, nothing that a file system reads
// as a path or that a listing shows garbled.
TEST(TableApi, CreateRefusesNamesThatAreNoFileNameOfTheDirectory) {
  TempDir dir;
  Database db(dir.path());
  // The literal "a\x7f" "b" is split because a hex escape would take the b as another digit. The
  // last name gives its length, 3, so that the zero byte is part of it.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", "a\tb", "a\nb", "a\x7f" "b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    TableDesc d = People();
    d.name = name;
    EXPECT_EQ(testing::CodeOf([&] { db.CreateTable(d); }), ErrorCode::kInvalidTableName);
  }
  // None of the refused creates may have written a file.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string(), Journal::kFileName);
}

TEST(TableApi, ValuesThatDoNotFitAreRefused) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "V";
  d.fields = {F("A", FieldType::kAlpha, 3), F("S", FieldType::kShort)};
  db.CreateTable(d);
  auto t = db.OpenTable("V");
  struct Case {
    const char* id;
    Record r;
  };
  // In order: four characters for an Alpha of 3, a number above the range of a Short, -32768,
  // which is refused although 16 bits could hold it, a number for an Alpha field, and a record
  // with one value for two fields.
  const Case cases[] = {
      {"1.1", {Value("abcd"), Value()}},
      {"1.2", {Value(), Value(int32_t(40000))}},
      {"1.3", {Value(), Value(int32_t(-32768))}},
      {"1.4", {Value(int32_t(1)), Value()}},
      {"1.5", {Value()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    try {
      t->Insert(c.r);
      ADD_FAILURE();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kInvalidParam);
    }
  }
  // No refused record may have been partly added.
  EXPECT_EQ(t->RecordCount(), 0u);
}

TEST(TableApi, UnsupportedSortOrderRefusesAlphaKeyWrites) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Intl";
  d.fields = {F("Name", FieldType::kAlpha, 10), F("N", FieldType::kShort)};
  d.keyFields = 1;
  d.sortOrder = "intl";
  // Creating a table with this sort order is allowed; only a write that would have to order an
  // Alpha key is refused.
  db.CreateTable(d);
  auto t = db.OpenTable("Intl");
  try {
    t->Insert({Value("x"), Value()});
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNotSupported);
  }
}

// Without its .PX a keyed table opened for reading is walked in chain order (key
// order): seeks and key lookups find their records by scanning.
TEST(TableApi, MissingPrimaryIndexStillSeeksOnAReadOnlyOpen) {
  testing::TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Pairs";
  d.fields = {F("A", FieldType::kLong), F("B", FieldType::kAlpha, 8), F("V", FieldType::kLong)};
  d.keyFields = 2;
  db.CreateTable(d);
  {
    auto t = db.OpenTable("Pairs");
    WriteBatch batch(db.journal());
    for (int i = 0; i < 1500; ++i) {
      int a = (i * 7) % 1500;
      // Integer division gives three records to each even A: a = 601 becomes A = 400, B = "c", V =
      // 601. The key order is therefore the order of V, and V tells which record a cursor is on.
      t->Insert({Value(int32_t(a / 3 * 2)), Value(std::string(1, char('b' + a % 3))), Value(int32_t(a))});
    }
    batch.Commit();
  }
  std::filesystem::remove(dir.File("Pairs.PX"));
  OpenOptions ro;
  // A writable open would rebuild the .PX, and the seeks would no longer run without it.
  ro.readOnly = true;
  auto t = db.OpenTable("Pairs", ShareMode::kShared, ro);
  struct Case {
    std::vector<Value> key;
    bool exact;
    int v;  // V of the record the seek lands on; -1: past the end
  };
  // A key may give only the first field, and then matches the first record with that A. Without a
  // match the cursor goes to the next greater key: B = "e" at A = 400 leads to A = 402, whose
  // first record has V = 603.
  const Case cases[] = {
      {{Value(int32_t(400))}, true, 600},                  // A = 400: its first B
      {{Value(int32_t(401))}, false, 603},                 // odd A: the next one
      {{Value(int32_t(400)), Value("c")}, true, 601},
      {{Value(int32_t(400)), Value("a")}, false, 600},
      {{Value(int32_t(400)), Value("e")}, false, 603},
      {{Value(int32_t(-3))}, false, 0},
      {{Value(int32_t(998)), Value("d")}, true, 1499},
      {{Value(int32_t(998)), Value("e")}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key.size()) + " parts, v " + std::to_string(c.v));
    auto cur = t->Scan();
    EXPECT_EQ(cur->Seek(c.key), c.exact);
    if (c.v < 0) {
      // Nothing follows the sought key, so the cursor is past the end and has no record to read.
      EXPECT_FALSE(cur->Valid());
      continue;
    }
    ASSERT_TRUE(cur->Valid());
    EXPECT_EQ(cur->Current()[2].AsInt(), c.v);
    cur->Next();  // the scan goes on in key order from there
    // V = 1499 is the last record; after it there is nothing to compare.
    if (c.v + 1 < 1500) {
      ASSERT_TRUE(cur->Valid());
      EXPECT_EQ(cur->Current()[2].AsInt(), c.v + 1);
    }
  }
  auto found = t->Find({Value(int32_t(10)), Value("d")});
  ASSERT_TRUE(found.has_value());
  // A = 10 stems from a = 15, 16 and 17, and "d" is the third of them.
  EXPECT_EQ((*found)[2].AsInt(), 17);
  EXPECT_FALSE(t->Find({Value(int32_t(11)), Value("d")}).has_value());
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(TableApi, MissingPrimaryIndexIsRebuiltOnAWritableOpen) {
  testing::TempDir dir;
  Database db(dir.path());
  db.CreateTable(People());
  {
    auto t = db.OpenTable("People");
    WriteBatch batch(db.journal());
    // 7 shares no factor with 2000, so each id from 0 to 1999 is inserted once, in scattered
    // order.
    for (int i = 0; i < 2000; ++i) t->Insert(Person((i * 7) % 2000, "x"));
    batch.Commit();
  }
  std::filesystem::remove(dir.File("People.PX"));
  {
    // The read-only open comes first, while the .PX is still missing; the lookup must succeed
    // without it.
    OpenOptions ro;
    ro.readOnly = true;
    auto t = db.OpenTable("People", ShareMode::kShared, ro);
    EXPECT_TRUE(t->Find({Value(int32_t(1999))}).has_value());
  }
  {
    auto t = db.OpenTable("People");
    EXPECT_TRUE(t->Find({Value(int32_t(1234))}).has_value());
    // An insert has to update the primary index, so it tests that the rebuilt one can be written
    // as well as read.
    t->Insert(Person(5000, "y"));
  }
  EXPECT_THAT(testing::CheckFamily(dir.path(), "People"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A family with memos held in the record (short ones) and in the .MB (long ones),
// whose .MB is then removed.
const std::string kLongMemo = "a memo far longer than the part the record holds";

// A memo up to a certain length fits in the record's own part of the field; kLongMemo does not and
// goes to the .MB.
TableDesc Notes() {
  TableDesc d;
  d.name = "Notes";
  d.fields = {F("K", FieldType::kLong), F("Name", FieldType::kAlpha, 10), F("Memo", FieldType::kMemo, 20)};
  d.keyFields = 1;
  return d;
}

// Makes the three kinds of memo: inline in record 1, stored in the .MB in record 2, and blank in
// record 3. The table closes on return, so callers may then change the files.
void MakeNotes(Database& db) {
  db.CreateTable(Notes());
  auto t = db.OpenTable("Notes");
  t->Insert({Value(int32_t(1)), Value("one"), Value("short")});
  t->Insert({Value(int32_t(2)), Value("two"), Value(kLongMemo)});
  t->Insert({Value(int32_t(3)), Value("three"), Value()});
}

void MakeNotesWithoutBlobFile(Database& db, const testing::TempDir& dir) {
  MakeNotes(db);
  // ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(std::filesystem::remove(dir.File("Notes.MB")));
}

// The error a value stored in the missing .MB gives: the engine's missing-file error
// naming the file and the field.
void ExpectMissingBlobFile(const std::function<void()>& f, const std::string& what) {
  SCOPED_TRACE(what);
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kNoSuchFile);
    EXPECT_EQ(e.file(), "Notes.MB");
    EXPECT_EQ(e.table(), "Notes");
    EXPECT_EQ(e.field(), "Memo");
    EXPECT_THAT(e.what(), ::testing::StartsWith("File does not exist."));
  }
}

TEST(MissingBlobFile, OtherFieldsAndInlineValuesReadStoredValuesFail) {
  testing::TempDir dir;
  Database db(dir.path());
  MakeNotesWithoutBlobFile(db, dir);
  const auto before = twtest::DirFiles(dir.path());
  // The writable open matters most here: it must not create an empty .MB in place of the missing
  // one while a record still refers to it.
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    OpenOptions o;
    o.readOnly = readOnly;
    auto t = db.OpenTable("Notes", ShareMode::kShared, o);
    auto c = t->Scan();
    ASSERT_TRUE(c->Valid());
    EXPECT_EQ(c->Current(), (Record{Value(int32_t(1)), Value("one"), Value("short")}));
    c->Next();
    ASSERT_TRUE(c->Valid());
    // Reading a single field does not load the others, so record 2 gives its key and name although
    // its memo cannot be read.
    EXPECT_EQ(c->Field(0), Value(int32_t(2)));
    EXPECT_EQ(c->Field(1), Value("two"));
    ExpectMissingBlobFile([&] { c->Field(2); }, "the stored memo");
    ExpectMissingBlobFile([&] { c->Current(); }, "the whole record");
    // Find returns the whole record, memo included, and so fails like Current.
    ExpectMissingBlobFile([&] { t->Find({Value(int32_t(2))}); }, "Find");
    c->Next();
    ASSERT_TRUE(c->Valid());
    EXPECT_EQ(c->Current(), (Record{Value(int32_t(3)), Value("three"), Value()}));
    EXPECT_EQ(t->Find({Value(int32_t(1))})->at(2), Value("short"));
  }
  // Compared after both opens, so neither opening nor reading may change or add a file.
  EXPECT_EQ(twtest::DirFiles(dir.path()), before);
}

TEST(MissingBlobFile, WritesThatTouchABlobAreRefusedAndChangeNoByte) {
  testing::TempDir dir;
  Database db(dir.path());
  MakeNotesWithoutBlobFile(db, dir);
  const auto before = twtest::DirFiles(dir.path());
  const Record longNew = {Value(int32_t(4)), Value("four"), Value(kLongMemo + " too")};
  // Besides writes that would store a memo, this has those that only give one up: replacing or
  // deleting the memo of record 2 needs the .MB as well, even when the new value is blank or
  // inline.
  const std::vector<std::pair<const char*, std::function<void(Table&)>>> refused = {
      {"insert of a stored memo", [&](Table& t) { t.Insert(longNew); }},
      {"modify of a record with a stored memo, to a blank memo",
       [](Table& t) { t.Modify({Value(int32_t(2))}, {Value(int32_t(2)), Value("two"), Value()}); }},
      {"modify of a record with a stored memo, to an inline memo",
       [](Table& t) { t.Modify({Value(int32_t(2))}, {Value(int32_t(2)), Value("2"), Value("tiny")}); }},
      {"modify to a stored memo", [&](Table& t) {
         t.Modify({Value(int32_t(1))}, {Value(int32_t(1)), Value("one"), Value(kLongMemo)});
       }},
      {"delete of a record with a stored memo", [](Table& t) { t.Delete({Value(int32_t(2))}); }},
      {"delete at a cursor on it", [](Table& t) {
         auto c = t.Scan();
         c->Seek({Value(int32_t(2))});
         t.DeleteAt(*c);
       }},
  };
  {
    auto t = db.OpenTable("Notes");
    for (const auto& [what, write] : refused) ExpectMissingBlobFile([&] { write(*t); }, what);
    // Writes out whatever a refused change might have left pending, so that the comparison of the
    // files below would show it.
    t->Flush();
    EXPECT_EQ(t->RecordCount(), 3u);
  }
  EXPECT_EQ(twtest::DirFiles(dir.path()), before);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Notes.MB")));
}

TEST(MissingBlobFile, WritesBesideTheStoredValuesGoOnWithoutANewBlobFile) {
  testing::TempDir dir;
  Database db(dir.path());
  MakeNotesWithoutBlobFile(db, dir);
  {
    auto t = db.OpenTable("Notes");
    // An inline memo needs no room in the .MB, so the insert goes through.
    t->Insert({Value(int32_t(4)), Value("four"), Value("tiny")});
    t->Modify({Value(int32_t(1)), }, {Value(int32_t(1)), Value("uno"), Value("brief")});
    // Record 3 has a blank memo, so there is nothing in the .MB to release.
    EXPECT_TRUE(t->Delete({Value(int32_t(3))}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("Notes.MB")));
  auto t = db.OpenTable("Notes");
  EXPECT_EQ(t->Find({Value(int32_t(4))}), (Record{Value(int32_t(4)), Value("four"), Value("tiny")}));
  EXPECT_EQ(t->Find({Value(int32_t(1))}), (Record{Value(int32_t(1)), Value("uno"), Value("brief")}));
  // Writing the other records must neither repair nor lose the reference that record 2 holds.
  ExpectMissingBlobFile([&] { t->Find({Value(int32_t(2))}); }, "the stored memo is still out of reach");
}

TEST(TableApi, ABlobValueThatFailedToReadFailsAgain) {
  testing::TempDir dir;
  Database db(dir.path());
  MakeNotes(db);
  // The .MB cut to its header: the stored memo points outside the file.
  std::filesystem::resize_file(dir.File("Notes.MB"), 4096);
  auto t = db.OpenTable("Notes");
  auto c = t->Scan();
  EXPECT_EQ(c->Current().at(2), Value("short"));
  // Moving to record 2 already reports the damaged memo, and the cursor stays on that record.
  EXPECT_EQ(testing::CodeOf([&] { c->Next(); }), ErrorCode::kMemoCorrupt);
  EXPECT_EQ(testing::CodeOf([&] { c->Current(); }), ErrorCode::kMemoCorrupt);
  // Even the name, which is no blob, fails now: the cursor repeats the error instead of giving out
  // part of a record it could not read.
  EXPECT_EQ(testing::CodeOf([&] { c->Field(1); }), ErrorCode::kMemoCorrupt);
}

TEST(MissingBlobFile, FamilyWithoutStoredValuesGetsANewOne) {
  testing::TempDir dir;
  Database db(dir.path());
  db.CreateTable(Notes());
  {
    auto t = db.OpenTable("Notes");
    // The only memo is inline, so no record refers to the .MB and losing it loses no data.
    t->Insert({Value(int32_t(1)), Value("one"), Value("short")});
  }
  ASSERT_TRUE(std::filesystem::remove(dir.File("Notes.MB")));
  auto t = db.OpenTable("Notes");
  // The new file is made by the open itself, before any memo has to be stored.
  EXPECT_TRUE(std::filesystem::exists(dir.File("Notes.MB")));
  t->Insert({Value(int32_t(2)), Value("two"), Value(kLongMemo)});
  // Shows that the new .MB can be used: the long memo is stored in it and read back.
  EXPECT_EQ(t->Find({Value(int32_t(2))})->at(2), Value(kLongMemo));
}

}  // namespace
}  // namespace engine
