/*
 * Exercises the column, constraint and result-line lists that the component builds its table
 * definition from. The column tests go from a single column's bounds to the list's name lookup,
 * where the indexed answers are compared with a plain scan after each change made to the list.
 * Neither the column list nor a constraint frees the columns it points to, so the tests free them
 * themselves, through a small owner struct or a list of removed columns. The last tests search
 * tagged lines with a cursor that a successful search leaves just behind its match, so successive
 * calls walk forward until First rewinds it.
 */
#include "component/qrvmodel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using testing_support::Line;

// Owns the columns of a list for the length of a test, as the component does.
struct OwnedColumns {
  TQRVColumns list;
  // Frees what is still in the list when the test ends; a column taken out earlier has to be freed
  // by the test that removed it.
  ~OwnedColumns() {
    for (TQRVColumn* c : list) delete c;
  }
};

TEST(TQRVColumn, NewColumnIsEmptyAndBoundsAreReadThroughTheirFlags) {
  TQRVColumn column;
  EXPECT_EQ(column.Name, "");
  EXPECT_EQ(column.Reserved1, 0);
  EXPECT_FALSE(column.NotNull || column.PrimaryKey || column.HasMinValue || column.HasMaxValue);
  EXPECT_EQ(column.GetMinValueAsString(), "");
  EXPECT_EQ(column.GetMaxValueAsString(), "");
  // Zero is a real bound: the flag, not the value, decides whether the text is empty, so a minimum
  // of 0 reads "0" while the unset maximum stays "".
  column.SetMinValue(0);
  EXPECT_TRUE(column.HasMinValue);
  EXPECT_EQ(column.GetMinValueAsString(), "0");
  EXPECT_EQ(column.GetMaxValueAsString(), "");
  column.SetMaxValue(100);
  EXPECT_EQ(column.GetMaxValueAsString(), "100");
}

