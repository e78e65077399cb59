// Writes of BLOB values on copies of the fixtures' table families: inserts with values
// in the leader, suballocated and in blocks of their own, changes that grow, shrink and
// blank them, deletes. After every step the invariant checker accepts the family, pxlib
// reads it, and every value reads as the steps so far leave it, through the table API
// and through pxlib with its own BLOB reader. A write that needs a collation the engine
// lacks is refused and leaves every file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "checker.h"
#include "engine/format/blob.h"
#include "engine/format/field_type.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "pxlib_reader.h"
#include "tests/engine/blob_test_util.h"
#include "test_util.h"
#include "tests/common/dir_files.h"
#include "tests/common/shared_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDir;
using testing::TempDir;

struct Family {
  const char* folder;
  const char* table;
  const char* password;
  // The detail of the refusal of an insert (its sort order has no collation here), or null.
  const char* insertRefusedBy;
  // The detail of the refusal of a delete, or null.
  const char* deleteRefusedBy;
  // The files are plain: the checker, the block walk and pxlib's BLOB reader read them.
  bool plain;
};

const Family kFamilies[] = {
    {"fields", "memo", "", nullptr, nullptr, true},
    {"fields", "fmemo", "", nullptr, nullptr, true},
    {"fields", "graphic", "", nullptr, nullptr, true},
    {"fields", "graphic240", "", nullptr, nullptr, true},
    {"fields", "ole", "", nullptr, nullptr, true},
    // ANSII850: the secondary index on City holds an Alpha field.
    {"db", "CUSTOMER", "", "Sort order not supported for writing alpha keys: ANSII850 (index: City)", nullptr, true},
    {"db", "HERCULES", "", "Sort order not supported for writing alpha keys: ANSII850 (index: primary key)",
     nullptr, true},
    {"world/mushrooms", "mushrooms", "", nullptr, nullptr, true},
    {"world/mushrooms", "empty", "", nullptr, nullptr, true},
    {"world/pxpy", "KOMMENT", "", "Sort order not supported for writing alpha keys: nordan40 (index: primary key)",
     nullptr, true},
    // The non-maintained indexes hold record numbers: a delete would leave them wrong.
    {"world/typsamm", "TypSammlung", "",
     "Sort order not supported for writing alpha keys: ANSIINTL (index: primary key)", "\nIndex: Numerisch", true},
    {"encrypt", "encryptedmemo", "123", nullptr, nullptr, false},
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  const std::string b = twtest::FileBytes(path);
  return {b.begin(), b.end()};
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The family's file with this extension in dir, or empty.
std::string FamilyFile(const std::string& dir, const std::string& base, const std::string& ext) {
  for (const auto& e : fs::directory_iterator(dir))
    if (SameName(e.path().stem().string(), base) && SameName(e.path().extension().string(), "." + ext))
      return e.path().string();
  return {};
}

bool IsText(FieldType t) { return t == FieldType::kMemo || t == FieldType::kFmtMemo; }

// A value of n bytes of one letter, as the field's kind takes it.
Value Filled(FieldType type, size_t n, char letter) {
  if (IsText(type)) return Value(std::string(n, letter));
  return Value(Bytes(n, uint8_t(letter)));
}

size_t StoredSize(const Value& v) { return v.Is<std::string>() ? v.AsString().size() : v.AsBytes().size(); }

Value Grown(const Value& v, size_t more) {
  if (v.Is<std::string>()) return Value(v.AsString() + std::string(more, 'g'));
  Bytes b = v.AsBytes();
  b.insert(b.end(), more, uint8_t('g'));
  return Value(std::move(b));
}

class Copy {
 public:
  explicit Copy(const Family& f) : f_(f) {
    const std::string from = FixtureDir() + "/" + f.folder;
    for (const auto& e : fs::directory_iterator(from))
      if (SameName(e.path().stem().string(), f.table)) fs::copy_file(e.path(), dir_.File(e.path().filename()));
    OpenOptions o;
    o.password = f.password;
    options_ = o;
  }
  const std::string& dir() const { return dir_.path(); }
  std::unique_ptr<Table> Open() {
    db_ = std::make_unique<Database>(dir_.path());
    return db_->OpenTable(f_.table, ShareMode::kExclusive, options_);
  }
  std::vector<Record> Records() {
    auto t = Open();
    std::vector<Record> out;
    for (auto c = t->Scan(); c->Valid(); c->Next()) out.push_back(c->Current());
    return out;
  }

  // The family is sound and reads as `expected`, through the engine and through pxlib.
  // The checker finds nothing but what it found in the files as they were copied (some
  // writers leave stamps between the files that differ).
  void ExpectReads(const std::vector<Record>& expected) {
    if (f_.plain) {
      const std::vector<std::string> found = testing::CheckFamily(dir(), f_.table);
      if (!copied_) copied_ = found;
      EXPECT_EQ(found, *copied_);
      for (const std::string& p : *copied_) EXPECT_THAT(p, ::testing::HasSubstr(": stamp 0x2C differs from"));
    }
    const std::string mb = FamilyFile(dir(), f_.table, "MB");
    ASSERT_FALSE(mb.empty());
    if (f_.plain) {
      EXPECT_THAT(testing_util::BlobFileProblems(ReadAll(mb)), ::testing::IsEmpty());
    }
    std::vector<Record> ours = Records();
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t r = 0; r < ours.size(); ++r) EXPECT_TRUE(ours[r] == expected[r]) << "record " << r;

    const TableDesc d = Open()->Descriptor();
    const std::string db = FamilyFile(dir(), f_.table, "DB");
    const std::string px = d.keyFields > 0 ? FamilyFile(dir(), f_.table, "PX") : std::string();
    testing::PxTable table = testing::ReadWithPxlib(db, px);
    ASSERT_TRUE(table.ok) << table.error;
    ASSERT_EQ(table.records.size(), expected.size());
    if (!px.empty() && !expected.empty()) {
      EXPECT_TRUE(table.indexOk) << table.error;
    }
    if (!f_.plain) return;
    const std::string charset = "CP" + std::to_string(d.codePage);
    size_t blobFields = 0;
    for (const FieldDesc& fd : d.fields) blobFields += format::IsBlob(fd.type);
    const auto blobs = testing::ReadBlobsWithPxlib(db, mb);
    EXPECT_EQ(blobs.size(), blobFields * expected.size());
    for (const testing::PxBlobValue& v : blobs) {
      SCOPED_TRACE("pxlib, record " + std::to_string(v.record) + " field " + std::to_string(v.field));
      ASSERT_LT(size_t(v.record), expected.size());
      const Value& want = expected[size_t(v.record)][size_t(v.field)];
      if (want.IsBlank()) {
        EXPECT_TRUE(!v.ok || v.value.empty());
        continue;
      }
      ASSERT_TRUE(v.ok);
      if (IsText(v.type)) {
        EXPECT_EQ(testing::IconvText(std::string(v.value.begin(), v.value.end()), charset.c_str(), "UTF-8"),
                  want.AsString());
      } else {
        // pxlib hands out OLE values with their prefix.
        const size_t skip = v.type == FieldType::kOle ? 8 : 0;
        ASSERT_GE(v.value.size(), skip);
        EXPECT_TRUE(std::equal(v.value.begin() + long(skip), v.value.end(), want.AsBytes().begin(),
                               want.AsBytes().end()))
            << "pxlib: " << v.value.size() - skip << " bytes, ours " << want.AsBytes().size();
      }
    }
  }

  // Runs a write on the table. refusedBy: the detail the write must be refused with, and
  // then every file stays as it was; null: the write must be taken.
  void Write(const std::function<void(Table&)>& write, const char* refusedBy) {
    const auto before = twtest::DirFiles(dir());
    auto t = Open();
    try {
      write(*t);
      EXPECT_EQ(refusedBy, nullptr) << "the write was taken";
    } catch (const EngineError& e) {
      ASSERT_NE(refusedBy, nullptr) << e.what();
      EXPECT_EQ(e.code(), ErrorCode::kNotSupported);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(refusedBy));
      t.reset();
      db_.reset();
      const auto after = twtest::DirFiles(dir());
      for (const auto& [file, bytes] : after) EXPECT_TRUE(before.count(file) || file == Journal::kFileName) << file;
      for (const auto& [file, bytes] : before) EXPECT_TRUE(after.count(file) && after.at(file) == bytes) << file;
    }
  }

 private:
  const Family& f_;
  TempDir dir_;
  OpenOptions options_;
  std::unique_ptr<Database> db_;
  std::optional<std::vector<std::string>> copied_;
};

