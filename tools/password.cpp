#include "tools/password.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "engine/errors.h"
#include "engine/sql/session.h"
#include "engine/sql/sql_messages.h"
#include "engine/table.h"

namespace tools {
namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// One line typed on the terminal with echo off; nullopt without a terminal. Ctrl-C while
// it is asked gives the terminal its echo back before the signal goes on to what it
// did before (ending the program, or stopping the shell's statement).
std::optional<std::string> AskOnTerminal(const std::string& prompt) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios before{};
  const bool isTerminal = tcgetattr(fd, &before) == 0;
  if (!isTerminal) {
    close(fd);
    return std::nullopt;
  }
  termios quiet = before;
  quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
  struct sigaction interrupt {}, previous {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no restart: the read below returns on Ctrl-C
  gInterrupted = 0;
  // SIGINT stays blocked except inside ppoll, which unblocks it atomically: a Ctrl-C that
  // comes between two reads is never lost to a read that then waits for ever.
  sigset_t intOnly, original, waiting;
  sigemptyset(&intOnly);
  sigaddset(&intOnly, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intOnly, &original);
  waiting = original;
  sigdelset(&waiting, SIGINT);
  sigaction(SIGINT, &interrupt, &previous);
  // Echo goes off before the prompt shows, so nothing typed after it is echoed or flushed.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  WriteAll(fd, prompt);
  std::string line;
  char c;
  while (!gInterrupted) {
    pollfd p{fd, POLLIN, 0};
    int ready = ppoll(&p, 1, nullptr, &waiting);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || c == '\r') break;
    line += c;
  }
  tcsetattr(fd, TCSAFLUSH, &before);
  // A Ctrl-C that came after the last wait is still pending: it counts, and is taken
  // here (ignored once) so that the raise below delivers it exactly once.
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGINT)) {
    gInterrupted = 1;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &intOnly, nullptr);
  }
  sigaction(SIGINT, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &original, nullptr);
  WriteAll(fd, "\n");
  close(fd);
  if (gInterrupted) {
    raise(SIGINT);
    return std::string();
  }
  return line;
}

std::mutex gMutex;

}  // namespace

std::string TablePassword(const std::string& table) {
  std::lock_guard lock(gMutex);
  static std::optional<std::string> known;
  if (!known) {
    const char* env = std::getenv("TW_PASSWORD");
    if (env && *env) known = env;
    else known = AskOnTerminal("Password for " + table + ": ").value_or("");
  }
  return *known;
}

std::string DirectorySearched(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
  std::string shown = ec ? dir : absolute.lexically_normal().string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return "Directory searched: " + shown;
}

std::string WithDirectorySearched(const std::string& message, const std::string& dir) {
  if (!message.starts_with(engine::sql::messages::NoSuchTable())) return message;
  return message + "\n" + DirectorySearched(dir);
}

std::unique_ptr<engine::Table> OpenTableAskingPassword(engine::Database& db, const std::string& name,
                                                       engine::OpenOptions options, engine::ShareMode mode) {
  try {
    return db.OpenTable(name, mode, options);
  } catch (engine::EngineError& e) {
    // The user typed the name; which directory was searched is what they need to know.
    if (e.code() == engine::ErrorCode::kNoSuchTable && e.detail().empty())
      throw e.WithDetail(DirectorySearched(db.Dir()));
    if (e.code() != engine::ErrorCode::kNoTableRights || !options.password.empty()) throw;
    options.password = TablePassword(name);
    if (options.password.empty()) throw;
    return db.OpenTable(name, mode, options);
  }
}

void UseTablePasswordInSql() { engine::sql::SetPasswordSource(TablePassword); }

}  // namespace tools