// The text carries at most 15 significant digits. 123456789012345 has exactly 15 and is written
// out, 1e15 needs 16 and switches to the exponent form, and 1234567890123456789 is rounded to
// 1.23456789012346E18.
TEST(TQRVColumn, BoundTextUsesTheGeneralFormat) {
  struct Case { const char* id; long double value; const char* text; };
  const Case kCases[] = {
      {"1", 100000, "100000"},
      {"2", 123456789012345.0L, "123456789012345"},
      {"3", 1e15L, "1E15"},
      {"4", 1234567890123456789.0L, "1.23456789012346E18"},
      {"5", 1e300L, "1E300"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    TQRVColumn column;
    column.SetMaxValue(c.value);
    EXPECT_EQ(column.GetMaxValueAsString(), c.text);
  }
}

TEST(TQRVColumns, AddColumnKeepsArgumentsAndRefusesDuplicatesIgnoringCase) {
  OwnedColumns columns;
  columns.list.AddColumn("id", "INTEGER", 3, 4, true, true, "5");
  const TQRVColumn* c = columns.list[0];
  EXPECT_EQ(c->Name, "id");
  EXPECT_EQ(c->DataType, "INTEGER");
  EXPECT_EQ(c->Reserved1, 3);
  EXPECT_EQ(c->Reserved2, 4);
  EXPECT_TRUE(c->NotNull);
  EXPECT_TRUE(c->PrimaryKey);
  EXPECT_EQ(c->DefaultValue, "5");
  EXPECT_EQ(c->RefTable, "");
  // The message quotes the name as passed, "ID", not the stored "id", and the count afterwards
  // shows that the refused column was not appended.
  EXPECT_THAT([&] { columns.list.AddColumn("ID", "SMALLINT", 0, 0, false, false, ""); },
              ThrowsMessage<host::Exception>(StrEq("Duplicate column \"ID\" in list.")));
  EXPECT_EQ(columns.list.Count(), 1);
  columns.list.AddColumn("id2", "DATE", 0, 0, false, false, "");
  EXPECT_EQ(columns.list.Count(), 2);
}

TEST(TQRVColumns, LookupIgnoresCaseButNotBlanks) {
  OwnedColumns columns;
  columns.list.AddColumn("ID", "INTEGER", 0, 0, false, false, "");
  columns.list.AddColumn("Name", "VARCHAR(20)", 0, 0, false, false, "");
  EXPECT_TRUE(columns.list.ColumnExists("id"));
  // The trailing blank is part of the name, so "ID " is a different column from "ID" and could
  // stand beside it in one list.
  EXPECT_FALSE(columns.list.ColumnExists("ID "));
  EXPECT_EQ(columns.list.ColumnByName("Id"), columns.list[0]);
  EXPECT_EQ(columns.list.ColumnByName("NAME"), columns.list[1]);
  EXPECT_THAT([&] { columns.list.ColumnByName("ID "); },
              ThrowsMessage<host::Exception>(StrEq("Column \"ID \" not found in list.")));
  // Only ASCII letters fold: a byte above 127 must match exactly.
  columns.list.AddColumn("\xe9t\xe9", "INTEGER", 0, 0, false, false, "");
  // Only the middle letter differs in case here, so the name matches; the next check changes the
  // outer bytes as well and must fail.
  EXPECT_TRUE(columns.list.ColumnExists("\xe9T\xe9"));
  EXPECT_FALSE(columns.list.ColumnExists("\xc9T\xc9"));
}

// What ColumnExists and ColumnByName answer for Name: the position found, or -1.
int Lookup(const TQRVColumns& list, const std::string& name) {
  // The two methods have to agree: a name that ColumnExists denies must make ColumnByName throw.
  if (!list.ColumnExists(name)) {
    EXPECT_THROW(list.ColumnByName(name), host::Exception) << name;
    return -1;
  }
  const TQRVColumn* found = list.ColumnByName(name);
  for (int i = 0; i < list.Count(); ++i)
    if (list[i] == found) return i;
  ADD_FAILURE() << name << " found outside the list";
  // Neither a position nor the -1 for "not found", so a comparison with Scan's answer fails too.
  return -2;
}

// The first position whose name equals name in ASCII upper case, worked out here.
int Scan(const TQRVColumns& list, const std::string& name) {
  // Folds a to z by hand, so the expected answer depends neither on the locale nor on the folding
  // under test.
  auto upper = [](std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  for (int i = 0; i < list.Count(); ++i)
    if (upper(list[i]->Name) == upper(name)) return i;
  return -1;
}

// The steps build on each other, each starting from the list the previous one left. The lookups
// after every step mean that the next change meets a list that has already been searched, which is
// where a stale index would show.
TEST(TQRVColumns, IndexAnswersAsAScanThroughEveryChangeOfTheList) {
  OwnedColumns columns;
  TQRVColumns& list = columns.list;
  auto column = [](const std::string& name) {
    auto* c = new TQRVColumn;
    c->Name = name;
    return c;
  };
  std::vector<TQRVColumn*> removed;  // taken out of the list, freed at the end
  const std::vector<std::string> kNames = {"a", "A", "b", "B", "B ", " B", "c", "COL_1",
                                           "", "col_", "x", "\xe9", "\xc9", "d"};
  struct Step {
    const char* id;
    std::function<void()> change;
  };
  const Step kSteps[] = {
      {"added", [&] {
         list.AddColumn("A", "INTEGER", 0, 0, false, false, "");
         list.AddColumn("b", "INTEGER", 0, 0, false, false, "");
         // Add bypasses the duplicate check: the first of two equal names is the one found.
         list.Add(column("a"));
         list.AddColumn("B ", "INTEGER", 0, 0, false, false, "");
         list.AddColumn("col_1", "INTEGER", 0, 0, false, false, "");
         list.AddColumn("\xe9", "INTEGER", 0, 0, false, false, "");
       }},
      {"appended after a lookup", [&] {
         list.AddColumn("c", "DATE", 0, 0, false, false, "");
         list.Add(column("D"));
       }},
      {"inserted before the first of two equal names", [&] { list.Insert(0, column("A")); }},
      {"replaced", [&] {
         // The old pointer is saved before the call, because the list drops it without freeing it;
         // the delete and remove steps below do the same.
         removed.push_back(list[1]);
         list.SetItems(1, column("x"));
       }},
      {"deleted in the middle", [&] {
         removed.push_back(list[2]);
         list.Delete(2);
       }},
      {"removed", [&] {
         // This takes out the "A" inserted at the front, leaving x, a, "B " and so on, so a lookup
         // of "A" must now move on to the "a" at position 1.
         removed.push_back(list[0]);
         list.Remove(list[0]);
       }},
      {"renamed, then reindexed", [&] {
         list[0]->Name = "B";
         list.Reindex();
       }},
      {"cleared and filled again", [&] {
         for (TQRVColumn* c : list) removed.push_back(c);
         list.Clear();
         list.AddColumn("col_", "DATE", 0, 0, false, false, "");
         list.AddColumn("C", "DATE", 0, 0, false, false, "");
       }},
      {"cleared", [&] {
         // The list ends up empty, so the owner struct has nothing left to free and each column is
         // deleted once, through removed.
         for (TQRVColumn* c : list) removed.push_back(c);
         list.Clear();
       }},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.id);
    step.change();
    for (const std::string& name : kNames) EXPECT_EQ(Lookup(list, name), Scan(list, name)) << name;
  }
  for (TQRVColumn* c : removed) delete c;
}

TEST(TQRVColumns, IndexHoldsManyNamesAndRenamesCountAfterReindexOrWhileUnindexed) {
  OwnedColumns columns;
  for (int i = 0; i < 3000; ++i)
    columns.list.AddColumn("Col" + std::to_string(i), "INTEGER", 0, 0, false, false, "");
  for (int i = 0; i < 3000; i += 7) EXPECT_EQ(Lookup(columns.list, "COL" + std::to_string(i)), i);
  EXPECT_EQ(Lookup(columns.list, "Col3000"), -1);
  EXPECT_EQ(Lookup(columns.list, "Col12 "), -1);
  EXPECT_THAT([&] { columns.list.AddColumn("COL2999", "DATE", 0, 0, false, false, ""); },
              ThrowsMessage<host::Exception>(StrEq("Duplicate column \"COL2999\" in list.")));

  // A name changed in place counts at once while the list is unindexed...
  {
    // While this object lives, lookups follow the names as they stand, so a rename needs no
    // Reindex.
    TQRVColumns::TUnindexed unindexed(columns.list);
    columns.list[5]->Name = "Renamed";
    EXPECT_EQ(Lookup(columns.list, "renamed"), 5);
    EXPECT_EQ(Lookup(columns.list, "col5"), -1);
    {
      // Scopes can be nested, and the end of the inner one must not bring the index back while the
      // outer one is open. Column 5 has given up the name "Col5", so column 6 can take it and is
      // found under it.
      TQRVColumns::TUnindexed inner(columns.list);
      columns.list[6]->Name = "Col5";
    }
    EXPECT_EQ(Lookup(columns.list, "col5"), 6);  // the outer one still scans
  }
  // ...and the index then starts from the names as they are.
  EXPECT_EQ(Lookup(columns.list, "RENAMED"), 5);
  EXPECT_EQ(Lookup(columns.list, "col6"), -1);
  EXPECT_EQ(Lookup(columns.list, "col5"), 6);
  // Outside, only after Reindex.
  columns.list[7]->Name = "Late";
  EXPECT_EQ(Lookup(columns.list, "col7"), -1);  // the old name no longer matches
  columns.list.Reindex();
  EXPECT_EQ(Lookup(columns.list, "late"), 7);
}

// The constraint only refers to columns that the list's owner frees; if it deleted them as well,
// they would be freed twice.
TEST(TQRVConstraint, FreeingAConstraintLeavesItsColumns) {
  OwnedColumns columns;
  columns.list.AddColumn("A", "INTEGER", 0, 0, false, false, "");
  auto constraint = std::make_unique<TQRVConstraint>();
  EXPECT_FALSE(constraint->Unique);
  EXPECT_EQ(constraint->Columns.Count(), 0);
  constraint->Columns.Add(columns.list[0]);
  constraint.reset();
  EXPECT_EQ(columns.list[0]->Name, "A");  // still alive (ASan would report otherwise)
}

class FindNextTest : public testing::Test {
 protected:
  // DATATYPE stands at positions 1 and 3, so the searches have a second match to reach and lines
  // before and after it.
  void SetUp() override {
    list.Add(Line("NORMALCOLUMN", "OrderNo"));
    list.Add(Line("DATATYPE", "INTEGER"));
    list.Add(Line("CHECKCOLUMN", "A"));
    list.Add(Line("DATATYPE", "NUMERIC( 10 , 2 )"));
    list.Add(Line("PRIMARY KEY", "primary key"));
  }
  TQRVStringList list;
};

TEST_F(FindNextTest, FindsSuccessiveMatchesFromTheCursorOn) {
  std::string value;
  EXPECT_EQ(list.Cursor, 0);
  // The key is trimmed and compared without regard to case. The match at position 1 leaves the
  // cursor at 2, where the next search begins.
  EXPECT_TRUE(list.FindNext("  datatype ", value));
  EXPECT_EQ(value, "INTEGER");
  EXPECT_EQ(list.Cursor, 2);
  EXPECT_TRUE(list.FindNext("DataType", value));
  EXPECT_EQ(value, "NUMERIC( 10 , 2 )");
  EXPECT_EQ(list.Cursor, 4);
  // A failed search empties value and runs the cursor to the end, so even a tag that exists
  // earlier is not found until First.
  EXPECT_FALSE(list.FindNext("DATATYPE", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(list.eof());
  // Nothing is found behind the cursor until First.
  EXPECT_FALSE(list.FindNext("NORMALCOLUMN", value));
  list.First();
  EXPECT_FALSE(list.eof());
  EXPECT_TRUE(list.FindNext("NORMALCOLUMN", value));
  EXPECT_EQ(value, "OrderNo");
  // A tag with an inner blank.
  EXPECT_TRUE(list.FindNext("primary key", value));
  EXPECT_EQ(value, "primary key");
}

TEST_F(FindNextTest, CursorBeforeTheFirstLineRaisesTheListError) {
  std::string value = "kept";
  // A negative cursor is not corrected to 0: the list's own index error comes through, with cursor
  // and value left as they were.
  list.Cursor = -1;
  EXPECT_THAT([&] { list.FindNext("DATATYPE", value); },
              ThrowsMessage<host::EListError>(StrEq("List index out of bounds (-1)")));
  EXPECT_EQ(list.Cursor, -1);
  EXPECT_EQ(value, "kept");
}

TEST_F(FindNextTest, EmptyKeyIsRefusedAndChangesNothing) {
  std::string value = "kept";
  list.Cursor = 2;
  // A key of nothing but blanks, tabs or line breaks counts as empty, because it is judged after
  // trimming.
  for (const char* key : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(key);
    EXPECT_THAT([&] { list.FindNext(key, value); },
                ThrowsMessage<host::Exception>(StrEq("Do not pass empty \"value\" in findnext.")));
    EXPECT_EQ(list.Cursor, 2);
    EXPECT_EQ(value, "kept");
  }
}

TEST(TQRVStringList, TagIsTheFirstTwentyCharactersAndValueStartsAtTheTwentyFifth) {
  TQRVStringList list;
  list.Add("DATATYPE");                                  // shorter than a tag
  // 8 letters, 12 blanks and the 4 separator characters make 24, so the value would start just
  // past the end and reads as "".
  list.Add(std::string("datatype") + std::string(12, ' ') + "   :");  // exactly 24 characters
  // The tag is A to T; the next four characters, U to X, are skipped unchecked as the separator,
  // and the value is the rest, "YZ   :x".
  list.Add("ABCDEFGHIJKLMNOPQRSTUVWXYZ   :x");           // a tag cut at 20 characters
  list.Add(Line("DATATYPE", ""));
  std::string value = "x";
  EXPECT_TRUE(list.FindNext("DATATYPE", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(list.FindNext("DATATYPE", value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(list.Cursor, 2);
  list.First();
  // The key is not cut to 20 characters as the line's tag is, so this 26-letter key cannot match.
  EXPECT_FALSE(list.FindNext("ABCDEFGHIJKLMNOPQRSTUVWXYZ", value));  // longer than any tag
  list.First();
  EXPECT_TRUE(list.FindNext("ABCDEFGHIJKLMNOPQRST", value));
  EXPECT_EQ(value, "YZ   :x");
}

}  // namespace
}  // namespace qrvTablewright
