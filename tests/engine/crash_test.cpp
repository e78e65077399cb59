// The directory journal: a change of several files survives a crash at every write
// point (with unsynced writes partly lost), a failed write (no space, I/O error)
// leaves every file as it was, and reads inside a change see its own writes.
#include "engine/crc32c.h"
#include "engine/journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/common/scratch_dir.h"
#include "tests/engine/fault_env.h"
#include "tests/engine/journal_bytes.h"

namespace engine {
namespace {

using testing::Crash;
using testing::Fault;
using testing::FaultEnv;
using Files = std::map<std::string, std::vector<uint8_t>>;

const std::string kDir = "/db";

// The directory as a reader sees it, without the journal.
Files Family(FaultEnv& env) {
  Files f = env.Snapshot(kDir);
  f.erase(Journal::kFileName);
  return f;
}

std::vector<uint8_t> Bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& c : b) c = uint8_t(rng());
  return b;
}

void Put(Env* env, const std::string& name, const std::vector<uint8_t>& bytes) {
  auto f = env->Open(JoinPath(kDir, name), OpenFlag::kCreate);
  f->WriteAt(0, bytes);
  f->Sync();
}

// A family of three files, then one change shaped by `seed` that touches all kinds of
// file operation: overwrites inside and past the end, a cut, a new file, a removed file.
void Populate(FaultEnv& env, uint32_t seed) {
  std::mt19937 rng(seed);
  Put(&env, "T.DB", Bytes(rng, 20000 + rng() % 9000));
  Put(&env, "T.PX", Bytes(rng, 6000 + rng() % 3000));
  Put(&env, "T.VAL", Bytes(rng, 700));
  env.SyncDir(kDir);  // the family is there before any change, crash or not
}

void Change(Journal& j, uint32_t seed) {
  std::mt19937 rng(seed * 7 + 1);
  Env* env = j.env();
  Transaction tx(j);
  auto db = env->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
  auto px = env->Open(JoinPath(kDir, "T.PX"), OpenFlag::kReadWrite);
  // Some seeds tell a block layout, so the journal keeps pages of other sizes and
  // offsets than its own.
  if (seed % 3 == 1) db->SetLayout(2048, 4096);
  if (seed % 3 == 2) px->SetLayout(100, 512);
  for (int i = 0; i < 12; ++i) {
    uint64_t at = rng() % (db->Size() + 3000);
    db->WriteAt(at, Bytes(rng, 1 + rng() % 5000));
  }
  px->Truncate(px->Size() / 2);
  px->WriteAt(px->Size() + 100, Bytes(rng, 300));
  auto x = env->Open(JoinPath(kDir, "T.X02"), OpenFlag::kCreate);
  x->WriteAt(0, Bytes(rng, 2048 + rng() % 4096));
  if (seed % 2) env->Remove(JoinPath(kDir, "T.VAL"));
  else env->Open(JoinPath(kDir, "T.VAL"), OpenFlag::kReadWrite)->WriteAt(10, Bytes(rng, 40));
  // Reads inside the change see its own writes.
  std::vector<uint8_t> back(300);
  ASSERT_EQ(px->ReadAt(px->Size() - 300, back), 300u);
  tx.Commit();
}

// The family before and after the change, from a run without faults.
std::pair<Files, Files> Outcomes(uint32_t seed, size_t spill, uint64_t* ops) {
  FaultEnv env;
  Populate(env, seed);
  Files before = Family(env);
  auto j = Journal::For(&env, kDir);
  j->SetSpillBytes(spill);
  env.ResetCounter();
  Change(*j, seed);
  *ops = env.Ops();
  return {before, Family(env)};
}

