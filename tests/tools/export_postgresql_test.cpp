// tablewright export --to postgresql against a real server: each test starts its own
// PostgreSQL (initdb and pg_ctl from Debian's postgresql) in its scratch directory, as
// the unprivileged user nobody when the tests run as root, listening only on a Unix
// socket in that directory, and stops it at the end. Without the server the tests skip
// with a message, unless CI=true, where they fail.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/table.h"
#include "engine/value_text.h"
#include "tests/engine/test_util.h"
#include "tests/common/shared_dir.h"
#include "tests/tools/export_test_util.h"

#ifdef TW_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

using engine::FieldType;
using engine::testing::TempDir;
using twtest::Ran;
using twtest::Tool;

using twtest::InCi;

// FAIL and GTEST_SKIP both return from the function they stand in, so this works only in a
// function returning void, such as a test body or SetUp. In CI the FAIL returns first and the skip
// is not reached. The do/while makes the two statements one, so the macro can follow an if without
// braces.
#define SKIP_OR_FAIL_IN_CI(why)                                     \
  do {                                                              \
    if (InCi()) FAIL() << (why) << " (required when CI=true)";       \
    GTEST_SKIP() << (why);                                          \
  } while (0)

#ifdef TW_HAVE_LIBPQ

// The bin directory of Debian's PostgreSQL server ("" when not installed).
std::string ServerBin() {
  // With the error code passed, a missing directory gives an empty loop instead of an exception,
  // and the result is "".
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
    if (std::filesystem::exists(e.path() / "bin" / "pg_ctl") && std::filesystem::exists(e.path() / "bin" / "initdb"))
      found.push_back((e.path() / "bin").string());
  // With several versions installed, the path that sorts last as a string is taken, so the choice
  // does not depend on the order the directory is read in.
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.back();
}

