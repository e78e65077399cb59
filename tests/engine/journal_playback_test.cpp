// Playing back a hot journal found in a directory: it may touch only the files of the
// directory's table families, and a journal that names anything else, or whose records
// do not check, is refused whole before any file is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/journal_bytes.h"
#include "tests/engine/test_util.h"
#include "tests/common/dir_files.h"

namespace engine {
namespace {

using testing::F;
using testing::JournalBytes;
using testing::Put32;
using testing::TempDir;
using Files = std::map<std::string, std::string>;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file of a directory but the journal, by name.
Files Family(const std::string& dir) {
  Files f = twtest::DirFiles(dir);
  f.erase(Journal::kFileName);
  return f;
}

// A directory db/ holding the keyed table T, beside a file the journal must not reach.
class CraftedJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir);
    Write(victim, "victim's own bytes\n");
    TableDesc d;
    d.name = "T";
    d.fields = {F("ID", FieldType::kLong), F("Name", FieldType::kAlpha, 20)};
    d.keyFields = 1;
    Database(dir).CreateTable(d);
    tableSize = twtest::FileBytes(dir + "/T.DB").size();
  }

  // Plays back the journal by opening the directory; expects a refusal naming the
  // journal and the way out, with the tables, the victim and the journal untouched.
  void ExpectRefused(const std::string& journal, const std::string& why) {
    SCOPED_TRACE(why);
    Write(dir + "/" + Journal::kFileName, journal);
    Files before = Family(dir);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        Database db(dir);
        ADD_FAILURE() << "the journal was played back";
      } catch (const EngineError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(dir + "/" + Journal::kFileName), std::string::npos) << what;
        EXPECT_NE(what.find("tablewright recover --dir " + dir + " --discard-journal"), std::string::npos) << what;
      }
    }
    EXPECT_EQ(twtest::FileBytes(victim), "victim's own bytes\n");
    EXPECT_TRUE(Family(dir) == before);
    EXPECT_TRUE(twtest::FileBytes(dir + "/" + Journal::kFileName) == journal);
    size_t entries = std::distance(std::filesystem::directory_iterator(scratch.path()), {});
    EXPECT_EQ(entries, 2u);  // db/ and the victim: nothing made beside them
  }

  // A journal whose first records are sound (they would overwrite T.DB's first bytes),
  // followed by what the case adds.
  JournalBytes SoundStart() {
    JournalBytes j;
    j.Size("T.DB", tableSize);
    j.Bytes("T.DB", 0, std::string(16, 'U'));
    return j;
  }

  TempDir scratch;
  const std::string dir = scratch.File("db");
  const std::string victim = scratch.File("victim.txt");
  uint64_t tableSize = 0;
};

TEST_F(CraftedJournal, NamesOutsideTheFamiliesAreRefused) {
  const std::string outside[] = {
      "../victim.txt",                // up and out
      scratch.File("victim.txt"),     // an absolute path
      "..\\victim.txt",               // a separator of another system
      "sub/T.DB",                     // into a subdirectory
      "victim.txt",                   // inside, but no table's file
      "T.EXE",                        // a table's name with a foreign extension
      "T.DB.",                        // nothing after the last dot
      "..",                           // the parent itself
      ".DB",                          // an extension without a name
      std::string("T.DB\0x", 6),      // a NUL inside
      std::string(253, 'L') + ".DB",  // longer than a file name can be
  };
  for (const std::string& name : outside) {
    for (bool removes : {false, true}) {
      JournalBytes j = SoundStart();
      if (removes) {
        j.Size(name, ~uint64_t(0));  // "did not exist": play-back would remove it
      } else {
        j.Size(name, 5);
        j.Bytes(name, 0, "owned");
      }
      ExpectRefused(j.File(), name + (removes ? " (removed)" : " (written)"));
    }
  }
}