// The family of `seed`, then the change of `change` crashing at its k-th write (after
// `first`, when given, has committed a change of its own).
void CrashInChange(FaultEnv& env, uint32_t seed, uint32_t change, uint64_t k, uint32_t crashSeed,
                   const std::function<void(Journal&)>& first = {}) {
  Populate(env, seed);
  auto j = Journal::For(&env, kDir);
  j->SetSpillBytes(8192);
  if (first) first(*j);
  env.CrashAt(k, crashSeed);
  EXPECT_THROW(Change(*j, change), Crash);
}

// Small spill sizes write changes in place before the commit (more write points).
constexpr size_t kSpills[] = {size_t(16) << 20, 8192};

// TW_STRESS=<n> runs n times as many seeds.
uint32_t Seeds(uint32_t base) {
  const char* s = std::getenv("TW_STRESS");
  return base * uint32_t(s ? std::max(1, std::atoi(s)) : 1);
}

TEST(JournalCrash, EveryWritePointGivesBeforeOrAfter) {
  int crashes = 0;
  for (uint32_t seed = 1; seed <= Seeds(6); ++seed) {
    for (size_t spill : kSpills) {
      uint64_t ops = 0;
      auto [before, after] = Outcomes(seed, spill, &ops);
      ASSERT_NE(before, after);
      for (uint64_t k = 1; k <= ops; ++k) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " spill " + std::to_string(spill) +
                     " crash at " + std::to_string(k));
        FaultEnv env;
        Populate(env, seed);
        {
          auto j = Journal::For(&env, kDir);
          j->SetSpillBytes(spill);
          env.CrashAt(k, seed * 1000 + uint32_t(k));
          EXPECT_THROW(Change(*j, seed), Crash);
        }
        env.Restart(seed * 31 + uint32_t(k));
        auto j = Journal::For(&env, kDir);  // plays the journal back
        Files now = Family(env);
        EXPECT_TRUE(now == before || now == after);
        ++crashes;
      }
    }
  }
  EXPECT_GT(crashes, 100);
  std::printf("%d crash points\n", crashes);
}

// The journal keeps its length between changes, so records of an earlier, longer
// change lie past the end of a later one's: a crash in the later change puts back only
// what that change replaced.
TEST(JournalCrash, EarlierRecordsOfAKeptJournalAreNotPlayedBack) {
  const uint32_t seed = 2;  // an even seed keeps T.VAL, so a second change can follow
  auto first = [](Journal& j) {
    Transaction tx(j);
    auto db = j.env()->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
    db->WriteAt(0, std::vector<uint8_t>(db->Size(), 0xAB));  // every page journaled
    tx.Commit();
  };
  Files mid, after;
  uint64_t ops = 0;
  {
    FaultEnv env;
    Populate(env, seed);
    auto j = Journal::For(&env, kDir);
    j->SetSpillBytes(8192);
    first(*j);
    mid = Family(env);
    env.ResetCounter();
    Change(*j, seed + 2);
    ops = env.Ops();
    after = Family(env);
  }
  ASSERT_NE(mid, after);
  for (uint64_t k = 1; k <= ops; ++k) {
    SCOPED_TRACE("crash at " + std::to_string(k));
    FaultEnv env;
    CrashInChange(env, seed, seed + 2, k, uint32_t(k), first);
    env.Restart(uint32_t(k) * 7);
    auto j = Journal::For(&env, kDir);
    Files now = Family(env);
    EXPECT_TRUE(now == mid || now == after);
  }
}

// A long journal stays while the directory is in use and is cut back to its header
// when the last user goes.
TEST(JournalCommit, LongJournalIsCutBackByTheLastUser) {
  FaultEnv env;
  Populate(env, 1);
  const std::string journal = JoinPath(kDir, Journal::kFileName);
  const std::vector<uint8_t> big(6 << 20, 0x11);
  Put(&env, "BIG.DB", big);
  {
    auto j = Journal::For(&env, kDir);
    Transaction tx(*j);
    j->env()->Open(JoinPath(kDir, "BIG.DB"), OpenFlag::kReadWrite)->WriteAt(0, std::vector<uint8_t>(big.size(), 0x22));
    tx.Commit();
    EXPECT_GT(env.Contents(journal).size(), big.size());
  }
  EXPECT_EQ(env.Contents(journal).size(), 512u);
  EXPECT_EQ(env.Contents(JoinPath(kDir, "BIG.DB")), std::vector<uint8_t>(big.size(), 0x22));
}

