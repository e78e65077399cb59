// ProcessParseResults fed with result lines directly, item by item, as Parse hands them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/qrvtablewright.h"
#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using testing_support::Describe;
using testing_support::Fill;
using testing_support::Lines;

// Repeated calls on one component add up like the items of one statement, since nothing is cleared
// between them.
void Process(TQRVTablewright& component, const Lines& lines) {
  // A fresh list for every item keeps the tags of one item from being found while another is
  // processed.
  TQRVStringList results;
  Fill(results, lines);
  component.ProcessParseResults(results);
}

// Builds the lines of one column item. NORMALCOLUMN has to come before DATATYPE, because a type is
// searched only after the name: col.16 swaps the two and no column is added.
Lines Column(const std::string& name, const std::string& type, const Lines& clauses = {}) {
  Lines lines{{"NORMALCOLUMN", name}, {"DATATYPE", type}};
  // Clauses keep the order they are given in, which matters for pairs such as REFERENCES and
  // REFCOLUMN: in col.9 the referenced column stands first and is not taken.
  lines.insert(lines.end(), clauses.begin(), clauses.end());
  lines.push_back({"COLUMN", name + " " + type});
  return lines;
}

struct Case {
  const char* id;
  // One inner list per item, applied in order to the same component until one of them throws.
  std::vector<Lines> items;
  const char* definition;  // Describe() after the items (or after the failing one)
  const char* error;       // "" when every item is processed
};

