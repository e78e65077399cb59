// The tablewright command line run as a program on a scratch directory: statements that
// must be refused whole, limits of a statement's time and Ctrl-C in the shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/dir_files.h"

namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tw-tools-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

// A running tablewright: its standard input is a pipe, its output goes to files.
class Child {
 public:
  // env: NAME=value settings added to the environment it runs in.
  Child(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : out_(dir.File(".out")), err_(dir.File(".err")) {
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      close(in[0]);
      close(in[1]);
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(TABLEWRIGHT_FILE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TABLEWRIGHT_FILE, argv.data());
      _exit(127);
    }
    close(in[0]);
    in_ = in[1];
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  pid_t pid() const { return pid_; }
  std::string Out() const { return twtest::FileBytes(out_); }
  // Waits at most `limit` for the end; status -1 when it did not end (it is killed).
  Outcome Wait(std::chrono::seconds limit) {
    CloseInput();
    Outcome r;
    auto until = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        waited_ = true;
        r.out = twtest::FileBytes(out_), r.err = twtest::FileBytes(err_);
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waited_ = true;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = twtest::FileBytes(out_), r.err = twtest::FileBytes(err_);
    return r;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool waited_ = false;
};

Outcome Tool(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& env = {}) {
  Child c(dir, args, env);
  c.Send(input);
  return c.Wait(std::chrono::seconds(120));
}

std::string Rows(const TempDir& dir) {
  return Tool(dir, {"sql", "--csv", "SELECT ShipNo FROM Shipment ORDER BY ShipNo"}).out;
}

void MakeShipments(const TempDir& dir) {
  Outcome r = Tool(dir, {"shell"},
               "CREATE TABLE Shipment (ShipNo INTEGER, PRIMARY KEY (ShipNo));\n"
               "INSERT INTO Shipment VALUES (1), (2), (999);\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Rows(dir), "ShipNo\n1\n2\n999\n");
}

const std::string kNul = "General parsing error.\nThe statement holds a NUL byte at offset 20; SQL text cannot carry one.";

// A NUL in a statement is refused by every subcommand that reads statements; none of
// them runs the part before it (which would delete every row).
TEST(Statements, ANulIsRefusedByEverySubcommand) {
  TempDir dir;
  MakeShipments(dir);
  const std::string del = "DELETE FROM Shipment\0 WHERE ShipNo = 999"s;
  dir.Write("del.sql", del + "\n");
  dir.Write("script.sql", "INSERT INTO Shipment VALUES (5);\n" + del + ";\nINSERT INTO Shipment VALUES (6);\n");
  dir.Write("create.sql", "CREATE TABLE Other\0 (a INTEGER NOT NULL)\n"s);

  Outcome exec = Tool(dir, {"exec", "del.sql"});
  EXPECT_EQ(exec.status, 1);
  EXPECT_EQ(exec.err, "error: " + kNul + "\nnote: del.sql:1:21\n");
  EXPECT_EQ(Rows(dir), "ShipNo\n1\n2\n999\n");

  Outcome script = Tool(dir, {"exec", "--script", "script.sql"});
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, "1 row changed.\n");
  EXPECT_EQ(script.err, "error: " + kNul + "\nnote: script.sql:2:21\n");
  EXPECT_EQ(Rows(dir), "ShipNo\n1\n2\n5\n999\n");

  Outcome shell = Tool(dir, {"shell", "--csv"}, del + ";\nSELECT COUNT(*) AS n FROM Shipment;\n");
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(shell.err, "error: " + kNul + "\nStatement at line 1: DELETE FROM Shipment\n2 statements run, 1 failed, 0 rows changed\n");
  EXPECT_EQ(shell.out, "n\n4\n");

  Outcome create = Tool(dir, {"exec", "create.sql"});
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.err, "error: General parsing error.\nThe statement holds a NUL byte at offset 18; SQL text cannot carry one.\n"
                        "note: create.sql:1:19\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("Other.DB")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Other")));

  Outcome check = Tool(dir, {"check", "del.sql", "create.sql"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "del.sql: error: " + kNul + "\nnote: del.sql:1:21\n" +
                           "create.sql: error: General parsing error.\nThe statement holds a NUL byte at offset 18; SQL text cannot carry one.\n"
                           "note: create.sql:1:19\n");
  Outcome json = Tool(dir, {"check", "--json", "del.sql"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "[{\"file\":\"del.sql\",\"kind\":\"plain\",\"ok\":false,\"error\":\"General parsing error.\\nThe statement holds a NUL byte at offset 20; SQL text cannot carry one.\",\"note\":\"del.sql:1:21\"}]\n");
}

const std::string kNeverEnds =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) AS n FROM c";

