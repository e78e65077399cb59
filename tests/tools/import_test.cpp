// tablewright import run as a user would: what dump prints reads back into an empty copy
// with the same records, every rule of the write path refuses rows into the reject file,
// --stop-on-error keeps or undoes, a killed import leaves whole steps and resumes with
// --skip, --create builds the table from --types, and bad input is named by file and line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/table.h"
#include "tests/common/dir_files.h"
#include "tests/engine/test_util.h"

namespace {

using engine::Bcd;
using engine::Bytes;
using engine::Date;
using engine::FieldType;
using engine::Record;
using engine::Time;
using engine::Timestamp;
using engine::Value;
using engine::testing::TempDir;

// What one run of the tool left behind. The status is the exit status, or -1 when the process did
// not end by exiting.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Binary mode keeps \r\n and other bytes as given. The stream is a temporary, so the file is
// flushed and closed when the statement ends, before a tool run can read it.
void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The tool with these arguments (no shell between), standard input from `input`.
Ran Tool(const TempDir& scratch, const std::vector<std::string>& args, const std::string& input = "") {
  // The three names are the same for each run in a scratch folder, so a run overwrites the files
  // of the one before; the output is therefore copied into the result before returning.
  const std::string in = scratch.File("stdin.txt"), out = scratch.File("out.txt"), err = scratch.File("err.txt");
  Spill(in, input);
  pid_t pid = fork();
  if (pid == 0) {
    // The child swaps its standard streams for the files before the tool starts, and the tool
    // inherits them. Status 127 tells a failed start from the tool's own statuses, which these
    // tests expect to be 0, 1 or 2.
    if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv{const_cast<char*>(TABLEWRIGHT)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer. The other pointers refer to the
    // strings in args, which stay alive until the call.
    argv.push_back(nullptr);
    execv(TABLEWRIGHT, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers that the child copied from the test process.
    _exit(127);
  }
  int rc = 0;
  waitpid(pid, &rc, 0);
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = twtest::FileBytes(out);
  r.err = twtest::FileBytes(err);
  return r;
}

// Reads the table through the engine, not through the tool, so the checks do not depend on dump.
// Each call opens a database of its own and closes it on return. The scan yields the records in
// key order for the keyed tables here, whatever the order they were loaded in.
std::vector<Record> Records(const std::string& dir, const std::string& table) {
  engine::Database db(dir);
  auto t = db.OpenTable(table);
  std::vector<Record> out;
  for (auto c = t->Scan(); c->Valid(); c->Next()) out.push_back(c->Current());
  return out;
}

// A table with a field of every type, and records that use each type's edges.
engine::TableDesc EveryType() {
  engine::TableDesc d;
  d.name = "ALL";
  d.fields = {{"ID", FieldType::kAutoinc, 0},  {"NAME", FieldType::kAlpha, 30},   {"WHEN", FieldType::kDate, 0},
              {"SMALL", FieldType::kShort, 0}, {"BIG", FieldType::kLong, 0},      {"PRICE", FieldType::kMoney, 0},
              {"RATE", FieldType::kNumber, 0}, {"OK", FieldType::kLogical, 0},    {"NOTES", FieldType::kMemo, 11},
              {"BIN", FieldType::kBinary, 10}, {"FMT", FieldType::kFmtMemo, 11},  {"OLE", FieldType::kOle, 10},
              {"PIC", FieldType::kGraphic, 10}, {"AT", FieldType::kTime, 0},       {"STAMP", FieldType::kTimestamp, 0},
              {"AMOUNT", FieldType::kBcd, 2},  {"RAW", FieldType::kBytes, 6}};
  // The key is made of the leading fields, so 1 makes ID the key.
  d.keyFields = 1;
  return d;
}

// Three records with one value per field of EveryType, in its field order: a full one, one that is
// blank throughout, and one with further edge values. Positions matter, since the third is changed
// by index.
std::vector<Record> EveryTypeRecords() {
  // Holds zero and high bytes as well as the quote, comma and line feed that CSV gives a meaning,
  // so a value written without encoding or quoting would not come back whole.
  const Bytes blob = {0, 1, 2, 0xFE, 0xFF, '"', ',', '\n'};
  // ID is left blank here. The time is 46,800,000 + 300,000 + 7,000 + 89 = 47,107,089 ms, which is
  // 13:05:07.089, and the timestamp is the last millisecond of its day, so a loss of milliseconds
  // would show in both.
  Record full = {Value(),
                 Value("M\xC3\xBCller, \"Ann\" \xE2\x80\x94 caf\xC3\xA9"),
                 Value(Date::FromYmd(2024, 2, 29)),
                 Value(int32_t{-32767}),
                 Value(int32_t{2147483647}),
                 Value(1234.5),
                 Value(0.1),
                 Value(true),
                 Value("line one\nline \"two\", with a comma\r\nthree"),
                 Value(blob),
                 Value("formatted"),
                 Value(blob),
                 Value(Bytes{0x42, 0x4D, 0}),
                 Value(Time{13 * 3600000 + 5 * 60000 + 7 * 1000 + 89}),
                 Value(Timestamp{double(Date::FromYmd(1999, 12, 31).day) * 86400000.0 + 86399999}),
                 Value(Bcd{"-12345.67"}),
                 Value(Bytes{0, 0x10, 0xAB, 0, 0, 0x7F})};
  Record blanks(full.size());
  // Differs from the full record in an empty string, the first day of year 1, a small negative
  // amount, a very large number, false, a zero BCD and a timestamp at midnight exactly.
  Record other = full;
  other[1] = Value("");
  other[2] = Value(Date::FromYmd(1, 1, 1));
  other[5] = Value(-0.01);
  other[6] = Value(1e300);
  other[7] = Value(false);
  other[15] = Value(Bcd{"0.00"});
  other[14] = Value(Timestamp{double(Date::FromYmd(2030, 1, 1).day) * 86400000.0});
  return {full, blanks, other};
}

// Gives each test two empty folders below its own scratch folder. Members are initialised in the
// order of their declaration, so scratch must stay ahead of db and copy, which take their paths
// from it.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(db);
    std::filesystem::create_directory(copy);
  }
  TempDir scratch;
  const std::string db = scratch.File("db");
  const std::string copy = scratch.File("copy");
};

TEST_F(Import, WhatDumpPrintsReadsBackIntoAnEmptyCopy) {
  {
    // The inner block closes the table and the database before Records and the tool open the same
    // files.
    engine::Database d(db);
    d.CreateTable(EveryType());
    auto t = d.OpenTable("ALL");
    for (const Record& r : EveryTypeRecords()) t->Insert(r);
  }
  // The reference is what the table holds, not the list that was inserted, because the ID was
  // blank on insertion and the table may store a value in another form.
  const std::vector<Record> original = Records(db, "ALL");
  ASSERT_EQ(original.size(), 3u);
  for (const char* form : {"--csv", "--json"}) {
    SCOPED_TRACE(form);
    Ran dump = Tool(scratch, {"dump", "--dir", db, form, "ALL"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The name, all--csv or all--json, has no extension, and the import is given no --format.
    const std::string file = scratch.File(std::string("all") + form);
    Spill(file, dump.out);
    // The second pass creates ALL again where the first pass left its loaded copy; the argument
    // true lets it replace that table, so each form starts from an empty one.
    engine::Database(copy).CreateTable(EveryType(), true);
    Ran r = Tool(scratch, {"import", "--dir", copy, "ALL", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "import: 3 rows loaded into ALL, 0 refused\n");
    EXPECT_EQ(Records(copy, "ALL"), original);
    EXPECT_FALSE(std::filesystem::exists(file + ".rejects.csv"));
  }
}

TEST_F(Import, CsvWithMarkAndHeaderInAnyOrderAndJsonLines) {
  engine::TableDesc d;
  d.name = "T";
  d.fields = {{"ID", FieldType::kLong, 0}, {"NAME", FieldType::kAlpha, 20}, {"WHEN", FieldType::kDate, 0}};
  d.keyFields = 1;
  engine::Database(db).CreateTable(d);
  // The rows arrive as 2, then 1, and are expected back in key order. NAME is missing from the
  // header and the second row has an empty date, so both end up blank.
  Spill(scratch.File("in.csv"), "\xEF\xBB\xBFwhen,Id\r\n2024-01-02,2\r\n,1\r\n");
  Ran r = Tool(scratch, {"import", "--dir", db, "T", scratch.File("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The second date is written month first: 1/31/2023 has to become 31 January 2023. This import
  // adds to a table that already holds two rows.
  Spill(scratch.File("in.jsonl"), "{\"ID\": 3, \"NAME\": \"\xC3\x85sa\"}\n{\"ID\": 4, \"WHEN\": \"1/31/2023\"}\n");
  // Standard input (here a file, so the format is found by its first character).
  r = Tool(scratch, {"import", "--dir", db, "T", "-"}, twtest::FileBytes(scratch.File("in.jsonl")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Records(db, "T"), (std::vector<Record>{{int32_t{1}, Value(), Value()},
                                                   {int32_t{2}, Value(), Date::FromYmd(2024, 1, 2)},
                                                   {int32_t{3}, "\xC3\x85sa", Value()},
                                                   {int32_t{4}, Value(), Date::FromYmd(2023, 1, 31)}}));
}

// A master and a detail keyed on ID with a unique secondary index on CODE, a range
// check and a default on QTY (1 to 100, default 5) and a link from MID to the master.
class Rules : public Import {
 protected:
  void SetUp() override {
    // The base class makes the folder db, which MakeTables needs to exist.
    Import::SetUp();
    MakeTables(db);
  }

  // Takes the folder as an argument so that the comparison of bulk and single inserts can build
  // the same tables in two places.
  static void MakeTables(const std::string& dir) {
    engine::Database d(dir);
    engine::TableDesc m;
    m.name = "M";
    m.fields = {{"ID", FieldType::kLong, 0}};
    m.keyFields = 1;
    d.CreateTable(m);
    auto mt = d.OpenTable("M");
    for (int32_t id : {1, 2}) mt->Insert({id});
    // Lets go of M once its two rows are in, before the restructure below links D to it.
    mt.reset();
    engine::TableDesc t;
    t.name = "D";
    t.fields = {{"ID", FieldType::kLong, 0},
                {"CODE", FieldType::kAlpha, 8},
                {"QTY", FieldType::kLong, 0},
                {"MID", FieldType::kLong, 0}};
    t.keyFields = 1;
    // Fields are numbered from 1, so {2} is CODE and {4} is MID. The last flag of the first index
    // makes it unique. The second index is the one the link to M names below.
    t.indexes = {{"CODE", {2}, false, false, true}, {"MID", {4}}};
    engine::ValidityCheck qty;
    qty.field = 3;
    qty.min = Value(int32_t{1});
    qty.max = Value(int32_t{100});
    qty.defaultValue = Value(int32_t{5});
    t.checks = {qty};
    d.CreateTable(t);
    // The link is added by a restructure once D exists. It ties field 4 of D to field 1 of M, so a
    // row whose MID is neither 1 nor 2 is refused.
    engine::RestructureOp op;
    engine::Link link{"D_M", engine::LinkRole::kDetail, "M.DB", {4}, {1}};
    link.indexName = "MID";
    op.addLinks = {link};
    d.Restructure("D", op);
  }

  std::string Input(const std::string& rows) {
    const std::string path = scratch.File("rows.csv");
    Spill(path, "ID,CODE,QTY,MID\n" + rows);
    return path;
  }
};

// The input of the cases below: rows 3 to 8 each break one rule.
const char* const kMixed =
    "1,A,10,1\n"       // line 2: loaded
    "2,B,,2\n"         // 3: QTY takes its default
    "1,C,10,1\n"       // 4: duplicate key
    "3,A,10,1\n"       // 5: duplicate CODE
    "4,D,101,1\n"      // 6: QTY above the maximum
    "5,E,10,9\n"       // 7: no master 9
    "6,F,ten,1\n"      // 8: not a number
    "7,G,10\n"         // 9: a field missing
    "8,H,20,2\n";      // 10: loaded

TEST_F(Rules, EveryRuleOfTheWritePathRefusesItsRowsIntoTheRejectFile) {
  const std::string in = Input(kMixed);
  Ran r = Tool(scratch, {"import", "--dir", db, "D", in});
  // Refused rows make the status 1 even though the others were loaded.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Records(db, "D"), (std::vector<Record>{{int32_t{1}, "A", int32_t{10}, int32_t{1}},
                                                   {int32_t{2}, "B", int32_t{5}, int32_t{2}},
                                                   {int32_t{8}, "H", int32_t{20}, int32_t{2}}}));
  EXPECT_EQ(r.err, "error: " + in + ":4: Key violation.\nTable: D\n"
                   "import: 3 rows loaded into D, 6 refused (listed in " + in + ".rejects.csv)\n");
  const std::string rejects = twtest::FileBytes(in + ".rejects.csv");
  // One record per refused row: its line, the engine's message, the row as read.
  EXPECT_EQ(rejects,
            "line,message,row\n"
            "4,\"Key violation.\nTable: D\",\"1,C,10,1\"\n"
            "5,\"Key violation.\nTable: D\nIndex: CODE\",\"3,A,10,1\"\n"
            "6,\"Maximum validity check failed.\nTable: D.DB\nField: QTY\nValue: 101, maximum: 100\",\"4,D,101,1\"\n"
            "7,\"Master record missing.\nTable: D.DB\nField: MID\",\"5,E,10,9\"\n"
            "8,\"Invalid parameter.\nTable: D\nField: QTY\nValue 'ten' does not fit field QTY.\",\"6,F,ten,1\"\n"
            "9,\"the row has 3 fields, the header 4\",\"7,G,10\"\n");
}

TEST_F(Rules, ARejectFileThatCannotBeMadeLeavesItsStepUndone) {
  const std::string in = Input(kMixed);
  const std::string rejects = scratch.File("no/such/dir/rejects.csv");
  // The options that choose the way of loading, and the advice that must follow the error for it.
  struct Case {
    std::vector<std::string> options;
    std::string resume;
  };
  for (const Case& c : std::vector<Case>{
           {{"--no-bulk"},
            "The rows of the step it was in are undone; D keeps the rows of the steps committed before, 0 rows of the "
            "input in all; resume after them with --skip 0."},
           {{},
            "Nothing was loaded: a bulk load is one durable step, and D is left empty as it was; run the same import "
            "again to resume."}}) {
    SCOPED_TRACE(c.resume);
    std::vector<std::string> args{"import", "--dir", db, "--rejects", rejects};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"D", in});
    Ran r = Tool(scratch, args);
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, so the refusal that led to the reject file must not be reported
    // here as well.
    EXPECT_EQ(r.err, "error: cannot write the reject file " + rejects + "\n" + c.resume + "\n");
    EXPECT_EQ(Records(db, "D").size(), 0u);
  }
}

// Into an empty table the import is a bulk load; --no-bulk inserts one by one. Both
// give the same records, the same reject file (in input order, though the load finds a
// key's refusals only after the input) and the same standard error.
TEST_F(Rules, ABulkLoadGivesWhatInsertsOneByOneGive) {
  struct Case {
    std::string name, rows;
    std::vector<std::string> options;
  };
  for (const Case& c : std::vector<Case>{
           {"every rule", kMixed, {}},
           {"keys refused out of key order",
            "9,Z,10,1\n1,A,10,1\n5,Z,10,2\n1,B,10,1\n3,A,10,2\n2,C,1000,1\n9,Y,10,1\n", {}},
           {"a key refused only because of a row refused before", "1,A,1,1\n1,A,1,1\n2,A,1,9\n3,A,1,1\n", {}},
           {"keys in reverse order", "5,E,5,1\n4,D,4,2\n3,C,3,1\n2,B,2,2\n1,A,1,1\n", {}},
           {"rows skipped first", kMixed, {"--skip", "3"}},
           {"no refusals", "1,A,1,1\n2,B,2,2\n", {}},
           {"JSON Lines", "", {"--format", "jsonl"}}}) {
    SCOPED_TRACE(c.name);
    std::string in = Input(c.rows);
    // The rows for this case replace the CSV just written, but the file is still called rows.csv,
    // which is why its options name the format. An object may leave fields out, such as QTY with
    // its default or MID.
    if (c.name == "JSON Lines")
      Spill(in, "{\"ID\": 2, \"CODE\": \"B\", \"MID\": 2}\n{\"ID\": 1, \"CODE\": \"B\", \"QTY\": 3, \"MID\": 1}\n"
                "{\"ID\": 1, \"CODE\": \"C\", \"QTY\": 0, \"MID\": 1}\n{\"ID\": 3, \"CODE\": \"A\"}\n");
    // In these three lists, index 0 is the bulk load and index 1 the inserts one by one.
    std::vector<Ran> runs;
    std::vector<std::vector<Record>> records;
    std::vector<std::string> rejects;
    for (bool bulk : {true, false}) {
      const std::string dir = scratch.File(bulk ? "bulk" : "one-by-one");
      // The two folders are used again by the next case, so tables and reject files of the last
      // one are removed first.
      std::filesystem::remove_all(dir);
      std::filesystem::create_directory(dir);
      MakeTables(dir);
      // Each run gets its own reject file; with the default path beside the input both runs would
      // write to the same one.
      std::vector<std::string> args{"import", "--dir", dir, "--rejects", dir + "/rejects.csv"};
      if (!bulk) args.push_back("--no-bulk");
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"D", in});
      runs.push_back(Tool(scratch, args));
      records.push_back(Records(dir, "D"));
      // The marker keeps a missing reject file apart from an empty one.
      rejects.push_back(std::filesystem::exists(dir + "/rejects.csv") ? twtest::FileBytes(dir + "/rejects.csv")
                                                                      : std::string("(none)"));
      std::string err = runs.back().err;
      // The summary names the reject file, whose path differs between the two runs. Replacing the
      // folder by DIR leaves only real differences to compare.
      for (size_t at; (at = err.find(dir)) != std::string::npos;) err.replace(at, dir.size(), "DIR");
      runs.back().err = err;
    }
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(records[0], records[1]);
    EXPECT_EQ(rejects[0], rejects[1]);
    // Two runs that both loaded nothing would also agree, so at least one record is required.
    EXPECT_FALSE(records[0].empty()) << runs[0].err;
  }
}

TEST_F(Rules, AResumedImportAppendsToTheRejectFile) {
  const std::string in = Input("1,A,1,1\n1,B,1,1\n2,C,1,1\n2,D,1,1\n");
  Ran r = Tool(scratch, {"import", "--dir", db, "D", in});
  EXPECT_EQ(r.status, 1);
  Ran again = Tool(scratch, {"import", "--dir", db, "--skip", "2", "D", in});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: " + in + ":4: Key violation.\nTable: D\n"
                       "import: 0 rows loaded into D, 2 refused (listed in " + in + ".rejects.csv)\n");
  EXPECT_EQ(twtest::FileBytes(in + ".rejects.csv"),
            "line,message,row\n"
            "3,\"Key violation.\nTable: D\",\"1,B,1,1\"\n"
            "5,\"Key violation.\nTable: D\",\"2,D,1,1\"\n"
            "4,\"Key violation.\nTable: D\",\"2,C,1,1\"\n"
            "5,\"Key violation.\nTable: D\",\"2,D,1,1\"\n");
  // Without --skip the file is made anew.
  r = Tool(scratch, {"import", "--dir", db, "D", in});
  EXPECT_EQ(twtest::FileBytes(in + ".rejects.csv").substr(17, 2), "2,");
}

