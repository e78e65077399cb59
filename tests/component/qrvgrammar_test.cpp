// The result lines the grammar gives for single items (root Validation, as Parse uses it).
#include "component/qrvgrammar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing_support::Line;

// One item and the result lines it must give, in order. The lines are kept as pairs in a vector,
// not a map, because a tag may come more than once: col.2 has two CHECKCOLUMN lines, each ahead of
// its bound.
struct Accepted {
  const char* id;
  const char* item;
  std::vector<std::pair<std::string, std::string>> lines;
};

// Every line of a column ends with COLUMN and the whole item.
const std::vector<Accepted>& AcceptedItems() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. In col.3 the name gives up INTEGER because a type must follow it; in col.4 a type does
  // follow, so IDINTEGER stays whole. Matched text is copied as written, inner blanks included. An
  // unnamed foreign key still gives a REFERENCENAME line with an empty value, while the closing
  // NULL in col.10 gives no line of its own. A check gives MINVALUE for > and MAXVALUE for <.
  static const std::vector<Accepted> kCases = {
      {"col.1", "OrderNo INTEGER NOT NULL PRIMARY KEY",
       {{"NORMALCOLUMN", "OrderNo"}, {"DATATYPE", "INTEGER"}, {"NULLCONSTRAINT", "NOT NULL"},
        {"PRIMARY KEY", "PRIMARY KEY"}, {"COLUMN", "OrderNo INTEGER NOT NULL PRIMARY KEY"}}},
      {"col.2", "Amount NUMERIC(10,2) DEFAULT 0 CHECK (Amount > 0 AND Amount < 100000)",
       {{"NORMALCOLUMN", "Amount"}, {"DATATYPE", "NUMERIC(10,2)"}, {"DEFAULTVALUE", "0"},
        {"CHECKCOLUMN", "Amount"}, {"MINVALUE", "0"}, {"CHECKCOLUMN", "Amount"}, {"MAXVALUE", "100000"},
        {"COLUMN", "Amount NUMERIC(10,2) DEFAULT 0 CHECK (Amount > 0 AND Amount < 100000)"}}},
      {"col.3: run-together name and type", "IDINTEGER",
       {{"NORMALCOLUMN", "ID"}, {"DATATYPE", "INTEGER"}, {"COLUMN", "IDINTEGER"}}},
      {"col.4", "IDINTEGER INTEGER",
       {{"NORMALCOLUMN", "IDINTEGER"}, {"DATATYPE", "INTEGER"}, {"COLUMN", "IDINTEGER INTEGER"}}},
      {"col.5: lower case keeps its case", "id integer not null",
       {{"NORMALCOLUMN", "id"}, {"DATATYPE", "integer"}, {"NULLCONSTRAINT", "not null"},
        {"COLUMN", "id integer not null"}}},
      {"col.6: no blank before a clause", "A INTEGERNOT NULL",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "INTEGER"}, {"NULLCONSTRAINT", "NOT NULL"},
        {"COLUMN", "A INTEGERNOT NULL"}}},
      {"col.7", "A VARCHAR(20)NOT NULL",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "VARCHAR(20)"}, {"NULLCONSTRAINT", "NOT NULL"},
        {"COLUMN", "A VARCHAR(20)NOT NULL"}}},
      {"col.8: blanks inside a type", "B NUMERIC( 10 , 2 )",
       {{"NORMALCOLUMN", "B"}, {"DATATYPE", "NUMERIC( 10 , 2 )"}, {"COLUMN", "B NUMERIC( 10 , 2 )"}}},
      {"col.9: two blanks before a quoted default", "A VARCHAR(5) DEFAULT  \" x \"",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "VARCHAR(5)"}, {"DEFAULTVALUE", "\" x \""},
        {"COLUMN", "A VARCHAR(5) DEFAULT  \" x \""}}},
      {"col.10: clauses repeat", "A INTEGER DEFAULT 5 DEFAULT 6 NOT NULL NOT NULL NULL",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "INTEGER"}, {"DEFAULTVALUE", "5"}, {"DEFAULTVALUE", "6"},
        {"NULLCONSTRAINT", "NOT NULL"}, {"NULLCONSTRAINT", "NOT NULL"},
        {"COLUMN", "A INTEGER DEFAULT 5 DEFAULT 6 NOT NULL NOT NULL NULL"}}},
      {"col.11: reference without a name", "A INTEGER FOREIGN KEY REFERENCES Dept.DB (Id)",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "INTEGER"}, {"REFERENCENAME", ""}, {"REFERENCES", "Dept.DB"},
        {"REFCOLUMN", "Id"}, {"COLUMN", "A INTEGER FOREIGN KEY REFERENCES Dept.DB (Id)"}}},
      {"col.12: named reference and unique", "A INTEGER UNIQUE FOREIGN KEY fk_a REFERENCES Dept(Id)",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "INTEGER"}, {"UNIQUECONSTRAINT", "UNIQUE"},
        {"REFERENCENAME", "fk_a"}, {"REFERENCES", "Dept"}, {"REFCOLUMN", "Id"},
        {"COLUMN", "A INTEGER UNIQUE FOREIGN KEY fk_a REFERENCES Dept(Id)"}}},
      {"col.13: check without a bound", "A INTEGER CHECK (A )",
       {{"NORMALCOLUMN", "A"}, {"DATATYPE", "INTEGER"}, {"CHECKCOLUMN", "A"}, {"COLUMN", "A INTEGER CHECK (A )"}}},
      {"col.14: every type", "A BLOB(5)", {{"NORMALCOLUMN", "A"}, {"DATATYPE", "BLOB(5)"}, {"COLUMN", "A BLOB(5)"}}},
      {"col.15", "T TIMESTAMP", {{"NORMALCOLUMN", "T"}, {"DATATYPE", "TIMESTAMP"}, {"COLUMN", "T TIMESTAMP"}}},
      {"col.16", "C character ( 8 )",
       {{"NORMALCOLUMN", "C"}, {"DATATYPE", "character ( 8 )"}, {"COLUMN", "C character ( 8 )"}}},
      {"pk.1", "PRIMARY KEY (A, b_2)", {{"PKCOLUMN", "A"}, {"PKCOLUMN", "b_2"}}},
      {"pk.2: two blanks", "primary key  ( A )", {{"PKCOLUMN", "A"}}},
      {"fk.1", "FOREIGN KEY fk (A, B) REFERENCES T (X, Y)",
       {{"REFERENCENAME", "fk"}, {"FKCOLUMN", "A"}, {"FKCOLUMN", "B"}, {"REFERENCES", "T"},
        {"REFCOLUMN", "X"}, {"REFCOLUMN", "Y"}}},
      {"fk.2: no name, no blanks", "FOREIGN KEY(A)REFERENCES T(X)",
       {{"REFERENCENAME", ""}, {"FKCOLUMN", "A"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}}},
      {"ck.1", "CHECK (A < 5)", {{"CHECKCOLUMN", "A"}, {"MAXVALUE", "5"}}},
      {"ck.2", "CHECK (A <5)", {{"CHECKCOLUMN", "A"}, {"MAXVALUE", "5"}}},
      {"ck.3", "CHECK(A > 1)", {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}}},
      {"ck.4", "check ( A > 1 and B < 5 )",
       {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}, {"CHECKCOLUMN", "B"}, {"MAXVALUE", "5"}}},
      {"ck.5", "CHECK (A )", {{"CHECKCOLUMN", "A"}}},
      {"uq.1", "UNIQUE (OrderNo, Amount)", {{"UNIQUECOLUMN", "OrderNo"}, {"UNIQUECOLUMN", "Amount"}}},
      {"uq.2", "unique( a ,b )", {{"UNIQUECOLUMN", "a"}, {"UNIQUECOLUMN", "b"}}},
  };
  return kCases;
}

