// The example browser TForm1: its layout, the start-up state, showing an example from
// the files of the current directory, creating tables, and the two text buttons.
#include <QFontInfo>
#include <QImage>
#include <QScrollBar>
#include <QPointer>
#include <QtTest>
#include <set>

#include "demo/demo_messages.h"
#include "demo/frmmemo.h"
#include "demo/qrvmemo.h"
#include "demo/unit1.h"
#include "demo_testing.h"
#include "host/host_messages.h"

using demo::TForm1;
using demo::TQRVMemo;
using demo_testing::MessageLog;
using demo_testing::ModalWatcher;
using demo_testing::WorkDir;

namespace {

// The index counts the components owned by the scroll box. The cast gives null for anything that
// is not a script panel, and the callers use the result unchecked, so i must name a panel.
TQRVMemo* PanelAt(const TForm1& form, int i) {
  return qobject_cast<TQRVMemo*>(form.ScrollBox1->Components(i));
}

// Needs every component of the scroll box to be a script panel; the list then follows the order of
// the panels.
QStringList PanelTexts(const TForm1& form) {
  QStringList texts;
  for (int i = 0; i < form.ScrollBox1->ComponentCount(); ++i)
    texts << PanelAt(form, i)->ScriptMemo()->toPlainText();
  return texts;
}

// A file's text as a memo shows it: line breaks as "\n", no final one.
QString AsShown(const QString& fileText) {
  // The pairs are replaced before the end is trimmed. In the other order "a\r\n" would lose only
  // its "\n" and keep a stray "\r". Several final line breaks all go: "a\r\n\r\n" becomes "a".
  QString t = fileText;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
  return t;
}

// What the description area says when example n has no file in the current directory.
QString NoFilesText(int n) {
  // The current directory is read at the time of the call, so this must be called while the test's
  // WorkDir still lives.
  return demo::messages::NoExampleFiles(n, QDir::toNativeSeparators(QDir::currentPath()));
}

// Sends a real mouse click to the middle of the cell instead of setting the row, so the grid's own
// selection and click handling runs. The event goes to the viewport, where an item view receives
// its mouse input. The callers show the form first, so the cell has its place by then.
void ClickRow(TForm1& form, int row) {
  const QRect cell = form.StringGrid1->visualRect(form.StringGrid1->model()->index(row, 0));
  QTest::mouseClick(form.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
}

// Shows the window and waits until it is on the screen. A timeout only prints a warning and the
// test goes on. The window is neither owned nor hidden again here.
struct Shown {
  QWidget* window;
  explicit Shown(QWidget* w) : window(w) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) qWarning("window not exposed");
  }
};

}  // namespace