TEST(JournalCrash, CrashDuringPlayBackIsPlayedBackAgain) {
  const uint32_t seed = 3;
  uint64_t ops = 0;
  auto [before, after] = Outcomes(seed, 8192, &ops);
  for (uint64_t k = ops / 2; k <= ops; k += 3) {
    SCOPED_TRACE(k);
    FaultEnv env;
    Populate(env, seed);
    {
      auto j = Journal::For(&env, kDir);
      j->SetSpillBytes(8192);
      env.CrashAt(k, 5);
      EXPECT_THROW(Change(*j, seed), Crash);
    }
    env.Restart(11);
    // The first play-back crashes part-way, losing its unsynced writes too.
    for (uint64_t m = 1; m < 6; ++m) {
      env.CrashAt(m, 7);
      try {
        auto j = Journal::For(&env, kDir);
      } catch (const Crash&) {
      }
      if (!env.Crashed()) break;
      env.Restart(uint32_t(m));
    }
    env.Clear();
    auto j = Journal::For(&env, kDir);
    Files now = Family(env);
    EXPECT_TRUE(now == before || now == after);
  }
}

TEST(JournalFaults, FailedWriteLeavesEveryFileAsItWas) {
  for (uint32_t seed = 1; seed <= Seeds(4); ++seed) {
    for (size_t spill : kSpills) {
      uint64_t ops = 0;
      auto [before, after] = Outcomes(seed, spill, &ops);
      for (Fault fault : {Fault::kNoSpace, Fault::kIo}) {
        for (bool persistent : {false, true}) {
          for (uint64_t k = 1; k <= ops; ++k) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(k) +
                         (persistent ? " persistent" : " once"));
            FaultEnv env;
            Populate(env, seed);
            auto j = Journal::For(&env, kDir);
            j->SetSpillBytes(spill);
            env.FailAt(k, fault, persistent);
            try {
              Change(*j, seed);
              ADD_FAILURE() << "the change reported success";
            } catch (const EngineError& e) {
              EXPECT_EQ(e.code(), ErrorCode::kWriteError);
            }
            EXPECT_FALSE(j->InTransaction());
            if (!persistent) {
              EXPECT_EQ(Family(env), before);
            }
            // The disk has room again: the next user sees the old family.
            env.Clear();
            j->BeginRead();
            j->EndRead();
            EXPECT_EQ(Family(env), before);
            // And a new change goes through.
            Change(*j, seed);
            EXPECT_EQ(Family(env), after);
          }
        }
      }
    }
  }
}

// A journal that checks but whose play-back fails at a write (a full disk) says so with
// the way out, and is played back by the next use once the disk has room.
TEST(JournalFaults, PlayBackThatFailsSaysWhatToDo) {
  const uint32_t seed = 5;
  uint64_t ops = 0;
  auto [before, after] = Outcomes(seed, 8192, &ops);
  int failed = 0;
  for (uint64_t k = ops / 2; k <= ops; ++k) {
    SCOPED_TRACE("crash at " + std::to_string(k));
    FaultEnv env;
    CrashInChange(env, seed, seed, k, uint32_t(k));
    env.Restart(uint32_t(k));
    if (Family(env) == before || Family(env) == after) {
      Journal::For(&env, kDir);
      continue;
    }
    // Every step after the directory sync that makes the journal's entry durable fails.
    env.FailAt(2, Fault::kNoSpace, true);
    try {
      Journal::For(&env, kDir);
      ADD_FAILURE() << "played back on a full disk";
    } catch (const EngineError& e) {
      ++failed;
      EXPECT_EQ(e.code(), ErrorCode::kWriteError);
      EXPECT_NE(std::string(e.what()).find("could not be played back; the next use of the directory tries again. "
                                           "To see what it holds and set it aside, run: tablewright recover --dir " +
                                           kDir + " --discard-journal"),
                std::string::npos)
          << e.what();
    }
    env.Clear();
    Journal::For(&env, kDir);
    EXPECT_EQ(Family(env), before);
  }
  EXPECT_GT(failed, 0);
}

