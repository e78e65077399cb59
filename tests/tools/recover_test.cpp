// tablewright recover and the commands around it, run as a user would: a directory
// whose journal cannot be played back fails every command clearly, touching nothing,
// until `recover --discard-journal` sets the journal aside; a journal that can be is
// played back by `recover`. And a CREATE TABLE whose name the files cannot hold leaves
// the directory usable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/journal_bytes.h"
#include "tests/engine/test_util.h"
#include "tests/common/dir_files.h"

namespace {

using engine::testing::JournalBytes;
using engine::testing::TempDir;

// Replaces whatever the path held. The temporary stream closes at the end of the statement, so the
// bytes are on disk before the tool is started.
void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps -1 as status when there was no normal exit, a value that matches none of the expected exit
// codes.
struct Ran {
  int status = -1;
  std::string out, err;
};

// The tool with `args` (each quoted by the caller where needed), in `scratch`.
Ran Tool(const TempDir& scratch, const std::string& args) {
  const std::string out = scratch.File("out.txt"), err = scratch.File("err.txt");
  // The shell splits this line, so an argument with spaces, such as an SQL statement, needs its
  // own quotes. With /dev/null as input, a command that reads standard input gets end of file
  // instead of blocking the test.
  int rc = std::system((std::string(TABLEWRIGHT) + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = twtest::FileBytes(out);
  r.err = twtest::FileBytes(err);
  // Both captures have been read into the result by now, so nothing of this run is left in the
  // scratch directory for the next one.
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

class Recover : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(db);
    // The victim lies beside the database directory, so a journal record naming "../victim.txt"
    // would reach it if the name were followed.
    Spill(victim, "mine\n");
    engine::TableDesc d;
    d.name = "T";
    d.fields = {{"ID", engine::FieldType::kLong, 0}};
    d.keyFields = 1;
    // The Database is a temporary that is gone at the end of this statement, before the table's
    // bytes are read as the baseline.
    engine::Database(db).CreateTable(d);
    original = twtest::FileBytes(db + "/T.DB");
  }

  // Declaration order matters: the initializers of the paths below use scratch, and journal also
  // uses db.
  TempDir scratch;
  const std::string db = scratch.File("db");
  const std::string victim = scratch.File("victim.txt");
  const std::string journal = db + "/" + engine::Journal::kFileName;
  std::string original;
};

TEST_F(Recover, RefusedJournalFailsEveryCommandUntilItIsDiscarded) {
  JournalBytes j;
  j.Size("T.DB", original.size());
  // The harmless records come first on purpose. If playback wrote as it read instead of checking
  // the whole journal beforehand, T.DB would start with eight 'U's by the time the bad name turned
  // up.
  j.Bytes("T.DB", 0, std::string(8, 'U'));
  j.Size("../victim.txt", 6);
  j.Bytes("../victim.txt", 0, "owned!");
  const std::string crafted = j.File();
  Spill(journal, crafted);
  const std::string wayOut = "tablewright recover --dir " + db + " --discard-journal";
  // Plain recover is in the list too: without the discard option it has to refuse like the other
  // commands and change nothing.
  for (const std::string& args : {"describe --dir " + db + " T", "sql --dir " + db + " 'SELECT * FROM T'",
                                  "dump --dir " + db + " T", "recover --dir " + db}) {
    SCOPED_TRACE(args);
    Ran r = Tool(scratch, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Corrupt file - other than header.\nFile: " + journal + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("names \"../victim.txt\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(wayOut), std::string::npos) << r.err;
  }
  EXPECT_EQ(twtest::FileBytes(victim), "mine\n");
  EXPECT_EQ(twtest::FileBytes(db + "/T.DB"), original);
  EXPECT_EQ(twtest::FileBytes(journal), crafted);

  Ran r = Tool(scratch, "recover --dir " + db + " --discard-journal");
  const std::string kept = db + "/TABLEWRIGHT-DISCARDED-1.JNL";
  EXPECT_EQ(r.status, 0) << r.err;
  // The two T.DB records are the ones that check; the third, at byte 600, is the first to name the
  // victim file.
  EXPECT_EQ(r.out, journal + ": held an interrupted change (2 records that check) of the files T.DB\n" + journal +
                       ": it cannot be played back: the record at byte 600 names \"../victim.txt\", which is no file "
                       "of a table family in the directory\n" +
                       journal + ": discarded without playing anything back; its bytes are kept in " + kept +
                       "; the tables keep what the interrupted change left in them\n");
  EXPECT_EQ(twtest::FileBytes(kept), crafted);
  EXPECT_EQ(twtest::FileBytes(victim), "mine\n");
  // Discarding applies not even the records that check, so the 'U's never reach the table.
  EXPECT_EQ(twtest::FileBytes(db + "/T.DB"), original);
  r = Tool(scratch, "describe --dir " + db + " T");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Primary key: ID"), std::string::npos) << r.out;
  r = Tool(scratch, "recover --dir " + db);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, journal + ": idle, nothing to recover\n");
}

TEST_F(Recover, HotJournalThatChecksIsPlayedBack) {
  // A change that died after overwriting the first bytes of T.DB in place.
  JournalBytes j;
  j.Size("T.DB", original.size());
  j.Bytes("T.DB", 0, original.substr(0, 64));
  // The all-ones size marks a file that did not exist before the change, so playback has to delete
  // it rather than resize it.
  j.Size("T.X02", ~uint64_t(0));  // a file the change made
  Spill(journal, j.File());
  Spill(db + "/T.X02", "half made");
  std::string damaged = original;
  // Swaps 64 bytes for 64, keeping the length. The five bytes of "grown" added below are then the
  // only excess, which the size record has to cut off while the bytes record restores the start.
  damaged.replace(0, 64, 64, 'D');
  Spill(db + "/T.DB", damaged + "grown");
  Ran r = Tool(scratch, "recover --dir " + db);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, journal + ": played back the interrupted change (3 records); files put back: T.DB, T.X02\n");
  EXPECT_EQ(twtest::FileBytes(db + "/T.DB"), original);
  EXPECT_FALSE(std::filesystem::exists(db + "/T.X02"));
  r = Tool(scratch, "recover --dir " + db + " --discard-journal");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, journal + ": idle, nothing to recover\n");
  // Discarding an idle journal sets nothing aside, so no kept copy appears.
  EXPECT_FALSE(std::filesystem::exists(db + "/TABLEWRIGHT-DISCARDED-1.JNL"));
}