// The command's exit status, or -1 when the shell did not exit normally, for instance because a
// signal ended it. Callers compare with 0, so -1 counts as a failure too.
int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Each test gets a server, a directory and connections of its own. SetUp fills as_ (the prefix
// that changes user, empty unless root) and, last of all, stop_; the tests then make databases
// with NewDatabase and query them through Sql. googletest calls TearDown even when SetUp failed or
// skipped, so TearDown must cope with members that are still empty.
class PgServer : public ::testing::Test {
 protected:
  // A Unix socket is the file .s.PGSQL.54329 in the server's directory. Every test has its own
  // directory, so tests running at the same time can share the number.
  static constexpr int kPort = 54329;  // only names the socket file: no TCP listener

  void SetUp() override {
    const std::string bin = ServerBin();
    if (bin.empty()) SKIP_OR_FAIL_IN_CI("no PostgreSQL server installed (Debian package postgresql)");
    // initdb refuses root: the server runs as nobody, which needs to reach the directory.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr) << "no user nobody to run the server as";
      as_ = "runuser -u nobody -- ";
      // Mode 0711: nobody can pass through the scratch directory to pg_ but cannot list it. Only
      // pg_ itself is handed over, because initdb has to create the data directory in it and the
      // server its socket and log.
      std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_exec);
      std::filesystem::create_directory(pg_);
      ASSERT_EQ(::chown(pg_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
      std::filesystem::create_directory(pg_);
    }
    const std::string log = pg_ + "/setup.log";
    // Trust authentication lets any local user log in under any role that exists, so tests running
    // as root or as a developer connect as postgres without a password. The data lives no longer
    // than the test, which is why --no-sync here and fsync=off below may trade durability for
    // speed.
    ASSERT_EQ(Shell(as_ + bin + "/initdb -D " + pg_ + "/data -U postgres -A trust -E UTF8 --locale=C --no-sync >" +
                    log + " 2>&1"),
              0)
        << twtest::FileBytes(log);
    // The empty listen_addresses turns TCP off and -k puts the socket in pg_, where Conninfo's
    // host points. -w makes pg_ctl return only once the server accepts connections, or fail after
    // 300 seconds, so no test has to retry its first connection.
    ASSERT_EQ(Shell(as_ + bin + "/pg_ctl -D " + pg_ + "/data -l " + pg_ + "/server.log -w -t 300 -o \"-c listen_addresses='' -k " +
                    pg_ + " -p " + std::to_string(kPort) + " -c fsync=off\" start >>" + log + " 2>&1"),
              0)
        << twtest::FileBytes(log) << twtest::FileBytes(pg_ + "/server.log");
    // Set only after the start succeeded: an empty stop_ tells TearDown that there is no server to
    // stop. An immediate stop skips the shutdown checkpoint, which nobody needs as the data is
    // thrown away.
    stop_ = as_ + bin + "/pg_ctl -D " + pg_ + "/data -m immediate -w -t 300 stop >/dev/null 2>&1";
  }

  void TearDown() override {
    // Connections are closed before the server goes down. PQfinish is due for a connection that
    // failed as well, since libpq allocates the object either way.
    for (auto& c : conns_) PQfinish(c.second);
    if (!stop_.empty()) Shell(stop_);
  }

  std::string Conninfo(const std::string& database, const std::string& user = "postgres") const {
    return "host=" + pg_ + " port=" + std::to_string(kPort) + " user=" + user + " dbname=" + database;
  }
  // The server as tablewright names it in its messages.
  std::string Server(const std::string& database, const std::string& user = "postgres") const {
    return "host " + pg_ + " port " + std::to_string(kPort) + " database " + database + " user " + user;
  }

  // One connection per database, opened at first use and kept until TearDown. The reference into
  // the map lets the new connection be stored in place. A failed connection is reported here but
  // still returned, and Sql then gives "?" for it.
  PGconn* Conn(const std::string& database) {
    PGconn*& c = conns_[database];
    if (!c) {
      c = PQconnectdb(Conninfo(database).c_str());
      EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    }
    return c;
  }
  // Runs sql; returns its SQLSTATE ("" on success) and the rows into *rows.
  std::string Sql(const std::string& database, const std::string& sql, std::vector<std::vector<std::string>>* rows = nullptr) {
    // No transaction is opened here, so each call commits or rolls back on its own and a refused
    // statement does not spoil the next one on the same connection.
    PGresult* r = PQexec(Conn(database), sql.c_str());
    std::string state;
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      // A failure without an SQLSTATE, such as a lost connection, becomes "?" so that it can't be
      // mistaken for success.
      const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      state = s ? s : "?";
    }
    for (int i = 0; rows && i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      // A null becomes the word NULL, the same mark ExpectSameRecords uses for a blank; Normal
      // passes it through untouched. Rows are appended, so the caller hands in an empty vector.
      for (int k = 0; k < PQnfields(r); ++k) row.push_back(PQgetisnull(r, i, k) ? "NULL" : PQgetvalue(r, i, k));
      rows->push_back(std::move(row));
    }
    PQclear(r);
    return state;
  }
  // Names run d1, d2 and so on within one test. The statement goes through the connection to the
  // postgres database, which initdb has made.
  std::string NewDatabase() {
    std::string name = "d" + std::to_string(++databases_);
    EXPECT_EQ(Sql("postgres", "CREATE DATABASE " + name), "");
    return name;
  }

  // scratch must be declared before pg_, whose initializer calls it.
  TempDir scratch;
  const std::string pg_ = scratch.File("pg");
  std::string as_, stop_;
  std::map<std::string, PGconn*> conns_;
  int databases_ = 0;
};