// Pads the tags, so the table can hold them unpadded: PKCOLUMN with value A becomes PKCOLUMN,
// twelve blanks, three more blanks, a colon and A.
std::vector<std::string> ToLines(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& [tag, value] : pairs) out.push_back(Line(tag, value));
  return out;
}

TEST(ColumnOrConstraintGrammar, GivesTheResultLinesOfEachItemKind) {
  // One grammar serves all rows, so the rows also show that a validation leaves nothing behind
  // that changes the next one.
  const auto root = BuildColumnOrConstraintGrammar();
  // The name is 18 letters and two blanks, 20 characters like the tag of a result line.
  EXPECT_EQ(root->ParserName, "COLUMNORCONSTRAINT  ");
  // Five parsers, as many as the kinds of items in the table: column, primary key, foreign key,
  // check and unique.
  EXPECT_EQ(root->Parsers.Count(), 5);
  for (const auto& c : AcceptedItems()) {
    SCOPED_TRACE(c.id);
    // Each item gets its own position and an empty result list, so nothing carries over from the
    // row before.
    host::TStringList results;
    std::int32_t position = 0;
    // ASSERT ends the whole test at the first item refused, so later rows are not tried until that
    // one passes.
    ASSERT_TRUE(root->Validation(c.item, results, position)) << c.item;
    // Compares whole lists, so a missing, extra or reordered line fails as well as a wrong value.
    EXPECT_EQ(testing_support::Strings(results), ToLines(c.lines));
  }
}

