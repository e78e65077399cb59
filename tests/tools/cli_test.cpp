// The rules every subcommand of the tablewright command line keeps, run as a user runs
// the program: "error: " before every message on standard error, status 2 for a usage
// error and 1 for a failure, --json output that is one valid JSON array, status lines
// kept out of CSV and JSON; and --version, help, the nearest subcommand for a typo,
// tables, describe of every table, the man page and the bash completion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "engine/table.h"
#include "tests/common/dir_files.h"
#include "tests/engine/test_util.h"

namespace {

using engine::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Ran {
  int status = -1;
  std::string out, err;
};

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `command` run by the shell in `scratch` (the word tablewright in it meaning the built
// program), standard input from `input`.
Ran Shell(const TempDir& scratch, std::string command, const std::string& input = "") {
  static const std::regex program("(^|[ |])tablewright( |$)");
  command = std::regex_replace(command, program, std::string("$1") + TABLEWRIGHT + "$2");
  const std::string in = scratch.File(".in"), out = scratch.File(".out"), err = scratch.File(".err");
  Spill(in, input);
  int rc = std::system(("cd " + scratch.path() + " && " + command + " <" + in + " >" + out + " 2>" + err).c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = twtest::FileBytes(out);
  r.err = twtest::FileBytes(err);
  for (const std::string& f : {in, out, err}) std::filesystem::remove(f);
  return r;
}

// A directory with two tables: ORDERS (keyed, a required field, 2 records) and Notes
// (no key, no rules, empty), and the files the cases read.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(db);
    engine::Database d(db);
    engine::TableDesc orders;
    orders.name = "ORDERS";
    orders.fields = {{"ID", engine::FieldType::kLong, 0}, {"Paid", engine::FieldType::kLogical, 0}};
    orders.keyFields = 1;
    engine::ValidityCheck required;
    required.field = 2;
    required.required = true;
    orders.checks = {required};
    d.CreateTable(orders);
    auto t = d.OpenTable("ORDERS");
    t->Insert({engine::Value(int32_t{1}), engine::Value(true)});
    t->Insert({engine::Value(int32_t{2}), engine::Value(false)});
    t.reset();
    engine::TableDesc notes;
    notes.name = "Notes";
    notes.fields = {{"Text", engine::FieldType::kAlpha, 20}};
    d.CreateTable(notes);
    Spill(scratch.File("create.sql"), "CREATE TABLE t (a INTEGER)\n");
    Spill(scratch.File("insert.sql"), "INSERT INTO ORDERS VALUES (3, TRUE)\n");
  }

  TempDir scratch;
  const std::string db = scratch.File("db");
};

// Every subcommand, for a mistake in how it is called and for a failure of what it does:
// the message starts with "error: ", the status says which of the two it was, and
// nothing of it reaches standard output.
TEST_F(Cli, EveryErrorStartsWithErrorAndTheStatusTellsUsageFromFailure) {
  struct Case {
    std::string command;
    int status;
    std::string input = "";
  };
  const std::string dir = " --dir " + db + " ";
  const std::vector<Case> cases = {
      {"tablewright", 2},
      {"tablewright exc create.sql", 2},
      {"tablewright help nosuch", 2},
      {"tablewright check --bogus", 2},
      {"tablewright exec", 2},
      {"tablewright exec --level 9" + dir + "create.sql", 2},
      {"tablewright exec --level -1" + dir + "create.sql", 2},
      {"tablewright exec --level x" + dir + "create.sql", 2},
      {"tablewright describe --bogus", 2},
      {"tablewright dump" + dir, 2},
      {"tablewright sql" + dir, 2},
      {"tablewright sql --csv --json" + dir + "'SELECT 1'", 2},
      {"tablewright shell --bogus", 2},
      {"tablewright tables --bogus", 2},
      {"tablewright recover --bogus", 2},
      {"tablewright design --host 5 x.so", 2},
      {"tablewright check missing.sql", 1},
      {"tablewright check create.sql missing.sql", 1},
      {"tablewright exec" + dir + "missing.sql", 1},
      {"tablewright exec" + dir + "insert.sql insert.sql", 1},
      {"tablewright describe" + dir + "NoSuch", 1},
      {"tablewright dump" + dir + "NoSuch", 1},
      {"tablewright dump --json" + dir + "NoSuch", 1},
      {"tablewright sql" + dir + "'SELECT * FROM nosuch'", 1},
      {"tablewright sql --json" + dir + "'SELECT * FROM nosuch'", 1},
      {"tablewright shell --csv" + dir, 1, "SELECT * FROM nosuch;\n"},
      {"tablewright tables --dir " + scratch.File("nodir"), 1},
      {"tablewright describe --dir " + scratch.File("nodir"), 1},
      {"tablewright design " + scratch.File("missing.so"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Ran r = Shell(scratch, c.command, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("error")));
  }
}

// A bad --level is refused before the statement runs: nothing is built.
TEST_F(Cli, ABadLevelIsRefusedBeforeAnythingIsWritten) {
  for (const char* level : {"9", "-1", "6", "1"}) {
    SCOPED_TRACE(level);
    Ran r = Shell(scratch, std::string("tablewright exec --level ") + level + " --dir " + db + " create.sql");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("error: --level: ") + level +
                         " is not a Paradox table level: use 3, 4, 5 or 7 (0: the engine's default)\n"
                         "Run with --help or --help-all for more information.\n");
    EXPECT_FALSE(std::filesystem::exists(db + "/t.DB"));
  }
  Ran ok = Shell(scratch, "tablewright exec --level 7 --dir " + db + " create.sql");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "Table \"t\" created.\n");
}

