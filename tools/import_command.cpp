// tablewright import: loads CSV, JSON Lines or a `dump --json` array into a table
// through the table API's write path, so every key, check, default and link applies.
// Into an empty table the rows go to Database::BulkLoad, which writes the blocks and
// indexes in key order as one durable step; into a table holding records (or with
// --no-bulk, --step, --stop-on-error) rows are inserted one by one and committed in
// durable steps. Refused rows go to a reject file either way.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bulk_load.h"

#include "engine/format/names.h"
#include "engine/journal.h"
#include "engine/sql/sql_messages.h"
#include "engine/sql/values.h"
#include "engine/table.h"
#include "tools/commands.h"
#include "tools/import_input.h"
#include "tools/import_types.h"
#include "tools/password.h"

namespace tools {

namespace {

// Rows per durable step: each commit journals the blocks its step changed, so small
// steps cost (1,000,000 random keys: 8.0 s in steps of 10,000, 4.1 s of 100,000,
// 3.4 s in one); a kill loses at most one step. Memory does not grow with the step.
constexpr long long kDefaultStep = 100000;

struct ImportOptions {
  std::string dir = ".";
  std::string table, file;
  std::string format = "auto";
  std::string rejects;
  bool stopOnError = false;
  bool undo = false;
  long long step = kDefaultStep;
  bool stepGiven = false;
  bool noBulk = false;
  long long skip = 0;
  bool progress = false;
  bool create = false;
  std::string types;
  int blockSize = 0;
  int codePage = 0;
};

volatile sig_atomic_t interrupted = 0;
extern "C" void OnSignal(int) { interrupted = 1; }

// SIGINT, SIGTERM and SIGHUP end the import between two rows (not in the middle of a
// step's commit); the previous handlers come back when the import ends.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~SignalGuard() {
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[3];
};

std::string Count(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Rows, rows per second and (when the input's size is known) the time left, drawn
// in place on a terminal from the 256th row on, at most five times a second; with --progress and no terminal,
// one line per committed step instead. Quiet otherwise.
class Progress {
 public:
  Progress(bool lines, uint64_t inputBytes)
      : tty_(::isatty(STDERR_FILENO) == 1), lines_(lines), total_(inputBytes), start_(Clock::now()) {}

  void Row(long long rows, uint64_t position) {
    if ((rows & 255) == 0) Draw(rows, position);
  }

  // A bulk load's rows read so far, with --progress and no terminal.
  void Read(long long rows) {
    if (!lines_ || tty_) return;
    std::cerr << "import: " << rows << " rows of the input read (a bulk load keeps them only once the input is "
              << "read to its end)\n"
              << std::flush;
  }

  void Draw(long long rows, uint64_t position) {
    if (!tty_) return;
    auto now = Clock::now();
    if (shown_ && now - drawn_ < std::chrono::milliseconds(200)) return;
    drawn_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\r\x1b[K" + Count(rows) + " rows";
    if (seconds > 0) line += ", " + Count(static_cast<long long>(rows / seconds)) + " rows/s";
    if (total_ > 0 && position > 0 && position <= total_) {
      line += ", " + std::to_string(position * 100 / total_) + "%";
      long long left = static_cast<long long>(seconds * double(total_ - position) / double(position));
      char text[32];
      std::snprintf(text, sizeof text, ", %lld:%02lld left", left / 60, left % 60);
      line += text;
    }
    std::cerr << line << std::flush;
    shown_ = true;
  }

  void Step(long long done) {
    if (!lines_ || tty_) return;
    std::cerr << "import: step committed, " << done << " rows of the input done (--skip " << done
              << " resumes after them)\n"
              << std::flush;
  }

  void Clear() {
    if (shown_) std::cerr << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool tty_, lines_, shown_ = false;
  uint64_t total_;
  Clock::time_point start_, drawn_;
};

std::string CsvQuoted(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The reject file: "line,message,row", one record per refused row with the row as it
// was read. Made at the first refusal (appended to when the import resumes with
// --skip); lines reach it only when their step is committed, so that a resumed import
// does not list a row twice.
class Rejects {
 public:
  Rejects(std::string path, bool append) : path_(std::move(path)), append_(append) {}
  const std::string& path() const { return path_; }
  void Add(long line, const std::string& message, const std::string& raw) {
    pending_ += std::to_string(line) + "," + CsvQuoted(message) + "," + CsvQuoted(raw) + "\n";
  }
  // Makes the file, before the step that first refuses a row is committed (a file that
  // cannot be made then leaves that step undone).
  void Open() {
    if (!pending_.empty()) Make();
  }
  // Makes the file now, whether or not a row is waiting for it.
  void Make() {
    if (out_.is_open()) return;
    struct stat st {};
    bool fresh = !append_ || ::stat(path_.c_str(), &st) != 0;
    out_.open(path_, fresh ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    if (!out_) throw std::runtime_error("cannot write the reject file " + path_);
    if (fresh) out_ << "line,message,row\n";
  }
  // Writes what the committed step refused.
  void Commit() {
    if (pending_.empty()) return;
    out_ << pending_ << std::flush;
    if (!out_) throw std::runtime_error("cannot write the reject file " + path_);
    pending_.clear();
  }
  void Drop() { pending_.clear(); }

 private:
  std::string path_;
  bool append_;
  std::ofstream out_;
  std::string pending_;
};

// The line and text of every row handed to a bulk load, by the load's record number,
// so that a refusal reported after the input is read (a key's) finds its row. Kept in
// two unnamed scratch files ($TMPDIR, else /tmp), so memory does not grow with the input.
class RowSpool {
 public:
  RowSpool() : rows_(Scratch()), offsets_(Scratch()) {}
  ~RowSpool() {
    std::fclose(rows_);
    std::fclose(offsets_);
  }
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  void Add(long line, const std::string& raw) {
    const int64_t l = line;
    const uint32_t size = uint32_t(raw.size());
    if (std::fwrite(&end_, sizeof end_, 1, offsets_) != 1 || std::fwrite(&l, sizeof l, 1, rows_) != 1 ||
        std::fwrite(&size, sizeof size, 1, rows_) != 1 ||
        (size && std::fwrite(raw.data(), size, 1, rows_) != 1))
      throw std::runtime_error("cannot write the import's scratch file");
    end_ += sizeof l + sizeof size + size;
  }
  // Row `n` (1-based, in the order added): its line and text.
  std::pair<long, std::string> Get(uint64_t n) {
    if (std::fflush(rows_) != 0 || std::fflush(offsets_) != 0)
      throw std::runtime_error("cannot write the import's scratch file");
    uint64_t at = 0;
    int64_t line = 0;
    uint32_t size = 0;
    Read(offsets_, &at, sizeof at, (n - 1) * sizeof at);
    Read(rows_, &line, sizeof line, at);
    Read(rows_, &size, sizeof size, at + sizeof line);
    std::string raw(size, '\0');
    if (size) Read(rows_, raw.data(), size, at + sizeof line + sizeof size);
    return {long(line), std::move(raw)};
  }

 private:
  static FILE* Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tablewright-import-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot make a scratch file in " + path.substr(0, path.rfind('/')));
    ::unlink(path.c_str());
    FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
      ::close(fd);
      throw std::runtime_error("cannot make a scratch file");
    }
    return f;
  }
  static void Read(FILE* f, void* to, size_t bytes, uint64_t at) {
    if (::pread(::fileno(f), to, bytes, off_t(at)) != ssize_t(bytes))
      throw std::runtime_error("cannot read the import's scratch file");
  }
  FILE* rows_;
  FILE* offsets_;
  uint64_t end_ = 0;
};

bool HexDigit(char c, uint8_t& v) {
  if (c >= '0' && c <= '9') v = uint8_t(c - '0');
  else if (c >= 'A' && c <= 'F') v = uint8_t(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f') v = uint8_t(c - 'a' + 10);
  else return false;
  return true;
}

// The field's value for a cell: text as `dump` prints it (bytes and binary BLOBs in
// hex), JSON numbers and logicals as themselves; a blank or absent cell is blank (the
// table's default then applies).
engine::Value FieldValue(const engine::FieldDesc& f, const Cell& cell, const std::string& table,
                         std::string& buffer) {
  using engine::sql::SqlValue;
  using engine::format::FieldType;
  SqlValue v;
  switch (cell.kind) {
    case Cell::kAbsent:
    case Cell::kNull: return engine::Value::Blank();
    case Cell::kInteger:
    case Cell::kBool:
      v.kind = SqlValue::kInteger;
      v.integer = cell.integer;
      break;
    case Cell::kReal:
      v.kind = SqlValue::kReal;
      v.real = cell.real;
      break;
    case Cell::kText:
      v.kind = SqlValue::kText;
      v.text = cell.text;
      if (f.type == FieldType::kBytes || f.type == FieldType::kBinary || f.type == FieldType::kOle ||
          f.type == FieldType::kGraphic) {
        buffer.clear();
        bool hex = cell.text.size() % 2 == 0;
        for (size_t i = 0; hex && i < cell.text.size(); i += 2) {
          uint8_t hi = 0, lo = 0;
          hex = HexDigit(cell.text[i], hi) && HexDigit(cell.text[i + 1], lo);
          buffer += char(hi << 4 | lo);
        }
        if (!hex)
          throw engine::EngineError(engine::ErrorCode::kInvalidParam, table, f.name)
              .WithDetail(engine::sql::messages::InvalidValue(f.name, "'" + cell.text.substr(0, 60) +
                                                                          "' (bytes are written in hexadecimal)"));
        v.kind = SqlValue::kBlob;
        v.text = buffer;
      }
      break;
  }
  return engine::sql::ToFieldValue(f, v, table);
}

std::unique_ptr<engine::Table> OpenTarget(engine::Database& db, const ImportOptions& o) {
  engine::OpenOptions options;
  options.codePage = o.codePage;
  return OpenTableAskingPassword(db, o.table, options, engine::ShareMode::kExclusive);
}

// "Table is full." of a .DB or index file at the format's 65,535 blocks: the engine's
// message says how to make room; the import adds how to do it from here.
std::runtime_error TableFull(const engine::EngineError& e, const engine::TableDesc&) {
  return std::runtime_error(std::string(e.what()) +
                            "\nFrom the command line: tablewright import --create --block-size 32768 --types ... "
                            "into a new table.");
}

// Whether the import can go to Database::BulkLoad with results equal to inserts one by
// one: only into an empty table, and not where the two differ (a key refusal takes an
// autoincrement number in a bulk load; a table linked to itself finds no master among
// the rows being loaded) or where the load could not open the table as the import
// does (a code page given, a password asked for).
bool BulkFits(const ImportOptions& o, engine::Table& table, const engine::TableDesc& d) {
  if (o.noBulk || o.stepGiven || o.stopOnError || o.codePage != 0 || d.encrypted) return false;
  if (table.RecordCount() != 0) return false;
  bool autoinc = false, keys = d.keyFields > 0;
  for (const engine::FieldDesc& f : d.fields) autoinc |= f.type == engine::format::FieldType::kAutoinc;
  for (const engine::IndexDesc& x : d.indexes) keys |= x.unique;
  if (autoinc && keys) return false;
  for (const engine::Link& l : d.links) {
    std::string_view other = l.otherTable;
    if (other.size() > 3 && engine::format::SameName(other.substr(other.size() - 3), ".DB"))
      other.remove_suffix(3);
    if (l.role == engine::LinkRole::kDetail && engine::format::SameName(other, d.name)) return false;
  }
  return true;
}

InputFormat FormatOf(const std::string& name) {
  if (name == "csv") return InputFormat::kCsv;
  if (name == "jsonl") return InputFormat::kJsonLines;
  if (name == "json") return InputFormat::kJsonArray;
  return InputFormat::kAuto;
}

// Rows between two lines of a bulk load's progress when standard error is no terminal;
// on a terminal the line is drawn as for inserts one by one, from the 256th row on.
constexpr uint64_t kBulkProgress = 10240;

// The import as one Database::BulkLoad into the empty table d (closed): rows the
// import itself refuses (no match to the fields, a value that does not convert) and
// those the load refuses are listed in the reject file in input order once the load is
// in; the file is made at the first refusal, so that one that cannot be made undoes the
// load. A signal ends it between two rows with nothing loaded. Memory: the load's,
// plus the refused rows until they are written.
void BulkImport(engine::Database& db, const ImportOptions& o, const engine::TableDesc& d, RowSource& rows,
                Rejects& rejects, Progress& progress, const std::string& shown, long long& read, long long& loaded,
                long long& refused, std::string& firstRefusal) {
  const std::string oneStep = "a bulk load is one durable step, and " + d.name +
                              " is left empty as it was; run the same import again to resume";
  struct Refusal {
    long line;
    std::string message, raw;
  };
  std::vector<Refusal> refusals;
  auto refuse = [&](long line, std::string message, std::string raw) {
    rejects.Make();
    refusals.push_back({line, std::move(message), std::move(raw)});
  };
  RowSpool spool;
  struct Interrupted {};
  InputRow row;
  std::string buffer;
  const engine::RecordSource next = [&](engine::Record& r) {
    while (true) {
      if (interrupted) throw Interrupted{};
      // A signal during a read of a pipe ends the input early: that is no end.
      if (!rows.Next(row)) {
        if (interrupted) throw Interrupted{};
        return false;
      }
      if (++read <= o.skip) continue;
      std::string message = row.problem;
      if (message.empty()) {
        try {
          r.resize(d.fields.size());
          for (size_t i = 0; i < d.fields.size(); ++i) r[i] = FieldValue(d.fields[i], row.cells[i], d.name, buffer);
          spool.Add(row.line, row.raw);
          return true;
        } catch (const engine::EngineError& e) {
          message = e.what();
        }
      }
      refuse(row.line, std::move(message), row.raw);
    }
  };
  engine::BulkLoadOptions options;
  options.onRefused = [&](uint64_t n, const engine::EngineError& e) {
    auto [line, raw] = spool.Get(n);
    refuse(line, e.what(), std::move(raw));
  };
  options.progressEvery = 256;
  options.onProgress = [&](uint64_t n) {
    progress.Draw(read - o.skip, rows.Position());
    if (n % kBulkProgress == 0) progress.Read(read - o.skip);
  };
  auto undone = [&](const std::string& what) {
    progress.Clear();
    return std::runtime_error(what + "\nNothing was loaded: " + oneStep + ".");
  };
  engine::BulkLoadResult result;
  try {
    result = db.BulkLoad(o.table, next, options);
  } catch (const Interrupted&) {
    progress.Clear();
    throw std::runtime_error("import interrupted; nothing was loaded: " + oneStep + ".");
  } catch (const InputError& e) {
    throw undone(shown + (e.line() ? ":" + std::to_string(e.line()) : "") + ": " + e.what());
  } catch (const engine::EngineError& e) {
    if (e.code() == engine::ErrorCode::kTableFull) throw undone(TableFull(e, d).what());
    throw undone(e.what());
  } catch (const std::exception& e) {
    throw undone(e.what());
  }
  progress.Clear();
  loaded = (long long)result.loaded;
  refused = (long long)refusals.size();
  if (refusals.empty()) return;
  // The load reports a key's refusals after the input: the file lists them in input order.
  std::stable_sort(refusals.begin(), refusals.end(), [](const Refusal& a, const Refusal& b) { return a.line < b.line; });
  firstRefusal = shown + ":" + std::to_string(refusals.front().line) + ": " + refusals.front().message;
  try {
    for (const Refusal& r : refusals) rejects.Add(r.line, r.message, r.raw);
    rejects.Commit();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "\n" + d.name + " holds the " + Count(loaded) +
                             " rows loaded; the refused rows are not listed.");
  }
}

void Run(const ImportOptions& o) {
  const bool stdinInput = o.file == "-";
  std::ifstream file;
  if (!stdinInput) {
    file.open(o.file, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + o.file);
  }
  std::istream& in = stdinInput ? std::cin : file;
  uint64_t inputBytes = 0;
  struct stat st {};
  if (!stdinInput && ::stat(o.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) inputBytes = uint64_t(st.st_size);

  engine::Database db(o.dir);
  if (o.create) {
    if (db.TableExists(o.table)) throw engine::EngineError(engine::ErrorCode::kTableExists, o.table);
    engine::TableDesc desc = TableFromTypes(o.table, o.types);
    desc.blockSize = o.blockSize;
    if (o.blockSize > 4096) desc.level = 7;  // the level that has the larger blocks
    db.CreateTable(desc);
  }
  std::unique_ptr<engine::Table> table = OpenTarget(db, o);
  const engine::TableDesc d = table->Descriptor();
  std::vector<std::string> names;
  for (const engine::FieldDesc& f : d.fields) names.push_back(f.name);

  const std::string shown = stdinInput ? std::string("standard input") : o.file;
  // Where the input's rows stand when the import cannot go on: what the table keeps
  // and how to go on from there.
  long long read = 0, loaded = 0, refused = 0, committed = o.skip;
  auto resume = [&] {
    return d.name + " keeps the rows of the steps committed before, " + Count(committed) +
           " rows of the input in all; resume after them with --skip " + std::to_string(committed);
  };

  std::unique_ptr<RowSource> rows;
  try {
    rows = OpenRows(in, FormatOf(o.format), names);
  } catch (const InputError& e) {
    // A table made for an input that cannot be read is no result: it goes again.
    if (o.create) {
      table.reset();
      db.DeleteTable(o.table);
    }
    throw std::runtime_error(shown + (e.line() ? ":" + std::to_string(e.line()) : "") + ": " + e.what());
  }

  Rejects rejects(o.rejects.empty() ? (stdinInput ? std::string("stdin") : o.file) + ".rejects.csv" : o.rejects,
                  o.skip > 0);
  Progress progress(o.progress, inputBytes);
  SignalGuard signals;
  std::string firstRefusal;
  auto summary = [&] {
    if (refused > 0) std::cerr << "error: " << firstRefusal << "\n";
    std::cerr << "import: " << Count(loaded) << " rows loaded into " << d.name << ", " << Count(refused) << " refused";
    if (refused > 0) std::cerr << " (listed in " << rejects.path() << ")";
    std::cerr << "\n";
    ExitStatus() = refused > 0 ? 1 : 0;
  };
  if (BulkFits(o, *table, d)) {
    table.reset();  // the load opens the table exclusively itself
    BulkImport(db, o, d, *rows, rejects, progress, shown, read, loaded, refused, firstRefusal);
    summary();
    return;
  }
  // --undo: the whole import is one step, so that a refused row undoes all of it.
  const long long step = o.undo ? -1 : o.step;
  std::optional<engine::WriteBatch> batch;
  long long inStep = 0;
  std::string buffer;
  InputRow row;
  engine::Record record(d.fields.size());
  // The failure that ends the import, with the open step undone.
  auto undone = [&](const std::string& what) {
    progress.Clear();
    batch.reset();
    rejects.Drop();
    return std::runtime_error(what + "\nThe rows of the step it was in are undone; " + resume() + ".");
  };
  auto commit = [&] {
    if (!batch) return;
    rejects.Open();
    batch->Commit();
    batch.reset();
    rejects.Commit();
    committed = read;
    inStep = 0;
  };
  try {
    while (!interrupted && rows->Next(row)) {
      if (++read <= o.skip) continue;
      if (!batch) batch.emplace(db.journal());
      std::string message = row.problem;
      if (message.empty()) {
        try {
          for (size_t i = 0; i < d.fields.size(); ++i) record[i] = FieldValue(d.fields[i], row.cells[i], d.name, buffer);
          table->Insert(record);
          ++loaded;
        } catch (const engine::EngineError& e) {
          // A failure part-way has undone the step: nothing more can join it.
          if (e.code() == engine::ErrorCode::kInvalidHandle) throw;
          // No later row fits either.
          if (e.code() == engine::ErrorCode::kTableFull) throw TableFull(e, d);
          message = e.what();
        }
      }
      if (!message.empty()) {
        ++refused;
        if (firstRefusal.empty()) firstRefusal = shown + ":" + std::to_string(row.line) + ": " + message;
        if (o.stopOnError) break;
        rejects.Add(row.line, message, row.raw);
      }
      progress.Row(read - o.skip, rows->Position());
      if (++inStep == step) {
        commit();
        progress.Step(committed);
      }
    }
  } catch (const InputError& e) {
    throw undone(shown + (e.line() ? ":" + std::to_string(e.line()) : "") + ": " + e.what());
  } catch (const std::exception& e) {
    // The engine's failures (an I/O error that undid the step) and the reject file's.
    throw undone(e.what());
  }
  progress.Clear();
  // The last step's commit, outside the loop: failing, it says the same as there.
  auto lastCommit = [&] {
    try {
      commit();
    } catch (const std::exception& e) {
      throw undone(e.what());
    }
  };
  if (interrupted) {
    batch.reset();
    rejects.Drop();
    throw std::runtime_error("import interrupted; the rows of the open step are undone; " + resume() + ".");
  }
  if (o.stopOnError && refused > 0) {
    if (o.undo) {
      batch.reset();
      std::cerr << "error: " << firstRefusal << "\n"
                << "import stopped: nothing of " << shown << " was loaded into " << d.name << " (--undo)\n";
    } else {
      --read;  // the refused row is not behind us
      lastCommit();
      std::cerr << "error: " << firstRefusal << "\n"
                << "import stopped: " << Count(loaded) << " rows loaded into " << d.name
                << "; resume at the refused row with --skip " << committed << "\n";
    }
    ExitStatus() = 1;
    return;
  }
  lastCommit();
  table->Flush();
  summary();
}

}  // namespace

void AddImportCommand(CLI::App& app) {
  auto opts = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand("import", "Load CSV, JSON Lines or a JSON array into a table, checking every rule");
  cmd->add_option("--dir", opts->dir, "Directory holding the table (default: current directory)");
  cmd->add_option("--format", opts->format, "Input format: auto (default: by the first character), csv, jsonl, json")
      ->check(CLI::IsMember({"auto", "csv", "jsonl", "json"}));
  cmd->add_option("--rejects", opts->rejects, "File for the refused rows (default: FILE.rejects.csv)");
  auto* stop = cmd->add_flag("--stop-on-error", opts->stopOnError,
                             "End the import at the first refused row, keeping the rows before it");
  auto* step = cmd->add_option("--step", opts->step,
                               "Rows of the input per durable step, inserting them one by one even into an empty "
                               "table (default " + std::to_string(kDefaultStep) + ")")
                   ->check(CLI::PositiveNumber);
  cmd->add_flag("--no-bulk", opts->noBulk,
                "Insert the rows one by one in durable steps even into an empty table (which is otherwise filled "
                "in key order as one step)");
  cmd->add_flag("--undo", opts->undo,
                "With --stop-on-error: undo the whole import instead (it is then one step, kept only when complete)")
      ->needs(stop)
      ->excludes(step);
  cmd->add_option("--skip", opts->skip, "Rows of the input to pass over first (to resume an import)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--progress", opts->progress,
                "When standard error is no terminal, a line per committed step (on a terminal a progress line is "
                "always shown)");
  auto* types = cmd->add_option("--types", opts->types,
                                "With --create: the fields in order, NAME:TYPE separated by commas, '*' after the "
                                "type for key fields: \"ID:I*,NAME:A40,PRICE:$,WHEN:@\"");
  cmd->add_flag("--create", opts->create, "Create the table first from --types (refused when it exists)")
      ->needs(types);
  cmd->add_option("--block-size", opts->blockSize,
                  "With --create: bytes per block, 1024, 2048 (default), 4096, or at level 7 8192, 16384, 32768")
      ->check(CLI::IsMember({1024, 2048, 4096, 8192, 16384, 32768}))
      ->needs("--create");
  types->needs("--create");
  AddCodePageOption(*cmd, opts->codePage);
  cmd->add_option("TABLE", opts->table, "Table name (with or without .DB)")->required();
  cmd->add_option("FILE", opts->file, "The input file; - for standard input")->required();
  cmd->callback([opts, step] {
    opts->stepGiven = step->count() > 0;
    if (opts->create) {
      try {
        TableFromTypes(opts->table, opts->types);
      } catch (const TypesError& e) {
        throw CLI::ValidationError("--types", e.what());
      }
    }
    Run(*opts);
  });
}

}  // namespace tools