// Each test makes its own WorkDir before its form, because the form reads the example files from
// the current directory while it is being constructed. A MessageLog is also declared before the
// form, so it records errors raised during construction and outlives the form, as locals are
// destroyed in reverse order.
class FormTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this slot once, before the first test, so the application is set up before any
  // form exists.
  void initTestCase() { demo::InitApplication(*qApp); }

  // Checks the layout in two ways: as relations between the controls, which hold for any font, and
  // as the exact designed numbers when the measured sizes match the design.
  void LayoutAsDesigned() {
    WorkDir dir;
    TForm1 form;
    Shown shown(&form);
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane's Tablewright demo"));
    QCOMPARE(form.size(), QSize(788, 568));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);

    // The designed geometry, where the form's font fits it. A wider stand-in font makes
    // the list's panel, the hint's panel and the buttons wider (FitsEveryTextAtTwoSizes);
    // what follows from the alignment rules holds whatever the font.
    const int list = form.Panel2->width(), hint = form.Panel5->width();
    QVERIFY(list >= 241);
    QVERIFY(hint >= 169);
    // The column is 14 pixels narrower than the list's panel, however wide the font makes both.
    QCOMPARE(list - form.StringGrid1->columnWidth(0), 241 - 227);
    const int p4 = form.Panel4->height(), p7 = form.Panel7->height();
    QVERIFY(p4 >= 146);
    QVERIFY(p7 >= 37);
    const int right = 788 - list;  // Panel1's width
    struct Placed {
      const char* name;
      QRect geometry;
    };
    // Positions are relative to each control's parent. With the designed sizes 241, 169, 146 and
    // 37, right is 547. Panel6 then starts at 5 + 146 = 151 and is 568 - 37 - 10 - 146 = 375 high,
    // and ScrollBox1 inside it is 535 by 373.
    const Placed placed[] = {
        {"Panel7", {0, 568 - p7, 788, p7}},
        {"Panel2", {0, 0, list, 568 - p7}},
        {"Panel1", {list, 0, right, 568 - p7}},
        {"Panel3", {5, 5, list - 10, form.Panel3->height()}},
        {"StringGrid1", {5, 5 + form.Panel3->height(), list - 10, 568 - p7 - 10 - form.Panel3->height()}},
        {"Panel4", {5, 5, right - 10, p4}},
        {"Panel6", {5, 5 + p4, right - 10, 568 - p7 - 10 - p4}},
        {"pExample", {4, 4, right - 18, form.pExample->height()}},
        {"Panel5", {right - 14 - hint, 4 + form.pExample->height(), hint, p4 - 8 - form.pExample->height()}},
        {"mExample", {4, 4 + form.pExample->height(), right - 18 - hint, p4 - 8 - form.pExample->height()}},
        {"Memo2", {6, 6, hint - 12, form.Memo2->height()}},
        {"ScrollBox1", {1, 1, right - 12, 568 - p7 - 12 - p4}},
    };
    if (list == 241 && hint == 169 && p4 == 146 && p7 == 37) {
      // The font fits the design: every number as designed.
      QCOMPARE(form.Panel3->height(), 41);
      QCOMPARE(form.pExample->height(), 23);
      QCOMPARE(form.Memo2->height(), 76);
      QCOMPARE(form.BitBtn1->geometry(), QRect(12, 76, 147, 25));
      QCOMPARE(form.BitBtn2->geometry(), QRect(12, 6, 95, 25));
      QCOMPARE(form.BitBtn4->geometry(), QRect(112, 6, 95, 25));
    }
    // Lower bounds, which hold with a wider font as well as with the designed one.
    QVERIFY(form.Panel3->height() >= 41);
    QVERIFY(form.pExample->height() >= 23);
    QVERIFY(form.Memo2->height() >= 76);
    QCOMPARE(form.BitBtn1->x(), 12);
    QVERIFY(form.BitBtn1->y() >= 76);
    QVERIFY(form.BitBtn1->width() >= 147);
    QCOMPARE(form.BitBtn2->pos(), QPoint(12, 6));
    QVERIFY(form.BitBtn2->width() >= 95);
    // The second button follows the first at a gap of 5: with the designed width that is 12 + 95 +
    // 5 = 112.
    QCOMPARE(form.BitBtn4->pos(), QPoint(form.BitBtn2->x() + form.BitBtn2->width() + 5, 6));
    QVERIFY(form.BitBtn4->width() >= 95);
    for (const Placed& p : placed) {
      // Controls are found by object name, so the names in the table must match those the form
      // gives its controls.
      auto* w = form.findChild<QWidget*>(QLatin1String(p.name));
      QVERIFY2(w != nullptr, p.name);
      QVERIFY2(w->geometry() == p.geometry,
               qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                              .arg(QLatin1String(p.name))
                              .arg(w->x())
                              .arg(w->y())
                              .arg(w->width())
                              .arg(w->height())));
    }
    QCOMPARE(form.Panel3->BevelOuter(), demo::bvLowered);
    QCOMPARE(form.Panel3->BevelInner(), demo::bvRaised);
    QCOMPARE(form.Panel3->Caption(), QStringLiteral("Available examples"));
    for (demo::Panel* container : {form.Panel1, form.Panel2, form.Panel4, form.Panel5,
                                   form.Panel6, form.Panel7})
      QVERIFY2(container->Caption().isEmpty(), qPrintable(container->objectName()));
    QCOMPARE(form.Panel4->BevelOuter(), demo::bvNone);
    QCOMPARE(form.Panel5->BevelInner(), demo::bvRaised);
    QCOMPARE(form.BitBtn1->text(), QStringLiteral("Create all"));
    QCOMPARE(form.BitBtn2->text(), QStringLiteral("View readme.txt"));
    QCOMPARE(form.BitBtn4->text(), QStringLiteral("Supported syntax"));
    QCOMPARE(form.Memo2->toPlainText(),
             QStringLiteral("Press button below to create all \ntables in this example at once.\n"
                            "Press the button at the right of \neach script to create one table a \n"
                            "time."));
    QVERIFY(form.Memo2->isReadOnly());
    QVERIFY(form.mExample->isReadOnly());
    QCOMPARE(form.mExample->frameShape(), QFrame::NoFrame);
    QCOMPARE(form.StringGrid1->columnCount(), 1);
    QVERIFY(form.StringGrid1->columnWidth(0) >= 227);
    QVERIFY(form.StringGrid1->rowHeight(0) >= 20);
    QVERIFY(!form.StringGrid1->showGrid());
    QCOMPARE(form.StringGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(form.StringGrid1->selectionBehavior(), QAbstractItemView::SelectRows);
  }

  // Nothing is clicked and the form is not even shown: constructing it has to select the first row
  // and load example 1.
  void StartUpShowsExampleOne() {
    WorkDir dir;
    dir.CopyExamples();
    TForm1 form;
    QCOMPARE(form.StringGrid1->rowCount(), 5);
    const QStringList names = {QStringLiteral("Referential integrity 1"),
                               QStringLiteral("Validity checks(default,minvalue and nullability)"),
                               QStringLiteral("Referential integrity 2 and complex val. chk."),
                               QStringLiteral("Unique constraint"), QStringLiteral("The final")};
    for (int row = 0; row < 5; ++row) QCOMPARE(form.StringGrid1->Cells(0, row), names[row]);
    QCOMPARE(form.StringGrid1->Row(), 0);
    QVERIFY(form.StringGrid1->item(0, 0)->isSelected());
    QCOMPARE(form.pExample->Caption(), QStringLiteral("Referential integrity 1"));
    // The expected text is read from the example file itself, so editing an example does not break
    // this test.
    QCOMPARE(form.mExample->toPlainText(), AsShown(demo_testing::ReadFile(QStringLiteral("1.txt"))));
    QStringList scripts;
    // Counts up from 0 to the first number without a file, the same rule for the end of the
    // scripts that MissingFilesLeaveGaps checks.
    for (int m = 0; QFile::exists(QStringLiteral("1_%1.sql").arg(m)); ++m)
      scripts << AsShown(demo_testing::ReadFile(QStringLiteral("1_%1.sql").arg(m)));
    // Without this, two empty lists would compare equal and the test would pass on an example with
    // no scripts.
    QVERIFY(!scripts.isEmpty());
    QCOMPARE(PanelTexts(form), scripts);
  }

  void SelectingARowShowsItsExample() {
    WorkDir dir;
    dir.Write(QStringLiteral("4.txt"), "About unique keys.\nSecond line.\n");
    dir.Write(QStringLiteral("4_0.sql"), "CREATE TABLE U0 (A INTEGER)\n");
    dir.Write(QStringLiteral("4_1.sql"), "CREATE TABLE U1 (A INTEGER)\n");
    TForm1 form;
    Shown shown(&form);
    // Rows count from 0 and examples from 1, so row 3 shows the files that start with 4.
    ClickRow(form, 3);
    QCOMPARE(form.StringGrid1->Row(), 3);
    QCOMPARE(form.pExample->Caption(), QStringLiteral("Unique constraint"));
    QCOMPARE(form.mExample->toPlainText(), QStringLiteral("About unique keys.\nSecond line."));
    QCOMPARE(PanelTexts(form), (QStringList{QStringLiteral("CREATE TABLE U0 (A INTEGER)"),
                                            QStringLiteral("CREATE TABLE U1 (A INTEGER)")}));
    // Panels stand top to bottom in the order of their numbers, 125 high, full width.
    QCOMPARE(PanelAt(form, 0)->geometry(), QRect(0, 0, form.ScrollBox1->viewport()->width(), 125));
    QCOMPARE(PanelAt(form, 1)->geometry(), QRect(0, 125, form.ScrollBox1->viewport()->width(), 125));
    // Every owned component of the scroll box is a script panel.
    QCOMPARE(form.ScrollBox1->ComponentCount(), 2);

    // Moving with the keyboard shows the row the key moved to.
    QTest::keyClick(form.StringGrid1, Qt::Key_Down);
    QCOMPARE(form.StringGrid1->Row(), 4);
    QCOMPARE(form.pExample->Caption(), QStringLiteral("The final"));
    // Example 5 has no files here, so the two panels of example 4 must be gone and the description
    // must name what was looked for.
    QCOMPARE(form.mExample->toPlainText(), NoFilesText(5));
    QCOMPARE(form.ScrollBox1->ComponentCount(), 0);
  }

  void MissingFilesLeaveGaps() {
    // row counts from 0 while the file names count from 1: row 1 looks for 2.txt, 2_0.sql and so
    // on.
    struct FilesCase {
      const char* id;
      int row;
      QStringList files;
      QString description;
      int panels;
    };
    // Where the example has no file at all, its description says what was looked for.
    const QString kNoFiles = QStringLiteral("(no files)");
    // In the gap case 2_1.sql is missing, so 2_2.sql is not reached and one panel remains. A
    // script without a description gives an empty text, not the notice about missing files, since
    // the example does have a file.
    const FilesCase cases[] = {
        {"no files at all: what was looked for, and where", 1, {}, kNoFiles, 0},
        {"scripts without a description", 1, {"2_0.sql", "2_1.sql"}, QString(), 2},
        {"a gap ends the scripts", 1, {"2.txt", "2_0.sql", "2_2.sql"}, "text of 2.txt", 1},
        {"no script 0, no panels", 2, {"3.txt", "3_1.sql"}, "text of 3.txt", 0},
        {"another example's files do not count", 2, {"2.txt", "2_0.sql"}, kNoFiles, 0},
    };
    for (const FilesCase& c : cases) {
      WorkDir dir;
      // Each file contains its own name, so the text shown tells which file it was read from.
      for (const QString& f : c.files) dir.Write(f, ("text of " + f + "\n").toLatin1());
      TForm1 form;
      Shown shown(&form);
      ClickRow(form, c.row);
      // The notice contains the current directory, which differs for every WorkDir, so the
      // expected text can be formed only here and not in the table.
      const QString description = c.description == kNoFiles ? NoFilesText(c.row + 1) : c.description;
      QVERIFY2(form.mExample->toPlainText() == description, c.id);
      QVERIFY2(form.ScrollBox1->ComponentCount() == c.panels, c.id);
      QVERIFY2(form.pExample->Caption() == form.StringGrid1->Cells(0, c.row), c.id);
    }
  }

  void ClickingTheListReloadsFromDisk() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE Kept (A INTEGER)\n");
    TForm1 form;
    Shown shown(&form);
    struct Reload {
      const char* id;
      std::function<void(TForm1&)> act;
    };
    // All three actions leave the current row at 0, so a form that reloads only when the row
    // changes would fail here.
    const Reload reloads[] = {
        {"click on the current row", [](TForm1& f) { ClickRow(f, 0); }},
        {"a typed character", [](TForm1& f) { QTest::keyClick(f.StringGrid1, Qt::Key_A); }},
        {"a key that does not move", [](TForm1& f) { QTest::keyClick(f.StringGrid1, Qt::Key_Up); }},
    };
    for (const Reload& r : reloads) {
      // QPointer turns null when the panel is destroyed. That tells a rebuilt panel from an old
      // one whose text was merely replaced.
      QPointer<TQRVMemo> before = PanelAt(form, 0);
      before->ScriptMemo()->setPlainText(QStringLiteral("edited, not saved"));
      r.act(form);
      QVERIFY2(before.isNull(), r.id);  // the panel was rebuilt
      QVERIFY2(form.StringGrid1->Row() == 0, r.id);
      QVERIFY2(PanelTexts(form) == QStringList{QStringLiteral("CREATE TABLE Kept (A INTEGER)")}, r.id);
    }
    // The edit made in the panel was not written to the file by any of the reloads.
    QCOMPARE(demo_testing::ReadFile(QStringLiteral("1_0.sql")), QStringLiteral("CREATE TABLE Kept (A INTEGER)\n"));
  }

  void AnUnreadableDescriptionStopsTheRebuild() {
    WorkDir dir;
    dir.Write(QStringLiteral("1.txt"), "one\n");
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE K (A INTEGER)\n");
    // A file that exists but whose reading fails, for root too.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), QStringLiteral("2.txt")));
    dir.Write(QStringLiteral("2_0.sql"), "CREATE TABLE L (A INTEGER)\n");
    // Has to exist before the clicks below, as the failed read is reported in a message box that
    // would otherwise wait for an answer.
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    // Taken while example 1 is shown, to find out later whether that very panel outlived the
    // failed change to example 2.
    QPointer<TQRVMemo> panel = PanelAt(form, 0);
    ClickRow(form, 1);
    QVERIFY(!log.Boxes().empty());
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(log.Boxes()[0].caption, QStringLiteral("Tablewright Demo"));
    QVERIFY(!log.Boxes()[0].text.isEmpty());
    // The description area is empty; caption and panels of example 1 stay.
    QVERIFY(form.mExample->toPlainText().isEmpty());
    // The description is read before the caption and the panels are touched, so its failure leaves
    // both as they were. The selected row and the caption therefore belong to different examples
    // at this point.
    QCOMPARE(form.pExample->Caption(), QStringLiteral("Referential integrity 1"));
    QVERIFY(!panel.isNull());
    QCOMPARE(form.ScrollBox1->ComponentCount(), 1);
  }

  void AnUnreadableScriptLeavesAnEmptyLastPanel() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE K (A INTEGER)\n");
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), QStringLiteral("1_1.sql")));
    dir.Write(QStringLiteral("1_2.sql"), "CREATE TABLE M (A INTEGER)\n");
    MessageLog log;
    TForm1 form;  // FormCreate shows example 1: its error is shown, the form still opens
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(form.pExample->Caption(), QStringLiteral("Referential integrity 1"));
    // The second panel exists before its script is read, so the failure leaves it in place and
    // empty. 1_2.sql is not reached, although it could be read.
    QCOMPARE(form.ScrollBox1->ComponentCount(), 2);
    QCOMPARE(PanelTexts(form), (QStringList{QStringLiteral("CREATE TABLE K (A INTEGER)"), QString()}));
  }

  void CreateAllRunsThePanelsInOrder() {
    // The drop succeeds only after the first panel made its table.
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE Early (Id INTEGER PRIMARY KEY)\n");
    dir.Write(QStringLiteral("1_1.sql"), "DROP TABLE Early\n");
    dir.Write(QStringLiteral("1_2.sql"), "CREATE TABLE Late (Id INTEGER PRIMARY KEY)\n");
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    // What a panel holds when the button is pressed is what runs.
    PanelAt(form, 2)->ScriptMemo()->setPlainText(
        QStringLiteral("CREATE TABLE Edited\n(Id INTEGER PRIMARY KEY)"));
    // The first panel creates Early, the second drops it and the third runs its edited text. So
    // Early.DB is gone, Edited.DB is there, and Late, named only in the file, was not made.
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    // One box reports the whole run, not one for each panel.
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Information);
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("All tables in example successfully created."));
    QVERIFY(!dir.Exists(QStringLiteral("Early.DB")));
    QVERIFY(dir.Exists(QStringLiteral("Edited.DB")));
    QVERIFY(!dir.Exists(QStringLiteral("Late.DB")));
  }

  void CreateAllStopsAtTheFirstFailure() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE First (A INTEGER PRIMARY KEY)\n");
    // This statement is refused by the parser, which names the piece of text where it stopped.
    dir.Write(QStringLiteral("1_1.sql"), "CREATE TABLE Second (A FLOAT(10))\n");
    dir.Write(QStringLiteral("1_2.sql"), "CREATE TABLE Third (A INTEGER PRIMARY KEY)\n");
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(log.Boxes()[0].text,
             QStringLiteral("Error in create table statement. Found near : A FLOAT(10)"));
    // The run is not undone as a whole: what was built before the failure stays on disk.
    QVERIFY(dir.Exists(QStringLiteral("First.DB")));
    QVERIFY(!dir.Exists(QStringLiteral("Second.DB")));
    QVERIFY(!dir.Exists(QStringLiteral("Third.DB")));

    // A second run fails at once on the table that exists; nothing further is built.
    log.Clear();
    // First already exists, so the first panel fails and Third is again not reached.
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QVERIFY(!dir.Exists(QStringLiteral("Third.DB")));
  }

  void EveryExampleBuildsAloneAndAllTogether() {
    // Table names the scripts of example n create, read from the scripts themselves.
    auto tablesOf = [](const WorkDir& dir, int n) {
      QStringList tables;
      for (int m = 0;; ++m) {
        const QString text = demo_testing::ReadFile(dir.Path() + QStringLiteral("/%1_%2.sql").arg(n).arg(m));
        // An empty text ends the search, so a missing script has to read as empty for this loop to
        // stop.
        if (text.isEmpty()) break;
        // The third word is the table name, cut at a bracket that follows without a space: "CREATE
        // TABLE City(CityNo" gives "City(CityNo" and then "City". value(2) gives an empty string
        // when there are fewer words.
        const QStringList words = text.simplified().split(QLatin1Char(' '));
        tables << words.value(2).section(QLatin1Char('('), 0, 0);
      }
      return tables;
    };
    for (int n = 1; n <= 5; ++n) {  // each example alone, in a fresh directory
      // A new directory for each example shows that its scripts need no table of another example.
      WorkDir dir;
      dir.CopyExamples();
      MessageLog log;
      TForm1 form;
      Shown shown(&form);
      ClickRow(form, n - 1);
      QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
      QVERIFY2(log.Boxes().size() == 1, qPrintable(QString::number(n)));
      QVERIFY2(log.Boxes()[0].text == QStringLiteral("All tables in example successfully created."),
               qPrintable(QStringLiteral("example %1: %2").arg(n).arg(log.Boxes()[0].text)));
      const QStringList tables = tablesOf(dir, n);
      QVERIFY(!tables.isEmpty());
      for (const QString& t : tables) QVERIFY2(dir.Exists(t + QStringLiteral(".DB")), qPrintable(t));
    }
    // All five, one after another, in one directory.
    WorkDir dir;
    dir.CopyExamples();
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    std::set<QString> all;
    for (int n = 1; n <= 5; ++n) {
      ClickRow(form, n - 1);
      QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
      // Names are stored in capitals, so one table spelled in two ways counts once. The set would
      // then hold fewer than 14 names and the check below would fail.
      for (const QString& t : tablesOf(dir, n)) all.insert(t.toUpper());
    }
    QCOMPARE(log.Boxes().size(), size_t{5});
    for (const demo_testing::Box& b : log.Boxes())
      QVERIFY2(b.text == QStringLiteral("All tables in example successfully created."), qPrintable(b.text));
    QCOMPARE(all.size(), size_t{14});  // no name used twice across the examples
    // The capitals do no harm here, because WorkDir::Exists ignores letter case.
    for (const QString& t : all) QVERIFY2(dir.Exists(t + QStringLiteral(".DB")), qPrintable(t));
  }

  void TheStatementsToTryBehaveAsDescribed() {
    // Each description ends with statements to type into a panel; they must do what the
    // text says once the example's tables are built. refusal: the first line of the
    // engine's error, or null when the statement works.
    struct Try {
      int example;
      const char* statement;
      const char* refusal;
    };
    // The order of the rows matters, as the statements of one example run on the same tables.
    // Delft needs the country NLD inserted before it, while BEL has no record. The second Member
    // row repeats the first. Locker 2 repeats room B12 with slot 3, and locker 3 repeats the tag
    // K-101. Lamp is refused for its price of 0.5, and the shipment for its 120 boxes.
    const Try tries[] = {
        {1, "INSERT INTO Country (Code, Name) VALUES ('NLD', 'Netherlands')", nullptr},
        {1, "INSERT INTO City (CityNo, Name, CountryCode) VALUES (1, 'Delft', 'NLD')", nullptr},
        {1, "INSERT INTO City (CityNo, Name, CountryCode) VALUES (2, 'Ghent', 'BEL')",
         "Master record missing."},
        {2, "INSERT INTO Article (Title, Stock, Price) VALUES ('Lamp', 4, 0.5)",
         "Minimum validity check failed."},
        {2, "INSERT INTO Article (Title, Stock, Price) VALUES ('Chair', 3, 45)", nullptr},
        {2, "INSERT INTO Shipment (ShipNo, Boxes) VALUES (1, 120)", "Maximum validity check failed."},
        {3, "INSERT INTO Course (Faculty, CourseNo, Title) VALUES ('MATH', 101, 'Algebra')", nullptr},
        {3, "INSERT INTO Student (StudentNo, Name) VALUES (7, 'Ada')", nullptr},
        {3, "INSERT INTO Exam (Faculty, CourseNo, StudentNo, Attempt, Grade) VALUES ('MATH', 101, 7, 1, 8.5)",
         nullptr},
        {4, "INSERT INTO Member (Email, FirstName, LastName) VALUES ('ann@example.org', 'Ann', 'Lee')",
         nullptr},
        {4, "INSERT INTO Member (Email, FirstName, LastName) VALUES ('ann@example.org', 'Ann', 'Lee')",
         "Key violation."},
        {4, "INSERT INTO Locker (LockerNo, Room, Slot, KeyTag) VALUES (1, 'B12', 3, 'K-101')", nullptr},
        {4, "INSERT INTO Locker (LockerNo, Room, Slot, KeyTag) VALUES (2, 'B12', 3, 'K-102')",
         "Key violation."},
        {4, "INSERT INTO Locker (LockerNo, Room, Slot, KeyTag) VALUES (3, 'B14', 3, 'K-101')",
         "Key violation."},
        {5, "INSERT INTO Customer (CustNo, Name) VALUES (1, 'Lindqvist')", nullptr},
        {5, "INSERT INTO Product (ProdNo, Label, Price) VALUES ('P-0001', 'Kettle', 29)", nullptr},
        {5, "INSERT INTO Orders (OrderNo, CustNo) VALUES (10, 1)", nullptr},
        {5, "INSERT INTO OrderRow (OrderNo, RowNo, ProdNo, Amount) VALUES (10, 1, 'P-0001', 2)", nullptr},
    };
    WorkDir dir;
    dir.CopyExamples();
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    // All examples are built in one directory, so the tables and records of the earlier ones are
    // present while a later one is tried.
    for (int n = 1; n <= 5; ++n) {
      ClickRow(form, n - 1);
      log.Clear();
      QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
      QVERIFY2(log.Boxes().size() == 1 && log.Boxes()[0].kind == demo::TMessageKind::Information,
               qPrintable(QStringLiteral("example %1 not built").arg(n)));
      // Line breaks and runs of spaces become single spaces, so a statement that is broken over
      // several lines in the description is still found.
      const QString description = form.mExample->toPlainText().simplified();
      for (const Try& t : tries) {
        if (t.example != n) continue;
        const QString statement = QString::fromLatin1(t.statement);
        QVERIFY2(description.contains(statement), t.statement);  // it is the description's
        // The first panel is reused as a place to type. Its own script has already run, and its
        // button runs whatever the panel holds, an INSERT as well as a CREATE TABLE.
        PanelAt(form, 0)->ScriptMemo()->setPlainText(statement);
        log.Clear();
        QTest::mouseClick(PanelAt(form, 0)->CreateButton(), Qt::LeftButton);
        QVERIFY2(log.Boxes().size() == 1, t.statement);
        const demo_testing::Box& box = log.Boxes()[0];
        if (t.refusal == nullptr) {
          QVERIFY2(box.kind == demo::TMessageKind::Information, qPrintable(box.text));
        } else {
          QVERIFY2(box.kind == demo::TMessageKind::Error, t.statement);
          // The first line names the kind of error. Any lines after it are left out of the
          // comparison.
          const QString first = box.text.section(QLatin1Char('\n'), 0, 0).trimmed();
          QVERIFY2(first == QLatin1String(t.refusal), qPrintable(box.text));
        }
      }
    }
  }

  void CreateAllMeetsOnlyScriptPanels() {
    // Anything else owned by the scroll box fails the type conversion; panels before it ran.
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE Before (A INTEGER PRIMARY KEY)\n");
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    // The scroll box's client area is the parent and deletes the widget, so no pointer is kept. It
    // comes after the one script panel, which is why Before is created and the conversion fails
    // afterwards.
    new QWidget(form.ScrollBox1->Client());
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].kind, demo::TMessageKind::Error);
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("Invalid class typecast"));
    QVERIFY(dir.Exists(QStringLiteral("Before.DB")));
  }

  void CreateAllWithoutScriptsSaysNothingWasCreated() {
    WorkDir dir;
    MessageLog log;
    TForm1 form;
    QCOMPARE(form.mExample->toPlainText(), NoFilesText(1));
    // The expected text above comes from the same message function that NoFilesText calls. These
    // checks look for the directory and both file names directly, so a message that lost one of
    // them would be noticed.
    QVERIFY(form.mExample->toPlainText().contains(QDir::toNativeSeparators(QDir::currentPath())));
    QVERIFY(form.mExample->toPlainText().contains(QStringLiteral("1.txt")));
    QVERIFY(form.mExample->toPlainText().contains(QStringLiteral("1_0.sql")));
    QCOMPARE(form.ScrollBox1->ComponentCount(), 0);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    // With no panels there is no statement that could fail, yet the button must not report
    // success. It names the first script it expected and where.
    QCOMPARE(log.Boxes()[0].text,
             QStringLiteral("No tables created: example 1 has no script file (1_0.sql) in %1.")
                 .arg(QDir::toNativeSeparators(QDir::currentPath())));
    QVERIFY(log.Boxes()[0].text != QStringLiteral("All tables in example successfully created."));
  }

  void CreateTableOfOnePanel() {
    WorkDir dir;
    dir.Write(QStringLiteral("1_0.sql"), "CREATE TABLE One (A INTEGER PRIMARY KEY)\n");
    dir.Write(QStringLiteral("1_1.sql"), "CREATE TABLE Two (A INTEGER PRIMARY KEY)\n");
    MessageLog log;
    TForm1 form;
    Shown shown(&form);
    // Index 1 is the panel of 1_1.sql. Its own button runs that script alone, so One is not
    // created.
    QTest::mouseClick(PanelAt(form, 1)->CreateButton(), Qt::LeftButton);
    QCOMPARE(log.Boxes().size(), size_t{1});
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("Table \"Two\" succesfully created."));
    QVERIFY(dir.Exists(QStringLiteral("Two.DB")));
    QVERIFY(!dir.Exists(QStringLiteral("One.DB")));
  }

  void TextButtonsOpenTheViewer() {
    struct ViewCase {
      const char* id;
      // A pointer to a member of TForm1, so one loop can press a different button in each case;
      // form.*c.button picks it from the current form.
      QPushButton* TForm1::*button;
      QString file;
    };
    const ViewCase cases[] = {
        {"View readme.txt", &TForm1::BitBtn2, QStringLiteral("readme.txt")},
        {"Supported syntax", &TForm1::BitBtn4, QStringLiteral("supportedsyntax.txt")},
    };
    for (const ViewCase& c : cases) {
      WorkDir dir;
      MessageLog log;
      TForm1 form;
      Shown shown(&form);
      {  // without the file: the host's file error, no window
        // The watcher has nothing to inspect, but it would close a window that opened by mistake.
        // Without it the modal loop would keep the click from returning.
        ModalWatcher watcher([](QWidget*) {});
        QTest::mouseClick(form.*c.button, Qt::LeftButton);
        QVERIFY2(watcher.Seen() == 0, c.id);
        QVERIFY2(log.Boxes().size() == 1, c.id);
        QVERIFY2(log.Boxes()[0].kind == demo::TMessageKind::Error, c.id);
        QVERIFY2(log.Boxes()[0].text ==
                     QString::fromStdString(host::messages::CannotOpenFile(c.file.toStdString())),
                 c.id);
      }
      dir.Write(c.file, "viewer text\n");
      // Filled inside the watcher while the viewer is open and compared after it has closed, when
      // its controls must no longer be used. If another kind of window opened, caption would stay
      // empty and the comparison would fail.
      QString caption, text;
      bool fixedPitch = false, wraps = true;
      {
        ModalWatcher watcher([&](QWidget* w) {
          if (auto* viewer = qobject_cast<demo::TMemoForm*>(w)) {
            caption = viewer->windowTitle();
            text = viewer->Memo1->toPlainText();
            fixedPitch = QFontInfo(viewer->Memo1->font()).fixedPitch();
            wraps = viewer->Memo1->lineWrapMode() != QPlainTextEdit::NoWrap;
          }
        });
        // Returns only when the viewer's modal loop has ended, which the watcher brings about by
        // closing the window after looking at it.
        QTest::mouseClick(form.*c.button, Qt::LeftButton);
        QVERIFY2(watcher.Seen() == 1, c.id);
      }
      QVERIFY2(caption == c.file, c.id);
      // Their tables line up: a fixed-pitch font, lines not wrapped.
      QVERIFY2(fixedPitch, c.id);
      QVERIFY2(!wraps, c.id);
      QVERIFY2(text == QStringLiteral("viewer text"), c.id);
      // Still the one box from the attempt without the file: opening the viewer added no error.
      QVERIFY2(log.Boxes().size() == 1, c.id);
    }
  }

  // No control's text is cut, at the designed size and at a larger one: each text's
  // width in the control's own font against the room the control gives it.
  void FitsEveryTextAtTwoSizes() {
    WorkDir dir;
    dir.CopyExamples();
    for (const QSize size : {QSize(788, 568), QSize(1280, 900)}) {
      const QString at = QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height());
      TForm1 form;
      Shown shown(&form);
      form.resize(size);
      // Lets the pending resize and layout events run, so the controls have their new sizes before
      // they are measured.
      QCoreApplication::processEvents();
      QCOMPARE(form.size(), size);
      // A failed check returns from this lambda only, so the test is marked as failed but goes on
      // to measure the remaining texts.
      auto fits = [&](const QString& what, int need, int room) {
        QVERIFY2(need <= room, qPrintable(at + what + QStringLiteral(": needs %1, has %2").arg(need).arg(room)));
      };
      for (QPushButton* b : form.findChildren<QPushButton*>()) {
        const QFontMetrics fm(b->font());
        // The 8 extra pixels leave room for the button's edges: a text 80 wide needs a button of
        // at least 88.
        fits(b->text(), fm.horizontalAdvance(b->text()) + 8, b->width());
        fits(b->text() + QStringLiteral(" (height)"), fm.height(), b->height());
        QVERIFY2(b->isVisible(), qPrintable(at + b->text()));
      }
      for (demo::Panel* p : form.findChildren<demo::Panel*>()) {
        if (p->Caption().isEmpty()) continue;
        const QFontMetrics fm(p->font());
        // The inset is taken off on both sides, since the borders of the panel use that space.
        fits(p->Caption(), fm.horizontalAdvance(p->Caption()), p->width() - 2 * p->ClientInset());
        fits(p->Caption() + QStringLiteral(" (height)"), fm.height(), p->height() - 2 * p->ClientInset());
      }
      // Every example's name in the list, within its column and the list's view.
      const QFontMetrics listFm(form.StringGrid1->font());
      for (int row = 0; row < form.StringGrid1->rowCount(); ++row) {
        const QString name = form.StringGrid1->Cells(0, row);
        fits(name, listFm.horizontalAdvance(name) + 8, form.StringGrid1->columnWidth(0));
        fits(name + QStringLiteral(" (height)"), listFm.height(), form.StringGrid1->rowHeight(row));
      }
      // The column must also fit the visible part of the list, or a name could fit its column and
      // still be cut by the view.
      fits(QStringLiteral("list column"), form.StringGrid1->columnWidth(0), form.StringGrid1->viewport()->width());
      // The hint's five lines, unwrapped, each within the memo and all of them above the button.
      const QFontMetrics hintFm(form.Memo2->font());
      // The document keeps this margin around its text, so it counts twice in a line's width but
      // once above the first line.
      const int margin = int(form.Memo2->document()->documentMargin());
      for (const QString& line : form.Memo2->toPlainText().split(QLatin1Char('\n')))
        fits(line, hintFm.horizontalAdvance(line) + 2 * margin, form.Memo2->viewport()->width());
      // With the memo at 6, a margin of 4 and a line spacing of 13, the text ends at 6 + 4 + 65 =
      // 75, just above a button at 76.
      fits(QStringLiteral("hint lines"), form.Memo2->y() + margin + 5 * hintFm.lineSpacing(), form.BitBtn1->y());
      // The description and the scripts wrap instead of being cut at the right, and every
      // script panel shows its whole script.
      QVERIFY(form.mExample->lineWrapMode() != QPlainTextEdit::NoWrap);
      for (int i = 0; i < form.ScrollBox1->ComponentCount(); ++i) {
        demo::Memo* script = PanelAt(form, i)->ScriptMemo();
        QVERIFY(script->lineWrapMode() != QPlainTextEdit::NoWrap);
        // A visible vertical scroll bar would mean that part of the script lies outside the panel.
        QVERIFY2(!script->verticalScrollBar()->isVisible(), qPrintable(at + script->toPlainText()));
      }
      // Made larger, the list, the description and the scroll box of scripts grow with it.
      if (size.height() > 568) {
        // The bounds come from the designed size: the list must be higher than 468, the
        // description area higher than its designed 146, and the scroll box wider than the whole
        // right side of the designed form.
        QVERIFY(form.StringGrid1->height() > 568 - 100);
        QVERIFY(form.Panel4->height() > 146);
        QVERIFY(form.ScrollBox1->width() > 788 - form.Panel2->width());
      }
    }
  }

  void RendersTheMainWindow() {
    WorkDir dir;
    dir.CopyExamples();
    TForm1 form;
    Shown shown(&form);
    // Draws the form and all its children into an image, which the checks below examine instead of
    // the screen.
    const QImage image = form.grab().toImage();
    QCOMPARE(image.size(), QSize(788, 568));
    const QString png = QStringLiteral(TW_BINARY_DIR "/wrightdemo.png");
    QVERIFY(image.save(png, "PNG"));
    // The picture is loaded back from the file, so the checks apply to what was saved and not to
    // the image in memory.
    QImage reread(png);
    QCOMPARE(reread.size(), image.size());
    // Not blank: many colours, and the text areas hold dark pixels (drawn text).
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough for the colour count: 394 by 284 samples
    // instead of the full 788 by 568.
    for (int y = 0; y < reread.height(); y += 2)
      for (int x = 0; x < reread.width(); x += 2) colours.insert(reread.pixel(x, y));
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    // Counts pixels with a grey value under 100. The right and bottom edges of a QRect belong to
    // it, hence the comparisons with <=.
    auto darkIn = [&](const QRect& r) {
      int dark = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (qGray(reread.pixel(x, y)) < 100) ++dark;
      return dark;
    };
    // The image has the form's coordinates, so each control's corner is converted from its own
    // coordinates to those of the form.
    const QRect description(form.mExample->mapTo(&form, QPoint(0, 0)), form.mExample->size());
    const QRect list(form.StringGrid1->mapTo(&form, QPoint(0, 0)), form.StringGrid1->size());
    QVERIFY(darkIn(description) > 50);
    QVERIFY(darkIn(list) > 50);
  }
};

// Supplies main, which creates the application object and runs the private slots of FormTest. The
// generated file is included after it because a class with Q_OBJECT that is defined in a source
// file needs its meta-object code in the same unit.
QTEST_MAIN(FormTest)
#include "form_test.moc"
