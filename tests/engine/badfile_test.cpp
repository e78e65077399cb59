// Damaged and hostile families give the engine's corrupt-table error naming the file,
// never a crash, a hang or a huge allocation. Also: the invariant checker notices
// damage, and deep trees (three and more levels) grow and shrink soundly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "checker.h"
#include "engine/format/coding.h"
#include "engine/journal.h"
#include "engine/table.h"
#include "test_util.h"

namespace engine {
namespace {

using testing::F;
using testing::TempDir;

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A keyed family and an unkeyed one with a few blocks each.
void MakeFamilies(const std::string& dir) {
  Database db(dir);
  TableDesc k;
  k.name = "K";
  k.fields = {F("Id", FieldType::kLong), F("Text", FieldType::kAlpha, 60)};
  k.keyFields = 1;
  k.blockSize = 1024;
  k.indexes = {{"Text", {2}}};
  db.CreateTable(k);
  TableDesc u = k;
  u.name = "U";
  u.keyFields = 0;
  u.indexes.clear();
  db.CreateTable(u);
  auto tk = db.OpenTable("K");
  auto tu = db.OpenTable("U");
  WriteBatch batch(db.journal());
  for (int i = 0; i < 400; ++i) {
    Record r = {Value(int32_t((i * 13) % 400)), Value("text " + std::to_string(i))};
    tk->Insert(r);
    tu->Insert(r);
  }
  batch.Commit();
}

// Opens, scans by every order and looks every key up.
void ReadEverything(const std::string& dir, const std::string& name) {
  Database db(dir);
  auto t = db.OpenTable(name);
  for (auto c = t->Scan(); c->Valid(); c->Next()) (void)c->Current();
  for (const IndexDesc& i : t->Descriptor().indexes)
    for (auto c = t->Scan(i.name); c->Valid(); c->Next()) (void)c->Current();
  if (t->Descriptor().keyFields > 0)
    for (int i = 0; i < 400; i += 37) (void)t->Find({Value(int32_t(i))});
}

struct Damage {
  const char* id;
  const char* table;
  const char* file;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* expectedFile;
};

void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { format::PutU16(b.data() + off, v); }

// Both families in `dir`, with the damage of `c` done to its file; the file's bytes as
// damaged.
std::vector<uint8_t> MakeDamaged(const TempDir& dir, const Damage& c) {
  MakeFamilies(dir.path());
  std::vector<uint8_t> b = Slurp(dir.File(c.file));
  c.apply(b);
  Spit(dir.File(c.file), b);
  return b;
}

TEST(BadFiles, DamageGivesTheCorruptErrorNamingTheFile) {
  const size_t h = 0x800, bs = 1024;
  const Damage cases[] = {
      {"1.1", "K", "K.DB", [](auto& b) { b.resize(100); }, "K.DB"},
      {"1.2", "K", "K.DB", [](auto& b) { b.resize(0x20); }, "K.DB"},
      {"1.3", "K", "K.DB", [&](auto& b) { b.resize(h + bs / 2); }, "K.DB"},
      {"1.4", "K", "K.DB", [](auto& b) { format::PutU32(b.data() + 6, 0xFFFFFFFF); }, "K.DB"},
      {"1.5", "K", "K.DB", [](auto& b) { Put16(b, 0x0C, 0xFFFF); }, "K.DB"},
      {"1.6", "K", "K.DB", [](auto& b) { Put16(b, 0x21, 0); }, "K.DB"},
      {"1.7", "K", "K.DB", [](auto& b) { b[0x05] = 7; }, "K.DB"},
      {"1.8", "K", "K.DB", [](auto& b) { Put16(b, 0x02, 0xFFFF); }, "K.DB"},
      {"2.1", "U", "U.DB", [&](auto& b) { Put16(b, h + bs, 1); Put16(b, h, 2); }, "U.DB"},  // 1 -> 2 -> 1
      {"2.2", "U", "U.DB", [&](auto& b) { Put16(b, h + 4, 0x7FF0); }, "U.DB"},           // record count
      {"2.3", "U", "U.DB", [&](auto& b) { Put16(b, h, 0x7777); }, "U.DB"},               // next outside
      {"3.1", "K", "K.PX", [](auto& b) { Put16(b, 0x1E, 0x7FFF); }, "K.PX"},
      {"3.2", "K", "K.PX", [](auto& b) { b[0x20] = 200; }, "K.PX"},
      {"3.3", "K", "K.PX", [&](auto& b) { b[h + 6 + 4] = 0x7F; }, "K.PX"},  // child outside
      {"3.4", "K", "K.PX", [&](auto& b) { Put16(b, h + 4, 0x4000); }, "K.PX"},
      {"3.5", "K", "K.PX", [](auto& b) { b.resize(0x30); }, "K.PX"},
      {"3.6", "K", "K.PX", [](auto& b) { b[0x20] = 2; }, "K.PX"},  // the root's first child is the root
      {"4.1", "K", "K.X02", [](auto& b) { Put16(b, 0x21, 40); }, "K.X02"},
      {"4.2", "K", "K.Y02", [](auto& b) { Put16(b, 0x1E, 0x7FFF); }, "K.Y02"},
      {"4.3", "K", "K.X02", [](auto& b) { b[0x78 + 4] = 0x2B; }, "K.X02"},  // block hint not a Short
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    std::vector<uint8_t> b = MakeDamaged(dir, c);
    try {
      ReadEverything(dir.path(), c.table);
      ADD_FAILURE() << "damage not noticed";
    } catch (const EngineError& e) {
      EXPECT_THAT(e.code(), ::testing::AnyOf(ErrorCode::kHeaderCorrupt, ErrorCode::kFileCorrupt,
                                             ErrorCode::kIndexCorrupt))
          << e.what();
      EXPECT_EQ(e.file(), c.expectedFile) << e.what();
    }
  }
}

// A tree whose way down meets a block twice: a change along that path would edit the
// block as two levels at once (a delete emptying a data block moved entries by a
// negative length). Writes are refused as a corrupt index instead.
TEST(BadFiles, ChangesThroughALoopingIndexAreRefused) {
  TempDir dir;
  MakeFamilies(dir.path());
  std::vector<uint8_t> b = Slurp(dir.File("K.PX"));
  b[0x20] = 2;  // two levels: the root's first child, data block 1, is read as the root again
  Spit(dir.File("K.PX"), b);
  Database db(dir.path());
  auto t = db.OpenTable("K");
  for (int32_t id : {0, -5}) {
    SCOPED_TRACE(id);
    try {
      if (id == 0) t->Delete({Value(id)});
      else t->Insert({Value(id), Value("before the first")});
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kIndexCorrupt) << e.what();
      EXPECT_EQ(e.file(), "K.PX");
    }
  }
}

// A .DB whose table name fills its slot without an end: the .VAL written for a new
// check cannot hold the name. An engine error, not the format layer's length error.
TEST(BadFiles, ATableNameWithoutItsEndRefusesANewCheck) {
  TempDir dir;
  MakeFamilies(dir.path());
  std::vector<uint8_t> b = Slurp(dir.File("K.DB"));
  const std::string name = "K.DB";
  auto at = std::search(b.begin(), b.begin() + 0x800, name.begin(), name.end());
  ASSERT_NE(at, b.begin() + 0x800);
  std::fill(at, at + 79, uint8_t('N'));  // the level-4 slot, no NUL left
  Spit(dir.File("K.DB"), b);
  Database db(dir.path());
  ValidityCheck check;
  check.field = 1;
  check.required = true;
  try {
    db.Restructure("K", RestructureOp{.addChecks = {check}});
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kInvalidParam) << e.what();
  }
  EXPECT_EQ(db.OpenTable("K")->Descriptor().checks.size(), 0u);
}