std::string TimeLimit(const std::string& seconds) {
  return "error: General SQL error.\nThe statement ran longer than its time limit of " + seconds +
         " seconds and was stopped.";
}

// A statement that never ends stops at the limit the command line or the environment
// sets; the next statement of a shell still runs.
TEST(Statements, ARunawayStatementStopsAtItsTimeLimit) {
  TempDir dir;
  Outcome sql = Tool(dir, {"sql", "--timeout", "0.3", kNeverEnds});
  EXPECT_EQ(sql.status, 1);
  EXPECT_EQ(sql.err, TimeLimit("0.3") + "\n");
  Outcome env = Tool(dir, {"sql", kNeverEnds}, "", {"TW_SQL_TIMEOUT=0.2"});
  EXPECT_EQ(env.status, 1);
  EXPECT_EQ(env.err, TimeLimit("0.2") + "\n");
  Outcome flagWins = Tool(dir, {"sql", "--timeout", "0.25", kNeverEnds}, "", {"TW_SQL_TIMEOUT=1000"});
  EXPECT_EQ(flagWins.err, TimeLimit("0.25") + "\n");
  Outcome shell = Tool(dir, {"shell", "--csv", "--timeout", "0.2"}, kNeverEnds + ";\nSELECT 42 AS answer;\n");
  EXPECT_EQ(shell.status, 1);
  EXPECT_EQ(shell.err, TimeLimit("0.2") + "\nStatement at line 1: " + kNeverEnds +
                           ";\n2 statements run, 1 failed, 0 rows changed\n");
  EXPECT_EQ(shell.out, "answer\n42\n");
  dir.Write("never.sql", kNeverEnds + "\n");
  Outcome exec = Tool(dir, {"exec", "--timeout", "0.2", "never.sql"});
  EXPECT_EQ(exec.status, 1);
  EXPECT_EQ(exec.err, TimeLimit("0.2") + "\n");
  const std::string big = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
                          "SELECT length(group_concat(hex(randomblob(1000)))) AS n FROM c";
  const std::string tooBig = "error: General SQL error.\nThe statement needs more memory than its limit of 8 MiB.\n";
  Outcome memory = Tool(dir, {"sql", "--memory-limit", "8", big});
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.err, tooBig);
  EXPECT_EQ(Tool(dir, {"sql", big}, "", {"TW_SQL_MEMORY=8"}).err, tooBig);
  // A setting that is no number leaves the default (1024 MiB), never no limit or 0.
  Outcome typo = Tool(dir, {"sql", "--csv", big}, "", {"TW_SQL_MEMORY=8MB"});
  EXPECT_EQ(typo.status, 0) << typo.err;
  EXPECT_EQ(typo.out, "n\n40019999\n");
}

// Ctrl-C while a statement runs stops that statement; the shell stays and runs the next.
TEST(Statements, CtrlCInTheShellStopsTheRunningStatement) {
  // The signal must reach the shell while the runaway statement runs: between statements
  // SIGINT ends the shell as it ends any program. On a loaded machine the statement may
  // not have started after the first pause, so a shell ended by such an early signal is
  // tried again with a longer one; any other outcome is judged.
  for (int pauseMs : {300, 1500, 5000}) {
    SCOPED_TRACE("SIGINT " + std::to_string(pauseMs) + " ms after the first answer");
    TempDir dir;
    Child shell(dir, {"shell", "--csv", "--timeout", "0"});
    shell.Send("SELECT 1 AS started;\n" + kNeverEnds + ";\n");
    // The first answer is out: the runaway statement is on its way.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shell.Out().find("started\n1\n") == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(shell.Out(), "started\n1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    ASSERT_EQ(kill(shell.pid(), SIGINT), 0);
    shell.Send("SELECT 42 AS answer;\n");
    Outcome r = shell.Wait(std::chrono::seconds(60));
    if (r.status == 128 + SIGINT && r.err.empty() && pauseMs != 5000) continue;
    EXPECT_EQ(r.status, 1) << "one statement failed";
    EXPECT_EQ(r.err, "error: General SQL error.\nThe statement was interrupted.\nStatement at line 2: " + kNeverEnds +
                         ";\n3 statements run, 1 failed, 0 rows changed\n");
    EXPECT_EQ(r.out, "started\n1\nanswer\n42\n");
    return;
  }
}

}  // namespace
