// The script panel TQRVMemo: how it is built, what it owns, loading and running a script.
#include <QPointer>
#include <QtTest>
#include <memory>

#include "demo/qrvmemo.h"
#include "demo_testing.h"
#include "host/exceptions.h"
#include "host/host_messages.h"

using demo::TQRVMemo;
using demo_testing::MessageLog;
using demo_testing::WorkDir;

namespace {
// Marks a flag when freed; owned by a host component, so it shows when that one is freed.
class FreeProbe : public host::TComponent {
 public:
  // Handing owner to the base is what ties the probe's life to it: the owner deletes the probe, so
  // a test must not. The flag is kept by pointer and has to outlive that deletion.
  FreeProbe(host::TComponent* owner, bool* freed) : host::TComponent(owner), FFreed(freed) {}
  ~FreeProbe() override { *FFreed = true; }

 private:
  bool* FFreed;
};
}  // namespace

// Qt Test calls each private slot as a test of its own. The slots share no members: each builds
// its own panel, and those that touch files or message boxes make their own WorkDir and
// MessageLog, so none depends on what another left behind.
class ScriptPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this slot once, before the others; qApp already exists because QTEST_MAIN creates
  // the application first.
  void initTestCase() { demo::InitApplication(*qApp); }

  void BuiltAsDesigned() {
    QWidget owner;
    owner.resize(400, 300);
    auto* panel = new TQRVMemo(&owner);
    QCOMPARE(panel->parentWidget(), &owner);
    // The owner is 400 by 300, so this size is the panel's own and not one stretched to fill its
    // parent.
    QCOMPARE(panel->size(), QSize(300, 125));
    QCOMPARE(panel->BevelOuter(), demo::bvRaised);
    QVERIFY(panel->Caption().isEmpty());
    QVERIFY(panel->TableQuery().UseUniqueIndexes());
    QCOMPARE(panel->TableQuery().TableLevel(), 0);
    QVERIFY(panel->TableQuery().DatabaseName().empty());
    QVERIFY(panel->TableQuery().TableName().empty());

    // Strip on the right, 80 wide; the memo takes the rest, inside the panel's bevel.
    QCOMPARE(panel->ButtonPanel()->parentWidget(), panel);
    // A bevel of 1 on each side of 300 by 125 leaves 298 by 123 starting at (1, 1). The strip's
    // left edge is 299 - 80 = 219, and the memo keeps 298 - 80 = 218.
    QCOMPARE(panel->ButtonPanel()->geometry(), QRect(219, 1, 80, 123));
    QCOMPARE(panel->ScriptMemo()->parentWidget(), panel);
    QCOMPARE(panel->ScriptMemo()->geometry(), QRect(1, 1, 218, 123));
    QVERIFY(!panel->ScriptMemo()->isReadOnly());
    QCOMPARE(panel->ScriptMemo()->font().family(), QStringLiteral("Courier"));
    QCOMPARE(panel->ScriptMemo()->font().pointSize(), 7);

    QCOMPARE(panel->CreateButton()->parentWidget(), panel->ButtonPanel());
    // Coordinates are relative to the strip: margins of 5 on both sides of a 70 wide button fill
    // its 80.
    QCOMPARE(panel->CreateButton()->geometry(), QRect(5, 5, 70, 25));
    QCOMPARE(panel->CreateButton()->text(), QStringLiteral("Create table"));
  }

  void FreeingThePanelFreesWhatItOwns() {
    QWidget owner;
    auto* panel = new TQRVMemo(&owner);
    // QPointer turns null when its object is destroyed, so the checks after the delete never touch
    // freed memory.
    QPointer<QWidget> memo = panel->ScriptMemo();
    QPointer<QWidget> strip = panel->ButtonPanel();
    QPointer<QWidget> button = panel->CreateButton();
    bool queryFreed = false;
    // Not a leak: the query owns the probe, and freeing the query sets the flag.
    new FreeProbe(&panel->TableQuery(), &queryFreed);
    delete panel;
    QVERIFY(memo.isNull());
    QVERIFY(strip.isNull());
    QVERIFY(button.isNull());
    QVERIFY(queryFreed);
    // A destroyed child removes itself from its parent, so the owner will not delete the panel a
    // second time.
    QVERIFY(owner.children().isEmpty());
  }

  void LoadScriptReplacesTheLines() {
    WorkDir dir;
    // The CR LF pairs come back from the memo as single line feeds, and the final line end adds no
    // empty last line.
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE A\r\n(X INTEGER);\r\n");
    TQRVMemo panel(nullptr);
    panel.ScriptMemo()->setPlainText(QStringLiteral("old text"));
    panel.LoadScript("1_0.sql");
    QCOMPARE(panel.ScriptMemo()->toPlainText(), QStringLiteral("CREATE TABLE A\n(X INTEGER);"));

    try {
      panel.LoadScript("9_0.sql");
      QFAIL("a missing script should throw");
    } catch (const host::EFOpenError& e) {
      QCOMPARE(QString::fromStdString(e.Message()),
               QString::fromStdString(host::messages::CannotOpenFile("9_0.sql")));
    }
    // The failed load must leave the earlier script in place, neither cleared nor partly replaced.
    QCOMPARE(panel.ScriptMemo()->toPlainText(), QStringLiteral("CREATE TABLE A\n(X INTEGER);"));
  }

  void CreateTableBuildsTheTableAndNamesIt() {
    WorkDir dir;
    MessageLog log;
    TQRVMemo panel(nullptr);
    // Keywords in lower case over two lines; the name as written, blanks trimmed.
    panel.ScriptMemo()->setPlainText(QStringLiteral("create table  Stock \n(Id INTEGER PRIMARY KEY, Label VARCHAR(20))"));
    QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
    // QCOMPARE leaves the test on a mismatch, so the indexing below is not reached with an empty
    // list.
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Information);
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("Table \"Stock\" succesfully created."));
    QVERIFY(dir.Exists(QStringLiteral("Stock.DB")));
    // The SQL lines were the memo's, joined by the component.
    QCOMPARE(panel.TableQuery().TableName(), std::string("Stock"));
  }

  void AnEditedScriptRunsAsEdited() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE FromFile (A INTEGER)\n");
    MessageLog log;
    TQRVMemo panel(nullptr);
    panel.LoadScript("1_0.sql");
    // Changes only the memo, not the file, so the table that appears shows which text was run.
    panel.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Edited (A INTEGER)"));
    QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("Table \"Edited\" succesfully created."));
    QVERIFY(dir.Exists(QStringLiteral("Edited.DB")));
    QVERIFY(!dir.Exists(QStringLiteral("FromFile.DB")));
  }

  void AFailingScriptShowsItsErrorAndNoSuccess() {
    WorkDir dir;
    MessageLog log;
    TQRVMemo panel(nullptr);
    panel.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Broken (A FLOAT(10))"));
    QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
    // Exactly one box means the error replaces the success message and does not precede it.
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(log.Boxes()[0].caption, QStringLiteral("Tablewright Demo"));
    QCOMPARE(log.Boxes()[0].text,
             QStringLiteral("Error in create table statement. Found near : A FLOAT(10)"));
    QVERIFY(!dir.Exists(QStringLiteral("Broken.DB")));

    // RunScript itself lets the error pass and shows nothing.
    log.Clear();
    // Calling RunScript directly bypasses the button. The log was cleared first, so the click's
    // error box cannot be mistaken for one shown here.
    QVERIFY_THROWS_EXCEPTION(host::Exception, panel.RunScript());
    QVERIFY(log.Boxes().empty());
  }

  void APlainStatementNamesThePanelsLastTable() {
    WorkDir dir;
    MessageLog log;
    TQRVMemo first(nullptr);
    first.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Gone (A INTEGER PRIMARY KEY)"));
    QTest::mouseClick(first.CreateButton(), Qt::LeftButton);
    // Proves the file existed, so its absence further down shows that the DROP really ran.
    QVERIFY(dir.Exists(QStringLiteral("Gone.DB")));

    // The same panel, now with a statement that builds nothing: the message still names
    // the table of its last CREATE TABLE.
    first.ScriptMemo()->setPlainText(QStringLiteral("DROP TABLE Gone"));
    QTest::mouseClick(first.CreateButton(), Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{2});
    QCOMPARE(log.Boxes()[1].text, QStringLiteral("Table \"Gone\" succesfully created."));
    QVERIFY(!dir.Exists(QStringLiteral("Gone.DB")));

    // A fresh panel has parsed nothing: the quotes enclose nothing.
    TQRVMemo second(nullptr);
    second.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Other (A INTEGER PRIMARY KEY)"));
    // RunScript creates the table without a message box, which is why the count only goes from 2
    // to 3 after the next click.
    second.RunScript();
    // The remembered name belongs to a panel's own query, so neither Gone nor Other can show up in
    // this panel's message.
    TQRVMemo fresh(nullptr);
    fresh.ScriptMemo()->setPlainText(QStringLiteral("DROP TABLE Other"));
    QTest::mouseClick(fresh.CreateButton(), Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{3});
    QCOMPARE(log.Boxes()[2].text, QStringLiteral("Table \"\" succesfully created."));
    QVERIFY(!dir.Exists(QStringLiteral("Other.DB")));
  }
};

// Supplies main, which creates the application and runs the slots. The .moc include has to follow
// the class, since Q_OBJECT is used in a .cpp file and its generated code needs the full
// definition.
QTEST_MAIN(ScriptPanelTest)
#include "scriptpanel_test.moc"