TEST_F(Cli, VersionAndHelp) {
  for (const char* flag : {"--version", "-V"}) {
    Ran r = Shell(scratch, std::string("tablewright ") + flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("tablewright [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
    EXPECT_EQ(r.err, "");
  }
  Ran all = Shell(scratch, "tablewright help");
  EXPECT_EQ(all.status, 0);
  for (const char* sub : {"check", "exec", "describe", "dump", "sql", "shell", "tables", "recover", "design", "help"})
    EXPECT_THAT(all.out, HasSubstr(std::string("\n  ") + sub + " ")) << sub;
  // help SUBCOMMAND is that subcommand's --help.
  for (const char* sub : {"describe", "tables", "exec"}) {
    SCOPED_TRACE(sub);
    Ran help = Shell(scratch, std::string("tablewright help ") + sub);
    Ran flag = Shell(scratch, std::string("tablewright ") + sub + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, flag.out);
    EXPECT_THAT(help.out, HasSubstr(std::string(" ") + sub + " [OPTIONS]"));
  }
}

TEST_F(Cli, AnUnknownSubcommandIsNamedWithTheNearestOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exc", "error: unknown subcommand \"exc\"; did you mean exec?\n"},
      {"descibe", "error: unknown subcommand \"descibe\"; did you mean describe?\n"},
      {"tabels", "error: unknown subcommand \"tabels\"; did you mean tables?\n"},
      {"Dump", "error: unknown subcommand \"Dump\"; did you mean dump?\n"},
      {"frobnicate", "error: unknown subcommand \"frobnicate\"; tablewright --help lists them\n"},
  };
  for (const auto& [name, message] : cases) {
    Ran r = Shell(scratch, "tablewright " + name + " x");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
  Ran help = Shell(scratch, "tablewright help exc");
  EXPECT_EQ(help.err, "error: unknown subcommand \"exc\"; did you mean exec?\n");
}

TEST_F(Cli, TablesListsEveryTableWithRecordsLevelAndRules) {
  Ran text = Shell(scratch, "tablewright tables --dir " + db);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Table      Records  Level  Rules\n"
            "Notes.DB         0  4      no\n"
            "ORDERS.DB        2  5      yes\n");
  Ran json = Shell(scratch, "tablewright tables --json --dir " + db);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json::parse(R"([{"table":"Notes.DB","records":0,"level":4,"rules":false},
                                      {"table":"ORDERS.DB","records":2,"level":5,"rules":true}])"));
  // An empty directory: a header and no rows, an empty array.
  std::filesystem::create_directory(scratch.File("empty"));
  EXPECT_EQ(Shell(scratch, "tablewright tables --dir empty").out, "Table  Records  Level  Rules\n");
  EXPECT_EQ(Shell(scratch, "tablewright tables --json --dir empty").out, "[]\n");
}