// Column cases fix the order of steps within one item: the duplicate test, adding the column, its
// reference, then its check. In col.15 both the reference and the check are faulty, and the
// reference is reported. In col.14 the duplicate is reported and nothing of the second column is
// added. Steps done before a fault are kept, so col.7 ends with the reference table and name but
// no referenced column.
const std::vector<Case>& Cases() {
  // A table constraint is judged by the tags present, not by their order: PKCOLUMN first, then
  // UNIQUECOLUMN, then CHECKCOLUMN. In kind.1 the check on A stands first, yet only the primary
  // key flag is set and min=1 is dropped. Foreign key columns pair with referenced ones by
  // position. In fk.2, A takes X and B finds no partner, which ends the pairing without an error.
  // In fk.8, A keeps its new reference although B then fails.
  static const std::vector<Case> kCases = {
      {"col.1", {Column("OrderNo", "INTEGER", {{"NULLCONSTRAINT", "not null"}, {"PRIMARY KEY", "primary key"}})},
       "OrderNo INTEGER nn pk", ""},
      {"col.2", {Column("A", "VARCHAR(20)", {{"DEFAULTVALUE", "\" x \""}})}, "A VARCHAR(20) default= x ", ""},
      {"col.3", {Column("A", "INTEGER", {{"DEFAULTVALUE", "12"}})}, "A INTEGER default=12", ""},
      {"col.4: the first default counts",
       {Column("A", "INTEGER", {{"DEFAULTVALUE", "5"}, {"DEFAULTVALUE", "6"}})}, "A INTEGER default=5", ""},
      {"col.5: reference",
       {Column("A", "INTEGER", {{"REFERENCENAME", "r1"}, {"REFERENCES", "Dept.DB"}, {"REFCOLUMN", "Id"}})},
       "A INTEGER ref=r1:Dept.DB(Id)", ""},
      {"col.6: reference without a name",
       {Column("A", "INTEGER", {{"REFERENCENAME", ""}, {"REFERENCES", "Dept"}, {"REFCOLUMN", "Id"}})},
       "A INTEGER ref=:Dept(Id)", ""},
      {"col.7: reference without its column keeps the table and name",
       {Column("A", "INTEGER", {{"REFERENCENAME", "r"}, {"REFERENCES", "Dept"}})},
       "A INTEGER ref=r:Dept()", "No reference-column for \"A\" available."},
      {"col.8: a blank referenced column counts as none",
       {Column("A", "INTEGER", {{"REFERENCES", "Dept"}, {"REFCOLUMN", "  "}})},
       "A INTEGER ref=:Dept()", "No reference-column for \"A\" available."},
      {"col.9: a REFCOLUMN before REFERENCES is not its column",
       {Column("A", "INTEGER", {{"REFCOLUMN", "Id"}, {"REFERENCES", "Dept"}})},
       "A INTEGER ref=:Dept()", "No reference-column for \"A\" available."},
      {"col.10: unique clause",
       {Column("A", "INTEGER"), Column("B", "INTEGER", {{"UNIQUECONSTRAINT", "unique"}})},
       "A INTEGER; B INTEGER | unique(B)", ""},
      {"col.11: range on the column itself",
       {Column("Amount", "NUMERIC(10,2)", {{"CHECKCOLUMN", "amount"}, {"MINVALUE", "0"}, {"CHECKCOLUMN", "x"}, {"MAXVALUE", "100000"}})},
       "Amount NUMERIC(10,2) min=0 max=100000", ""},
      {"col.12: range on an earlier column",
       {Column("A", "INTEGER"), Column("B", "INTEGER", {{"CHECKCOLUMN", "A"}, {"MAXVALUE", "7"}})},
       "A INTEGER max=7; B INTEGER", ""},
      {"col.13: check on an unknown column, after the column was added",
       {Column("A", "INTEGER", {{"CHECKCOLUMN", "Z"}, {"MINVALUE", "1"}})},
       "A INTEGER", "In check : Unknown column \"Z\"."},
      {"col.14: duplicate comes before every other check",
       {Column("A", "INTEGER"), Column("a", "INTEGER", {{"REFERENCES", "T"}, {"CHECKCOLUMN", "Z"}})},
       "A INTEGER", "Duplicate column \"a\" in list."},
      {"col.15: reference fault comes before the check fault",
       {Column("A", "INTEGER", {{"REFERENCES", "T"}, {"CHECKCOLUMN", "Z"}})},
       "A INTEGER ref=:T()", "No reference-column for \"A\" available."},
      {"col.16: no DATATYPE after the name changes nothing",
       {{{"DATATYPE", "INTEGER"}, {"NORMALCOLUMN", "A"}}}, "", ""},
      {"col.17: other tags are ignored", {{{"COLUMN", "x"}, {"NOISE", "y"}}}, "", ""},

      {"pk.1: column and table keys combine in definition order",
       {Column("A", "INTEGER"), Column("B", "INTEGER", {{"PRIMARY KEY", "PRIMARY KEY"}}), Column("C", "INTEGER"),
        {{"PKCOLUMN", "c"}, {"PKCOLUMN", "a"}}},
       "A INTEGER pk; B INTEGER pk; C INTEGER pk", ""},
      {"pk.2", {Column("A", "INTEGER", {{"PRIMARY KEY", "PRIMARY KEY"}}), {{"PKCOLUMN", "a"}}},
       "A INTEGER pk", "In primary key table constraint: column \"a\" already defined as a primary key."},
      {"pk.3: the same column twice fails on the second, keeping the first flag",
       {Column("A", "INTEGER"), {{"PKCOLUMN", "A"}, {"PKCOLUMN", "A"}}},
       "A INTEGER pk", "In primary key table constraint: column \"A\" already defined as a primary key."},
      {"pk.4: names are taken in written order",
       {Column("A", "INTEGER"), {{"PKCOLUMN", "A"}, {"PKCOLUMN", "B"}}},
       "A INTEGER pk", "In primary key table constraint: Unknown column \"B\"."},

      {"uq.1: one column twice",
       {Column("A", "INTEGER"), {{"UNIQUECOLUMN", "A"}, {"UNIQUECOLUMN", "a"}}},
       "A INTEGER | unique(A,A)", ""},
      {"uq.2: the constraint exists before its first name is checked",
       {Column("A", "INTEGER"), {{"UNIQUECOLUMN", "B"}}}, "A INTEGER | key()",
       "In unique table constraint: Unknown column \"B\"."},
      {"uq.3: partly filled",
       {Column("A", "INTEGER"), {{"UNIQUECOLUMN", "A"}, {"UNIQUECOLUMN", "B"}}}, "A INTEGER | unique(A)",
       "In unique table constraint: Unknown column \"B\"."},
      {"uq.4: after the constraints of earlier items",
       {Column("A", "INTEGER"), {{"UNIQUECOLUMN", "A"}}, Column("B", "INTEGER", {{"UNIQUECONSTRAINT", "UNIQUE"}})},
       "A INTEGER; B INTEGER | unique(A) | unique(B)", ""},

      {"ck.1: a later check replaces only the bounds it names",
       {Column("A", "INTEGER"),
        {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}, {"CHECKCOLUMN", "A"}, {"MAXVALUE", "9"}},
        {{"CHECKCOLUMN", "A"}, {"MAXVALUE", "5"}}},
       "A INTEGER min=1 max=5", ""},
      {"ck.2: both bounds go to the first column, the second name is ignored",
       {Column("A", "INTEGER"), {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}, {"CHECKCOLUMN", "Nowhere"}, {"MAXVALUE", "9"}}},
       "A INTEGER min=1 max=9", ""},
      {"ck.3: no bound changes nothing", {Column("A", "INTEGER"), {{"CHECKCOLUMN", "A"}}}, "A INTEGER", ""},
      {"ck.4: no bound still needs a known column", {Column("A", "INTEGER"), {{"CHECKCOLUMN", "B"}}},
       "A INTEGER", "In check table constraint: Unknown column \"B\"."},
      {"ck.5: a column defined later is unknown", {{{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}}, Column("A", "INTEGER")},
       "", "In check table constraint: Unknown column \"A\"."},

      {"fk.1: pairs share the table and name",
       {Column("A", "INTEGER"), Column("B", "INTEGER"),
        {{"REFERENCENAME", "r"}, {"FKCOLUMN", "A"}, {"FKCOLUMN", "B"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}, {"REFCOLUMN", "Y"}}},
       "A INTEGER ref=r:T(X); B INTEGER ref=r:T(Y)", ""},
      {"fk.2: more child columns than referenced ones",
       {Column("A", "INTEGER"), Column("B", "INTEGER"),
        {{"REFERENCENAME", ""}, {"FKCOLUMN", "A"}, {"FKCOLUMN", "B"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}}},
       "A INTEGER ref=:T(X); B INTEGER", ""},
      {"fk.3: surplus referenced columns are ignored",
       {Column("A", "INTEGER"),
        {{"REFERENCENAME", ""}, {"FKCOLUMN", "A"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}, {"REFCOLUMN", "Y"}}},
       "A INTEGER ref=:T(X)", ""},
      {"fk.4: no REFERENCES line", {Column("A", "INTEGER"), {{"FKCOLUMN", "A"}, {"REFCOLUMN", "X"}}},
       "A INTEGER", "No reference column defined for foreign key \"A\"."},
      {"fk.5: missing REFERENCES comes before the unknown column",
       {{{"FKCOLUMN", "Q"}, {"REFCOLUMN", "X"}}}, "", "No reference column defined for foreign key \"Q\"."},
      {"fk.6", {Column("A", "INTEGER"), {{"FKCOLUMN", "Q"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}}},
       "A INTEGER", "In foreign key table constraint: Unknown column \"Q\"."},
      {"fk.7: a reference from the column's own definition",
       {Column("A", "INTEGER", {{"REFERENCES", "S"}, {"REFCOLUMN", "Z"}}), {{"FKCOLUMN", "a"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}}},
       "A INTEGER ref=:S(Z)", "In foreign key table constraint: column \"a\" already has a reference."},
      {"fk.8: earlier pairs keep their references",
       {Column("A", "INTEGER"), Column("B", "INTEGER", {{"REFERENCES", "S"}, {"REFCOLUMN", "Z"}}),
        {{"FKCOLUMN", "A"}, {"FKCOLUMN", "B"}, {"REFERENCES", "T"}, {"REFCOLUMN", "X"}, {"REFCOLUMN", "Y"}}},
       "A INTEGER ref=:T(X); B INTEGER ref=:S(Z)", "In foreign key table constraint: column \"B\" already has a reference."},
      {"fk.9: no FKCOLUMN at all changes nothing", {Column("A", "INTEGER"), {{"REFERENCES", "T"}, {"REFCOLUMN", "X"}}},
       "A INTEGER", ""},

      {"kind.1: PKCOLUMN wins over UNIQUECOLUMN and CHECKCOLUMN",
       {Column("A", "INTEGER"), {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}, {"UNIQUECOLUMN", "A"}, {"PKCOLUMN", "A"}}},
       "A INTEGER pk", ""},
      {"kind.2: UNIQUECOLUMN wins over CHECKCOLUMN",
       {Column("A", "INTEGER"), {{"CHECKCOLUMN", "A"}, {"MINVALUE", "1"}, {"UNIQUECOLUMN", "A"}}},
       "A INTEGER | unique(A)", ""},
  };
  // The table is built once, on the first call, and handed out by reference, so it stays valid
  // while a test loops over it.
  return kCases;
}