TEST_F(Recover, UsageAndADirectoryWithoutJournal) {
  Ran r = Tool(scratch, "recover --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--discard-journal"), std::string::npos) << r.out;
  EXPECT_EQ(Tool(scratch, "recover --dir " + db + " --bogus").status, 2);
  EXPECT_EQ(Tool(scratch, "recover --dir " + db + " extra").status, 2);
  std::filesystem::create_directory(scratch.File("empty"));
  r = Tool(scratch, "recover --dir " + scratch.File("empty"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, scratch.File("empty") + "/" + engine::Journal::kFileName + ": no journal, nothing to recover\n");
  // Looking for a journal must not create one. The tool's captured output goes to scratch, not
  // here, so it cannot disturb this check.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.File("empty")));
  // A directory that is not there is an error, not one without a journal.
  r = Tool(scratch, "recover --dir " + scratch.File("missing"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Not a directory: " + scratch.File("missing")), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("missing")));
}

// Through the component: the engine refuses the name before writing anything, and the
// next statements on the directory work.
TEST_F(Recover, CreateTableWithANameTooLongLeavesTheDirectoryUsable) {
  // With ".DB" added, 253 characters make 256, one more than the 255 bytes that common Linux file
  // systems allow in a file name.
  const std::string name(253, 'N');
  Spill(scratch.File("long.sql"), "CREATE TABLE " + name + " (A INTEGER PRIMARY KEY, B CHARACTER(10))");
  Spill(scratch.File("ok.sql"), "CREATE TABLE Fine (A INTEGER PRIMARY KEY, B CHARACTER(10))");
  Ran r = Tool(scratch, "exec --dir " + db + " " + scratch.File("long.sql"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Invalid table name."), std::string::npos) << r.err;
  // A write failure here would mean the name got as far as the file system instead of being
  // refused up front.
  EXPECT_EQ(r.err.find("Write failure."), std::string::npos) << r.err;
  // A leftover would carry the 253-character name, while the names that belong here are far
  // shorter, so a limit of 200 separates them.
  for (const auto& e : std::filesystem::directory_iterator(db))
    EXPECT_LT(e.path().filename().string().size(), 200u) << "a file of the refused table";
  r = Tool(scratch, "exec --dir " + db + " " + scratch.File("ok.sql"));
  EXPECT_EQ(r.status, 0) << r.err;
  r = Tool(scratch, "describe --dir " + db + " Fine");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tool(scratch, "recover --dir " + db).out, journal + ": idle, nothing to recover\n");
}

}  // namespace
