// Encrypted tables on the command line: describe, dump, sql and shell take the password
// from TW_PASSWORD or ask for it on the terminal without echo; never from an argument,
// and never show it. Run on copies of the encrypted fixtures (password "123").
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/test_util.h"
#include "tests/common/dir_files.h"
#include "tests/common/shared_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::testing::FixtureDir;
using engine::testing::HaveFixtures;
using engine::testing::TempDir;

struct Ran {
  int status = -1;
  std::string out, err;
};

class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_NEED_SHARED(HaveFixtures(), "fixtures not found at " << FixtureDir() << " (../shared absent)");
    fs::create_directory(db);
    for (const char* f : {"encrypted.db", "encryptedmemo.db", "encryptedmemo.mb"})
      fs::copy_file(FixtureDir() + "/encrypt/" + f, db + "/" + f);
  }

  // The tool with `args` in a session of its own (no terminal to ask on), `env` put
  // before it ("TW_PASSWORD=x" or ""), `input` on its standard input.
  Ran Tool(const std::string& env, const std::string& args, const std::string& input = "") {
    const std::string in = scratch.File("in.txt"), out = scratch.File("out.txt"), err = scratch.File("err.txt");
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    const std::string command = "env -u TW_PASSWORD " + env + " setsid " + TABLEWRIGHT + " " + args + " <" + in +
                                " >" + out + " 2>" + err;
    int rc = std::system(command.c_str());
    Ran r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = twtest::FileBytes(out);
    r.err = twtest::FileBytes(err);
    return r;
  }

  TempDir scratch;
  const std::string db = scratch.File("db");
};

// Each command on the encrypted table, and a text its output holds when it read it.
struct Command {
  std::string args;
  std::string input;
  std::string shows;
};

std::vector<Command> Commands(const std::string& db) {
  return {
      {"describe --dir " + db + " encrypted", "", "Fields:"},
      {"dump --dir " + db + " encrypted", "", "Last one"},
      {"dump --json --dir " + db + " encryptedmemo", "", "The PARADOX File Structure"},
      {"sql --dir " + db + " \"SELECT * FROM encrypted WHERE 1 = 1\"", "", "Value 2"},
      {"sql --dir " + db + " \"SELECT * FROM encrypted\"", "", "Value 3"},
      {"shell --dir " + db, "SELECT * FROM encrypted;\n", "Last one"},
  };
}

TEST_F(Passwords, TakenFromTheEnvironment) {
  for (const Command& c : Commands(db)) {
    SCOPED_TRACE(c.args);
    Ran r = Tool("TW_PASSWORD=123", c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    // The shell reading a pipe sums up on standard error.
    EXPECT_EQ(r.err, c.args.rfind("shell", 0) == 0 ? "1 statement run, 0 failed, 0 rows changed\n" : "");
  }
}

TEST_F(Passwords, WithoutOneOrWithAWrongOneTheTableIsRefusedAndThePasswordNeverShown) {
  for (const Command& c : Commands(db)) {
    SCOPED_TRACE(c.args);
    Ran none = Tool("", c.args, c.input);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Password is required."), std::string::npos) << none.err;
    EXPECT_EQ(none.out.find(c.shows), std::string::npos);
    Ran wrong = Tool("TW_PASSWORD=s3cr3t-wr0ng", c.args, c.input);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("Invalid password given."), std::string::npos) << wrong.err;
    EXPECT_EQ((wrong.out + wrong.err).find("s3cr3t"), std::string::npos) << wrong.out << wrong.err;
  }
}

TEST_F(Passwords, NeverTakenFromAnArgument) {
  for (const char* command : {"describe", "dump", "sql", "shell"}) {
    SCOPED_TRACE(command);
    Ran r = Tool("", std::string(command) + " --dir " + db + " --password 123 encrypted");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out.find("Value"), std::string::npos);
  }
}

// The tool run on a pseudo-terminal: what the terminal showed, whether echo was off
// when the prompt stood there, and the exit status.
struct OnTerminal {
  std::string screen;
  bool promptSeen = false;
  bool echoOff = false;
  bool echoAfter = false;  // the terminal echoes again once the tool has ended
  int status = -1;
};

OnTerminal RunOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
  OnTerminal t;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return t;
  if (pid == 0) {
    unsetenv("TW_PASSWORD");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TABLEWRIGHT));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TABLEWRIGHT, argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool typedIn = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO: the tool has ended and closed the terminal
      t.screen.append(buf, size_t(n));
    }
    if (!typedIn && t.screen.find("Password for ") != std::string::npos && t.screen.back() == ' ') {
      t.promptSeen = true;
      termios tio{};
      t.echoOff = tcgetattr(master, &tio) == 0 && (tio.c_lflag & ECHO) == 0;
      if (write(master, typed.data(), typed.size()) != ssize_t(typed.size())) break;
      typedIn = true;
    }
  }
  // A tool still running once the terminal has gone quiet for a minute is a failure,
  // never a hung test.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (ended == pid)
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  termios after{};
  t.echoAfter = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(master);
  return t;
}

TEST_F(Passwords, AskedOnTheTerminalWithoutEcho) {
  {
    OnTerminal t = RunOnTerminal({"dump", "--dir", db, "encrypted"}, "123\n");
    EXPECT_TRUE(t.promptSeen) << t.screen;
    EXPECT_TRUE(t.echoOff);
    EXPECT_EQ(t.status, 0) << t.screen;
    EXPECT_NE(t.screen.find("Last one"), std::string::npos) << t.screen;
  }
  {
    OnTerminal t = RunOnTerminal({"sql", "--dir", db, "SELECT * FROM encrypted"}, "s3cr3t-typed\n");
    EXPECT_TRUE(t.promptSeen) << t.screen;
    EXPECT_TRUE(t.echoOff);
    EXPECT_EQ(t.status, 1) << t.screen;
    EXPECT_NE(t.screen.find("Invalid password given."), std::string::npos) << t.screen;
    EXPECT_EQ(t.screen.find("s3cr3t"), std::string::npos) << t.screen;
    EXPECT_TRUE(t.echoAfter);
  }
  {
    // Ctrl-C at the prompt ends the tool as Ctrl-C does, with the terminal's echo back.
    OnTerminal t = RunOnTerminal({"dump", "--dir", db, "encrypted"}, "12\x03");
    EXPECT_TRUE(t.promptSeen) << t.screen;
    EXPECT_EQ(t.status, 128 + SIGINT) << t.screen;
    EXPECT_TRUE(t.echoAfter);
  }
}

}  // namespace
