// The engine's asserts, on in Debug and sanitizer builds, stop a program that breaks the
// invariant they guard: a transaction ended by a thread that did not begin it, a block
// or header marked changed outside a write.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/env.h"
#include "engine/format/header.h"
#include "engine/journal.h"
#include "engine/paged_file_internal.h"
#include "engine/table.h"

namespace engine {
namespace {

#ifdef NDEBUG
#define TW_NEED_ASSERTS() GTEST_SKIP() << "asserts are off in this build (NDEBUG)"
#else
#define TW_NEED_ASSERTS() static_cast<void>(0)
#endif

TEST(InvariantDeathTest, ATransactionEndsOnTheThreadThatBeganIt) {
  TW_NEED_ASSERTS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto env = NewMemEnv();
        auto journal = Journal::For(env.get(), "/db");
        std::thread([&] { journal->Begin(); }).join();
        journal->Commit();
      },
      "ends on the thread that began it");
  // Begun and ended on one thread, whichever, the transaction ends as always.
  auto env = NewMemEnv();
  auto journal = Journal::For(env.get(), "/db");
  std::thread([&] {
    journal->Begin();
    journal->Commit();
  }).join();
  journal->Begin();
  journal->Rollback();
  EXPECT_FALSE(journal->InTransaction());
}

// The table's .DB seen through a PagedFile of its own, checked as a table's files are.
struct OneTable {
  OneTable() : env(NewMemEnv()), db("/db", env.get()) {
    TableDesc d;
    d.name = "T";
    d.fields = {{"N", FieldType::kLong, 4}};
    db.CreateTable(d);
    db.OpenTable("T")->Insert({Value(int32_t(1))});
  }
  std::unique_ptr<PagedFile> Open() {
    auto file = db.journal()->env()->Open("/db/T.DB", OpenFlag::kReadWrite);
    std::vector<uint8_t> bytes(size_t(file->Size()));
    file->ReadAt(0, bytes);
    auto header = format::FileHeader::Decode(bytes, format::FileKind::kDb, "DB");
    auto paged = std::make_unique<PagedFile>(std::move(file), header, "T", ErrorCode::kFileCorrupt, 8);
    paged->SetWriteCheck([journal = db.journal()] { return journal->InTransaction(); });
    return paged;
  }
  std::unique_ptr<Env> env;
  Database db;
};

TEST(InvariantDeathTest, BlocksAndHeadersAreMarkedChangedOnlyInsideAWrite) {
  TW_NEED_ASSERTS();
  EXPECT_DEATH(
      {
        OneTable t;
        t.Open()->Get(1).MarkDirty();
      },
      "a block is marked changed only inside a write");
  EXPECT_DEATH(
      {
        OneTable t;
        t.Open()->MarkHeaderDirty();
      },
      "header is marked changed only inside a write");
  // Inside a transaction both are marked and written.
  OneTable t;
  auto paged = t.Open();
  {
    Transaction tx(*t.db.journal());
    paged->Get(1).MarkDirty();
    paged->MarkHeaderDirty();
    paged->Flush();
    tx.Commit();
  }
  EXPECT_EQ(t.db.OpenTable("T")->RecordCount(), 1u);
}

}  // namespace
}  // namespace engine