// A keyed table read without its .PX seeks by walking its chain: a chain that loops
// gives the corrupt-table error instead of a walk without end.
TEST(BadFiles, ASeekWithoutThePrimaryIndexStopsOnALoopingChain) {
  const size_t h = 0x800, bs = 1024;
  TempDir dir;
  MakeDamaged(dir, {"loop keyed", "K", "K.DB", [&](auto& b) {
                      Put16(b, h + (format::GetU16(b.data() + 0x10) - 1) * bs, format::GetU16(b.data() + 0x0E));
                    }, "K.DB"});
  std::filesystem::remove(dir.File("K.PX"));
  Database db(dir.path());
  OpenOptions ro;
  ro.readOnly = true;
  auto t = db.OpenTable("K", ShareMode::kShared, ro);
  try {
    t->Scan()->Seek({Value(int32_t(1000000))});  // past every key: the whole chain
    ADD_FAILURE() << "a looping chain not noticed";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kFileCorrupt) << e.what();
    EXPECT_EQ(e.file(), "K.DB") << e.what();
  }
}

// Header values of a .DB that its blocks do not bear out: a first block of 0 or past
// the end, a chain that loops or ends early, counts that disagree with the chain. A
// write is refused with the corrupt-table error naming the .DB and changes nothing; a
// read reports the same error or gives every record, never an empty or short result.
TEST(BadFiles, AStructureThatDoesNotCheckOutIsRefusedForWritingAndNotReadShort) {
  const size_t h = 0x800, bs = 1024;
  auto u16 = [](const std::vector<uint8_t>& b, size_t off) { return format::GetU16(b.data() + off); };
  auto lastBlockAt = [&](const std::vector<uint8_t>& b) { return h + (u16(b, 0x10) - 1) * bs; };
  const Damage cases[] = {
      {"first 0", "U", "U.DB", [](auto& b) { Put16(b, 0x0E, 0); }, "U.DB"},
      {"first 0 keyed", "K", "K.DB", [](auto& b) { Put16(b, 0x0E, 0); }, "K.DB"},
      {"first past the end", "U", "U.DB", [&](auto& b) { Put16(b, 0x0E, u16(b, 0x0C) + 1); }, "U.DB"},
      {"last past the end", "U", "U.DB", [&](auto& b) { Put16(b, 0x10, u16(b, 0x0C) + 1); }, "U.DB"},
      {"last 0", "K", "K.DB", [](auto& b) { Put16(b, 0x10, 0); }, "K.DB"},
      {"loop", "U", "U.DB", [&](auto& b) { Put16(b, lastBlockAt(b), 1); }, "U.DB"},
      {"loop keyed", "K", "K.DB", [&](auto& b) { Put16(b, lastBlockAt(b), u16(b, 0x0E)); }, "K.DB"},
      {"chain ends early", "U", "U.DB", [&](auto& b) { Put16(b, h + bs, 0); }, "U.DB"},
      {"chain ends early keyed", "K", "K.DB", [&](auto& b) { Put16(b, h + (u16(b, 0x0E) - 1) * bs, 0); }, "K.DB"},
      {"more records", "U", "U.DB", [](auto& b) { format::PutU32(b.data() + 6, 5000); }, "U.DB"},
      {"more records keyed", "K", "K.DB", [](auto& b) { format::PutU32(b.data() + 6, 401); }, "K.DB"},
      {"fewer records", "U", "U.DB", [](auto& b) { format::PutU32(b.data() + 6, 399); }, "U.DB"},
      {"no records", "K", "K.DB", [](auto& b) { format::PutU32(b.data() + 6, 0); }, "K.DB"},
      {"more blocks in use", "U", "U.DB", [&](auto& b) { Put16(b, 0x0A, u16(b, 0x0A) + 1); }, "U.DB"},
      {"fewer blocks in use", "K", "K.DB", [&](auto& b) { Put16(b, 0x0A, u16(b, 0x0A) - 1); }, "K.DB"},
  };
  auto isCorrupt = [](const EngineError& e) {
    return e.code() == ErrorCode::kHeaderCorrupt || e.code() == ErrorCode::kFileCorrupt;
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    std::vector<uint8_t> b = MakeDamaged(dir, c);
    {
      Database db(dir.path());
      try {
        auto t = db.OpenTable(c.table);
        t->Insert({Value(int32_t(1000)), Value("new")});
        t->Flush();
        ADD_FAILURE() << "write into a damaged table";
      } catch (const EngineError& e) {
        EXPECT_TRUE(isCorrupt(e)) << e.what();
        EXPECT_EQ(e.file(), c.expectedFile) << e.what();
      }
    }
    EXPECT_EQ(Slurp(dir.File(c.file)), b);
    Database db(dir.path());
    try {
      auto t = db.OpenTable(c.table);
      size_t n = 0;
      for (auto cur = t->Scan(); cur->Valid(); cur->Next()) ++n;
      EXPECT_EQ(n, 400u) << "a short read";
    } catch (const EngineError& e) {
      EXPECT_TRUE(isCorrupt(e)) << e.what();
      EXPECT_EQ(e.file(), c.expectedFile) << e.what();
    }
  }
}

