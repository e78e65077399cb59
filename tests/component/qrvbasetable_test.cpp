// Table-name rules and the base-table statement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "component/qrvtablewright.h"
#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing::ElementsAre;
using testing_support::Fill;
using testing_support::Strings;

// Trimming takes off control bytes as well as blanks, so \x01T\x1f is stored as T, while letter
// case is kept. Each stored name is read back a second time with ".DB" appended.
TEST(SetTableName, AcceptsTrimmedNamesOfLettersDigitsAndUnderscores) {
  struct Case { const char* in; const char* stored; };
  const Case kCases[] = {
      {"Orders", "Orders"}, {"  emp \t", "emp"}, {"x", "x"}, {"a_1_B", "a_1_B"}, {"\x01T\x1f", "T"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    TQRVTablewright component(nullptr);
    component.SetTableName(c.in);
    EXPECT_EQ(component.TableName(), c.stored);
    EXPECT_EQ(component.GetFullTableName(), std::string(c.stored) + ".DB");
  }
}

TEST(SetTableName, RefusesWithTheExactMessageAndKeepsThePreviousName) {
  // in and message are std::string because the NUL row needs an explicit length: a plain literal
  // would end at the zero byte, and ab would pass as a valid name.
  struct Case { const char* id; std::string in; std::string message; };
  // The rows fix the order of the checks: emptiness after trimming, then the first character, then
  // the rest from left to right. So a/b.c is refused for its slash, not its dot.
  const Case kCases[] = {
      {"empty", "", "No empty tablename allowed."},
      {"blanks", "  \t ", "No empty tablename allowed."},
      {"digit first", "1abc", "First character of tablename should be a char."},
      {"underscore first", "_abc", "First character of tablename should be a char."},
      {"non-ASCII first", "\xe9t\xe9", "First character of tablename should be a char."},
      {"hyphen", "my-table", "\"-\" not allowed in tablename."},
      {"extension", "emp.DB", "\".\" not allowed in tablename."},
      {"inner blank", "two words", "\" \" not allowed in tablename."},
      {"quote", "a\"b", "\"\"\" not allowed in tablename."},
      {"non-ASCII later", "caf\xe9", "\"\xe9\" not allowed in tablename."},
      {"NUL byte", std::string("ab\0c", 4), std::string("\"\0\" not allowed in tablename.", 29)},
      {"first bad character wins", "a/b.c", "\"/\" not allowed in tablename."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    // A valid name goes in first, so the last check can tell an untouched name from one cleared or
    // partly overwritten.
    component.SetTableName("Before");
    try {
      component.SetTableName(c.in);
      ADD_FAILURE() << "accepted";
    } catch (const host::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(component.TableName(), "Before");
  }
}

// Adds columns "name:TYPE" with a trailing "*" marking a key column.
void Define(TQRVTablewright& component, const std::vector<std::string>& columns) {
  for (std::string column : columns) {
    const bool key = column.back() == '*';
    if (key) column.pop_back();
    // Each entry needs a colon: without one, find gives npos, npos + 1 wraps to 0 and the whole
    // entry becomes both name and type. id:INTEGER* has lost its star by now and splits into id
    // and INTEGER.
    const auto colon = column.find(':');
    TQRVStringList results;
    Fill(results, {{"NORMALCOLUMN", column.substr(0, colon)}, {"DATATYPE", column.substr(colon + 1)}});
    if (key) results.Add(testing_support::Line("PRIMARY KEY", "PRIMARY KEY"));
    component.ProcessParseResults(results);
  }
}

// Key columns move to the front, and both groups keep their own order: a, b*, c, d* is written as
// b, d, a, c. With no key column the PRIMARY KEY line is left out.
TEST(GetLocalSQLStatement, WritesKeyColumnsFirstAndThePrimaryKeyLine) {
  struct Case {
    const char* id;
    std::vector<std::string> columns;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"example", {"name:VARCHAR(20)", "id:INTEGER*", "dept:INTEGER"},
       {"CREATE TABLE \"emp.DB\" (", "id INTEGER", ",name VARCHAR(20)", ",dept INTEGER", ",PRIMARY KEY (id)", ")"}},
      {"no key", {"a:INTEGER", "b:NUMERIC( 10 , 2 )"},
       {"CREATE TABLE \"emp.DB\" (", "a INTEGER", ",b NUMERIC( 10 , 2 )", ")"}},
      {"second and fourth are keys", {"a:DATE", "b:INTEGER*", "c:MONEY", "d:SMALLINT*"},
       {"CREATE TABLE \"emp.DB\" (", "b INTEGER", ",d SMALLINT", ",a DATE", ",c MONEY", ",PRIMARY KEY (b,d)", ")"}},
      {"all keys", {"x:INTEGER*", "Y:time*"},
       {"CREATE TABLE \"emp.DB\" (", "x INTEGER", ",Y time", ",PRIMARY KEY (x,Y)", ")"}},
      {"no columns", {}, {"CREATE TABLE \"emp.DB\" (", ")"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    component.SetTableName("emp");
    Define(component, c.columns);
    host::TStringList lines;
    // A leftover line shows that the call empties the list it is given; otherwise "replaced" would
    // stay as the first line.
    lines.Add("replaced");
    component.GetLocalSQLStatement(lines);
    EXPECT_EQ(Strings(lines), c.lines);
  }
}

TEST(GetLocalSQLStatement, LeavesEveryOtherRuleOut) {
  TQRVTablewright component(nullptr);
  component.SetTableName("t");
  TQRVStringList results;
  // All these lines are about the single column a, yet only its name and type reach the statement.
  Fill(results, {{"NORMALCOLUMN", "a"}, {"DATATYPE", "INTEGER"}, {"NULLCONSTRAINT", "NOT NULL"},
                 {"UNIQUECONSTRAINT", "UNIQUE"}, {"DEFAULTVALUE", "3"}, {"REFERENCES", "p"},
                 {"REFCOLUMN", "x"}, {"CHECKCOLUMN", "a"}, {"MINVALUE", "1"}});
  component.ProcessParseResults(results);
  host::TStringList lines;
  component.GetLocalSQLStatement(lines);
  EXPECT_THAT(Strings(lines), ElementsAre("CREATE TABLE \"t.DB\" (", "a INTEGER", ")"));
}

}  // namespace
}  // namespace qrvTablewright