TEST_F(Cli, DescribeWithoutANameDescribesEveryTable) {
  Ran all = Shell(scratch, "tablewright describe --dir " + db);
  EXPECT_EQ(all.status, 0) << all.err;
  Ran both = Shell(scratch, "tablewright describe --dir " + db + " Notes ORDERS");
  EXPECT_EQ(all.out, both.out);
  EXPECT_THAT(all.out, StartsWith("Table: Notes.DB\n"));
  EXPECT_THAT(all.out, HasSubstr("\n\nTable: ORDERS.DB\n"));
  Ran json = Shell(scratch, "tablewright describe --json --dir " + db);
  nlohmann::json tables = nlohmann::json::parse(json.out);
  ASSERT_TRUE(tables.is_array());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]["table"], "Notes.DB");
  EXPECT_EQ(tables[1]["table"], "ORDERS.DB");
  EXPECT_EQ(tables[1]["records"], 2);
}

TEST_F(Cli, AMissingTableNamesTheDirectorySearched) {
  const std::string where = "Table: NoSuch\nDirectory searched: " + std::filesystem::canonical(db).string() + "\n";
  EXPECT_EQ(Shell(scratch, "tablewright describe --dir db NoSuch").err, "error: Table does not exist.\n" + where);
  EXPECT_EQ(Shell(scratch, "tablewright dump --dir db/ NoSuch").err, "error: Table does not exist.\n" + where);
  EXPECT_EQ(Shell(scratch, "tablewright sql --dir ./db 'SELECT * FROM NoSuch'").err,
            "error: No such table or correlation name.\n" + where);
  // Without --dir: the current directory.
  const std::string here =
      "Table: ORDERS\nDirectory searched: " + std::filesystem::canonical(scratch.path()).string() + "\n";
  EXPECT_EQ(Shell(scratch, "tablewright describe ORDERS").err, "error: Table does not exist.\n" + here);
}

// An index is called case-insensitive only where case can matter: on a field with letters.
TEST_F(Cli, DescribeCallsAnIndexCaseInsensitiveOnlyOnLetters) {
  engine::TableDesc d;
  d.name = "People";
  d.fields = {{"ID", engine::FieldType::kLong, 0}, {"Name", engine::FieldType::kAlpha, 20},
              {"Age", engine::FieldType::kShort, 0}};
  d.keyFields = 1;
  d.indexes = {{"ByName", {2}, true}, {"ByAge", {3}, true}, {"ByAgeName", {3, 2}, true}};
  engine::Database(db).CreateTable(d);
  Ran text = Shell(scratch, "tablewright describe --dir db People");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("  ByName (Name) case-insensitive, maintained\n"));
  EXPECT_THAT(text.out, HasSubstr("  ByAge (Age) maintained\n"));
  EXPECT_THAT(text.out, HasSubstr("  ByAgeName (Age, Name) case-insensitive, maintained\n"));
  nlohmann::json json = nlohmann::json::parse(Shell(scratch, "tablewright describe --json --dir db People").out);
  std::map<std::string, bool> flags;
  for (const auto& x : json[0]["indexes"]) flags[x["name"]] = x["caseInsensitive"];
  EXPECT_EQ(flags, (std::map<std::string, bool>{{"ByAge", false}, {"ByAgeName", true}, {"ByName", true}}));
}