std::string Fraction(std::string t) {  // "10:11:12.250" and "10:11:12.25" alike
  size_t dot = t.rfind('.');
  // Without a dot, or with a colon after the last one, there is no fraction of a second to trim.
  // The loop below ends at the dot at the latest, so "10:11:12.000" becomes "10:11:12." and then
  // loses the dot too.
  if (dot == std::string::npos || t.find(':', dot) != std::string::npos) return t;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// Both sides go through a double and 15 significant digits, so "1.50" and "1.5" compare equal;
// digits beyond the fifteenth do not take part in the comparison.
std::string Numeric(const std::string& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", std::strtod(t.c_str(), nullptr));
  return buf;
}

// The server's "0002-12-31 BC" (and "0002-12-31 01:00:00 BC") as ISO 8601 writes the
// day, as the engine does: "-0001-12-31" (1 BC is the year 0).
std::string IsoYear(std::string text) {
  if (text.size() < 3 || text.compare(text.size() - 3, 3, " BC") != 0) return text;
  text.resize(text.size() - 3);
  size_t dash = text.find('-');
  // BC counts from 1 without a year 0, so the year is 1 minus the number: "0001" gives 0 and is
  // written "0000", "0002" gives -1 and is written "-0001". Whatever follows the first dash, a
  // time of day included, is kept as it is.
  int year = 1 - std::atoi(text.substr(0, dash).c_str());
  char buf[16];
  std::snprintf(buf, sizeof buf, year == 0 ? "%04d" : "-%04d", year < 0 ? -year : year);
  return buf + text.substr(dash);
}

// A value as text that reads the same from the engine and from the server.
std::string Normal(FieldType type, std::string text, bool fromServer) {
  if (text == "NULL") return text;
  switch (type) {
    case FieldType::kDate:
      return fromServer ? IsoYear(text) : text;
    case FieldType::kLogical:
      return fromServer ? (text == "t" ? "true" : "false") : text;
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kBcd:
      return Numeric(text);
    case FieldType::kTime:
    case FieldType::kTimestamp:
      // IsoYear has to run first: with " BC" still at the end, Fraction would find no trailing
      // zeros to drop. A plain time never ends in " BC" and passes through IsoYear unchanged.
      return Fraction(fromServer ? IsoYear(text) : text);
    case FieldType::kFmtMemo:
      if (!fromServer) {
        std::string hex;
        // The engine's text for this type is taken as raw bytes and spelled out as hex here, so a
        // byte 0x4A gives "4A". The server sends "\x4a", which falls through to the cases below
        // and ends up as "4A" too.
        for (unsigned char c : text) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
        return hex;
      }
      [[fallthrough]];
    case FieldType::kBytes:
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic:
      if (fromServer) {
        text = text.substr(2);  // "\x"
        for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
      }
      // For these types the engine's text is compared as it stands, so it has to be uppercase hex
      // without a prefix to match.
      return text;
    default:
      return text;
  }
}

using SqlRunner =
    std::function<std::string(const std::string&, const std::string&, std::vector<std::vector<std::string>>*)>;

// Each table of `dir` holds the same records in `database`, compared as sorted rows;
// `sql` runs a query there.
void ExpectSameRecords(const std::string& dir, const std::string& database, const SqlRunner& sql) {
  engine::Database db(dir);
  int tables = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string file = e.path().filename().string();
    // The length test keeps the substr from starting before the name and demands at least one
    // character in front of the extension.
    if (file.size() < 4 || !engine::SameName(file.substr(file.size() - 3), ".DB")) continue;
    ++tables;
    const std::string name = file.substr(0, file.size() - 3);
    SCOPED_TRACE(dir + ": " + name);
    engine::OpenOptions ro;
    ro.readOnly = true;
    auto t = db.OpenTable(name, engine::ShareMode::kShared, ro);
    const engine::TableDesc& d = t->Descriptor();
    std::vector<std::string> ours, theirs;
    for (auto c = t->Scan(); c->Valid(); c->Next()) {
      std::string row;
      for (size_t i = 0; i < d.fields.size(); ++i) {
        const engine::Value& v = c->Current()[i];
        // Fields are joined by position, not by name, so the exported table must keep the engine's
        // column order.
        row += "|" + Normal(d.fields[i].type, v.IsBlank() ? "NULL" : engine::ValueToText(v, d.fields[i].type), false);
      }
      ours.push_back(row);
    }
    std::vector<std::vector<std::string>> rows;
    std::string quoted = "\"" + name + "\"";
    // An ASSERT in this helper ends only the helper, not the test that called it; the failure is
    // still recorded.
    ASSERT_EQ(sql(database, "SELECT * FROM " + quoted, &rows), "");
    for (const auto& r : rows) {
      std::string row;
      for (size_t i = 0; i < r.size() && i < d.fields.size(); ++i) row += "|" + Normal(d.fields[i].type, r[i], true);
      theirs.push_back(row);
    }
    EXPECT_EQ(theirs.size(), t->RecordCount());
    // Neither side promises an order: the query has no ORDER BY. Sorting the normalized rows
    // compares them as multisets, so a duplicate row must appear as often on both sides.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, ours);
  }
  // Without this, a directory in which no table was recognized would pass with nothing compared.
  EXPECT_GT(tables, 0) << dir;
}

