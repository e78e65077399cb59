// The component's life cycle, properties and list queries.
#include "component/qrvtablewright.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testing_support::Fill;
using testing_support::Lines;
using testing_support::Strings;

// Goes through ProcessParseResults, the same way Parse fills the component. The closing COLUMN
// line is left out because processing does not need it.
void AddColumn(TQRVTablewright& component, const std::string& name, const Lines& clauses = {}) {
  TQRVStringList results;
  Lines lines{{"NORMALCOLUMN", name}, {"DATATYPE", "INTEGER"}};
  lines.insert(lines.end(), clauses.begin(), clauses.end());
  Fill(results, lines);
  component.ProcessParseResults(results);
}

// The table has to come before its column, since REFCOLUMN is searched only after REFERENCES.
Lines Ref(const std::string& table) { return {{"REFERENCES", table}, {"REFCOLUMN", "Id"}}; }

// Columns A, B, C, D referencing Dept, dept, nothing and Area.
void DefineReferences(TQRVTablewright& component) {
  // Dept and dept differ only in case, so the tests can tell whether names are merged and whose
  // spelling is kept.
  AddColumn(component, "A", Ref("Dept"));
  AddColumn(component, "B", Ref("dept"));
  AddColumn(component, "C");
  AddColumn(component, "D", Ref("Area"));
}

TEST(TQRVTablewright, StartsEmptyWithItsDefaults) {
  TQRVTablewright component(nullptr);
  EXPECT_EQ(component.ClassName(), "TQRVTablewright");
  EXPECT_EQ(component.Columns().Count(), 0);
  EXPECT_EQ(component.Constraints().Count(), 0);
  EXPECT_EQ(component.TableName(), "");
  // The extension is added even to an empty table name.
  EXPECT_EQ(component.GetFullTableName(), ".DB");
  EXPECT_EQ(component.TableLevel(), 0);
  EXPECT_TRUE(component.UseUniqueIndexes());
  EXPECT_FALSE(component.BeforeParsing().Assigned());
  EXPECT_FALSE(component.AfterParsing().Assigned());
  EXPECT_EQ(component.DatabaseName(), "");
  EXPECT_EQ(component.SQL().Count(), 0);
}

TEST(TQRVTablewright, TableLevelRefusesNegativeValuesAndKeepsTheOldOne) {
  TQRVTablewright component(nullptr);
  component.SetTableLevel(7);
  // The value is tested before it is stored, so a refused level leaves 7 in place. Zero is the
  // lowest level allowed.
  EXPECT_THAT([&] { component.SetTableLevel(-1); },
              ThrowsMessage<host::Exception>(StrEq("Tablelevel may not be less than zero.")));
  EXPECT_EQ(component.TableLevel(), 7);
  component.SetTableLevel(0);
  EXPECT_EQ(component.TableLevel(), 0);
  // The largest 32-bit int: the setter applies no upper limit.
  component.SetTableLevel(2147483647);
  EXPECT_EQ(component.TableLevel(), 2147483647);
  component.SetUseUniqueIndexes(false);
  EXPECT_FALSE(component.UseUniqueIndexes());
}

TEST(TQRVTablewright, OwnerFreesTheComponentWithItsDefinition) {
  // ASan reports a leak or a double free if ownership is wrong.
  host::TComponent owner(nullptr);
  // No delete follows, because the owner frees the component when it goes out of scope.
  auto* component = new TQRVTablewright(&owner);
  AddColumn(*component, "A");
  // Adds a constraint that refers to column A, so tearing down covers both lists and the link
  // between them.
  TQRVStringList unique;
  Fill(unique, {{"UNIQUECOLUMN", "A"}});
  component->ProcessParseResults(unique);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), component);
}