TEST(ProcessParseResults, BuildsTheDefinitionOrFailsWithTheExactMessage) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    // Stays empty when nothing throws, so one comparison covers both outcomes: an expected error
    // that never comes fails just like an unexpected one.
    std::string error;
    try {
      // The first item that throws ends the loop, as it would end a Parse, and the definition is
      // then compared as that item left it.
      for (const Lines& item : c.items) Process(component, item);
    } catch (const host::Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error);
    // Checked after errors too. In uq.2 this shows the empty "key()" constraint that was added
    // before its column name was looked up.
    EXPECT_EQ(Describe(component), c.definition);
  }
}

TEST(ProcessParseResults, BoundsBeyondTheFloatRangeRaiseTheConversionError) {
  // As a number this is about 1E5000. It is passed as a result line directly, so the conversion is
  // tested apart from the grammar.
  const std::string huge(5000, '9');
  for (const char* tag : {"MINVALUE", "MAXVALUE"}) {
    SCOPED_TRACE(tag);
    TQRVTablewright component(nullptr);
    // The column goes in as an item of its own, so it exists before the failing check and can be
    // inspected afterwards.
    Process(component, Column("A", "INTEGER"));
    EXPECT_THAT([&] { Process(component, {{"CHECKCOLUMN", "A"}, {tag, huge}}); },
                ThrowsMessage<host::EConvertError>(
                    StrEq("'" + huge + "' is not a valid floating point value")));
    // The text must be converted before the flag is set. Otherwise the column would claim a bound
    // that was never stored.
    EXPECT_FALSE(component.GetColumn(0)->HasMinValue || component.GetColumn(0)->HasMaxValue);
  }
  // Large bounds that still fit are kept.
  TQRVTablewright component(nullptr);
  // 400 nines are one less than 1E400, and rounding makes them read back as "1E400". That is above
  // the largest double, about 1.8E308, so holding the bound as a plain double would break this
  // case.
  Process(component, Column("A", "INTEGER", {{"CHECKCOLUMN", "A"}, {"MAXVALUE", std::string(400, '9')}}));
  EXPECT_EQ(component.GetColumn(0)->GetMaxValueAsString(), "1E400");
}