TEST_F(PgServer, LoadsTheDemoAndTheFixturesWithTheirValues) {
  std::vector<std::string> dirs = {scratch.File("demo")};
  twtest::MakeDemoTables(dirs[0]);
  const std::string fixtures = engine::testing::FixtureDir();
  if (!engine::testing::HaveFixtures()) {
    if (InCi()) FAIL() << "fixtures not found at " << fixtures << " (CI=true: ../shared must be there)";
    std::cout << "fixtures not found at " << fixtures << ": the demo's tables only\n";
  } else {
    // Every directory of tables but the encrypted ones (their password is no part of the test).
    for (const char* sub : {"db", "fields", "joins", "secondary", "validity", "world/mushrooms", "world/pxpy",
                            "world/typsamm", "world/zakazky"})
      if (std::filesystem::exists(fixtures + "/" + sub)) dirs.push_back(fixtures + "/" + sub);
  }
  auto sql = [this](const std::string& d, const std::string& s, std::vector<std::vector<std::string>>* rows) {
    return Sql(d, s, rows);
  };
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(dir);
    // A database for each directory, so that tables of the same name in two directories can't
    // collide.
    const std::string database = NewDatabase();
    // The single quotes keep the conninfo, which has blanks in it, one argument for the shell.
    Ran r = Tool(scratch, "export --dir " + dir + " --to postgresql --connect '" + Conninfo(database) + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("exported ", 0), 0u) << r.out;
    ExpectSameRecords(dir, database, sql);
  }
}

TEST_F(PgServer, RefusesWhatTheEngineRefuses) {
  const std::string dir = scratch.File("demo");
  twtest::MakeDemoTables(dir);
  const std::string database = NewDatabase();
  ASSERT_EQ(Tool(scratch, "export --dir " + dir + " --to postgresql --connect '" + Conninfo(database) + "'").status, 0);
  struct Case {
    const char* what;
    const char* sql;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"duplicate key", "INSERT INTO \"Customer\" VALUES (1, 'Again', NULL, 1, NULL)", "23505"},
      {"duplicate in a unique index", "INSERT INTO \"Product\" VALUES ('P2', 'Bolt', 2, NULL, NULL, NULL, NULL)", "23505"},
      {"above a check's maximum", "INSERT INTO \"OrderRow\" VALUES (10, 2, 'P1', 501, NULL)", "23514"},
      {"below a check's minimum", "INSERT INTO \"OrderRow\" VALUES (10, 2, 'P1', 0, NULL)", "23514"},
      {"required field blank", "INSERT INTO \"Customer\" VALUES (3, NULL, NULL, 1, NULL)", "23502"},
      {"detail without its master", "INSERT INTO \"Orders\" VALUES (12, 99, NULL, NULL, NULL, NULL)", "23503"},
      {"master deleted under its details", "DELETE FROM \"Customer\" WHERE \"CustNo\" = 1", "23503"},
  };
  // Each refused statement is rolled back by itself, so every case meets the data as exported. The
  // SQLSTATE tells which kind of rule refused it: 23505 a unique key, 23514 a check, 23502 a
  // missing value, 23503 a foreign key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sql(database, c.sql), c.state);
  }
  // What the checks let through still goes in.
  EXPECT_EQ(Sql(database, "INSERT INTO \"Product\" VALUES ('P2', 'Nut', 1, NULL, NULL, NULL, NULL)"), "");
  // The quantity 500 is the largest allowed, as 501 was refused above. The row reuses the key (10,
  // 2) of the two refused rows, which shows that neither was kept, and names the product P2 that
  // the line before has just added.
  EXPECT_EQ(Sql(database, "INSERT INTO \"OrderRow\" VALUES (10, 2, 'P2', 500, NULL)"), "");
}

