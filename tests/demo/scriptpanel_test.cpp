// The script panel TQRVMemo: how it is built, what it owns, loading and running a script.
#include <QPointer>
#include <QtTest>
#include <QFontMetrics>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <algorithm>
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
  // The owner is handed to the base class, which ties the probe's lifetime to that component. The
  // flag is only borrowed, so it must outlive the probe.
  FreeProbe(host::TComponent* owner, bool* freed) : host::TComponent(owner), FFreed(freed) {}
  ~FreeProbe() override { *FFreed = true; }

 private:
  // Not owned; written once, from the destructor.
  bool* FFreed;
};
}  // namespace

// Qt Test calls each private slot as a test of its own, apart from initTestCase, which it runs
// once before the others. Every test builds its own panel, so none depends on what another left
// behind.
class ScriptPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { demo::InitApplication(*qApp); }

  void BuiltAsDesigned() {
    // On the stack, so its destructor deletes the panel allocated below, also when a failed check
    // returns early.
    QWidget owner;
    owner.resize(400, 300);
    auto* panel = new TQRVMemo(&owner);
    QCOMPARE(panel->parentWidget(), &owner);
    // The size is the panel's own and does not follow the 400 by 300 parent.
    QCOMPARE(panel->size(), QSize(300, 125));
    QCOMPARE(panel->BevelOuter(), demo::bvRaised);
    QVERIFY(panel->Caption().isEmpty());
    QVERIFY(panel->TableQuery().UseUniqueIndexes());
    QCOMPARE(panel->TableQuery().TableLevel(), 0);
    QVERIFY(panel->TableQuery().DatabaseName().empty());
    QVERIFY(panel->TableQuery().TableName().empty());

    // Strip on the right, 80 wide (wider only where the button's text needs it, 5 pixels
    // on either side of the button); the memo takes the rest, inside the panel's bevel.
    const int strip = std::max(80, panel->CreateButton()->width() + 10);
    QCOMPARE(panel->ButtonPanel()->parentWidget(), panel);
    // With a strip of 80 this is x 219, width 80, ending at 299 and leaving one pixel for the
    // bevel in the 300 wide panel. The height is 125 less one pixel at top and bottom. The memo
    // checked below starts at 1 and is 218 wide, so it ends exactly where the strip begins.
    QCOMPARE(panel->ButtonPanel()->geometry(), QRect(299 - strip, 1, strip, 123));
    QCOMPARE(panel->ScriptMemo()->parentWidget(), panel);
    QCOMPARE(panel->ScriptMemo()->geometry(), QRect(1, 1, 298 - strip, 123));
    QVERIFY(!panel->ScriptMemo()->isReadOnly());
    QCOMPARE(panel->ScriptMemo()->font().family(), QStringLiteral("Courier"));
    QCOMPARE(panel->ScriptMemo()->font().pointSize(), 7);

    QCOMPARE(panel->CreateButton()->parentWidget(), panel->ButtonPanel());
    const QFontMetrics fm(panel->CreateButton()->font());
    QCOMPARE(panel->CreateButton()->pos(), QPoint(5, 5));
    // The text gets 16 pixels of room, but the button is never narrower than 70. At 70 wide, the 5
    // pixel margins on both sides give the strip its minimum of 80.
    QCOMPARE(panel->CreateButton()->width(), std::max(70, fm.horizontalAdvance(QStringLiteral("Create table")) + 16));
    QVERIFY(panel->CreateButton()->height() >= 25);
    QCOMPARE(panel->CreateButton()->text(), QStringLiteral("Create table"));
  }

  void FreeingThePanelFreesWhatItOwns() {
    QWidget owner;
    auto* panel = new TQRVMemo(&owner);
    // A QPointer turns null when its object is destroyed, so it can still be asked after the
    // delete, where a plain pointer would dangle.
    QPointer<QWidget> memo = panel->ScriptMemo();
    QPointer<QWidget> strip = panel->ButtonPanel();
    QPointer<QWidget> button = panel->CreateButton();
    bool queryFreed = false;
    // The query is watched through a component it owns: the flag can only turn true if freeing the
    // panel also frees the query and, with it, the probe.
    new FreeProbe(&panel->TableQuery(), &queryFreed);
    delete panel;
    QVERIFY(memo.isNull());
    QVERIFY(strip.isNull());
    QVERIFY(button.isNull());
    QVERIFY(queryFreed);
    QVERIFY(owner.children().isEmpty());
  }

  void LoadScriptReplacesTheLines() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE A\r\n(X INTEGER);\r\n");
    TQRVMemo panel(nullptr);
    // Text already in the memo shows that loading replaces it instead of adding to it.
    panel.ScriptMemo()->setPlainText(QStringLiteral("old text"));
    panel.LoadScript("1_0.sql");
    // The CR LF pairs arrive as single line breaks, and the one at the end of the file leaves no
    // empty last line.
    QCOMPARE(panel.ScriptMemo()->toPlainText(), QStringLiteral("CREATE TABLE A\n(X INTEGER);"));

    try {
      panel.LoadScript("9_0.sql");
      QFAIL("a missing script should throw");
    } catch (const host::EFOpenError& e) {
      QCOMPARE(QString::fromStdString(e.Message()),
               QString::fromStdString(host::messages::CannotOpenFile("9_0.sql")));
    }
    // A load that fails must leave the earlier script in place.
    QCOMPARE(panel.ScriptMemo()->toPlainText(), QStringLiteral("CREATE TABLE A\n(X INTEGER);"));
  }

  void CreateTableBuildsTheTableAndNamesIt() {
    WorkDir dir;
    MessageLog log;
    TQRVMemo panel(nullptr);
    // Keywords in lower case over two lines; the name as written, blanks trimmed.
    panel.ScriptMemo()->setPlainText(QStringLiteral("create table  Stock \n(Id INTEGER PRIMARY KEY, Label VARCHAR(20))"));
    // The click is handled before mouseClick returns, so the message is already in the log. The
    // log has to exist before the click.
    QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
    // A failed QCOMPARE returns from the test, so checking the count first guards the index into
    // the boxes below.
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
    // The memo's text now differs from the file, which shows which of the two the button runs.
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
    // Exactly one box: the error is not followed by a success message.
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(log.Boxes()[0].caption, QStringLiteral("Tablewright Demo"));
    QCOMPARE(log.Boxes()[0].text,
             QStringLiteral("Error in create table statement. Found near : A FLOAT(10)"));
    QVERIFY(!dir.Exists(QStringLiteral("Broken.DB")));

    // RunScript itself lets the error pass and shows nothing.
    log.Clear();
    // The memo still holds the broken statement, so this runs it again without the button. The
    // exception that the click turned into a message box reaches the caller here.
    QVERIFY_THROWS_EXCEPTION(host::Exception, panel.RunScript());
    QVERIFY(log.Boxes().empty());
  }

  void APlainStatementReportsTheRowsItChanged() {
    WorkDir dir;
    MessageLog log;
    TQRVMemo panel(nullptr);
    panel.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Kept (A INTEGER PRIMARY KEY)"));
    QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
    QVERIFY(dir.Exists(QStringLiteral("Kept.DB")));
    QCOMPARE(log.Boxes().back().text, QStringLiteral("Table \"Kept\" succesfully created."));

    // Statements that build no table say that they ran and what they changed, never that
    // the panel's last table was created.
    struct Ran {
      const char* statement;
      const char* message;
    };
    // The order matters, as each statement works on the rows left by those before it. The first
    // insert stores 1, the second reads that row and adds 2, and the update turns both into 11 and
    // 12. Neither is above 100, so the delete changes nothing. The drop comes last because it
    // removes the table.
    const Ran ran[] = {
        {"INSERT INTO Kept VALUES (1)", "Statement run: 1 row changed."},
        {"INSERT INTO Kept SELECT A + 1 FROM Kept", "Statement run: 1 row changed."},
        {"UPDATE Kept SET A = A + 10", "Statement run: 2 rows changed."},
        {"DELETE FROM Kept WHERE A > 100", "Statement run: 0 rows changed."},
        {"DROP TABLE Kept", "Statement run: 0 rows changed."},
    };
    for (const Ran& r : ran) {
      panel.ScriptMemo()->setPlainText(QLatin1String(r.statement));
      // Cleared on every pass, so that the single box checked below belongs to this statement.
      log.Clear();
      QTest::mouseClick(panel.CreateButton(), Qt::LeftButton);
      QVERIFY2(log.Boxes().size() == 1, r.statement);
      QVERIFY2(log.Boxes()[0].text == QLatin1String(r.message), qPrintable(log.Boxes()[0].text));
    }
    QVERIFY(!dir.Exists(QStringLiteral("Kept.DB")));
    // RunScript tells the two roads apart.
    panel.ScriptMemo()->setPlainText(QStringLiteral("CREATE TABLE Again (A INTEGER PRIMARY KEY)"));
    // True means that the statement built a table; the drop below runs without error as well but
    // returns false.
    QVERIFY(panel.RunScript());
    panel.ScriptMemo()->setPlainText(QStringLiteral("DROP TABLE Again"));
    QVERIFY(!panel.RunScript());
  }

  void APanelIsTallEnoughForItsWholeScript() {
    WorkDir dir;
    QString script = QStringLiteral("CREATE TABLE Tall\n(\n");
    // Thirty fields plus the two opening lines, the Id line and the closing one make 34 lines of
    // text.
    for (int i = 0; i < 30; ++i) script += QStringLiteral("  F%1 INTEGER,\n").arg(i);
    script += QStringLiteral("  Id INTEGER PRIMARY KEY\n);\n");
    dir.Write(QStringLiteral("tall.sql"), script.toLatin1());
    dir.Write(QStringLiteral("short.sql"), "CREATE TABLE S (A INTEGER)\n");
    QWidget owner;
    owner.resize(600, 400);
    auto* tall = new TQRVMemo(&owner);
    tall->LoadScript("tall.sql");
    auto* small = new TQRVMemo(&owner);
    small->LoadScript("short.sql");
    // A short script leaves the panel at its designed height.
    QCOMPARE(small->height(), 125);
    const QFontMetrics fm(tall->ScriptMemo()->font());
    // A lower bound of 33 line heights for the 34 lines, not an exact height.
    QVERIFY2(tall->height() >= 33 * fm.lineSpacing(), qPrintable(QString::number(tall->height())));
    // A child widget counts as visible only when its parents are shown, so without this the scroll
    // bar check would pass whatever the panel's height.
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QVERIFY2(!tall->ScriptMemo()->verticalScrollBar()->isVisible(),
             qPrintable(QStringLiteral("panel %1, memo %2, viewport %3, blocks %4, spacing %5, frame %6, doc %7")
                            .arg(tall->height()).arg(tall->ScriptMemo()->height()).arg(tall->ScriptMemo()->viewport()->height())
                            .arg(tall->ScriptMemo()->document()->blockCount()).arg(fm.lineSpacing()).arg(tall->ScriptMemo()->frameWidth())
                            .arg(tall->ScriptMemo()->document()->documentLayout()->blockBoundingRect(tall->ScriptMemo()->document()->firstBlock()).height())
                            + QStringLiteral(" max %1").arg(tall->ScriptMemo()->verticalScrollBar()->maximum())));
  }
};

// Supplies a main that creates the application object the widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(ScriptPanelTest)
#include "scriptpanel_test.moc"