// --json gives one JSON array whatever the number of results, in every subcommand that
// takes it; a count of changed rows goes to standard error, never into the JSON or CSV.
TEST_F(Cli, JsonIsOneArrayAndStatusLinesStayOutOfCsvAndJson) {
  struct Case {
    std::string command, input;
    size_t elements;
  };
  const std::string dir = " --dir " + db + " ";
  Spill(scratch.File("two.sql"), "CREATE TABLE a (x INTEGER);\nSELECT 1;\n");
  const std::vector<Case> cases = {
      {"tablewright describe --json" + dir + "ORDERS", "", 1},
      {"tablewright describe --json" + dir, "", 2},
      {"tablewright tables --json" + dir, "", 2},
      {"tablewright dump --json" + dir + "ORDERS", "", 2},
      {"tablewright dump --json" + dir + "Notes", "", 0},
      {"tablewright sql --json" + dir + "'SELECT * FROM ORDERS'", "", 2},
      {"tablewright sql --json" + dir + "'SELECT * FROM Notes'", "", 0},
      {"tablewright sql --json" + dir + "'UPDATE ORDERS SET Paid = TRUE'", "", 0},
      {"tablewright shell --json" + dir, "", 0},
      {"tablewright shell --json" + dir, "SELECT ID FROM ORDERS;\n", 2},
      {"tablewright shell --json" + dir, "UPDATE ORDERS SET Paid = TRUE;\nSELECT ID FROM ORDERS;\nSELECT 7 AS n;\n", 3},
      {"tablewright shell --json" + dir, "SELECT 7 AS n;\nSELECT * FROM nosuch;\nSELECT 8 AS n;\n", 2},
      {"tablewright shell --json" + dir, "SELECT * FROM nosuch;\n", 0},
      {"tablewright check --json create.sql", "", 1},
      {"tablewright check --json create.sql insert.sql", "", 2},
      {"tablewright check --json --script two.sql", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " <<< " + c.input);
    Ran r = Shell(scratch, c.command, c.input);
    nlohmann::json parsed = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << r.out;
    ASSERT_TRUE(parsed.is_array()) << r.out;
    EXPECT_EQ(parsed.size(), c.elements) << r.out;
  }
  Ran update = Shell(scratch, "tablewright sql --json" + dir + "'UPDATE ORDERS SET Paid = FALSE'");
  EXPECT_EQ(update.status, 0);
  EXPECT_EQ(update.out, "[]\n");
  EXPECT_EQ(update.err, "2 rows changed\n");
  Ran csv = Shell(scratch, "tablewright shell --csv" + dir, "UPDATE ORDERS SET Paid = TRUE WHERE ID = 1;\nSELECT ID FROM ORDERS;\n");
  EXPECT_EQ(csv.out, "ID\n1\n2\n");
  // From a pipe the shell sums the counts up in one line at the end.
  EXPECT_EQ(csv.err, "2 statements run, 0 failed, 1 row changed\n");
  // As an aligned table the count stays with the rows.
  Ran table = Shell(scratch, "tablewright sql" + dir + "'UPDATE ORDERS SET Paid = TRUE'");
  EXPECT_EQ(table.out, "2 rows changed\n");
  EXPECT_EQ(table.err, "");
}

// The CSV options shape dump's, sql's and shell's CSV alike, and a logical reads the same
// in all three and in the aligned table.
TEST_F(Cli, CsvOptionsAndLogicalsAreTheSameInEveryCommand) {
  engine::TableDesc d;
  d.name = "Mixed";
  d.fields = {{"ID", engine::FieldType::kLong, 0}, {"Text", engine::FieldType::kAlpha, 10},
              {"Flag", engine::FieldType::kLogical, 0}};
  d.keyFields = 1;
  engine::Database database(db);
  database.CreateTable(d);
  {
    auto t = database.OpenTable("Mixed");
    t->Insert({engine::Value(int32_t{1}), engine::Value(std::string("a;b,c")), engine::Value(true)});
    t->Insert({engine::Value(int32_t{2}), engine::Value(), engine::Value()});
    t->Insert({engine::Value(int32_t{3}), engine::Value(std::string("say \"x\"")), engine::Value(false)});
  }
  const std::vector<std::pair<std::string, std::string>> options = {
      {"", "ID,Text,Flag\n1,\"a;b,c\",true\n2,,\n3,\"say \"\"x\"\"\",false\n"},
      {"--no-header --separator ';' --crlf --null NULL", "1;\"a;b,c\";true\r\n2;NULL;NULL\r\n3;\"say \"\"x\"\"\";false\r\n"},
      {"--separator '\\t'", "ID\tText\tFlag\n1\ta;b,c\ttrue\n2\t\t\n3\t\"say \"\"x\"\"\"\tfalse\n"},
  };
  for (const auto& [flags, expected] : options) {
    for (const std::string& command : {"tablewright dump --dir db " + flags + " Mixed",
                                       "tablewright sql --csv --dir db " + flags + " 'SELECT * FROM Mixed'",
                                       "tablewright shell --csv --dir db " + flags}) {
      SCOPED_TRACE(command);
      Ran r = Shell(scratch, command, "SELECT * FROM Mixed;\n");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected);
    }
  }
  Ran table = Shell(scratch, "tablewright sql --dir db 'SELECT ID, Flag FROM Mixed'");
  EXPECT_EQ(table.out, "ID  Flag\n--  -----\n 1  true\n 2\n 3  false\n(3 rows)\n");
  for (const char* bad : {"ab", "'\"'", "''"}) {
    SCOPED_TRACE(bad);
    Ran r = Shell(scratch, std::string("tablewright dump --dir db --separator ") + bad + " Mixed");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, StartsWith("error: --separator: the separator is one character"));
    EXPECT_EQ(r.out, "");
  }
}