// Moves a cursor of t's scan to record n.
std::unique_ptr<Cursor> At(Table& t, size_t n) {
  auto c = t.Scan();
  for (size_t i = 0; i < n; ++i) c->Next();
  return c;
}

bool HasBlob(const TableDesc& d, const Record& r) {
  for (size_t i = 0; i < d.fields.size(); ++i)
    if (format::IsBlob(d.fields[i].type) && !r[i].IsBlank()) return true;
  return false;
}

TEST(BlobWrites, EveryFixtureFamilyTakesBlobWritesOnACopy) {
  TW_NEED_SHARED(testing::HaveFixtures(), "fixtures not found at " << FixtureDir() << " (../shared absent)");
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(std::string(f.folder) + "/" + f.table);
    Copy copy(f);
    std::vector<Record> expected = copy.Records();
    const TableDesc d = copy.Open()->Descriptor();
    std::vector<size_t> blobFields;
    for (size_t i = 0; i < d.fields.size(); ++i)
      if (format::IsBlob(d.fields[i].type)) blobFields.push_back(i);
    ASSERT_FALSE(blobFields.empty());
    {
      SCOPED_TRACE("as copied");
      copy.ExpectReads(expected);
    }
    // The original records holding BLOB values.
    std::vector<size_t> holding;
    for (size_t r = 0; r < expected.size(); ++r)
      if (HasBlob(d, expected[r])) holding.push_back(r);

    // Inserts: values in the leader where it has room, suballocated, in a block of their own.
    for (const size_t size : {size_t(0), size_t(300), size_t(9000)}) {
      SCOPED_TRACE("insert of " + std::to_string(size) + " bytes");
      Record r(d.fields.size());
      for (size_t i : blobFields) {
        const size_t leader = size_t(d.fields[i].size - 10);
        r[i] = Filled(d.fields[i].type, size ? size : std::max<size_t>(leader / 2, 1), char('a' + i));
      }
      uint32_t autoinc = 0;
      copy.Write(
          [&](Table& t) {
            t.Insert(r);
            autoinc = t.AutoincValue();
          },
          f.insertRefusedBy);
      if (!f.insertRefusedBy) {
        for (size_t i = 0; i < d.fields.size(); ++i)
          if (d.fields[i].type == FieldType::kAutoinc) r[i] = Value(int32_t(autoinc));
        expected.push_back(r);
      }
      copy.ExpectReads(expected);
    }
    if (!f.insertRefusedBy) {
      // The three sizes took the three forms: in the leader (memos whose leader has
      // room; pictures and objects always go to the file), suballocated, a block.
      const size_t first = expected.size() - 3;
      const std::string mb = FamilyFile(copy.dir(), f.table, "MB");
      for (const testing::PxBlobValue& v : testing::ReadBlobsWithPxlib(FamilyFile(copy.dir(), f.table, "DB"), mb)) {
        if (!f.plain || size_t(v.record) < first) continue;
        SCOPED_TRACE("form of record " + std::to_string(v.record) + " field " + std::to_string(v.field));
        const format::BlobDescriptor desc = format::DecodeBlobField(v.fieldBytes);
        const bool leaderHolds = IsText(v.type) && v.fieldBytes.size() > 10;
        switch (size_t(v.record) - first) {
          case 0: EXPECT_EQ(desc.InMb(), !leaderHolds); break;
          case 1: EXPECT_EQ(desc.IsSingle(), v.type == FieldType::kGraphic); break;
          default: EXPECT_TRUE(desc.IsSingle()); break;
        }
      }
    }
    if (!f.insertRefusedBy && !f.deleteRefusedBy) {
      SCOPED_TRACE("delete of the record with values in blocks of their own");
      copy.Write([&](Table& t) { t.DeleteAt(*At(t, expected.size() - 1)); }, nullptr);
      expected.pop_back();
      copy.ExpectReads(expected);
    }
    if (holding.empty()) continue;  // the empty family: its inserts are all there is

    // Changes of values of the table's own records: one grows, one shrinks, one is blanked.
    auto change = [&](size_t n, const std::function<Value(const FieldDesc&, const Value&)>& to) {
      Record r = expected[n];
      for (size_t i : blobFields)
        if (!r[i].IsBlank()) r[i] = to(d.fields[i], r[i]);
      copy.Write([&](Table& t) { t.ModifyAt(*At(t, n), r); }, nullptr);
      expected[n] = r;
      copy.ExpectReads(expected);
    };
    {
      SCOPED_TRACE("grow");
      change(holding.front(), [](const FieldDesc&, const Value& v) { return Grown(v, 5000); });
    }
    {
      SCOPED_TRACE("shrink");
      change(holding.back(), [](const FieldDesc& fd, const Value& v) {
        return Filled(fd.type, std::max<size_t>(StoredSize(v) / 2, 1), 's');
      });
    }
    {
      SCOPED_TRACE("blank");
      change(holding[holding.size() / 2], [](const FieldDesc&, const Value&) { return Value(); });
    }
    {
      SCOPED_TRACE("delete");
      const size_t n = holding.front();
      copy.Write([&](Table& t) { t.DeleteAt(*At(t, n)); }, f.deleteRefusedBy);
      if (!f.deleteRefusedBy) expected.erase(expected.begin() + long(n));
      copy.ExpectReads(expected);
    }
  }
}

}  // namespace
}  // namespace engine