TEST(TQRVTablewright, ClearAllEmptiesBothListsButKeepsTheTableName) {
  TQRVTablewright component(nullptr);
  component.SetTableName("Orders");
  // UNIQUE on the column also creates a constraint, so one call fills both lists.
  AddColumn(component, "A", {{"UNIQUECONSTRAINT", "UNIQUE"}});
  ASSERT_EQ(component.Constraints().Count(), 1);
  component.ClearAll();
  EXPECT_EQ(component.Columns().Count(), 0);
  EXPECT_EQ(component.Constraints().Count(), 0);
  EXPECT_EQ(component.TableName(), "Orders");
  AddColumn(component, "A");  // the name is free again
  EXPECT_EQ(component.Columns().Count(), 1);
}

TEST(TQRVTablewright, ColumnLookups) {
  TQRVTablewright component(nullptr);
  AddColumn(component, "ID");
  AddColumn(component, "Name");
  EXPECT_EQ(component.GetColumn(1)->Name, "Name");
  EXPECT_EQ(component.ColumnByName("id"), component.GetColumn(0));
  // Looking up a name ignores case but needs the whole name; "Nam" must not find "Name".
  EXPECT_THAT([&] { component.ColumnByName("Nam"); },
              ThrowsMessage<host::Exception>(StrEq("Column \"Nam\" not found in list.")));
  // With two columns, index 2 is the first one out of range.
  EXPECT_THAT([&] { component.GetColumn(2); },
              ThrowsMessage<host::EListError>(StrEq("List index out of bounds (2)")));
  EXPECT_THROW(component.GetColumn(-1), host::EListError);
}

TEST(TQRVTablewright, KeyListsClearTheTargetAndFollowDefinitionOrder) {
  TQRVTablewright component(nullptr);
  host::TStringList list;
  list.Add("stale");
  component.GetPrimaryKeys(list);
  EXPECT_THAT(Strings(list), IsEmpty());
  EXPECT_EQ(component.GetPrimaryKeyCount(), 0);

  AddColumn(component, "A");
  AddColumn(component, "B", {{"PRIMARY KEY", "PRIMARY KEY"}});
  AddColumn(component, "C", Ref("Dept"));
  // D is primary key and foreign key at once and must appear in both lists.
  AddColumn(component, "D", {{"PRIMARY KEY", "PRIMARY KEY"}, {"REFERENCES", "Area"}, {"REFCOLUMN", "X"}});
  list.Add("stale");
  component.GetPrimaryKeys(list);
  EXPECT_THAT(Strings(list), ElementsAre("B", "D"));
  EXPECT_EQ(component.GetPrimaryKeyCount(), 2);
  // The list still holds B and D from the call before, so this also shows that foreign keys
  // replace the old content.
  component.GetForeignKeys(list);
  EXPECT_THAT(Strings(list), ElementsAre("C", "D"));
  EXPECT_EQ(component.GetForeignKeyCount(), 2);
}

TEST(TQRVTablewright, ReferenceTablesAreDistinctSortedAndKeepTheFirstSpelling) {
  TQRVTablewright component(nullptr);
  DefineReferences(component);
  host::TStringList list;
  list.Add("zzz");
  // References are defined as Dept, dept, Area. The result is sorted, and dept is dropped as a
  // repeat of Dept.
  component.GetReferenceTables(list);
  EXPECT_THAT(Strings(list), ElementsAre("Area", "Dept"));
  // The call leaves these settings on the caller's list, so later additions to it are sorted and
  // repeats are dropped.
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(list.Duplicates(), host::dupIgnore);
}

TEST(TQRVTablewright, ForeignKeysByReferenceTableCompareIgnoringCaseOnly) {
  TQRVTablewright component(nullptr);
  DefineReferences(component);
  host::TStringList list;
  struct Case { const char* table; std::vector<std::string> columns; };
  // An empty table name selects C, the column without a reference, because its reference table is
  // empty too. "Dept " finds nothing, since blanks are not trimmed.
  const Case kCases[] = {
      {"DEPT", {"A", "B"}}, {"area", {"D"}}, {"Dept ", {}}, {"", {"C"}}, {"Nowhere", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.table);
    // Cases without a match must still empty the list.
    list.Add("stale");
    component.GetForeignKeysByReferenceTable(c.table, list);
    EXPECT_EQ(Strings(list), c.columns);
  }
}

}  // namespace
}  // namespace qrvTablewright
