// tablewright sql and shell as their users meet them: placeholders bound with --param and
// .param, the dot commands, what a pipe is told (the statement of each error, one summary
// line), and on a pseudo-terminal the banner, Ctrl-C, Ctrl-D, the history file and the
// progress line of a long statement.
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
#include <string>
#include <thread>
#include <vector>

#include "tests/common/dir_files.h"
#include "tests/common/scratch_dir.h"
#include "tests/tools/tool_run.h"

namespace {

using twtest::ScratchDir;

using twtest::Ran;

// The tool in dir, in a session of its own (no terminal), input on its standard input.
Ran Tool(const ScratchDir& dir, const std::string& args, const std::string& input = "") {
  const std::string in = dir.File(".in");
  std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
  return twtest::RunTool("cd " + dir.path() + " && env -u TABLEWRIGHT_HISTORY setsid " + TABLEWRIGHT + " " + args +
                             " <" + in,
                         dir.File(".out"), dir.File(".err"));
}

// A directory with emp (id key, name) holding Ann (1) and Bob (2).
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    Ran r = Tool(dir, "shell",
                 "CREATE TABLE emp (id INTEGER, name VARCHAR(20), PRIMARY KEY (id));\n"
                 "INSERT INTO emp VALUES (1, 'Ann'), (2, 'Bob');\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ScratchDir dir{"tw-shell-"};
};

TEST_F(Shell, PlaceholdersAreBoundFromTheCommandLine) {
  struct Case {
    std::string args, out, err;
    int status;
  };
  const std::string unbound =
      ".\nGive --param VALUE for each ? in order and --param NAME=VALUE for each :NAME (in the shell also "
      ".param set NAME VALUE).\n";
  const std::vector<Case> cases = {
      {"sql --csv --param 2 \"SELECT name FROM emp WHERE id = ?\"", "name\nBob\n", "", 0},
      {"sql --csv --param name=Ann \"SELECT id FROM emp WHERE name = :name\"", "id\n1\n", "", 0},
      {"sql --csv --param 1 --param n=Bob \"SELECT id FROM emp WHERE id = ? OR name = :n ORDER BY id\"",
       "id\n1\n2\n", "", 0},
      // Numbers, NULL, quoted and plain text; a leading '=' keeps a value that looks named.
      {"sql --csv --param 3000000000 --param 1.5e3 --param \"'42'\" --param NULL --param =a=b --param it "
       "\"SELECT ? + 1 AS a, ? AS b, typeof(?) AS c, ? IS NULL AS d, ? AS e, ? AS f\"",
       "a,b,c,d,e,f\n3000000001,1500,text,1,a=b,it\n", "", 0},
      // A value that reads as a number still matches a text field's text.
      {"sql --csv --param 007 \"SELECT COUNT(*) AS n FROM emp WHERE name = ?\"", "n\n0\n", "", 0},
      {"sql --csv \"SELECT name FROM emp WHERE id = ?\"", "",
       "error: The statement has placeholders without a value: ? (number 1)" + unbound, 1},
      {"sql --csv --param 1 \"SELECT name FROM emp WHERE id = ? OR id = :id OR id = ?\"", "",
       "error: The statement has placeholders without a value: ? (number 2), :id" + unbound, 1},
      {"sql --csv \"SELECT name FROM emp WHERE id = @id\"", "",
       "error: The placeholder @id takes no value from the command line or the shell: write ? or :NAME.\n", 1},
      // Marks inside texts, quoted names and comments are no placeholders.
      {"sql --csv \"SELECT '?' AS \\\"a?:b\\\" /* ? */ -- :x\"", "a?:b\n?\n", "", 0},
      {"sql --param 1 \"SELECT name FROM emp\"", "",
       "error: --param: more values without a name than the statement has placeholders ? (1 for 0)\n", 2},
      {"sql --param id=1 \"SELECT name FROM emp WHERE id = ?\"", "",
       "error: The statement has placeholders without a value: ? (number 1)" + unbound, 1},
      {"sql --param id=1 --param 1 \"SELECT name FROM emp WHERE id = ?\"", "",
       "error: --param id: the statement has no placeholder :id\n", 2},
      // A write with a placeholder left open changes nothing, where it would have written NULL.
      {"sql --param 3 \"INSERT INTO emp VALUES (?, :name)\"", "",
       "error: The statement has placeholders without a value: :name" + unbound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = Tool(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_EQ(Tool(dir, "sql --csv \"SELECT COUNT(*) AS n FROM emp\"").out, "n\n2\n");
  Ran shell = Tool(dir, "shell --csv --param 2 --param who=Ann",
                   "SELECT name FROM emp WHERE id = ?;\nSELECT id FROM emp WHERE name = :who;\nSELECT 1 AS one;\n");
  EXPECT_EQ(shell.out, "name\nBob\nid\n1\none\n1\n");
  EXPECT_EQ(shell.err, "3 statements run, 0 failed, 0 rows changed\n");
  EXPECT_EQ(shell.status, 0);
}

// Standard error without its last line, which must be the summary of a pipe.
std::string WithoutSummary(const std::string& err) {
  const size_t last = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
  const std::string rest = last == std::string::npos ? "" : err.substr(0, last + 1);
  const std::string summary = err.substr(rest.size());
  EXPECT_NE(summary.find(" run, "), std::string::npos) << err;
  return rest;
}

// Each dot command from a pipe: what it prints on standard output, and on standard error
// before the summary line.
TEST_F(Shell, DotCommands) {
  struct Case {
    std::string input, out, err;
  };
  const std::string emp = "id  name\n--  ----\n 1  Ann\n 2  Bob\n(2 rows)\n";
  const std::string all = "SELECT * FROM emp ORDER BY id;\n";
  const std::vector<Case> cases = {
      {".tables\n", "emp\n", ""},
      {".schema\n", "CREATE TABLE emp (\n  id INTEGER,\n  name VARCHAR(20),\n  PRIMARY KEY (id)\n);\n", ""},
      {".schema emp\n", "CREATE TABLE emp (\n  id INTEGER,\n  name VARCHAR(20),\n  PRIMARY KEY (id)\n);\n", ""},
      {".describe emp\n",
       "Table: emp.DB\nLevel: 5\nBlock size: 2048\nCode page: 1252\nSort order: DBWINUS0\nRecords: 2\nFields:\n"
       "  1 id Long 4\n  2 name Alpha 20\nPrimary key: id\nIndexes: (none)\nChecks: (none)\nLinks: (none)\n",
       ""},
      {".mode csv\n" + all, "id,name\n1,Ann\n2,Bob\n", ""},
      {".mode json\n" + all + "SELECT 3 AS n;\n.mode table\nSELECT 4 AS n;\n",
       "[\n  {\n    \"id\": 1,\n    \"name\": \"Ann\"\n  },\n  {\n    \"id\": 2,\n    \"name\": \"Bob\"\n  },\n"
       "  {\n    \"n\": 3\n  }\n]\nn\n-\n4\n(1 row)\n",
       ""},
      {".headers off\n" + all + ".mode csv\n" + all + ".headers on\n" + all,
       " 1  Ann\n 2  Bob\n(2 rows)\n1,Ann\n2,Bob\nid,name\n1,Ann\n2,Bob\n", ""},
      {".param set id 2\nSELECT name FROM emp WHERE id = :id;\n.param set :id 1\n.param list\n"
       "SELECT name FROM emp WHERE id = :id;\n.param clear\n.param list\n",
       "name\n----\nBob\n(1 row)\n:id 1\nname\n----\nAnn\n(1 row)\n", ""},
      {".param set who 'Ann Lee'\n.param set n NULL\n.param list\n", ":who 'Ann Lee'\n:n NULL\n", ""},
      {".quit\n" + all, "", ""},
      {all + ".exit\n" + all, emp, ""},
      // Ahead of a statement's end a line starting with '.' is part of the statement.
      {"SELECT id,\n.5 AS x FROM emp WHERE id = 1;\n", "id  x\n--  ---\n 1  0.5\n(1 row)\n", ""},
      {".mode html\n", "", "error: usage: .mode table|csv|json\n"},
      {".headers maybe\n", "", "error: usage: .headers on|off\n"},
      {".param set 1 x\n", "",
       "error: .param set: 1 is no name; write NAME or :NAME for the :NAME of a statement\n"},
      {".frobnicate\n", "", "error: unknown command .frobnicate; .help lists the commands\n"},
      {".read nothere.sql\n", "", "error: .read nothere.sql: cannot open the file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Ran r = Tool(dir, "shell", c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(WithoutSummary(r.err), c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  }
  Ran help = Tool(dir, "shell", ".help\n");
  for (const char* command : {".describe", ".exit", ".headers", ".help", ".mode", ".param", ".quit", ".read",
                              ".schema", ".tables", ".timer"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command << "\n" << help.out;
  Ran timer = Tool(dir, "shell --csv", ".timer on\nSELECT 1 AS a;\n.timer off\nSELECT 2 AS b;\n");
  EXPECT_EQ(timer.out, "a\n1\nb\n2\n");
  EXPECT_EQ(timer.err.rfind("Run Time: real ", 0), 0u) << timer.err;
  EXPECT_EQ(timer.err.find("Run Time", 1), std::string::npos) << timer.err;
  EXPECT_NE(timer.err.find(" user "), std::string::npos) << timer.err;
}

// .read runs a file's statements and dot commands; its errors name the file and line;
// a file that reads itself stops at a depth instead of running away.
TEST_F(Shell, ReadRunsAFile) {
  std::ofstream(dir.File("more.sql")) << "INSERT INTO emp VALUES (3, 'Cy');\n.mode csv\n\nINSERT INTO emp\n"
                                         "  VALUES (1, 'again');\nSELECT name FROM emp WHERE id = 3;\n";
  Ran r = Tool(dir, "shell", ".read more.sql\nSELECT COUNT(*) AS n FROM emp;\n");
  EXPECT_EQ(r.out, "name\nCy\nn\n3\n");
  EXPECT_EQ(r.err,
            "error: Key violation.\nTable: emp\nStatement at more.sql line 4: INSERT INTO emp\n"
            "4 statements run, 1 failed, 1 row changed\n");
  EXPECT_EQ(r.status, 1);
  std::ofstream(dir.File("self.sql")) << ".read self.sql\n";
  Ran self = Tool(dir, "shell", ".read self.sql\n");
  EXPECT_NE(self.err.find("error: .read self.sql: files read inside each other 16 deep; is one reading itself?\n"),
            std::string::npos)
      << self.err;
  EXPECT_EQ(self.status, 1);
}

// From a pipe no line per statement: each error names its statement, one line sums up.
TEST_F(Shell, APipeIsToldWhichStatementFailedAndASummary) {
  Ran r = Tool(dir, "shell",
               "INSERT INTO emp VALUES (3, 'Cy');\n"
               "\n"
               "-- the key is taken; a comment line\n"
               "  INSERT INTO emp\n"
               "    VALUES (1, 'again');\n"
               "UPDATE emp SET name = 'Anne' WHERE id = 1; SELEC 1;\n"
               ";\n"
               "DELETE FROM emp WHERE id > 1\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "error: Key violation.");
  EXPECT_NE(r.err.find("\nStatement at line 4: INSERT INTO emp\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nStatement at line 6: SELEC 1;\n"), std::string::npos) << r.err;
  const std::string summary = "5 statements run, 2 failed, 4 rows changed\n";
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
  EXPECT_EQ(r.status, 1);
  Ran ok = Tool(dir, "shell --json", "SELECT 1 AS a;\n");
  EXPECT_EQ(ok.out, "[\n  {\n    \"a\": 1\n  }\n]\n");
  EXPECT_EQ(ok.err, "1 statement run, 0 failed, 0 rows changed\n");
  EXPECT_EQ(ok.status, 0);
}

// The shell on a pseudo-terminal, driven as a person types: each step waits for what the
// screen must show before typing on, with a generous deadline against hangs only.
class Terminal {
 public:
  Terminal(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& history) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      // A terminal as people have, readline's bracketed paste on (its marks are left out of
      // the screen below).
      setenv("TERM", "xterm", 1);
      unsetenv("INPUTRC");
      setenv("HOME", dir.path().c_str(), 1);
      setenv("TABLEWRIGHT_HISTORY", history.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(TABLEWRIGHT)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TABLEWRIGHT, argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Waits until the screen shows text after what earlier waits consumed; false at the
  // deadline or when the tool has ended without showing it.
  bool Expect(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Reads to the end of the output and returns the exit status (-1: still running after a minute).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && ReadSome()) {
    }
    int raw = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && (ended = waitpid(pid_, &raw, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ended == pid_ && WIFEXITED(raw)) status_ = WEXITSTATUS(raw);
    return status_;
  }
  const std::string& Screen() const { return screen_; }
  // What the screen showed after the last text Expect found.
  std::string Rest() const { return screen_.substr(seen_); }

 private:
  bool ReadSome() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return waitpid(pid_, nullptr, WNOHANG) == 0;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the tool has ended and closed the terminal
    screen_.append(buf, size_t(n));
    // Bracketed paste's marks around each line read ("\e[?2004h", "\e[?2004l") are no
    // text; once whole they are dropped.
    for (const char* mark : {"\x1b[?2004h", "\x1b[?2004l"})
      for (size_t at; (at = screen_.find(mark, seen_)) != std::string::npos;) screen_.erase(at, 8);
    return true;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

TEST_F(Shell, OnATerminal) {
  const std::string history = dir.File("history");
  {
    Terminal t(dir, {"shell"}, history);
    ASSERT_TRUE(t.Expect("tablewright " TW_VERSION "\r\nEnter \".help\" for usage hints.")) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type(".tables\r");
    ASSERT_TRUE(t.Expect("emp\r\n")) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    // Ctrl-C drops the statement being typed: its first line never runs.
    t.Type("DELETE FROM emp\r");
    ASSERT_TRUE(t.Expect("   ...> ")) << t.Screen();
    t.Type("WHERE");
    ASSERT_TRUE(t.Expect("WHERE")) << t.Screen();
    t.Type("\x03");
    // "^C" stands after what was typed, as in the sqlite3 shell, and a fresh prompt follows.
    ASSERT_TRUE(t.Expect("^C\r\n")) << t.Screen();
    EXPECT_NE(t.Screen().find("   ...> WHERE^C\r\n"), std::string::npos) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type("SELECT COUNT(*) AS n FROM emp;\r");
    ASSERT_TRUE(t.Expect("(1 row)")) << t.Screen();
    EXPECT_NE(t.Screen().find("n\r\n-\r\n2\r\n"), std::string::npos) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    // An error is shown and the shell goes on; Ctrl-D at an empty prompt leaves with 0.
    t.Type("SELEC 1;\r");
    ASSERT_TRUE(t.Expect("error: ")) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type("\x04");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(t.Rest().find("tablewright> "), std::string::npos) << "no prompt after Ctrl-D\n" << t.Screen();
    EXPECT_EQ(t.Screen().find("statements run"), std::string::npos) << t.Screen();
  }
  const std::string kept = twtest::FileBytes(history);
  EXPECT_NE(kept.find(".tables\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("SELECT COUNT(*) AS n FROM emp;\n"), std::string::npos) << kept;
  {
    // The next session has the history: Ctrl-P (up) brings the last line back.
    Terminal t(dir, {"shell"}, history);
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type("\x10\x10\r");
    ASSERT_TRUE(t.Expect("(1 row)")) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type(".quit\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
  }
  {
    // TABLEWRIGHT_HISTORY empty keeps none, also not in the home directory.
    Terminal t(dir, {"shell"}, "");
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type("SELECT 5 AS five;\r");
    ASSERT_TRUE(t.Expect("(1 row)")) << t.Screen();
    ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
    t.Type("\x04");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_FALSE(std::filesystem::exists(dir.File(".tablewright_history")));
    EXPECT_EQ(twtest::FileBytes(history).find("five"), std::string::npos);
  }
}

// A long statement shows how long it has run; Ctrl-C stops it and the shell reads on.
TEST_F(Shell, ALongStatementShowsProgressAndCtrlCStopsIt) {
  Terminal t(dir, {"shell", "--timeout", "0"}, "");
  ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
  t.Type("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) AS n FROM c;\r");
  ASSERT_TRUE(t.Expect("running for 1 s (Ctrl-C stops it)")) << t.Screen();
  t.Type("\x03");
  ASSERT_TRUE(t.Expect("error: General SQL error.\r\nThe statement was interrupted.")) << t.Screen();
  ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
  t.Type("SELECT 42 AS answer;\r");
  ASSERT_TRUE(t.Expect("42\r\n(1 row)")) << t.Screen();
  // Ctrl-D typed ahead of the prompt is the terminal's end of a line, not readline's key.
  ASSERT_TRUE(t.Expect("tablewright> ")) << t.Screen();
  t.Type("\x04");
  EXPECT_EQ(t.Wait(), 0) << t.Screen();
}

}  // namespace