// A directory that cannot be synced fails the change that needs it: the journal's own
// creation before its first records are relied on, and a change that creates or removes
// files before its commit point. Nothing of the change is kept, and the error says why.
TEST(JournalFaults, FailedDirectorySyncFailsTheChange) {
  struct Case {
    const char* name;
    bool journalExists;  // an earlier change created it
  };
  for (const Case& c : {Case{"the journal's creation", false}, Case{"a created and a removed file", true}}) {
    SCOPED_TRACE(c.name);
    const uint32_t seed = 1;  // an odd seed removes T.VAL as well as creating T.X02
    FaultEnv env;
    Populate(env, seed);
    Files before = Family(env);
    auto j = Journal::For(&env, kDir);
    if (c.journalExists) Transaction(*j).Commit();
    ASSERT_EQ(env.Exists(JoinPath(kDir, Journal::kFileName)), c.journalExists);
    env.FailDirSyncs(Fault::kIo);
    try {
      Change(*j, seed);
      ADD_FAILURE() << "the change reported success";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kWriteError);
      EXPECT_EQ(e.detail(), "Input/output error");
    }
    EXPECT_FALSE(j->InTransaction());
    env.Clear();
    j->BeginRead();
    j->EndRead();
    EXPECT_EQ(Family(env), before);
    Change(*j, seed);
    EXPECT_NE(Family(env), before);
  }
}

// A change that fails after writing its records leaves the journal longer than the
// changes of the directory need (on a full disk, holding the space that is missing):
// the next change that commits cuts it back to its header. That cut comes after the
// commit point, so its own failure changes nothing of the commit and is tried again.
TEST(JournalCommit, JournalGrownByAFailureIsCutBackByTheNextCommit) {
  FaultEnv env;
  Populate(env, 2);
  const std::string journal = JoinPath(kDir, Journal::kFileName);
  Put(&env, "BIG.DB", std::vector<uint8_t>(1 << 20, 0x11));
  auto j = Journal::For(&env, kDir);
  j->SetSpillBytes(8192);
  auto big = [&] {
    Transaction tx(*j);
    j->env()->Open(JoinPath(kDir, "BIG.DB"), OpenFlag::kReadWrite)->WriteAt(0, std::vector<uint8_t>(1 << 20, 0x22));
    tx.Commit();
  };
  uint8_t value = 0;
  auto small = [&] {
    Transaction tx(*j);
    j->env()->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite)->WriteAt(0, std::vector<uint8_t>(10, ++value));
    tx.Commit();
  };
  small();  // creates the journal
  env.ResetCounter();
  small();
  const uint64_t smallOps = env.Ops();  // a commit with nothing to cut
  env.ResetCounter();
  big();
  const uint64_t bigOps = env.Ops();
  // The same change again, failing at its last step (the commit's sync) with no space.
  Put(&env, "BIG.DB", std::vector<uint8_t>(1 << 20, 0x11));
  env.SyncDir(kDir);
  const Files before = Family(env);
  env.FailAt(bigOps, Fault::kNoSpace);
  try {
    big();
    ADD_FAILURE() << "the change reported success";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), ErrorCode::kWriteError);
    EXPECT_EQ(e.detail(), "No space left on device");
  }
  env.Clear();
  EXPECT_EQ(Family(env), before);
  ASSERT_GT(env.Contents(journal).size(), size_t(1) << 20);
  // The next commit cuts the journal back, as one step past those of a commit with
  // nothing to cut. That step fails once: the commit stands, and the next one cuts.
  env.FailAt(smallOps + 1, Fault::kIo);
  EXPECT_NO_THROW(small());
  env.Clear();
  EXPECT_EQ(Family(env)["T.DB"][0], value);
  EXPECT_GT(env.Contents(journal).size(), size_t(1) << 20);
  small();
  EXPECT_EQ(Family(env)["T.DB"][0], value);
  EXPECT_EQ(env.Contents(journal).size(), 512u);
}

