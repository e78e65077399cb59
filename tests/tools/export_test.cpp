// tablewright export run as a user would: the demo's tables with records into SQLite
// (rows, schema, and SQLite refusing what the engine refuses), CSV (as dump writes it),
// and the refusals of a target that exists or an export that fails half-way.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/table.h"
#include "tests/common/dir_files.h"
#include "tests/engine/test_util.h"
#include "tests/tools/export_test_util.h"

namespace {

using engine::ErrorCode;
using engine::FieldType;
using engine::Value;
using engine::testing::CodeOf;
using engine::testing::TempDir;
using twtest::Ran;
using twtest::Tool;

// One SQLite connection on an exported file, foreign keys on as a user would set them.
class Sqlite {
 public:
  // Opens without SQLITE_OPEN_CREATE, so an export that was never written fails here instead of
  // being passed off as a new, empty database. The check is an EXPECT because GoogleTest's fatal
  // assertions cannot be used in a constructor.
  explicit Sqlite(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    // Without this sqlite3_exec would report the plain SQLITE_CONSTRAINT for a refused change, and
    // the refusal test could not tell a duplicate key from a failed CHECK.
    sqlite3_extended_result_codes(db_, 1);
    // SQLite enforces foreign keys per connection and does not store the setting in the file. With
    // enforcement off, an order for an unknown customer would be accepted and a changed master key
    // would not reach its details.
    Exec("PRAGMA foreign_keys = ON");
  }
  // sqlite3_close refuses a connection that still has open statements, so Rows finalizes its
  // statement before it returns.
  ~Sqlite() { sqlite3_close(db_); }
  // The extended result code of running sql.
  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // Every row of a query, each value as "type:text" joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    // Stays null when the prepare fails: the loop is then skipped, finalizing null does nothing,
    // and the caller gets an empty list beside the failed expectation.
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // Indexed by SQLite's own type codes, which run from SQLITE_INTEGER = 1 to SQLITE_NULL =
        // 5; the empty name fills the unused 0.
        static const char* kTypes[] = {"", "int", "real", "text", "blob", "null"};
        // Read before the value is fetched, because sqlite3_column_text may convert the column and
        // leave its type undefined afterwards.
        int type = sqlite3_column_type(s, i);
        std::string text;
        if (type == SQLITE_BLOB) {
          const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
          // Two upper-case hex digits per byte, high half first: 0x89 gives 8 and then 9. The
          // comma keeps both appends inside the loop's single statement.
          for (int k = 0; k < sqlite3_column_bytes(s, i); ++k) text += "0123456789ABCDEF"[b[k] >> 4], text += "0123456789ABCDEF"[b[k] & 15];
        } else if (type != SQLITE_NULL) {
          // SQLite renders numbers itself, and a real keeps its decimal point: 100 stored as REAL
          // reads "100.0". Nulls are kept away from here because the call returns a null pointer
          // for them, which a std::string cannot take.
          text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        }
        // A null ends at its colon as "null:", so it stays distinct from an empty text, "text:".
        // The std::string in the middle makes the + signs join strings rather than add pointers.
        row += (i ? "|" : "") + std::string(kTypes[type]) + ":" + text;
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// GoogleTest builds a new fixture for each test, so every test gets its own scratch directory and
// freshly built source tables, and none sees another's changes.
class ExportDemo : public ::testing::Test {
 protected:
  void SetUp() override { twtest::MakeDemoTables(src); }