TEST_F(CraftedJournal, RecordsThatDoNotCheckAreRefused) {
  {
    JournalBytes j = SoundStart();
    j.Bytes("T.DB", 4096, std::string(100, 'V'));
    j.records[j.records.size() - 1] ^= 1;  // a flipped bit in the last record's data
    ExpectRefused(j.File(), "bad checksum");
  }
  {
    JournalBytes j = SoundStart();
    j.Bytes("T.DB", 4096, std::string(100, 'V'));
    std::string file = j.File();
    ExpectRefused(file.substr(0, file.size() - 40), "cut short before the end its header marks");
  }
  {
    JournalBytes j = SoundStart();
    j.Record(9, "T.DB", 0, 0, "x");
    ExpectRefused(j.File(), "unknown record kind");
  }
  {
    JournalBytes j = SoundStart();
    const size_t at = j.records.size();
    j.Bytes("T.DB", 4096, std::string(100, 'V'));
    Put32(j.records, at + 12, 1 << 30);  // a data length far past the file
    ExpectRefused(j.File(), "length past the end");
  }
}

// A family's name that is a link leads outside the directory: refused like a foreign name.
TEST_F(CraftedJournal, FamilyFileThatIsALinkIsRefused) {
  std::filesystem::create_symlink("../victim.txt", dir + "/V.DB");
  JournalBytes j = SoundStart();
  j.Size("V.DB", 5);
  j.Bytes("V.DB", 0, "owned");
  ExpectRefused(j.File(), "a link");
}

// A journal that another process left hot while this one holds the directory: each use
// gives the same refusal, writing nothing; once it is discarded (the same file, marked
// idle) the directory works again without reopening it.
TEST_F(CraftedJournal, RefusalLastsWhileTheJournalStaysAsItIs) {
  Database db(dir);
  JournalBytes j = SoundStart();
  j.Size("../victim.txt", 5);
  const std::string journal = dir + "/" + Journal::kFileName;
  Write(journal, j.File());
  std::string first;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      db.OpenTable("T");
      ADD_FAILURE() << "opened over a refused journal";
    } catch (const EngineError& e) {
      if (attempt == 0) first = e.what();
      EXPECT_EQ(e.what(), first);
      EXPECT_NE(first.find("names \"../victim.txt\""), std::string::npos) << first;
    }
    EXPECT_TRUE(twtest::FileBytes(journal) == j.File());
  }
  const uint64_t generation = db.journal()->Generation();
  Journal::Recovery r = Journal::Recover(nullptr, dir, true);
  EXPECT_EQ(r.outcome, Journal::Recovery::Outcome::kDiscarded);
  EXPECT_EQ(r.files, std::vector<std::string>{"T.DB"});
  EXPECT_EQ(r.records, 2u);
  EXPECT_NE(r.problem.find("../victim.txt"), std::string::npos) << r.problem;
  EXPECT_TRUE(twtest::FileBytes(r.setAside) == j.File());
  EXPECT_EQ(db.OpenTable("T")->RecordCount(), 0u);
  // The files may hold a half-done change: what this process kept of them is stale.
  EXPECT_GT(db.journal()->Generation(), generation);
  EXPECT_EQ(twtest::FileBytes(victim), "victim's own bytes\n");
}

// The sound records alone are played back: the refusals above come from the added
// records, not from the start every case shares.
TEST_F(CraftedJournal, SoundJournalIsPlayedBack) {
  const std::string original = twtest::FileBytes(dir + "/T.DB");
  JournalBytes j = SoundStart();
  j.Size("t.px", ~uint64_t(0));  // a file the change made: removed again (any case)
  Write(dir + "/t.px", "made by the change");
  Write(dir + "/" + Journal::kFileName, j.File());
  Database db(dir);
  std::string now = twtest::FileBytes(dir + "/T.DB");
  EXPECT_EQ(now.substr(0, 16), std::string(16, 'U'));
  EXPECT_EQ(now.substr(16), original.substr(16));
  EXPECT_FALSE(std::filesystem::exists(dir + "/t.px"));
  EXPECT_EQ(twtest::FileBytes(victim), "victim's own bytes\n");
}

}  // namespace
}  // namespace engine