// Inside one change, reads and sizes are what plain writes to the file would give,
// whatever page grid the file's layout sets and however often the change spills; so is
// the file after the commit.
TEST(JournalPages, ReadsSeeWhatPlainWritesGive) {
  struct Case {
    const char* name;
    uint64_t header, block;  // the layout told (block 0: none, the journal's own grid)
    size_t spill;
  };
  const Case cases[] = {
      {"own grid", 0, 0, size_t(16) << 20},
      {"own grid, spilling", 0, 0, 8192},
      {"4 KB blocks after a 2 KB header", 2048, 4096, size_t(16) << 20},
      {"4 KB blocks after a 2 KB header, spilling", 2048, 4096, 8192},
      {"512-byte blocks after a 100-byte header, spilling", 100, 512, 3000},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= Seeds(3); ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      FaultEnv env;
      Populate(env, seed);
      std::vector<uint8_t> model = Family(env)["T.DB"];
      auto j = Journal::For(&env, kDir);
      j->SetSpillBytes(c.spill);
      const uint64_t header = c.block ? c.header : 0, block = c.block ? c.block : 4096;
      {
        Transaction tx(*j);
        auto db = j->env()->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
        if (c.block) db->SetLayout(c.header, c.block);
        for (int i = 0; i < 300; ++i) {
          const uint64_t blocks = (model.size() + block) / block + 2;
          switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {  // a whole block, as a table writes them
              uint64_t at = header + (rng() % blocks) * block;
              std::vector<uint8_t> b = Bytes(rng, block);
              db->WriteAt(at, b);
              if (model.size() < at + b.size()) model.resize(at + b.size());
              std::copy(b.begin(), b.end(), model.begin() + ptrdiff_t(at));
              break;
            }
            case 3: {  // anywhere, any length
              uint64_t at = rng() % (model.size() + 2 * block);
              std::vector<uint8_t> b = Bytes(rng, 1 + rng() % (3 * block));
              db->WriteAt(at, b);
              if (model.size() < at + b.size()) model.resize(at + b.size());
              std::copy(b.begin(), b.end(), model.begin() + ptrdiff_t(at));
              break;
            }
            case 4: {  // a cut (at a block boundary or anywhere), now and then a write past the new end
              if (rng() % 2) break;
              uint64_t size = rng() % (model.size() + 1);
              if (rng() % 2 && size > header) size = header + (size - header) / block * block;
              db->Truncate(size);
              model.resize(size);
              if (rng() % 2) {  // the hole between reads as zeros
                uint64_t at = size + rng() % (2 * block);
                std::vector<uint8_t> b = Bytes(rng, 1 + rng() % 100);
                db->WriteAt(at, b);
                model.resize(at + b.size());
                std::copy(b.begin(), b.end(), model.begin() + ptrdiff_t(at));
              }
              break;
            }
            default: {  // a read of any range, also past the end
              uint64_t at = rng() % (model.size() + block);
              std::vector<uint8_t> got(1 + rng() % (3 * block), 0xEE);
              size_t n = db->ReadAt(at, got);
              size_t want = at < model.size() ? size_t(std::min<uint64_t>(got.size(), model.size() - at)) : 0;
              ASSERT_EQ(n, want) << "read at " << at;
              ASSERT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(n), model.begin() + ptrdiff_t(at)))
                  << "read at " << at;
            }
          }
          ASSERT_EQ(db->Size(), model.size());
        }
        tx.Commit();
      }
      EXPECT_EQ(Family(env)["T.DB"], model);
    }
  }
}