// Editors on other systems start a UTF-8 file with a byte-order mark: check and exec read
// past it, also in a script.
TEST_F(Cli, AByteOrderMarkAtTheStartOfAFileIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  Spill(scratch.File("bom.sql"), bom + "CREATE TABLE b (a INTEGER NOT NULL)\n");
  Spill(scratch.File("bom-script.sql"), bom + "INSERT INTO ORDERS VALUES (7, TRUE);\nINSERT INTO ORDERS VALUES (8, TRUE);\n");
  Ran check = Shell(scratch, "tablewright check bom.sql");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out, StartsWith("bom.sql: table b\n"));
  Ran exec = Shell(scratch, "tablewright exec --dir " + db + " bom.sql");
  EXPECT_EQ(exec.status, 0) << exec.err;
  EXPECT_EQ(exec.out, "Table \"b\" created.\n");
  Ran script = Shell(scratch, "tablewright exec --script --dir " + db + " bom-script.sql");
  EXPECT_EQ(script.status, 0) << script.err;
  EXPECT_EQ(script.out, "1 row changed.\n1 row changed.\n");
  // A mark anywhere else is text of the statement, as before.
  Spill(scratch.File("late.sql"), "CREATE TABLE c (a INTEGER)" + bom + "\n");
  EXPECT_EQ(Shell(scratch, "tablewright check late.sql").status, 1);
}

// check --script splits a file as exec --script does and reports each statement by the
// line it starts on.
TEST_F(Cli, CheckScriptSplitsLikeExecScript) {
  Spill(scratch.File("script.sql"),
        "CREATE TABLE a (x INTEGER NOT NULL);\n"
        "\n"
        "INSERT INTO a VALUES (';');\n"
        "CREATE TABLE b (y INTEGER CHECK (y > 0 AND y < 10)\n"
        "  );\n");
  Ran r = Shell(scratch, "tablewright check --script script.sql");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "script.sql:1: table a\n"
            "  column x INTEGER: not null\n"
            "  base-table statement:\n"
            "    CREATE TABLE \"a.DB\" (\n"
            "    x INTEGER\n"
            "    )\n"
            "script.sql:3: plain statement, sent to the engine unchanged\n"
            "script.sql:4: table b\n"
            "  column y INTEGER: minimum 0 (inclusive), maximum 10 (inclusive)\n"
            "  base-table statement:\n"
            "    CREATE TABLE \"b.DB\" (\n"
            "    y INTEGER\n"
            "    )\n");
  Ran json = Shell(scratch, "tablewright check --json --script script.sql");
  nlohmann::json reports = nlohmann::json::parse(json.out);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0]["line"], 1);
  EXPECT_EQ(reports[1]["line"], 3);
  EXPECT_EQ(reports[1]["kind"], "plain");
  EXPECT_EQ(reports[2]["line"], 4);
  EXPECT_EQ(reports[2]["table"], "b");
  // Without --script the file is one statement, as ExecSQL takes it.
  EXPECT_EQ(Shell(scratch, "tablewright check script.sql").status, 1);
}