TEST(ColumnOrConstraintGrammar, RejectsItemsOutsideTheDialect) {
  // Some rows differ by one blank from an accepted item. CHECK (A ) passes but CHECK (A) does not,
  // and FOREIGN KEY(A) may do without the blank that PRIMARY KEY (A) requires. A quoted default
  // may have blanks at its ends, as in " x ", but not between two words.
  const char* const kRejected[] = {
      "1A INTEGER",                        // name starts with a digit
      "_A INTEGER",                        // or an underscore
      "A FLOAT(10)",                       // scale required
      "A BLOB(6)",                         // kinds 1 to 5 only
      "A INTEGER DEFAULT -5",              // no signs
      "A INTEGER DEFAULT 1.5",             // no decimal point
      "A VARCHAR(5) DEFAULT 'x'",          // no single quotes
      "A VARCHAR(5) DEFAULT \"a b\"",      // no inner blank
      "A VARCHAR(5) DEFAULT\"x\"",         // DEFAULT needs its blank
      "A INTEGER REFERENCES T (X)",        // FOREIGN KEY required
      "A INTEGER FOREIGN KEY REFERENCES T (X, Y)",  // one referenced column
      "PRIMARY KEY(A)",                    // one or two blanks before "("
      "PRIMARY KEY   (A)",
      "CHECK (A)",                         // empty condition
      "CHECK (A > -1)",
      "A\tINTEGER",                        // a tab is not a blank
      "A INTEGER,",
      "",
      "A",
      "UNIQUE ()",
      "FOREIGN KEY (A) REFERENCES (X)",
      "A VARCHAR(20",
      "A INTEGER NOT  NULL",
      "\xe9 INTEGER",
  };
  const auto root = BuildColumnOrConstraintGrammar();
  for (const char* item : kRejected) {
    SCOPED_TRACE(item);
    host::TStringList results;
    std::int32_t position = 0;
    // Not fatal, so every item in the table is tried even after one is accepted by mistake.
    EXPECT_FALSE(root->Validation(item, results, position));
    // A refused item must leave no lines, even when a part of it is valid: "A INTEGER," starts
    // with a complete column and fails only at the comma.
    EXPECT_EQ(results.Count(), 0);
  }
}

}  // namespace
}  // namespace qrvTablewright