// Processing takes the list by non-const reference and moves its Cursor, but the text of the lines
// must stay untouched.
TEST(ProcessParseResults, LeavesTheLinesAsTheyWere) {
  TQRVTablewright component(nullptr);
  TQRVStringList results;
  Fill(results, Column("A", "INTEGER", {{"CHECKCOLUMN", "A"}, {"MINVALUE", "3"}}));
  // A copy taken before the call; comparing the list with itself afterwards would prove nothing.
  const auto before = testing_support::Strings(results);
  component.ProcessParseResults(results);
  EXPECT_EQ(testing_support::Strings(results), before);
}

TEST(ProcessParseResults, ReadsTagsAsFindNextDoesAndLeavesItsCursorWhereFindNextWould) {
  using testing_support::Line;
  struct RawCase {
    const char* id;
    // Written out as raw text so that a case can control the blanks, the letter case, the width of
    // the tag or leave out the value.
    std::vector<std::string> lines;
    const char* definition;  // after a first item "A INTEGER" and this one
    // Expected position after processing: one past the line found by the last search, or the
    // number of lines when that search found nothing.
    int cursor;
  };
  // In the second case MAXVALUE is at index 3 and MINVALUE at index 4. Cursor ends at 4, one past
  // MAXVALUE, so the maximum is searched last and the search does not continue from where the
  // minimum was found. In the fourth case the first 20 characters are "NORMALCOLUMNNORMALCO",
  // which is not a known tag, so no column B appears and only the primary key line takes effect.
  const RawCase kCases[] = {
      {"tags in any case and with blanks around them",
       {"  normalcolumn         :B", Line(" DataType", "DATE"), Line("COLUMN", "B DATE")},
       "A INTEGER; B DATE", 3},
      {"the last search is the maximum",
       {Line("NORMALCOLUMN", "B"), Line("DATATYPE", "INTEGER"), Line("CHECKCOLUMN", "A"),
        Line("MAXVALUE", "9"), Line("MINVALUE", "1"), Line("COLUMN", "B INTEGER")},
       "A INTEGER min=1 max=9; B INTEGER", 4},
      {"a line of a bare tag has an empty value", {Line("NORMALCOLUMN", "B"), "DATATYPE"}, "A INTEGER; B ", 2},
      {"only 20 characters make the tag",
       {"NORMALCOLUMNNORMALCOLUMN   :B", Line("DATATYPE", "DATE"), Line("PKCOLUMN", "a")},
       "A INTEGER pk", 3},
      {"foreign key pairs end at the missing referenced column",
       {Line("FKCOLUMN", "A"), Line("FKCOLUMN", "B"), Line(" references", "T"), Line("REFCOLUMN", "X")},
       "A INTEGER ref=:T(X)", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    // Gives the check, primary key and foreign key lines of the raw cases an existing column A to
    // refer to.
    Process(component, Column("A", "INTEGER"));
    TQRVStringList results;
    for (const auto& line : c.lines) results.Add(line);
    component.ProcessParseResults(results);
    EXPECT_EQ(Describe(component), c.definition);
    // Cursor is visible to whoever owns the list, so a faster way of reading the tags must still
    // leave it at the same place.
    EXPECT_EQ(results.Cursor, c.cursor);
  }
}

// The quotes need not match or come in pairs: "abc' loses both ends and abc' loses only its last
// character. At most one is removed at each end, so a doubled quote leaves one behind.
TEST(StripQuotes, RemovesOneQuoteAtEachEndIndependently) {
  struct Q { const char* in; const char* out; };
  // The lone quote is the edge case: it is the first and the last character at once and must be
  // removed only once, giving an empty string. Blanks inside the quotes stay, which is what keeps
  // a default such as " x " intact.
  const Q kCases[] = {
      {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"\"abc'", "abc"}, {"\"abc", "abc"},
      {"abc'", "abc"},    {"\"", ""},       {"''", ""},        {"", ""},
      {"\"\"x\"\"", "\"x\""}, {"a\"b", "a\"b"}, {"\" x \"", " x "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripQuotes(c.in), c.out);
  }
}

}  // namespace
}  // namespace qrvTablewright