// Regression: a change that only removed a file left the journal hot, and the next
// user of the directory brought the file back.
TEST(JournalCommit, ChangeThatOnlyRemovesStaysCommitted) {
  FaultEnv env;
  Populate(env, 4);
  {
    auto j = Journal::For(&env, kDir);
    Transaction tx(*j);
    j->env()->Remove(JoinPath(kDir, "T.PX"));
    tx.Commit();
  }
  auto j = Journal::For(&env, kDir);  // a later user plays back what is hot
  EXPECT_FALSE(env.Exists(JoinPath(kDir, "T.PX")));
}

// A journal left hot by an earlier build (version 1: records checksummed with CRC-32)
// is still played back.
TEST(JournalFormat, HotVersionOneJournalIsPlayedBack) {
  auto crc32 = testing::BitwiseCrc32;
  auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
  auto put64 = [](uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); };
  FaultEnv env;
  Populate(env, 1);
  Files before = Family(env);
  const uint64_t nonce = 0x1234567887654321;
  std::vector<uint8_t> journal(512, 0);
  std::memcpy(journal.data(), "TWJRNL01", 8);
  put32(journal.data() + 8, 1);  // hot
  put64(journal.data() + 16, 5);
  put64(journal.data() + 24, nonce);
  put64(journal.data() + 32, 512);
  put32(journal.data() + 40, crc32(0, journal.data(), 40));
  // The original size of T.DB, then its first 100 bytes, as a writer that died had
  // journaled them before overwriting.
  auto record = [&](uint32_t kind, uint64_t offset, uint64_t value, const std::vector<uint8_t>& data) {
    const std::string name = "T.DB";
    std::vector<uint8_t> rec(36 + name.size() + data.size());
    put32(rec.data(), 0x524A5754);
    put32(rec.data() + 4, kind);
    put32(rec.data() + 8, uint32_t(name.size()));
    put32(rec.data() + 12, uint32_t(data.size()));
    put64(rec.data() + 16, offset);
    put64(rec.data() + 24, value);
    std::memcpy(rec.data() + 36, name.data(), name.size());
    std::copy(data.begin(), data.end(), rec.begin() + 36 + ptrdiff_t(name.size()));
    uint8_t salt[8];
    put64(salt, nonce);
    uint32_t crc = crc32(0, salt, 8);
    crc = crc32(crc, rec.data(), 32);
    crc = crc32(crc, rec.data() + 36, rec.size() - 36);
    put32(rec.data() + 32, crc);
    journal.insert(journal.end(), rec.begin(), rec.end());
  };
  const std::vector<uint8_t>& db = before["T.DB"];
  record(1, 0, db.size(), {});
  record(2, 0, 0, std::vector<uint8_t>(db.begin(), db.begin() + 100));
  Put(&env, Journal::kFileName, journal);
  {  // the half-done change: the first bytes overwritten, the file grown
    auto f = env.Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
    f->WriteAt(0, std::vector<uint8_t>(100, 0xEE));
    f->WriteAt(db.size(), std::vector<uint8_t>(50, 0xEE));
    f->Sync();
  }
  ASSERT_NE(Family(env), before);
  auto j = Journal::For(&env, kDir);
  EXPECT_EQ(Family(env), before);
}