  // Must stay declared before src and target: members are initialized in declaration order, and
  // both paths are made from it.
  TempDir scratch;
  const std::string src = scratch.File("src");
  // A path only. SetUp creates nothing there, so a test that needs an existing target has to write
  // one first.
  const std::string target = scratch.File("out.db");
};

TEST_F(ExportDemo, SqliteHoldsTheRecordsWithTheirTypes) {
  Ran r = Tool(scratch, "export --dir " + src + " --to sqlite " + target);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The 7 is 2 customers, 1 product, 2 orders and 2 order rows, as MakeDemoTables inserts them.
  EXPECT_EQ(r.out, "exported 4 tables, 7 records to " + target + "\n");
  Sqlite db(target);
  EXPECT_EQ(db.Rows("SELECT * FROM Customer ORDER BY CustNo"),
            (std::vector<std::string>{"int:1|text:Zürich AG|text:2020-01-02|real:250.5|text:line 1\nline \"2\"",
                                      "int:2|text:O'Neil|null:|real:100.0|null:"}));
  // The first blob was inserted as the three bytes 01 02 FF and comes back padded with zero bytes.
  // The second was inserted as the text "formatted" and is expected as a blob of its characters,
  // 66 6F 72 and so on.
  EXPECT_EQ(db.Rows("SELECT * FROM Product"),
            (std::vector<std::string>{"text:P1|text:Bolt|real:1.25|blob:0102FF00000000000000000000|blob:666F726D6174746564|blob:00FF10|blob:89504E47"}));
  // Order 10's time went in as milliseconds since midnight, (10*3600 + 11*60 + 12)*1000 + 250, and
  // is expected as the text 10:11:12.250. Booleans become the integers 1 and 0.
  EXPECT_EQ(db.Rows("SELECT * FROM Orders ORDER BY OrderNo"),
            (std::vector<std::string>{"int:10|int:1|text:2021-03-04|text:10:11:12.250|int:1|real:12.5",
                                      "int:11|int:2|null:|null:|int:0|real:0.0"}));
  // Order 11's Discount was inserted blank, yet 0.0 is expected: the field's default of 0, which
  // the schema test also looks for, has taken its place.
  EXPECT_EQ(db.Rows("SELECT * FROM OrderRow ORDER BY OrderNo, RowNo"),
            (std::vector<std::string>{"int:10|int:1|text:P1|int:3|real:0.5", "int:11|int:1|text:P1|int:1|real:0.0"}));
}

TEST_F(ExportDemo, SqliteSchemaCarriesKeysIndexesChecksAndLinks) {
  ASSERT_EQ(Tool(scratch, "export --dir " + src + " --to sqlite " + target).status, 0);
  Sqlite db(target);
  // name, type, notnull, default, position in the primary key.
  EXPECT_EQ(db.Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('OrderRow')"),
            (std::vector<std::string>{"text:OrderNo|text:INTEGER|int:1|null:|int:1",
                                      "text:RowNo|text:INTEGER|int:1|null:|int:2",
                                      "text:ProdNo|text:TEXT|int:1|null:|int:0",
                                      "text:Amount|text:INTEGER|int:1|text:1|int:0",
                                      "text:Discount|text:REAL|int:0|text:0|int:0"}));
  EXPECT_EQ(db.Rows("SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('OrderRow') "
                    "ORDER BY \"from\""),
            (std::vector<std::string>{"text:Orders|text:OrderNo|text:OrderNo|text:RESTRICT|text:RESTRICT",
                                      "text:Product|text:ProdNo|text:ProdNo|text:RESTRICT|text:RESTRICT"}));
  // Origin 'c' keeps the indexes made by CREATE INDEX and drops the one SQLite makes by itself for
  // the primary key. group_concat folds each index's columns into one value, so the unique
  // two-column index reads "OrderNo,ProdNo".
  EXPECT_EQ(db.Rows("SELECT il.\"unique\", group_concat(ii.name) FROM pragma_index_list('OrderRow') il, "
                    "pragma_index_info(il.name) ii WHERE il.origin = 'c' GROUP BY il.name ORDER BY il.name"),
            (std::vector<std::string>{"int:0|text:OrderNo", "int:0|text:ProdNo", "int:1|text:OrderNo,ProdNo"}));
  // sqlite_master keeps the statement's text, so this pins the spacing and quoting as well as the
  // meaning. A blank Credit still passes the CHECK, because SQLite counts a null result as no
  // violation.
  EXPECT_EQ(db.Rows("SELECT sql FROM sqlite_master WHERE name = 'Customer'"),
            (std::vector<std::string>{"text:CREATE TABLE \"Customer\" (\"CustNo\" INTEGER NOT NULL, \"Name\" TEXT NOT "
                                      "NULL, \"Since\" TEXT, \"Credit\" REAL DEFAULT 100, \"Notes\" TEXT, PRIMARY KEY "
                                      "(\"CustNo\"), CHECK (\"Credit\" <= 5000))"}));
}

// Each change the engine refuses on the source tables, SQLite refuses on the export.
TEST_F(ExportDemo, SqliteRefusesWhatTheEngineRefuses) {
  ASSERT_EQ(Tool(scratch, "export --dir " + src + " --to sqlite " + target).status, 0);
  engine::Database source(src);
  Sqlite db(target);
  // One forbidden change in two forms, for the engine and as SQL. When `change` is set it is
  // called and `record` is ignored; otherwise `record` is inserted.
  struct Case {
    const char* what;
    const char* table;
    engine::Record record;  // inserted into the source (empty: `change` instead)
    std::function<void(engine::Table&)> change;
    const char* sql;
    int sqliteCode;
  };
  // The two CHECK cases also repeat the pair (10, 'P1') of OrderRow's unique index. SQLite tests
  // CHECK constraints before uniqueness, so SQLITE_CONSTRAINT_CHECK is still the code to expect. A
  // new case should likewise break one rule, or have its reported code worked out from that order.
  const std::vector<Case> cases = {
      {"duplicate key", "Customer", {int32_t(1), "Again", Value(), 1.0, Value()}, nullptr,
       "INSERT INTO Customer VALUES (1, 'Again', NULL, 1, NULL)", SQLITE_CONSTRAINT_PRIMARYKEY},
      {"duplicate in a unique index", "Product", {"P2", "Bolt", 2.0, Value(), Value(), Value(), Value()}, nullptr,
       "INSERT INTO Product VALUES ('P2', 'Bolt', 2, NULL, NULL, NULL, NULL)", SQLITE_CONSTRAINT_UNIQUE},
      {"above a check's maximum", "OrderRow", {int32_t(10), int32_t(2), "P1", int32_t(501), Value()}, nullptr,
       "INSERT INTO OrderRow VALUES (10, 2, 'P1', 501, NULL)", SQLITE_CONSTRAINT_CHECK},
      {"below a check's minimum", "OrderRow", {int32_t(10), int32_t(2), "P1", int32_t(0), Value()}, nullptr,
       "INSERT INTO OrderRow VALUES (10, 2, 'P1', 0, NULL)", SQLITE_CONSTRAINT_CHECK},
      {"required field blank", "Customer", {int32_t(3), Value(), Value(), 1.0, Value()}, nullptr,
       "INSERT INTO Customer VALUES (3, NULL, NULL, 1, NULL)", SQLITE_CONSTRAINT_NOTNULL},
      {"detail without its master", "Orders", {int32_t(12), int32_t(99), Value(), Value(), Value(), Value()}, nullptr,
       "INSERT INTO Orders VALUES (12, 99, NULL, NULL, NULL, NULL)", SQLITE_CONSTRAINT_FOREIGNKEY},
      {"master deleted under its details", "Customer", {},
       [](engine::Table& t) { t.Delete({int32_t(1)}); }, "DELETE FROM Customer WHERE CustNo = 1",
       SQLITE_CONSTRAINT_TRIGGER},  // SQLite's code for "FOREIGN KEY constraint failed" by ON DELETE RESTRICT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = source.OpenTable(c.table);
    // Any engine error will do here, while SQLite must answer with the exact extended code.
    EXPECT_NE(CodeOf([&] { c.change ? c.change(*t) : t->Insert(c.record); }), ErrorCode::kOk);
    EXPECT_EQ(db.Exec(c.sql), c.sqliteCode);
  }
  // The duplicate insert, the insert without a name and the delete all aimed at Customer, so a
  // count still at 2 shows that none of them took effect.
  EXPECT_EQ(db.Rows("SELECT count(*) FROM Customer"), std::vector<std::string>{"int:2"});
}

TEST_F(ExportDemo, SqliteLinkWithCascadingUpdate) {
  const std::string dir = scratch.File("cascade");
  twtest::MakeCascadeTables(dir);
  ASSERT_EQ(Tool(scratch, "export --dir " + dir + " --to sqlite " + target).status, 0);
  Sqlite db(target);
  EXPECT_EQ(db.Rows("SELECT on_update, on_delete FROM pragma_foreign_key_list('D')"),
            std::vector<std::string>{"text:CASCADE|text:RESTRICT"});
  EXPECT_EQ(db.Exec("UPDATE M SET K = 7 WHERE K = 1"), SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT ID, MK FROM D ORDER BY ID"), (std::vector<std::string>{"int:1|int:7", "int:2|int:2"}));
}

// A detail whose master table is gone goes without the foreign key, and says so.
TEST_F(ExportDemo, LinkWithoutItsMasterTableIsLeftOutWithAWarning) {
  const std::string dir = scratch.File("detail");
  twtest::MakeCascadeTables(dir);
  // D was linked before M's files are removed, so its link DM still names M.DB when the tool reads
  // it.
  for (const char* ext : {".DB", ".PX", ".VAL"}) std::filesystem::remove(dir + "/M" + ext);
  Ran r = Tool(scratch, "export --dir " + dir + " --to sqlite " + target);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: D: the master M.DB of link DM is not in the directory; no FOREIGN KEY for it\n");
  Sqlite db(target);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM pragma_foreign_key_list('D')"), std::vector<std::string>{"int:0"});
  // Leaving out the constraint must not cost any records: both details arrive with their MK values
  // unchanged.
  EXPECT_EQ(db.Rows("SELECT ID, MK FROM D ORDER BY ID"), (std::vector<std::string>{"int:1|int:1", "int:2|int:2"}));
}

TEST_F(ExportDemo, ExistingTargetIsRefusedUnlessReplaced) {
  // Not a database at all, so the later --replace run must overwrite the file rather than open it
  // and add tables.
  twtest::Spill(target, "mine");
  Ran r = Tool(scratch, "export --dir " + src + " --to sqlite " + target);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + target + ": the file exists; give --replace to overwrite it\n");
  EXPECT_EQ(twtest::FileBytes(target), "mine");
  r = Tool(scratch, "export --dir " + src + " --to sqlite --replace " + target);
  EXPECT_EQ(r.status, 0) << r.err;
  // The temporary connection closes at the end of this statement.
  EXPECT_EQ(Sqlite(target).Rows("SELECT count(*) FROM OrderRow"), std::vector<std::string>{"int:2"});
  // Written again into the tables' own directory as NAME.db, the file is not taken for a table.
  r = Tool(scratch, "export --dir " + src + " --to sqlite --replace " + src + "/copy.db");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first run created copy.db, so this second one is the run that finds it among the tables.
  r = Tool(scratch, "export --dir " + src + " --to sqlite --replace " + src + "/copy.db");
  EXPECT_EQ(r.status, 0) << r.err;
}

// An export that fails once SQLite is being written leaves no file, not even its
// temporary one: details whose master records are gone (as files from elsewhere may
// hold them) fail the links at the end of the transaction.
TEST_F(ExportDemo, FailedSqliteExportLeavesNoFile) {
  const std::string dir = scratch.File("orphans");
  // The callback runs after the link is made but before any insert, so the copies hold M in its
  // linked, empty state.
  twtest::MakeCascadeTables(dir, [&] {
    // M as it was before its records: D's records are left without their masters.
    for (const char* ext : {".DB", ".PX", ".VAL"}) std::filesystem::copy_file(dir + "/M" + ext, scratch.File(std::string("M") + ext));
  });
  // Puts the empty M back once MakeCascadeTables has closed its database. M now has no records
  // while D still refers to 1 and 2. Without overwrite_existing, copy_file would fail on the files
  // already there.
  for (const char* ext : {".DB", ".PX", ".VAL"})
    std::filesystem::copy_file(scratch.File(std::string("M") + ext), dir + "/M" + ext,
                               std::filesystem::copy_options::overwrite_existing);
  Ran r = Tool(scratch, "export --dir " + dir + " --to sqlite " + target);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + target + ": SQLite refused the records: table D, record 1, has no master in M\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(scratch.path())) left.push_back(e.path().filename());
  // directory_iterator promises no order. Sorting by byte puts the upper-case names first, as in
  // the expected list.
  std::sort(left.begin(), left.end());
  // Tool removes its own out.txt and err.txt, so what remains is the three saved files of M, this
  // test's directory and the fixture's src. A leftover out.db or temporary file would show up as
  // an extra name.
  EXPECT_EQ(left, (std::vector<std::string>{"M.DB", "M.PX", "M.VAL", "orphans", "src"}));
}

// Two tables whose names differ only in case (the engine makes no such pair, software
// elsewhere may) are refused before anything is written, not exported as one.
TEST_F(ExportDemo, TablesDifferingOnlyInCaseAreRefused) {
  const std::string dir = scratch.File("clash");
  std::filesystem::create_directory(dir);
  engine::TableDesc d;
  d.name = "B";
  d.fields = {{"ID", FieldType::kLong, 0}};
  d.keyFields = 1;
  // The temporary Database is gone when the statement ends, before the table's files are copied.
  engine::Database(dir).CreateTable(d);
  // Needs a file system that tells case apart; elsewhere B.DB and b.DB are the same file and
  // copy_file throws.
  for (const char* ext : {".DB", ".PX"}) std::filesystem::copy_file(dir + "/B" + ext, dir + "/b" + ext);
  Ran r = Tool(scratch, "export --dir " + dir + " --to sqlite " + target);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + dir + ": the tables B.DB and b.DB differ only in case, which SQL names do not tell "
                   "apart; rename one to export them\n");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ExportDemo, CsvIsWhatDumpWrites) {
  const std::string out = scratch.File("csv");
  Ran r = Tool(scratch, "export --dir " + src + " --to csv " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* table : {"Customer", "Product", "Orders", "OrderRow"}) {
    SCOPED_TRACE(table);
    Ran dump = Tool(scratch, "dump --dir " + src + " " + table);
    ASSERT_EQ(dump.status, 0);
    EXPECT_EQ(twtest::FileBytes(out + "/" + table + ".csv"), dump.out);
  }
  // Comparing with dump would not notice a mistake both commands share, so one record is spelled
  // out: quotes inside a field are doubled and its line break stays within the quoted field.
  EXPECT_NE(twtest::FileBytes(out + "/Customer.csv").find("1,Zürich AG,2020-01-02,250.5,\"line 1\nline \"\"2\"\"\"\n"),
            std::string::npos);
  r = Tool(scratch, "export --dir " + src + " --to csv " + out);
  EXPECT_EQ(r.status, 1);
  // The start and end of the message are checked separately, which leaves open which table's file
  // is met first.
  EXPECT_NE(r.err.find("error: " + out + "/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".csv: the file exists; give --replace to overwrite it\n"), std::string::npos) << r.err;
  EXPECT_EQ(Tool(scratch, "export --dir " + src + " --to csv --replace " + out).status, 0);
}

// Uses no fixture, since these command lines are refused without any tables to export. Status 2
// marks a wrong command line, as against 1 for an export that was refused or failed.
TEST(ExportUsage, MissingOrMisplacedTargetsExitTwo) {
  TempDir scratch;
  struct Case {
    std::string args, err;
  };
  const std::vector<Case> cases = {
      {"--to sqlite", "error: --to sqlite needs a TARGET (the database file to write)\n"},
      {"--to csv", "error: --to csv needs a TARGET (the directory to write)\n"},
      {"--to postgresql x.sql",
       "error: --to postgresql takes no TARGET: give --output FILE, --connect CONNINFO or neither (standard output)\n"},
      {"--to sqlite --output x.sql x.db", "error: --output and --connect go with --to postgresql\n"},
      {"--to postgresql --output x.sql --connect host=x", "error: give --output or --connect, not both\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = Tool(scratch, "export --dir " + scratch.path() + " " + c.args);
    EXPECT_EQ(r.status, 2);
    // Each usage error is followed by the same hint, so the cases list just the line that differs.
    EXPECT_EQ(r.err, c.err + "Run with --help for more information.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Tool(scratch, "export --dir " + scratch.path() + " --to oracle x").status, 2);
  Ran help = Tool(scratch, "export --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--replace"), std::string::npos);
}

}  // namespace