// After the component's message, unchanged, check and exec say where in the file the
// problem is and, where they can tell, what would have been accepted there.
TEST_F(Cli, ANoteSaysWhereAndWhatWouldHaveBeenAccepted) {
  using namespace std::string_literals;
  struct Case {
    std::string text, message, note;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t (\n  a INTEGER,\n  b INTEGER DEFAULT abc\n)\n",
       "Error in create table statement. Found near : b INTEGER DEFAULT abc",
       "note: f.sql:3:3: DEFAULT takes digits or a double-quoted text without blanks"},
      {"CREATE TABLE t (a INTEGER CHECK (a > -1))\n", "Error in create table statement. Found near : a INTEGER CHECK (a > -1)",
       "note: f.sql:1:17: CHECK takes a column with > and < and whole numbers of digits, joined by AND"},
      {"CREATE TABLE t (a INTEGER,\n b INTEGER REFERENCES)\n",
       "Error in create table statement. Found near : b INTEGER REFERENCES",
       "note: f.sql:2:2: REFERENCES takes a table name and one column in parentheses"},
      {"CREATE TABLE a (x INTEGER);\nCREATE TABLE b (y INTEGER)\n",
       "Error in create table statement. Found near : x INTEGER); CREATE TABLE b (y ",
       "note: f.sql:1:17: a statement file holds one statement; use --script for several"},
      {"CREATE TABLE t (a INTEGER);;\n", "Statement should end with \")\".",
       "note: f.sql:1:28: the statement ends with the ) that closes its column list; a ';' ends statements only "
       "with --script"},
      {"CREATE TABLE t (ID INTEGER,\n  id DATE)\n", "Duplicate column \"id\" in list.", "note: f.sql:2:3"},
      {"CREATE TABLE t (A INTEGER, UNIQUE (A, B))\n", "In unique table constraint: Unknown column \"B\".",
       "note: f.sql:1:39"},
      {"CREATE TABLE t (a INTEGER,\n b INTEGER\0)\n"s,
       "General parsing error.\nThe statement holds a NUL byte at offset 37; SQL text cannot carry one.",
       "note: f.sql:2:11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Spill(scratch.File("f.sql"), c.text);
    Ran check = Shell(scratch, "tablewright check f.sql");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "f.sql: error: " + c.message + "\n" + c.note + "\n");
    Ran exec = Shell(scratch, "tablewright exec --dir db f.sql");
    EXPECT_EQ(exec.status, 1);
    EXPECT_EQ(exec.err, "error: " + c.message + "\n" + c.note + "\n");
    nlohmann::json json = nlohmann::json::parse(Shell(scratch, "tablewright check --json f.sql").out);
    EXPECT_EQ(json[0]["note"], c.note.substr(6));
  }
  // With --script the place is the file's, not the statement's.
  Spill(scratch.File("s.sql"), "CREATE TABLE a (x INTEGER);\n\nCREATE TABLE b (\n  y INTEGER DEFAULT 'q'\n);\n");
  Ran script = Shell(scratch, "tablewright exec --script --dir db s.sql");
  EXPECT_EQ(script.out, "Table \"a\" created.\n");
  EXPECT_EQ(script.err,
            "error: Error in create table statement. Found near : y INTEGER DEFAULT 'q'\n"
            "note: s.sql:4:3: DEFAULT takes digits or a double-quoted text without blanks\n");
  // A refusal of the engine has no place in the file: the message alone.
  Ran engine = Shell(scratch, "tablewright exec --dir db insert.sql insert.sql");
  EXPECT_EQ(engine.err, "error: Key violation.\nTable: ORDERS\n");
}

// A CREATE TABLE the component sends to the engine unchanged (CREATE with two blanks
// before TABLE) still creates a table, and exec says so.
TEST_F(Cli, APlainCreateTableReportsTheTableCreated) {
  Spill(scratch.File("plain.sql"), "CREATE  TABLE Plain (a INTEGER)\n");
  Spill(scratch.File("quoted.sql"), "create\ttable \"Two Words\" (a INTEGER)\n");
  Ran r = Shell(scratch, "tablewright exec --dir " + db + " plain.sql quoted.sql insert.sql");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Table \"Plain\" created.\nTable \"Two Words\" created.\n1 row changed.\n");
  EXPECT_TRUE(std::filesystem::exists(db + "/Plain.DB"));
}