// The engine's own journal, left hot by a crash after files changed in place: the
// header marks where its first sync's records end, so a damaged record before the mark
// is refused (nothing played back) instead of ending the records there and putting
// back only some of the files. Discarding it leaves the files as the crash left them.
TEST(JournalFormat, DamagedRecordBeforeTheHeadersMarkIsRefused) {
  const uint32_t seed = 4;
  uint64_t ops = 0;
  auto outcomes = Outcomes(seed, 8192, &ops);
  const Files& before = outcomes.first;
  const std::string journal = JoinPath(kDir, Journal::kFileName);
  int damaged = 0;
  for (uint64_t k = 1; k <= ops; ++k) {
    SCOPED_TRACE("crash at " + std::to_string(k));
    FaultEnv env;
    CrashInChange(env, seed, seed, k, uint32_t(k));
    env.Restart(uint32_t(k) * 3);
    std::vector<uint8_t> bytes = env.Contents(journal);
    uint32_t hot = 0;
    uint64_t mark = 0;
    if (bytes.size() > 512) {
      std::memcpy(&hot, bytes.data() + 8, 4);
      std::memcpy(&mark, bytes.data() + 32, 8);
    }
    const Files crashed = Family(env);
    if (hot != 1 || crashed == before) {  // nothing changed in place yet
      Journal::For(&env, kDir);  // takes over what this process left to play back
      continue;
    }
    ASSERT_GT(mark, 512u);
    ASSERT_LE(mark, bytes.size());
    bytes[mark - 1] ^= 0x40;  // the last byte of the last record before the mark
    Put(&env, Journal::kFileName, bytes);
    ++damaged;
    try {
      auto j = Journal::For(&env, kDir);
      ADD_FAILURE() << "a damaged journal was played back";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), ErrorCode::kFileCorrupt);
      EXPECT_NE(std::string(e.what()).find("does not check"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Family(env) == crashed);
    Journal::Recovery r = Journal::Recover(&env, kDir, true);
    EXPECT_EQ(r.outcome, Journal::Recovery::Outcome::kDiscarded);
    EXPECT_EQ(env.Contents(r.setAside), bytes);
    auto j = Journal::For(&env, kDir);
    Files now = Family(env);
    now.erase(r.setAside.substr(r.setAside.rfind('/') + 1));
    EXPECT_TRUE(now == crashed);
  }
  EXPECT_GT(damaged, 0);
}

TEST(JournalSavepoint, NestedLevelUndoesOnlyItself) {
  FaultEnv env;
  Populate(env, 1);
  auto j = Journal::For(&env, kDir);
  Env* e = j->env();
  Files before = Family(env);
  {
    WriteBatch batch(j);
    auto db = e->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
    {
      Transaction one(*j);
      db->WriteAt(0, std::vector<uint8_t>(100, 1));
      one.Commit();
    }
    {
      Transaction two(*j);  // fails: undone alone
      db->WriteAt(50, std::vector<uint8_t>(9000, 2));
      db->Truncate(10);
      e->Open(JoinPath(kDir, "NEW.X02"), OpenFlag::kCreate)->WriteAt(0, std::vector<uint8_t>(10, 3));
    }
    EXPECT_FALSE(e->Exists(JoinPath(kDir, "NEW.X02")));
    std::vector<uint8_t> head(120);
    ASSERT_EQ(db->ReadAt(0, head), 120u);
    EXPECT_EQ(head[99], 1);
    EXPECT_EQ(head[100], before["T.DB"][100]);
    EXPECT_EQ(db->Size(), before["T.DB"].size());
    batch.Commit();
  }
  Files now = Family(env);
  auto expected = before;
  std::fill(expected["T.DB"].begin(), expected["T.DB"].begin() + 100, 1);
  EXPECT_EQ(now, expected);
}

TEST(JournalSavepoint, BatchNotCommittedIsUndone) {
  FaultEnv env;
  Populate(env, 2);
  Files before = Family(env);
  auto j = Journal::For(&env, kDir);
  j->SetSpillBytes(4096);  // changes reach the files in place before the end
  {
    WriteBatch batch(j);
    auto db = j->env()->Open(JoinPath(kDir, "T.DB"), OpenFlag::kReadWrite);
    for (int i = 0; i < 20; ++i) db->WriteAt(uint64_t(i) * 1000, std::vector<uint8_t>(3000, uint8_t(i)));
  }
  EXPECT_EQ(Family(env), before);
}