TEST(BadFiles, CheckerNoticesDamage) {
  const size_t h = 0x800, bs = 1024;
  const Damage cases[] = {
      {"1.1", "K", "K.PX", [&](auto& b) { b[h + 6 + 4 + 3] ^= 1; }, ""},   // a leaf count
      {"1.2", "K", "K.DB", [](auto& b) { b[0x06] ^= 1; }, ""},             // record count
      {"1.3", "K", "K.DB", [&](auto& b) { std::swap(b[h + 6 + 3], b[h + 6 + 64 + 3]); }, ""},  // key order
      {"1.4", "K", "K.X02", [&](auto& b) { b[h + 6 + 60 + 4 + 1] ^= 1; }, ""},  // block hint
      {"1.5", "K", "K.PX", [](auto& b) { b[0x2C] ^= 1; }, ""},             // stamp
      {"1.6", "U", "U.DB", [&](auto& b) { Put16(b, h + bs + 2, 9); }, ""},  // prev link
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    MakeFamilies(dir.path());
    EXPECT_THAT(testing::CheckFamily(dir.path(), c.table), ::testing::IsEmpty());
    std::vector<uint8_t> b = Slurp(dir.File(c.file));
    c.apply(b);
    Spit(dir.File(c.file), b);
    EXPECT_THAT(testing::CheckFamily(dir.path(), c.table), ::testing::Not(::testing::IsEmpty()));
  }
}