TEST_F(Rules, StopOnErrorKeepsTheRowsBeforeOrUndoesAll) {
  const std::string in = Input(kMixed);
  Ran r = Tool(scratch, {"import", "--dir", db, "--stop-on-error", "D", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + in + ":4: Key violation.\nTable: D\n"
                   "import stopped: 2 rows loaded into D; resume at the refused row with --skip 2\n");
  EXPECT_EQ(Records(db, "D").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(in + ".rejects.csv"));
  // Resuming at the refused row, with the row mended.
  Spill(in, "ID,CODE,QTY,MID\n1,A,10,1\n2,B,,2\n3,C,10,1\n4,D,100,1\n");
  // The table is no longer empty, and the rows 1 and 2 in it would be duplicates without --skip.
  // The row 4,D,100 sits exactly on the maximum and is accepted.
  r = Tool(scratch, {"import", "--dir", db, "--stop-on-error", "--skip", "2", "D", in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "import: 2 rows loaded into D, 0 refused\n");
  EXPECT_EQ(Records(db, "D").size(), 4u);

  const std::string bad = scratch.File("bad.csv");
  Spill(bad, "ID,CODE,QTY,MID\n10,X,1,1\n11,Y,1,1\n12,Z,0,1\n");
  // Rows 10 and 11 are good and 12 falls below the minimum. With --undo the two good ones go as
  // well, so the count stays at the four rows from before.
  r = Tool(scratch, {"import", "--dir", db, "--stop-on-error", "--undo", "D", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + bad + ":4: Minimum validity check failed.\nTable: D.DB\nField: QTY\nValue: 0, minimum: 1\n"
                   "import stopped: nothing of " + bad + " was loaded into D (--undo)\n");
  EXPECT_EQ(Records(db, "D").size(), 4u);
  // Status 2 stands for wrong usage, as against 1 for an import that failed or refused rows.
  r = Tool(scratch, {"import", "--dir", db, "--undo", "D", bad});
  EXPECT_EQ(r.status, 2) << "--undo needs --stop-on-error";
}

TEST_F(Rules, MalformedInputIsNamedByFileAndLine) {
  struct Case {
    std::string rows, message;
  };
  const std::string in = scratch.File("rows.csv");
  for (const Case& c : std::vector<Case>{
           {"ID,CODE,QTY,MID\n1,A,1,1\n2,\"B,1,1\n3,C,1,1\n",
            in + ":3: the quoted field that starts on line 3 has no closing quote"},
           {"ID,COLOUR\n1,red\n", in + ":1: the header names \"COLOUR\", which is no field of the table"},
           {"ID,CODE\n1,\"A\"x\n", in + ":2: text after the closing quote"}}) {
    SCOPED_TRACE(c.rows);
    Spill(in, c.rows);
    Ran r = Tool(scratch, {"import", "--dir", db, "D", in});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests whether the text begins with the message; the advice on how to
    // resume may follow it.
    EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << r.err;
    // In the first and third inputs the fault comes after the start of the data, so this also
    // covers rows read before it.
    EXPECT_EQ(Records(db, "D").size(), 0u) << "the rows of the open step are undone";
  }
  // Steps committed before the fault stay, and the message says how to go on.
  Spill(in, "ID,CODE,QTY,MID\n1,A,1,1\n2,B,1,1\n3,\"C,1,1\n");
  Ran r = Tool(scratch, {"import", "--dir", db, "--step", "2", "D", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + in + ":4: the quoted field that starts on line 4 has no closing quote\n"
                   "The rows of the step it was in are undone; D keeps the rows of the steps committed before, 2 "
                   "rows of the input in all; resume after them with --skip 2.\n");
  EXPECT_EQ(Records(db, "D").size(), 2u);
  r = Tool(scratch, {"import", "--dir", db, "D", scratch.File("missing.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot read " + scratch.File("missing.csv") + "\n");
}

// The tool reading its rows from a pipe that stays open, its standard error read
// line by line: the import stops in the middle of a step and waits for more input.
class Child {
 public:
  // Both pipes are made before the fork so that the two processes share them. The caller keeps the
  // write end of the child's input and the read end of its standard error.
  explicit Child(const std::vector<std::string>& args) {
    if (pipe(in_) != 0 || pipe(err_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_[0], 0);
      dup2(err_[1], 2);
      if (!freopen("/dev/null", "w", stdout)) _exit(127);
      // After dup2 the originals are not needed. A write end of the input left open in the child
      // would keep it from ever seeing the end of its own input.
      for (int fd : {in_[0], in_[1], err_[0], err_[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(TABLEWRIGHT)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TABLEWRIGHT, argv.data());
      _exit(127);
    }
    // The test gives up the child's ends: while it held the write end of standard error, reading
    // would never reach the end after the child is gone.
    close(in_[0]);
    close(err_[1]);
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(in_[1]);
    close(err_[0]);
  }
  // A pipe may take only part of the bytes, so the rest is written in further rounds. When the
  // pipe is full, write waits until the tool has read some of it.
  void Write(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(in_[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the child");
      done += size_t(n);
    }
  }
  // Reads standard error until it holds `text` (false at its end, or after a
  // generous guard against a hang).
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The search covers everything received so far, so a text split over two reads is still found,
    // and one that came with an earlier read is found without waiting.
    while (err.find(text) == std::string::npos) {
      pollfd p{err_[0], POLLIN, 0};
      // poll waits at most a second at a time, so the deadline is looked at again even when the
      // tool stays silent.
      if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0) return false;
      // No events means that poll timed out. A closed pipe does report an event and goes on to the
      // read, which then returns 0.
      if (p.revents == 0) continue;
      char buf[4096];
      ssize_t n = read(err_[0], buf, sizeof buf);
      if (n <= 0) return false;
      err.append(buf, size_t(n));
    }
    return true;
  }
  // Sends the signal and waits for the end; the exit status (-1 when killed).
  int Stop(int sig) {
    kill(pid_, sig);
    int rc = 0;
    waitpid(pid_, &rc, 0);
    status_ = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    // The messages are not expected to hold this character, so the search goes on to the end of
    // the pipe, which comes because the child has exited. The caller can then search err for the
    // last messages.
    WaitFor("\x01");  // the rest of standard error, up to its end
    return status_;
  }
  std::string err;

 private:
  // As pipe fills them: index 0 is the read end and index 1 the write end.
  int in_[2] = {-1, -1}, err_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs the import, writes `rows` to it, waits for `shown` on its standard error and
// stops it with `sig`: killed, or ended with `said` among its messages.
void StopMidway(const std::vector<std::string>& args, const std::string& rows, const std::string& shown, int sig,
                const std::string& said) {
  // The write end stays open for as long as this object lives, so the tool finds no end of input
  // and waits for more rows instead of finishing.
  Child child(args);
  child.Write(rows);
  // A failed ASSERT returns from this helper only; the calling test goes on with its own checks.
  ASSERT_TRUE(child.WaitFor(shown)) << child.err;
  int status = child.Stop(sig);
  if (sig == SIGKILL) {
    // SIGKILL cannot be caught, so there is no exit status. The other signals are handled by the
    // tool, which reports what it kept and exits with 1.
    EXPECT_EQ(status, -1);
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_NE(child.err.find(said), std::string::npos) << child.err;
  }
}

TEST_F(Import, AStoppedImportLeavesWholeStepsAndResumesWithSkip) {
  engine::TableDesc d;
  d.name = "T";
  d.fields = {{"ID", FieldType::kLong, 0}, {"NAME", FieldType::kAlpha, 20}};
  d.keyFields = 1;
  std::string rows = "ID,NAME\n";
  std::vector<Record> expected;
  // The rows come to about 33 KB, below the 64 KB a pipe holds by default on Linux, so writing
  // them does not depend on the tool's pace. With a step of 1,000 they make two full steps and 500
  // rows of a third.
  for (int32_t i = 1; i <= 2500; ++i) {
    rows += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    expected.push_back({i, "row " + std::to_string(i)});
  }
  const std::string file = scratch.File("rows.csv");
  Spill(file, rows);
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The argument true replaces the table that the previous signal's round filled.
    engine::Database(db).CreateTable(d, true);
    // 2,500 rows fit the pipe: two steps are committed, the third waits for more.
    StopMidway({"import", "--dir", db, "--step", "1000", "--progress", "T", "-"}, rows,
               "import: step committed, 2000 rows of the input done (--skip 2000 resumes after them)\n", sig,
               "error: import interrupted; the rows of the open step are undone; T keeps the rows of the steps "
               "committed before, 2,000 rows of the input in all; resume after them with --skip 2000.\n");
    // Exactly the two committed steps remain; the 500 rows of the open step were sent but must not
    // be there.
    EXPECT_EQ(Records(db, "T"), std::vector<Record>(expected.begin(), expected.begin() + 2000));
    // The file holds the same rows as the pipe did, so skipping 2,000 loads the 500 that were
    // lost.
    Ran r = Tool(scratch, {"import", "--dir", db, "--skip", "2000", "T", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "import: 500 rows loaded into T, 0 refused\n");
    EXPECT_EQ(Records(db, "T"), expected);
  }
}

// A bulk load is one durable step: stopped while it reads its input, by a kill or a
// signal, it leaves the table empty and whole, and the same import run again loads all.
TEST_F(Import, AStoppedBulkImportLeavesTheTableEmpty) {
  engine::TableDesc d;
  d.name = "T";
  d.fields = {{"ID", FieldType::kLong, 0}, {"NAME", FieldType::kAlpha, 20}};
  d.keyFields = 1;
  d.indexes = {{"NAME", {2}, false, false, true}};
  std::string rows = "ID,NAME\n";
  std::vector<Record> expected;
  // The input runs from the highest key to the lowest while expected runs upwards, so the load has
  // to bring the rows into key order itself.
  for (int32_t i = 25000; i >= 1; --i) rows += std::to_string(i) + ",row " + std::to_string(i) + "\n";
  for (int32_t i = 1; i <= 25000; ++i) expected.push_back({i, "row " + std::to_string(i)});
  const std::string file = scratch.File("rows.csv");
  Spill(file, rows);
  // The input is about 378 KB, more than a default Linux pipe holds. The awaited message comes at
  // 20,480 rows, fewer than the 25,000 sent, so it appears although the input never ends.
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    engine::Database(db).CreateTable(d, true);
    // The rows do not all fit the pipe: the load reads on while the test writes.
    StopMidway({"import", "--dir", db, "--progress", "T", "-"}, rows,
               "import: 20480 rows of the input read (a bulk load keeps them only once the input is read to its "
               "end)\n",
               sig,
               "error: import interrupted; nothing was loaded: a bulk load is one durable step, and T is left "
               "empty as it was; run the same import again to resume.\n");
    EXPECT_EQ(Records(db, "T").size(), 0u);
    // The secondary index must still be described as it was made after the load was broken off.
    EXPECT_EQ(engine::Database(db).Describe("T").indexes, d.indexes);
    // Nothing of the load's own files is left beside the table.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(db)) files.insert(e.path().filename().string());
    // The comparison is exact, so a work file left behind by the load fails the test, and so does
    // a missing index file.
    EXPECT_EQ(files, (std::set<std::string>{"T.DB", "T.PX", "T.XG0", "T.YG0", "TABLEWRIGHT.JNL"}));
    Ran r = Tool(scratch, {"import", "--dir", db, "T", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "import: 25,000 rows loaded into T, 0 refused\n");
    EXPECT_EQ(Records(db, "T"), expected);
  }
}

TEST_F(Import, ProgressIsShownOnATerminalOnly) {
  engine::TableDesc d;
  d.name = "T";
  d.fields = {{"ID", FieldType::kLong, 0}};
  d.keyFields = 1;
  engine::Database(db).CreateTable(d);
  std::string rows = "ID\n";
  for (int i = 1; i <= 3000; ++i) rows += std::to_string(i) + "\n";
  const std::string file = scratch.File("rows.csv");
  Spill(file, rows);
  int master = -1;
  // forkpty makes a pseudo-terminal the child's standard input, output and error, so the tool
  // finds a terminal there. What it prints is read from master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // execl takes a variable number of arguments, so the closing null needs its pointer type
    // spelled out.
    execl(TABLEWRIGHT, TABLEWRIGHT, "import", "--dir", db.c_str(), "T", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) break;  // a guard against a hang only
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has ended
    screen.append(buf, size_t(n));
  }
  close(master);
  int rc = 0;
  waitpid(pid, &rc, 0);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << screen;
  // The first drawing: rows, rate, share of the input and time left; cleared at the end.
  const size_t first = screen.find("\r\x1b[K256 rows, ");
  // The search result is used as a position below, where substr would throw on npos, so the test
  // ends here if nothing was drawn.
  ASSERT_NE(first, std::string::npos) << screen;
  // Each drawing begins with a carriage return; the search for the next one starts one character
  // later to step over this drawing's own.
  const std::string line = screen.substr(first, screen.find('\r', first + 1) - first);
  EXPECT_NE(line.find(" rows/s, "), std::string::npos) << line;
  EXPECT_NE(line.find("%, "), std::string::npos) << line;
  EXPECT_NE(line.find(" left"), std::string::npos) << line;
  // The summary must follow a return to the line's start and an erase to its end, so nothing of
  // the last progress line stays in front of it.
  EXPECT_NE(screen.find("\r\x1b[Kimport: 3,000 rows loaded into T, 0 refused"), std::string::npos) << screen;
}

TEST_F(Import, CreateBuildsTheTableFromTypesAndRefusesOneThatExists) {
  const std::string file = scratch.File("rows.csv");
  // The columns stand in another order than in --types, and WHEN and OK are missing, so they are
  // expected blank.
  Spill(file, "NAME,ID,PRICE,AMOUNT,RAW,NOTES\nAnn,1,2.5,1.25,00FF,hello\n");
  Ran r = Tool(scratch, {"import", "--dir", db, "--create", "--types",
                         "ID:I*, NAME:A40*, PRICE:$, AMOUNT:#3, RAW:Y4, NOTES:M20, WHEN:@, OK:l", "T", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const engine::TableDesc t = engine::Database(db).Describe("T");
  // Two fields carry a star, ID and NAME, and they are the first two of the list.
  EXPECT_EQ(t.keyFields, 2);
  // Types written without a size come back with their fixed one, such as 4 for ID and 8 for PRICE.
  // For AMOUNT the 3 is the number of decimals.
  EXPECT_EQ(t.fields, (std::vector<engine::FieldDesc>{{"ID", FieldType::kLong, 4},
                                                      {"NAME", FieldType::kAlpha, 40},
                                                      {"PRICE", FieldType::kMoney, 8},
                                                      {"AMOUNT", FieldType::kBcd, 3},
                                                      {"RAW", FieldType::kBytes, 4},
                                                      {"NOTES", FieldType::kMemo, 20},
                                                      {"WHEN", FieldType::kTimestamp, 8},
                                                      {"OK", FieldType::kLogical, 1}}));
  // Values take the shape of their field: 1.25 gains a third decimal, and the two bytes 00FF are
  // filled up with zeros to four.
  EXPECT_EQ(Records(db, "T"), (std::vector<Record>{{int32_t{1}, "Ann", 2.5, Bcd{"1.250"}, Bytes{0, 0xFF, 0, 0}, "hello",
                                                    Value(), Value()}}));
  Spill(file, "ID,NAME,RAW\n2,Bo,ZZ\n");
  r = Tool(scratch, {"import", "--dir", db, "T", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: " + file + ":2: Invalid parameter.\nTable: T\nField: RAW\nInvalid value 'ZZ' (bytes are "
                        "written in hexadecimal) for field RAW.\n",
                        0),
            0u)
      << r.err;
  const std::string before = twtest::FileBytes(db + "/T.DB");
  // The lower-case name must be recognised as the existing T, and the comparison of bytes below
  // shows that the refusal left its file alone.
  r = Tool(scratch, {"import", "--dir", db, "--create", "--types", "ID:I*", "t", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: Table already exists.", 0), 0u) << r.err;
  EXPECT_EQ(twtest::FileBytes(db + "/T.DB"), before);

  // A header the new table cannot take leaves no table behind.
  Spill(scratch.File("colour.csv"), "ID,COLOUR\n1,red\n");
  r = Tool(scratch, {"import", "--dir", db, "--create", "--types", "ID:I*", "C", scratch.File("colour.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + scratch.File("colour.csv") +
                       ":1: the header names \"COLOUR\", which is no field of the table\n");
  EXPECT_FALSE(engine::Database(db).TableExists("C"));

  // A types list that is wrong is a usage error, and nothing is made.
  for (const char* types : {"ID", "ID:Q", "ID:A", "ID:I5", "ID:A300", "ID:I,ID:S", "ID:I,N:A4*", "ID:I,"}) {
    // The wrong lists are, in order: no type, an unknown type, A without a size, a size on I, a
    // size too large for A, a name used twice, a key star after a field without one, and an empty
    // last entry.
    SCOPED_TRACE(types);
    r = Tool(scratch, {"import", "--dir", db, "--create", "--types", types, "U", file});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--types: "), std::string::npos) << r.err;
    EXPECT_FALSE(engine::Database(db).TableExists("U"));
  }
  r = Tool(scratch, {"import", "--dir", db, "--types", "ID:I", "U", file});
  EXPECT_EQ(r.status, 2) << "--types needs --create";
}

TEST_F(Import, AFullTableEndsTheImportWithHowToMakeRoom) {
  // One record a block of 1 KB: the .DB reaches its 65,535 blocks before 70,000 rows.
  std::string rows = "ID,A\n";
  // 70,000 is chosen to lie above the 65,535 blocks of the limit, and 60,000, the end of the third
  // step, lies below it.
  for (int i = 1; i <= 70000; ++i) rows += std::to_string(i) + ",a\n";
  const std::string file = scratch.File("rows.csv");
  Spill(file, rows);
  // A record takes 4 + 3 * 255 + 240 = 1,009 bytes, so a second one does not fit into a block of
  // 1,024.
  const std::string types = "ID:I*,A:A255,B:A255,C:A255,D:A240";
  Ran r = Tool(scratch, {"import", "--dir", db, "--create", "--block-size", "1024", "--types", types, "--step",
                         "20000", "T", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: Table is full.\nTable: T\nFile: T.DB\nA table file holds at most 65,535 blocks; this one's are "
            "of 1024 bytes. To make room, restructure the table to a larger block size (up to 4096 bytes, or 32768 "
            "at table level 7).\nFrom the command line: tablewright import --create --block-size 32768 --types ... "
            "into a new table.\nThe rows of the step it was in are undone; T "
            "keeps the rows of the steps committed before, 60,000 rows of the input in all; resume after them with "
            "--skip 60000.\n");
  EXPECT_EQ(engine::Database(db).OpenTable("T")->RecordCount(), 60000u);
  // A full table ends the import and is not a refusal of one row, so no reject file is made.
  EXPECT_FALSE(std::filesystem::exists(file + ".rejects.csv"));

  // A bulk load that finds the table full keeps nothing.
  r = Tool(scratch, {"import", "--dir", db, "--create", "--block-size", "1024", "--types", types, "W", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: Table is full.\nTable: W\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nFrom the command line: tablewright import --create --block-size 32768 --types ... "
                       "into a new table.\nNothing was loaded: a bulk load is one durable step, and W is left empty "
                       "as it was; run the same import again to resume.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(engine::Database(db).OpenTable("W")->RecordCount(), 0u);

  // A block of 8,192 bytes has room for eight of these records (8,072 bytes), so the same rows
  // need some 8,750 blocks, far below the limit. A block size above 4,096 needs table level 7,
  // which is checked below.
  r = Tool(scratch, {"import", "--dir", db, "--create", "--block-size", "8192", "--types", types, "U", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const engine::TableDesc u = engine::Database(db).Describe("U");
  EXPECT_EQ(u.blockSize, 8192);
  EXPECT_EQ(u.level, 7);
  EXPECT_EQ(engine::Database(db).OpenTable("U")->RecordCount(), 70000u);

  for (std::vector<std::string> args : {std::vector<std::string>{"--create", "--types", "ID:I", "--block-size", "3000"},
                                        std::vector<std::string>{"--block-size", "4096"}}) {
    // The options under test end up between the folder and the table name. One set has a block
    // size that is not accepted, the other gives a size without --create; both are usage errors
    // and must make no table.
    args.insert(args.begin(), {"import", "--dir", db});
    args.insert(args.end(), {"V", file});
    EXPECT_EQ(Tool(scratch, args).status, 2);
    EXPECT_FALSE(engine::Database(db).TableExists("V"));
  }
}

}  // namespace