// A real process killed with SIGKILL in the middle of many commits on the POSIX file
// system: the survivor plays the journal back and finds the last committed state.
TEST(JournalCrash, KilledProcessLeavesLastCommit) {
  twtest::ScratchDir dir("tw_crash_");
  const std::string d = dir.path();
  const size_t kSize = 64 * 1024;
  {
    auto f = Env::Posix()->Open(JoinPath(d, "A.DB"), OpenFlag::kCreate);
    f->WriteAt(0, std::vector<uint8_t>(kSize, 0));
    auto g = Env::Posix()->Open(JoinPath(d, "A.PX"), OpenFlag::kCreate);
    g->WriteAt(0, std::vector<uint8_t>(kSize, 0));
  }
  for (int round = 0; round < 8; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      auto j = Journal::For(nullptr, d);
      j->SetSpillBytes(16384);
      auto a = j->env()->Open(JoinPath(d, "A.DB"), OpenFlag::kReadWrite);
      auto b = j->env()->Open(JoinPath(d, "A.PX"), OpenFlag::kReadWrite);
      for (uint8_t v = 1;; ++v) {
        Transaction tx(*j);
        // Both files wholly hold the same value after each commit.
        a->WriteAt(0, std::vector<uint8_t>(kSize, v));
        b->WriteAt(0, std::vector<uint8_t>(kSize, v));
        tx.Commit();
        (void)!::write(pipefd[1], &v, 1);
      }
    }
    ::close(pipefd[1]);
    uint8_t last = 0, v = 0;
    for (int i = 0; i < 3 + round * 2 && ::read(pipefd[0], &v, 1) == 1; ++i) last = v;
    ::usleep(200 * (round + 1));
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    while (::read(pipefd[0], &v, 1) == 1) last = v;
    ::close(pipefd[0]);
    auto j = Journal::For(nullptr, d);
    auto a = Env::Posix()->Open(JoinPath(d, "A.DB"), OpenFlag::kRead);
    auto b = Env::Posix()->Open(JoinPath(d, "A.PX"), OpenFlag::kRead);
    std::vector<uint8_t> x(kSize), y(kSize);
    ASSERT_EQ(a->ReadAt(0, x), kSize);
    ASSERT_EQ(b->ReadAt(0, y), kSize);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(x, y);
    EXPECT_EQ(x, std::vector<uint8_t>(kSize, x[0]));
    // The last commit the child reported is there, or the one after it.
    EXPECT_TRUE(x[0] == last || x[0] == uint8_t(last + 1));
  }
}

// A journal is played back wherever the directory is next opened: the instruction and
// the table give one CRC-32C, the standard check value included, over every length and
// alignment, and continued over pieces as over the whole. The header's CRC-32 shares the
// table code under another polynomial: its check value, and bit by bit the same.
TEST(JournalChecksum, InstructionAndTableAgree) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32cTable(0, check, sizeof check), 0xE3069283u);
  EXPECT_EQ(Crc32c(0, check, sizeof check), 0xE3069283u);
  EXPECT_EQ(Crc32(0, check, sizeof check), 0xCBF43926u);
  std::mt19937 rng(7);
  std::vector<uint8_t> data(600);
  for (uint8_t& b : data) b = uint8_t(rng());
  for (size_t start = 0; start < 9; ++start)
    for (size_t n = 0; n + start <= data.size(); n += 1 + n / 8) {
      const uint8_t* p = data.data() + start;
      ASSERT_EQ(Crc32c(0, p, n), Crc32cTable(0, p, n)) << start << "+" << n;
      ASSERT_EQ(Crc32c(Crc32c(0, p, n / 3), p + n / 3, n - n / 3), Crc32cTable(0, p, n)) << start << "+" << n;
      ASSERT_EQ(Crc32(Crc32(0, p, n / 3), p + n / 3, n - n / 3), testing::BitwiseCrc32(0, p, n)) << start << "+" << n;
    }
}

}  // namespace
}  // namespace engine