TEST_F(PgServer, ScriptLoadsThroughPsql) {
  const std::string dir = scratch.File("demo");
  twtest::MakeDemoTables(dir);
  const std::string script = scratch.File("demo.sql");
  ASSERT_EQ(Tool(scratch, "export --dir " + dir + " --to postgresql --output " + script).status, 0);
  const std::string database = NewDatabase();
  const std::string psql = ServerBin() + "/psql";
  // psql goes on after an error and still exits with 0 unless ON_ERROR_STOP is set. -X ignores the
  // user's psqlrc, so the nonzero status expected of the second run has to come from the script's
  // own settings.
  ASSERT_EQ(Shell(psql + " -X -q '" + Conninfo(database) + "' -f " + script + " >" + scratch.File("psql.log") + " 2>&1"), 0)
      << twtest::FileBytes(scratch.File("psql.log"));
  auto sql = [this](const std::string& d, const std::string& s, std::vector<std::vector<std::string>>* rows) {
    return Sql(d, s, rows);
  };
  ExpectSameRecords(dir, database, sql);
  // Run again into the same database, the script stops at its first error and keeps nothing.
  EXPECT_NE(Shell(psql + " -X -q '" + Conninfo(database) + "' -f " + script + " >/dev/null 2>&1"), 0);
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(Sql(database, "SELECT count(*) FROM \"Customer\"", &rows), "");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(PgServer, FailedLoadLeavesNoTableItCreated) {
  const std::string dir = scratch.File("demo");
  twtest::MakeDemoTables(dir);
  const std::string database = NewDatabase();
  // A table of the same name as the last one the export creates is in the way.
  ASSERT_EQ(Sql(database, "CREATE TABLE \"OrderRow\" (mine integer)"), "");
  Ran r = Tool(scratch, "export --dir " + dir + " --to postgresql --connect '" + Conninfo(database) + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the start of the message is compared, up to the opening parenthesis of the column list,
  // so the columns of the demo table are not repeated here.
  EXPECT_EQ(r.err.rfind("error: the PostgreSQL server " + Server(database) +
                            " refused the export, nothing of it was kept: ERROR:  relation \"OrderRow\" already exists\n"
                            "Statement: CREATE TABLE \"OrderRow\" (",
                        0),
            0u)
      << r.err;
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(Sql(database, "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = 'public'",
                &rows),
            "");
  // The single row left proves two things: the tables created before the failure were rolled back,
  // and the user's own OrderRow still has its one column.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"OrderRow", "mine"}}));
}

TEST_F(PgServer, BadLoginNamesTheServer) {
  const std::string dir = scratch.File("demo");
  twtest::MakeDemoTables(dir);
  // The server trusts every login, so the missing role is what makes this one fail, not a
  // password.
  Ran r = Tool(scratch, "export --dir " + dir + " --to postgresql --connect '" + Conninfo("postgres", "nosuchuser") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The fixed prefix is tablewright's own text. The rest comes from the PostgreSQL side, so only
  // the part naming the role is looked for, wherever it stands.
  EXPECT_EQ(r.err.rfind("error: cannot connect to the PostgreSQL server " + Server("postgres", "nosuchuser") + ": ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("role \"nosuchuser\" does not exist"), std::string::npos) << r.err;
}

// Needs no server: nothing listens where the conninfo points.
TEST(ExportPostgresql, RefusedConnectionNamesTheServer) {
  TempDir scratch;
  const std::string dir = scratch.File("demo");
  twtest::MakeDemoTables(dir);
  // A host that begins with a slash is a socket directory to libpq, and port 1 makes the file
  // .s.PGSQL.1 in it. The scratch directory has no such file, so the connection fails at once, and
  // libpq's message names the path that was tried.
  Ran r = Tool(scratch, "export --dir " + dir + " --to postgresql --connect 'host=" + scratch.path() +
                            " port=1 dbname=shop user=ann'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: cannot connect to the PostgreSQL server host " + scratch.path() +
                            " port 1 database shop user ann: ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(scratch.path() + "/.s.PGSQL.1"), std::string::npos) << r.err;
}

#else

TEST(ExportPostgresql, NeedsLibpq) { SKIP_OR_FAIL_IN_CI("built without libpq (Debian package libpq-dev)"); }

#endif

}  // namespace