TEST(DeepTrees, GrowToSeveralLevelsAndShrinkToNothing) {
  TempDir dir;
  Database db(dir.path());
  TableDesc d;
  d.name = "Deep";
  d.fields = {F("Key", FieldType::kAlpha, 150), F("N", FieldType::kShort)};
  d.keyFields = 1;
  d.level = 3;
  d.blockSize = 1024;  // six index entries per block: the tree gets tall quickly
  db.CreateTable(d);
  auto key = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%07d", (i * 7919) % 3000);
    return std::string(buf);
  };
  {
    auto t = db.OpenTable("Deep");
    WriteBatch batch(db.journal());
    for (int i = 0; i < 3000; ++i) t->Insert({Value(key(i)), Value(int32_t(i % 30000))});
    batch.Commit();
  }
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Deep"), ::testing::IsEmpty());
  std::vector<uint8_t> px = Slurp(dir.File("Deep.PX"));
  EXPECT_GE(px[0x20], 3);
  {
    auto t = db.OpenTable("Deep");
    WriteBatch batch(db.journal());
    for (int i = 0; i < 3000; i += 2) EXPECT_TRUE(t->Delete({Value(key(i))}));
    batch.Commit();
  }
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Deep"), ::testing::IsEmpty());
  {
    auto t = db.OpenTable("Deep");
    WriteBatch batch(db.journal());
    for (int i = 1; i < 3000; i += 2) EXPECT_TRUE(t->Delete({Value(key(i))}));
    batch.Commit();
    EXPECT_EQ(t->RecordCount(), 0u);
  }
  EXPECT_THAT(testing::CheckFamily(dir.path(), "Deep"), ::testing::IsEmpty());
  // An emptied table is its header alone, as the engine writes empty tables.
  EXPECT_EQ(std::filesystem::file_size(dir.File("Deep.DB")), 0x800u);
  EXPECT_EQ(std::filesystem::file_size(dir.File("Deep.PX")), 0x800u);
}

}  // namespace
}  // namespace engine