// A write the table's checks refuse keeps the engine's message and says what was written
// and which bound it passed.
TEST_F(Cli, ARefusedWriteNamesTheValueAndTheBound) {
  Spill(scratch.File("range.sql"), "CREATE TABLE R (id INTEGER NOT NULL PRIMARY KEY, n INTEGER CHECK (n > 1 AND n < 9))\n");
  ASSERT_EQ(Shell(scratch, "tablewright exec --dir db range.sql").status, 0);
  Ran low = Shell(scratch, "tablewright sql --dir db 'INSERT INTO R VALUES (1, 0)'");
  EXPECT_EQ(low.status, 1);
  EXPECT_EQ(low.err, "error: Minimum validity check failed.\nTable: R.DB\nField: n\nValue: 0, minimum: 1\n");
  Ran high = Shell(scratch, "tablewright shell --dir db", "INSERT INTO R VALUES (2, 5);\nINSERT INTO R VALUES (3, 10);\n");
  EXPECT_EQ(high.status, 1);
  EXPECT_EQ(high.out, "");
  EXPECT_EQ(high.err, "error: Maximum validity check failed.\nTable: R.DB\nField: n\nValue: 10, maximum: 9\n"
                      "Statement at line 2: INSERT INTO R VALUES (3, 10);\n2 statements run, 1 failed, 1 row changed\n");
}

// The completion offers the subcommands, and each subcommand's options from its help.
TEST(CliCompletion, OffersSubcommandsAndOptions) {
  TempDir scratch;
  auto complete = [&](const std::string& words, int cword) {
    const std::string script = std::string(TW_SOURCE_DIR) + "/tools/tablewright.bash-completion";
    std::string command = "bash -c 'source " + script + " && COMP_WORDS=(" + TABLEWRIGHT + " " + words +
                          ") && COMP_CWORD=" + std::to_string(cword) + " && _tablewright && echo \"${COMPREPLY[*]}\"'";
    return Shell(scratch, command).out;
  };
  EXPECT_EQ(complete("de", 1), "design describe\n");  // in the help's order
  EXPECT_EQ(complete("ta", 1), "tables\n");
  EXPECT_EQ(complete("help ex", 2), "exec export\n");
  EXPECT_EQ(complete("tables --", 2), "--help --help-all --dir --json\n");
  EXPECT_EQ(complete("exec --le", 2), "--level\n");
  EXPECT_EQ(complete("-", 1), "--help --help-all --version -V\n");
}

// cmake --install puts the program, its completion and (when help2man was there at build
// time) its man page under the prefix.
TEST(CliInstall, InstallsProgramCompletionAndManPage) {
  TempDir scratch;
  Ran r = Shell(scratch, "cmake --install " + std::string(TW_BINARY_DIR) + " --prefix " + scratch.File("prefix"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(scratch.File("prefix/bin/tablewright")));
  EXPECT_TRUE(std::filesystem::exists(scratch.File("prefix/share/bash-completion/completions/tablewright")));
  const std::string man = scratch.File("prefix/share/man/man1/tablewright.1");
  if (!TW_HAVE_MAN_PAGE) {
    EXPECT_FALSE(std::filesystem::exists(man));
    GTEST_SKIP() << "help2man was not found at configure time (or TW_MAN_PAGE is off): no man page to check";
  }
  const std::string page = twtest::FileBytes(man);
  EXPECT_THAT(page, HasSubstr(".TH TABLEWRIGHT \"1\""));
  for (const char* text : {"\ndescribe\n", "\ntables\n", "Print the version and exit", "Statement files, run in order"})
    EXPECT_THAT(page, HasSubstr(text)) << text;
  Ran version = Shell(scratch, scratch.File("prefix/bin/tablewright") + " --version");
  EXPECT_EQ(version.status, 0);
}

}  // namespace
