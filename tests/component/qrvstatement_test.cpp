// How SQL lines become one statement, and which statements go to the component's analysis.
#include "component/qrvstatement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrvTablewright {
namespace {

// There is a blank between lines, none before the first or after the last. The lines "", "a", ""
// therefore give " a ", and an empty list gives an empty string.
TEST(JoinStatementLines, PutsOneBlankBetweenLinesAndChangesNothingElse) {
  struct Case { std::vector<std::string> lines; std::string text; };
  const Case kCases[] = {
      {{}, ""},
      {{"x"}, "x"},
      {{"create table t", "(a integer)"}, "create table t (a integer)"},
      {{"", "a", ""}, " a "},
      {{" a\t", "\tb "}, " a\t \tb "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    host::TStringList lines;
    for (const auto& line : c.lines) lines.Add(line);
    EXPECT_EQ(JoinStatementLines(lines), c.text);
  }
}

// A plain text search with exactly one blank between the keywords. It also hits inside a string
// literal, as in the INSERT case, while Parse wants the keywords at the start; a true result does
// not mean that Parse will accept the statement.
TEST(IsCreateTableStatement, LooksForTheKeywordsAnywhereInAnyCase) {
  struct Case { const char* text; bool create; };
  const Case kCases[] = {
      {"CREATE TABLE t (a integer)", true},
      {"create Table t", true},
      {"INSERT INTO log VALUES ('did create table')", true},
      {"CREATE  TABLE t (a integer)", false},
      {"CREATE\tTABLE t", false},
      {"DROP TABLE t", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCreateTableStatement(c.text), c.create);
  }
}

}  // namespace
}  // namespace qrvTablewright
