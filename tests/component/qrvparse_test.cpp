// Parse: the statement frame, item splitting, events and the definition it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/qrvtablewright.h"
#include "tests/component/definition_text.h"

namespace qrvTablewright {
namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using testing_support::Describe;

// One row of the acceptance table. The statement goes through Parse, then TableName() must equal
// table and the text from Describe must equal definition.
struct Accepted {
  const char* id;
  std::string statement;
  const char* table;
  // Columns are joined by "; " and table constraints follow after " | ". A foreign key reads
  // ref=name:table(column), and an unnamed one leaves the part before the colon empty, as in
  // ref=:emp(id) of case 1.7.
  const char* definition;
};

TEST(Parse, AcceptsTheDialect) {
  // Bounds are stored as written: A > 5 gives min=5, not 6. PRIMARY KEY (A, B) in 1.6 ends up as a
  // pk flag on both columns and adds no constraint entry, while UNIQUE (B, A) becomes an entry
  // that keeps the order of the statement. Column names and types keep their own spelling, inner
  // blanks included, as in NUMERIC( 10 , 2 ).
  const Accepted kCases[] = {
      {"1.1: worked example",
       "CREATE TABLE Orders (OrderNo INTEGER NOT NULL PRIMARY KEY, Amount NUMERIC(10,2) DEFAULT 0 "
       "CHECK (Amount > 0 AND Amount < 100000), UNIQUE (OrderNo, Amount));",
       "Orders", "OrderNo INTEGER nn pk; Amount NUMERIC(10,2) default=0 min=0 max=100000 | unique(OrderNo,Amount)"},
      {"1.2: lower case, no blank before (", "create table t(a integer)", "t", "a integer"},
      {"1.3: blank before ;", "CREATE TABLE t (a integer) ;", "t", "a integer"},
      {"1.4: blanks and control characters around", "\t\n CREATE TABLE  t\t ( a integer )\r\n", "t", "a integer"},
      {"1.5: tabs at item ends are trimmed", "CREATE TABLE t(\tA INTEGER\t,\tB DATE\t)", "t", "A INTEGER; B DATE"},
      {"1.6: commas inside types and lists",
       "CREATE TABLE t(A FLOAT(8,2), B NUMERIC( 10 , 2 ), PRIMARY KEY (A, B), UNIQUE (B, A))", "t",
       "A FLOAT(8,2) pk; B NUMERIC( 10 , 2 ) pk | unique(B,A)"},
      {"1.7: foreign keys",
       "CREATE TABLE emp(id INTEGER PRIMARY KEY, dept INTEGER FOREIGN KEY fk_d REFERENCES Dept.DB (No), "
       "boss INTEGER, FOREIGN KEY (boss) REFERENCES emp (id))",
       "emp", "id INTEGER pk; dept INTEGER ref=fk_d:Dept.DB(No); boss INTEGER ref=:emp(id)"},
      {"1.8: quoted default keeps inner blanks", "CREATE TABLE t(N VARCHAR(9) DEFAULT \" abc \")", "t",
       "N VARCHAR(9) default= abc "},
      {"1.9: check table constraint on an earlier column",
       "CREATE TABLE t(A INTEGER, CHECK (A > 5), CHECK (A < 9))", "t", "A INTEGER min=5 max=9"},
      {"1.10: ) followed by ; in the last item", "CREATE TABLE t(A INTEGER CHECK (A < 5));", "t",
       "A INTEGER max=5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    // A new component for each row, so that no row depends on what an earlier one left.
    TQRVTablewright component(nullptr);
    component.Parse(c.statement);
    EXPECT_EQ(component.TableName(), c.table);
    EXPECT_EQ(Describe(component), c.definition);
  }
}

// One row of the rejection table. It holds the exact message and also the state after the throw,
// because a failed Parse does not roll back.
struct Rejected {
  const char* id;
  // A std::string, since case 3.5 builds its statement from longItem.
  std::string statement;
  std::string message;
  const char* table;       // FTableName afterwards ("Before" when never set)
  const char* definition;  // what the items before the fault left
};

// The table column shows how far Parse came. Faults in the opening words or in the name leave
// "Before", whereas a missing closing parenthesis is found after the name was stored and leaves
// "t". That is why 2.13, which has both a bad name and a bad end, reports the name.
TEST(Parse, RejectsWithTheExactMessageAndKeepsWhatWasAdded) {
  // The column name alone is 30 characters long, so the text quoted in case 3.5 ends just before
  // the blank in front of VARCHAR.
  const std::string longItem = "A_very_long_column_name_indeed VARCHAR(20) DEFAULT -1";
  // The text after "Found near : " starts at the failing item and runs on to the end of the list:
  // 3.4 quotes B FLOAT(10), C INTEGER, which is 22 characters and so is not cut. In 4.2 the
  // constraint entry exists before its column is looked up, which leaves the empty key(). In 4.3
  // the reference is stored before the check of the same item fails.
  const Rejected kCases[] = {
      {"2.1", "CREATE  TABLE t(a integer)", "Parse error: unable to find \"CREATE TABLE\".", "Before", ""},
      {"2.2", "CREATE TABLE(a integer)", "Parse error: unable to find \"CREATE TABLE\".", "Before", ""},
      {"2.3", "SELECT 1; CREATE TABLE t(a integer)", "Parse error: unable to find \"CREATE TABLE\".", "Before", ""},
      {"2.4", "", "Parse error: unable to find \"CREATE TABLE\".", "Before", ""},
      {"2.5", "CREATE TABLE t a integer", "Parse error: unable to extract tablename.", "Before", ""},
      {"2.6", "CREATE TABLE t(a integer);;", "Statement should end with \")\".", "t", ""},
      {"2.7", "CREATE TABLE t(", "Statement should end with \")\".", "t", ""},
      {"2.8", "CREATE TABLE t(;", "Statement should end with \")\".", "t", ""},
      {"2.9", "CREATE TABLE t(a integer", "Statement should end with \")\".", "t", ""},
      {"2.10", "CREATE TABLE (a integer)", "No empty tablename allowed.", "Before", ""},
      {"2.11", "CREATE TABLE 1t(a integer)", "First character of tablename should be a char.", "Before", ""},
      {"2.12", "CREATE TABLE t.db(a integer)", "\".\" not allowed in tablename.", "Before", ""},
      {"2.13: table name is checked before the end", "CREATE TABLE a b(", "\" \" not allowed in tablename.", "Before", ""},
      {"3.1: empty list", "CREATE TABLE t()", "Error in create table statement. Found near : ", "t", ""},
      {"3.2: empty item", "CREATE TABLE t(A INTEGER, , B INTEGER)",
       "Error in create table statement. Found near : , B INTEGER", "t", "A INTEGER"},
      {"3.3: comma before )", "CREATE TABLE t(A INTEGER,)", "Error in create table statement. Found near : ", "t",
       "A INTEGER"},
      {"3.4: the rest from the failing item", "CREATE TABLE t(A INTEGER, B FLOAT(10), C INTEGER)",
       "Error in create table statement. Found near : B FLOAT(10), C INTEGER", "t", "A INTEGER"},
      {"3.5: cut to 30 characters", "CREATE TABLE t(" + longItem + ")",
       "Error in create table statement. Found near : " + longItem.substr(0, 30), "t", ""},
      {"3.6: a tab inside an item", "CREATE TABLE t(A\tINTEGER)",
       "Error in create table statement. Found near : A\tINTEGER", "t", ""},
      {"3.7: unbalanced quote", "CREATE TABLE t(A VARCHAR(2) DEFAULT \"x)",
       "Error in create table statement. Found near : A VARCHAR(2) DEFAULT \"x", "t", ""},
      {"4.1: processing errors pass through", "CREATE TABLE t(A INTEGER, a DATE, B INTEGER)",
       "Duplicate column \"a\" in list.", "t", "A INTEGER"},
      {"4.2: items are processed in statement order", "CREATE TABLE t(UNIQUE (A), A INTEGER)",
       "In unique table constraint: Unknown column \"A\".", "t", " | key()"},
      {"4.3: the failing item's own additions stay",
       "CREATE TABLE t(A INTEGER FOREIGN KEY REFERENCES T (X) CHECK (Z > 1))",
       "In check : Unknown column \"Z\".", "t", "A INTEGER ref=:T(X)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    // A marker value: if it is still there after the throw, Parse failed before it stored a name.
    component.SetTableName("Before");
    // ThrowsMessage calls the lambda itself and compares what() of the exception, and StrEq
    // demands the whole text, not a part of it.
    EXPECT_THAT([&] { component.Parse(c.statement); }, ThrowsMessage<host::Exception>(StrEq(c.message)));
    EXPECT_EQ(component.TableName(), c.table);
    EXPECT_EQ(Describe(component), c.definition);
  }
}

// A number of 5000 nines is close to 10 to the power 5000, above the double limit of about
// 1.8e308. The grammar accepts the digits, so the failure comes from the conversion and has its
// own exception type, with all the digits in the message.
TEST(Parse, BoundBeyondTheFloatRangeRaisesTheConversionError) {
  const std::string digits(5000, '9');
  TQRVTablewright component(nullptr);
  EXPECT_THAT([&] { component.Parse("CREATE TABLE t(A INTEGER CHECK (A < " + digits + "))"); },
              ThrowsMessage<host::EConvertError>(StrEq("'" + digits + "' is not a valid floating point value")));
  // The column was added before its check was converted, so it stays, without a max.
  EXPECT_EQ(Describe(component), "A INTEGER");
}

// Records what the events and the item hook see.
class Observed : public TQRVTablewright {
 public:
  Observed() : TQRVTablewright(nullptr) {
    // Both handlers write to the same list as the item hook, which makes the order of the calls
    // visible in one place.
    SetBeforeParsing({[this](host::TObject* sender) { seen.push_back("before:" + Seen(sender)); }, "Before"});
    SetAfterParsing({[this](host::TObject* sender) { seen.push_back("after:" + Seen(sender)); }, "After"});
  }
  // One entry per call, in call order. Tests clear it after a preparing parse so that only the
  // parse under test is recorded.
  std::vector<std::string> seen;

 protected:
  // The entry holds the item text, the number of results and the definition at that moment. As the
  // definition is taken inside the hook, it shows whether the item has been added yet.
  void ItemMatched(const std::string& item, const TQRVStringList& results) override {
    seen.push_back("item:" + item + "/" + std::to_string(results.Count()) + "/" + Describe(*this));
  }

 private:
  // A wrong sender puts extra words into the entry, so the plain string comparison in the test
  // also checks who fired the event.
  std::string Seen(host::TObject* sender) {
    return (sender == this ? "" : "wrong sender ") + Describe(*this);
  }
};

TEST(Parse, FiresItsEventsAroundTheItems) {
  Observed component;
  // Leaves A INTEGER behind, so that the next "before:" entry can prove that the event fires ahead
  // of the clearing.
  component.Parse("CREATE TABLE t(A INTEGER)");
  component.seen.clear();
  component.Parse("CREATE TABLE u( B DATE NOT NULL , UNIQUE (B) )");
  // The hook gets the item without its outer blanks and runs before the item takes effect: at B
  // DATE NOT NULL the definition is still empty, at UNIQUE (B) it holds just the column. The old A
  // INTEGER is gone by the first item, so the clearing lies between BeforeParsing and the items.
  EXPECT_THAT(component.seen, ElementsAre("before:A INTEGER", "item:B DATE NOT NULL/4/",
                                          "item:UNIQUE (B)/1/B DATE nn", "after:B DATE nn | unique(B)"));

  // BeforeParsing fires even for a rejected frame; AfterParsing never fires after an error.
  for (const char* statement : {"DROP TABLE u", "CREATE TABLE u(B DATE, C)"}) {
    SCOPED_TRACE(statement);
    // Puts back a known definition, because the rejected statement of the previous round may have
    // changed it.
    component.Parse("CREATE TABLE u( B DATE NOT NULL , UNIQUE (B) )");
    component.seen.clear();
    EXPECT_THROW(component.Parse(statement), host::Exception);
    // front() and back() need a non-empty list, which holds because BeforeParsing has fired even
    // for DROP TABLE.
    EXPECT_EQ(component.seen.front(), "before:B DATE nn | unique(B)");
    EXPECT_NE(component.seen.back().substr(0, 6), "after:");
  }
}

// Renames the first column whenever an item matched.
class Renaming : public TQRVTablewright {
 public:
  Renaming() : TQRVTablewright(nullptr) {}

 protected:
  void ItemMatched(const std::string&, const TQRVStringList&) override {
    // The hook runs before the item is added, so at the first item there is no column yet and
    // GetColumn(0) would have nothing to return.
    if (Columns().Count() > 0) GetColumn(0)->Name = "Renamed";
  }
};

TEST(Parse, LookupsSeeNamesChangedByTheHandlers) {
  // Names changed by the item hook count from the next item on.
  Renaming renaming;
  // At the second item the hook has already turned A into Renamed. So "a" is not a duplicate, and
  // its check on renamed finds column 0 and sets min=1. The third item finds the same column and
  // sets max=9.
  renaming.Parse("CREATE TABLE t(A INTEGER, a INTEGER CHECK (renamed > 1), CHECK (Renamed < 9))");
  EXPECT_EQ(Describe(renaming), "Renamed INTEGER min=1 max=9; a INTEGER");
  // The same renaming works the other way here: by the time CHECK (A > 1) is handled, column 0 no
  // longer answers to A.
  EXPECT_THAT([&] { renaming.Parse("CREATE TABLE t(A INTEGER, B INTEGER, CHECK (A > 1))"); },
              ThrowsMessage<host::Exception>(StrEq("In check table constraint: Unknown column \"A\".")));

  // The AfterParsing handler sees the lookups follow its own changes.
  TQRVTablewright component(nullptr);
  std::vector<std::string> seen;
  // The handler writes straight to the Name field, without a call that could announce the change,
  // and the lookups right after it must still give the new answer.
  component.SetAfterParsing({[&](host::TObject*) {
                               component.GetColumn(1)->Name = "Z";
                               seen.push_back(component.Columns().ColumnExists("B") ? "B" : "no B");
                               // Compares pointers, so the lookup has to return the very column
                               // that was renamed. The lower case z also shows that case is
                               // ignored.
                               seen.push_back(component.ColumnByName("z") == component.GetColumn(1) ? "Z" : "no Z");
                               // A column looked up by name during the parse, renamed.
                               component.GetColumn(0)->Name = "Y";
                               seen.push_back(component.Columns().ColumnExists("y") ? "Y" : "no Y");
                             },
                             "After"});
  // CHECK (a > 1) makes the parse look up column 0 by its old name, the case in which a remembered
  // answer could go stale once the handler renames it.
  component.Parse("CREATE TABLE t(A INTEGER, B INTEGER, C INTEGER, CHECK (a > 1))");
  EXPECT_THAT(seen, ElementsAre("no B", "Z", "Y"));
  // Once the handler is done, the lookups follow its changes too.
  EXPECT_EQ(component.ColumnByName("Y"), component.GetColumn(0));
  EXPECT_FALSE(component.Columns().ColumnExists("A"));
}

// Two watchers of the items: one that only watches (lookups stay indexed) and one that
// may rename (lookups scan, as a plain list would).
template <bool OnlyWatches>
class Watcher : public TQRVTablewright {
 public:
  Watcher() : TQRVTablewright(nullptr) {}
  // Counts hook calls, so that the test can show that the hook really ran.
  int items = 0;

 protected:
  void ItemMatched(const std::string&, const TQRVStringList&) override { ++items; }
  // The one difference between the two instantiations. Their hooks do the same and rename nothing,
  // so a difference in outcome can come only from the way names are looked up.
  bool ItemMatchedOnlyWatches() const override { return OnlyWatches; }
};

// What a parse leaves, or its error.
std::string Outcome(TQRVTablewright& component, const std::string& statement) {
  // Joins the message and the definition left behind into one string, so a single comparison
  // covers both. Other exception types are not caught and fail the test.
  try {
    component.Parse(statement);
  } catch (const host::Exception& e) {
    return "error: " + e.Message() + " | " + Describe(component);
  }
  return Describe(component);
}

// The statements mix letter case, duplicates and unknown names. The third one checks ID on a table
// that has only x, right after statements that did define such a name or other columns, so a
// leftover entry would show as a missing error.
TEST(Parse, IndexedLookupsAnswerAsScansInEveryOrderOfStatements) {
  // Run one after another on the same components: each parse starts from what ClearAll
  // left, so a name of an earlier statement must not be found.
  const std::vector<std::string> kStatements = {
      "CREATE TABLE t(Id INTEGER, id2 INTEGER, ID SMALLINT)",
      "CREATE TABLE t(aB INTEGER, Ab INTEGER)",
      "CREATE TABLE t(x INTEGER, CHECK (ID > 1))",
      "CREATE TABLE t(B INTEGER, A INTEGER, PRIMARY KEY (a), UNIQUE (b, A), CHECK (a < 5))",
      "CREATE TABLE t(Name VARCHAR(9), name2 DATE UNIQUE, UNIQUE (NAME2, nAmE), CHECK (NAME2 > 1))",
      "CREATE TABLE t(c INTEGER, d INTEGER, FOREIGN KEY (D, C) REFERENCES m (k1, k2), "
      "PRIMARY KEY (C, d, c))",
      "CREATE TABLE t(A INTEGER, B INTEGER, FOREIGN KEY (b) REFERENCES m (k), "
      "FOREIGN KEY (B) REFERENCES n (k))",
      "CREATE TABLE t(Col INTEGER, Col  INTEGER)",
      "CREATE TABLE t(n INTEGER, N INTEGER)",
  };
  // Three components go through the same sequence: one without a hook override, one whose hook
  // promises only to watch, and one that makes no such promise. They live across the loop, as the
  // leftovers between statements are part of what is tested.
  TQRVTablewright plain(nullptr);
  Watcher<true> watching;
  Watcher<false> renaming;
  for (const std::string& statement : kStatements) {
    SCOPED_TRACE(statement);
    // The component that scans gives the reference answer for the other two.
    const std::string scanned = Outcome(renaming, statement);
    EXPECT_EQ(Outcome(plain, statement), scanned);
    EXPECT_EQ(Outcome(watching, statement), scanned);
  }
  EXPECT_GT(watching.items, 0);
  // After ClearAll nothing is found, and a new statement's names are.
  plain.ClearAll();
  // The last statement left a column n before its duplicate N was refused, so this name was known
  // until ClearAll.
  EXPECT_FALSE(plain.Columns().ColumnExists("n"));
  // ColumnExists answers false for a missing name, but ColumnByName throws.
  EXPECT_THAT([&] { plain.ColumnByName("N"); },
              ThrowsMessage<host::Exception>(StrEq("Column \"N\" not found in list.")));
  plain.Parse("CREATE TABLE t(m INTEGER, N INTEGER)");
  EXPECT_EQ(plain.ColumnByName("n"), plain.GetColumn(1));
}

// With 600 columns, Col0 to Col599, the names used below come from the start, the middle and the
// end of the list, in mixed case.
TEST(Parse, WideStatementsFindEveryEarlierColumn) {
  std::string list;
  // Each entry ends with a comma and a blank, so further items can be appended directly.
  for (int i = 0; i < 600; ++i) list += "Col" + std::to_string(i) + " INTEGER, ";
  TQRVTablewright component(nullptr);
  component.Parse("CREATE TABLE t(" + list + "X INTEGER CHECK (col7 > 3), CHECK (COL599 < 4), "
                  "PRIMARY KEY (cOl0, Col300), UNIQUE (col1, COL598))");
  // The check stands inside the item of X but names col7, and the bound goes to the column named,
  // not to X.
  EXPECT_EQ(component.GetColumn(7)->GetMinValueAsString(), "3");
  EXPECT_EQ(component.GetColumn(599)->GetMaxValueAsString(), "4");
  EXPECT_EQ(component.GetPrimaryKeyCount(), 2);
  EXPECT_TRUE(component.GetColumn(300)->PrimaryKey);
  // ASSERT, because the next line reads entry 0. The primary key sits in the column flags, which
  // leaves the UNIQUE as the only entry.
  ASSERT_EQ(component.Constraints().Count(), 1);
  // The constraint refers to the column object itself, so the pointers are equal.
  EXPECT_EQ(component.Constraints()[0]->Columns[1], component.GetColumn(598));
  struct Case { const char* id; std::string tail; std::string message; };
  const Case kCases[] = {
      {"duplicate", "COL450 DATE", "Duplicate column \"COL450\" in list."},
      {"unknown", "CHECK (Col600 > 1)", "In check table constraint: Unknown column \"Col600\"."},
      {"named twice", "PRIMARY KEY (Col5, Col6 , Col5)",
       "In primary key table constraint: column \"Col5\" already defined as a primary key."},
  };
  // The component of the first part is used again, with a full definition in it, so these rows
  // also rely on Parse starting afresh. Col600 is one past the last name.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_THAT([&] { component.Parse("CREATE TABLE t(" + list + c.tail + ")"); },
                ThrowsMessage<host::Exception>(StrEq(c.message)));
  }
}

TEST(Parse, ParsingAgainStartsFromAnEmptyDefinition) {
  TQRVTablewright component(nullptr);
  component.Parse("CREATE TABLE t(A INTEGER UNIQUE, B INTEGER)");
  // The same names in reverse order: had the first definition stayed, B would be a duplicate, and
  // a leftover UNIQUE would show in the text.
  component.Parse("CREATE TABLE t(B INTEGER, A INTEGER)");
  EXPECT_EQ(Describe(component), "B INTEGER; A INTEGER");
}

// The first two inputs pass their length to std::string, which keeps the NUL and what follows it.
// Without the length, the text would stop at the NUL.
TEST(Parse, SurvivesHostileBytes) {
  // Each must end normally or with the host's general exception; ASan/UBSan watch the rest.
  const std::vector<std::string> kInputs = {
      std::string("CREATE TABLE t(A\0 INTEGER)", 26),
      std::string("CREATE TABLE \0(A INTEGER)", 25),
      "CREATE TABLE t(\xff\xfe INTEGER)",
      "CREATE TABLE t(A VARCHAR(20) DEFAULT \"\xe9\xe8\")",
      "CREATE TABLE t((((((((((((((((((((",
      "CREATE TABLE t()))))))))))))))))))",
      "CREATE TABLE t(" + std::string(20000, ',') + ")",
      "CREATE TABLE t(A NUMERIC(" + std::string(20000, ',') + "))",
      "CREATE TABLE t(A INTEGER" + std::string(5000, ' ') + "NOT NULL)",
      "CREATE TABLE t(\"\"\"''''\")",
  };
  for (const auto& input : kInputs) {
    // Inputs reach 20,000 characters, so the trace shows only the first 40.
    SCOPED_TRACE(input.substr(0, 40));
    TQRVTablewright component(nullptr);
    // Only host::Exception is swallowed. Another type would escape and fail the test.
    try {
      component.Parse(input);
    } catch (const host::Exception&) {
    }
  }
  // Bytes above 126 are outside every character class of the grammar.
  TQRVTablewright component(nullptr);
  // The two bytes stand inside quotes and still make the item fail. The message returns them
  // unchanged.
  EXPECT_THAT([&] { component.Parse("CREATE TABLE t(A VARCHAR(20) DEFAULT \"\xe9\xe8\")"); },
              ThrowsMessage<host::Exception>(
                  StrEq("Error in create table statement. Found near : A VARCHAR(20) DEFAULT \"\xe9\xe8\"")));
}

// In the numeric row the commas stand inside parentheses and do not split the item, so the quoted
// text starts at A: 11 characters up to the 1, plus 19 commas, make the 30 shown.
TEST(Parse, MegabytesOfText) {
  const std::size_t kMega = 1 << 20;
  const std::string kNear = "Error in create table statement. Found near : ";
  struct Case { const char* id; std::string statement; std::string message; };
  const Case kCases[] = {
      {"commas", "CREATE TABLE t(" + std::string(kMega, ',') + ")", kNear + std::string(30, ',')},
      {"parentheses", "CREATE TABLE t(" + std::string(kMega, '(') + ")", kNear + std::string(30, '(')},
      {"numeric scale list", "CREATE TABLE t(A NUMERIC(1" + std::string(kMega, ',') + "))",
       kNear + "A NUMERIC(1" + std::string(19, ',')},
      {"no closing parenthesis", "CREATE TABLE t(" + std::string(kMega, 'a'), "Statement should end with \")\"."},
  };
  for (const auto& c : kCases) {
    // Traces the short id, as the statement itself is about a megabyte long.
    SCOPED_TRACE(c.id);
    TQRVTablewright component(nullptr);
    EXPECT_THAT([&] { component.Parse(c.statement); }, ThrowsMessage<host::Exception>(StrEq(c.message)));
  }
  TQRVTablewright component(nullptr);
  // The accepting side: a default of 1,048,576 characters is kept whole without its quotes, and
  // the NOT NULL after it is still recognised.
  component.Parse("CREATE TABLE t(A VARCHAR(5) DEFAULT \"" + std::string(kMega, 'x') + "\" NOT NULL)");
  EXPECT_EQ(component.GetColumn(0)->DefaultValue, std::string(kMega, 'x'));
  EXPECT_TRUE(component.GetColumn(0)->NotNull);
}

// The type NUMERIC(10,2) carries a comma of its own, so a splitter that ignored parentheses would
// break all 2000 items.
TEST(Parse, ManyItemsInOneStatement) {
  std::string statement = "CREATE TABLE wide(";
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    // Only the first item goes without the separator: c0 at i = 0, then ", c1" and so on. The
    // expected text is built the same way with "; ".
    statement += (i ? ", c" : "c") + std::to_string(i) + " NUMERIC(10,2) NOT NULL";
    expected += (i ? "; c" : "c") + std::to_string(i) + " NUMERIC(10,2) nn";
  }
  TQRVTablewright component(nullptr);
  component.Parse(statement + ")");
  EXPECT_EQ(Describe(component), expected);
}

}  // namespace
}  // namespace qrvTablewright
