// export --to postgresql: the tables of a directory as a psql script, or loaded into a
// server through libpq (when the build found it: TW_HAVE_LIBPQ).
#include <ostream>
#include <string>

#include "engine/table.h"
#include "tools/export_files.h"
#include "tools/export_sql.h"

#ifdef TW_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace tools {

// Hands each statement to sink without a semicolon, as soon as it is built, so a large table never
// sits in memory as SQL text. An exception from sink ends the export at that statement.
void PostgresStatements(const std::vector<ExportTable>& tables, const std::function<void(const std::string&)>& sink) {
  constexpr SqlDialect pg = SqlDialect::kPostgres;
  for (const ExportTable& t : tables) sink("CREATE TABLE " + SqlName(t.name) + " (" + SqlColumns(t.desc(), pg) + ")");
  for (const ExportTable& t : tables) {
    const engine::TableDesc& d = t.desc();
    // No column list is given, so the values must follow the field order in which SqlColumns
    // declared the columns.
    const std::string head = "INSERT INTO " + SqlName(t.name) + " VALUES (";
    for (auto c = t.table->Scan(); c->Valid(); c->Next()) {
      const engine::Record& r = c->Current();
      std::string sql = head;
      for (size_t i = 0; i < d.fields.size(); ++i) sql += (i ? ", " : "") + SqlLiteral(r[i], d.fields[i].type, pg);
      sink(sql + ")");
    }
  }
  for (const ExportTable& t : tables) {
    const std::string alter = "ALTER TABLE " + SqlName(t.name) + " ADD ";
    std::string key = SqlPrimaryKey(t.desc());
    if (!key.empty()) sink(alter + key);
    for (const std::string& c : SqlChecks(t.desc(), pg)) sink(alter + c);
    for (const std::string& x : SqlIndexes(t, pg)) sink(x);
  }
  // A loop of its own, because PostgreSQL accepts REFERENCES only to columns that already have a
  // primary key or unique index, and the master may come later in the list.
  for (const ExportTable& t : tables)
    for (const std::string& fk : SqlForeignKeys(t, tables)) sink("ALTER TABLE " + SqlName(t.name) + " ADD " + fk);
}

void WritePostgresScript(const std::vector<ExportTable>& tables, std::ostream& out) {
  // SET LOCAL lasts until the transaction ends, so the session's own settings return afterwards.
  // Standard strings must be on because the literals double only apostrophes: a backslash in the
  // data, or in a '\x...' bytea, has to stand for itself.
  out << "-- Paradox tables exported by tablewright; run with psql. One transaction: an error\n"
         "-- stops the script and nothing of it is kept.\n"
         "\\set ON_ERROR_STOP on\n"
         "BEGIN;\n"
         "SET LOCAL standard_conforming_strings = on;\n"
         "SET LOCAL client_encoding = 'UTF8';\n";
  PostgresStatements(tables, [&](const std::string& sql) { out << sql << ";\n"; });
  out << "COMMIT;\n";
}

#ifdef TW_HAVE_LIBPQ

namespace {

// libpq ends its messages with a newline, which would break up the error line; a null message
// becomes "".
std::string Trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The server as the connection names it: "host H port P database D user U".
std::string Server(PGconn* conn) {
  auto part = [&](const char* label, const char* value) {
    return value && *value ? std::string(label) + " " + value : std::string();
  };
  std::string s;
  // Parts that libpq leaves null or empty are dropped together with their label, so a connection
  // without a host may read "port 5432 database shop user app".
  for (const std::string& p : {part("host", PQhost(conn)), part("port", PQport(conn)), part("database", PQdb(conn)),
                               part("user", PQuser(conn))})
    if (!p.empty()) s += (s.empty() ? "" : " ") + p;
  return s.empty() ? "(default)" : s;
}

}  // namespace

void ExportToPostgres(const std::vector<ExportTable>& tables, const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // Closes the connection on every way out, including the throws below. PQfinish accepts null, so
  // this may stand before the null check.
  struct Closer {
    PGconn* c;
    ~Closer() { PQfinish(c); }
  } closer{conn};
  if (!conn) throw ExportError("cannot connect to the PostgreSQL server: out of memory");
  // A failed connection is still an object: it holds the error message and has to be finished like
  // a good one.
  if (PQstatus(conn) != CONNECTION_OK)
    throw ExportError("cannot connect to the PostgreSQL server " + Server(conn) + ": " + Trimmed(PQerrorMessage(conn)));
  PQsetClientEncoding(conn, "UTF8");
  auto run = [&](const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(r);
    // Copied before PQclear, which frees the text along with the result.
    std::string message = Trimmed(PQresultErrorMessage(r));
    PQclear(r);
    // PQexec returns null when it has no result at all, for example when memory runs out; the
    // reason is then found only on the connection.
    if (message.empty()) message = Trimmed(PQerrorMessage(conn));
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    // Runs after the message was saved, since another PQexec replaces the connection's error text.
    // Its own outcome is ignored: the first error is the one to report.
    PQclear(PQexec(conn, "ROLLBACK"));
    // An INSERT can carry a whole memo or picture, so only its first 200 bytes are shown.
    std::string shown = sql.size() > 200 ? sql.substr(0, 200) + "..." : sql;
    throw ExportError("the PostgreSQL server " + Server(conn) + " refused the export, nothing of it was kept: " +
                      message + "\nStatement: " + shown);
  };
  run("BEGIN");
  run("SET LOCAL standard_conforming_strings = on");
  // run serves as the sink, so each statement finishes on the server before the next one is built,
  // and its throw ends the loops inside.
  PostgresStatements(tables, run);
  run("COMMIT");
}

#else

// Keeps the same signature as the libpq variant, so callers need no #ifdef and learn of the lack
// at run time.
void ExportToPostgres(const std::vector<ExportTable>&, const std::string&) {
  throw ExportError("--connect is not built in: this tablewright was built without libpq (Debian libpq-dev); "
                    "write a script with --output FILE and run it with psql instead");
}

#endif

}  // namespace tools
