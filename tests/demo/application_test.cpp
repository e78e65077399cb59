// The application object's part of the demo: its title, message boxes, the default error
// display of event handlers, and the text viewer.
#include <QApplication>
#include <QMessageBox>
#include <QtTest>
#include <stdexcept>

#include "demo/application.h"
#include "demo/demo_messages.h"
#include "demo/frmmemo.h"
#include "demo_testing.h"
#include "host/exceptions.h"
#include "host/host_messages.h"

using demo::TMessageKind;
using demo_testing::MessageLog;

namespace {
// Counts live viewer windows among all widgets the application knows, hidden ones included, so a
// viewer that was closed but not destroyed still shows up here.
int MemoFormsAlive() {
  int n = 0;
  for (QWidget* w : QApplication::allWidgets())
    if (qobject_cast<demo::TMemoForm*>(w) != nullptr) ++n;
  return n;
}
}  // namespace

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this once, before the first test; the tests that expect the demo's title on a box
  // come after it.
  void initTestCase() { demo::InitApplication(*qApp); }

  void TitleCaptionsEveryBox() {
    QCOMPARE(demo::ApplicationTitle(), QStringLiteral("Tablewright Demo"));
    // The log has to exist before the two calls: it takes the place of the real box, which would
    // be modal and block the test.
    MessageLog log;
    demo::ShowMessage(QStringLiteral("hello"));
    demo::ShowError(QStringLiteral("oops"));
    QCOMPARE(log.Boxes().size(), size_t{2});
    QCOMPARE(log.Boxes()[0].kind, TMessageKind::Information);
    QCOMPARE(log.Boxes()[0].caption, QStringLiteral("Tablewright Demo"));
    QCOMPARE(log.Boxes()[0].text, QStringLiteral("hello"));
    QCOMPARE(log.Boxes()[1].kind, TMessageKind::Error);
    QCOMPARE(log.Boxes()[1].caption, QStringLiteral("Tablewright Demo"));
    QCOMPARE(log.Boxes()[1].text, QStringLiteral("oops"));
  }

  void HandlerErrorsAreShownAndTheProgramGoesOn() {
    struct HandlerCase {
      const char* id;
      std::function<void()> handler;
      QStringList shown;  // error texts, in order
    };
    const HandlerCase cases[] = {
        {"no error, no box", [] {}, {}},
        {"host exception: its message exactly",
         [] { throw host::Exception("Parse error: unable to find \"CREATE TABLE\"."); },
         {QStringLiteral("Parse error: unable to find \"CREATE TABLE\".")}},
        {"engine error: its message exactly",
         [] { throw host::EDBEngineError(13060, "Table already exists."); },
         {QStringLiteral("Table already exists.")}},
        {"file error", [] { throw host::EFOpenError(host::messages::CannotOpenFile("x.txt")); },
         {QString::fromStdString(host::messages::CannotOpenFile("x.txt"))}},
        {"any other std::exception", [] { throw std::runtime_error("plain"); },
         {QStringLiteral("plain")}},
        {"something that is no exception class", [] { throw 42; },
         {demo::messages::UnknownError()}},
    };
    for (const HandlerCase& c : cases) {
      // A new log for each case keeps the boxes of earlier cases out of the count.
      MessageLog log;
      demo::RunHandler(c.handler);
      QStringList shown;
      for (const demo_testing::Box& b : log.Boxes()) {
        QVERIFY2(b.kind == TMessageKind::Error, c.id);
        QVERIFY2(b.caption == QStringLiteral("Tablewright Demo"), c.id);
        shown << b.text;
      }
      // The whole list is compared, so the first case passes only with no box at all, and an error
      // shown twice fails.
      QVERIFY2(shown == c.shown, c.id);
    }
  }

  void DefaultMessageBoxIsAModalQtBox() {
    // With the recorder removed, the real message box opens; the watcher reads and closes it.
    auto previous = demo::SetMessageBoxFunction({});
    QString title, text;
    {
      // The watcher must be in place before ShowError, which does not return until its box closes.
      // A failed QVERIFY in the callback leaves only the callback; title then stays empty and the
      // comparison further down fails too.
      demo_testing::ModalWatcher watcher([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box != nullptr);
        title = box->windowTitle();
        text = box->text();
      });
      demo::ShowError(QStringLiteral("shown for real"));
      QCOMPARE(watcher.Seen(), 1);
    }
    demo::SetMessageBoxFunction(std::move(previous));
    QCOMPARE(title, QStringLiteral("Tablewright Demo"));
    QCOMPARE(text, QStringLiteral("shown for real"));
  }

  void MemoFormAsDesigned() {
    demo::TMemoForm form;
    QCOMPARE(form.objectName(), QStringLiteral("MemoForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("MemoForm"));
    QCOMPARE(form.geometry(), QRect(213, 152, 604, 422));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.Panel1, form.findChild<demo::Panel*>(QStringLiteral("Panel1")));
    QCOMPARE(form.Memo1, form.findChild<demo::Memo*>(QStringLiteral("Memo1")));
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 604, 422));
    QCOMPARE(form.Panel1->BorderWidth(), 8);
    QVERIFY(form.Panel1->Caption().isEmpty());
    // Border 8 plus 1 for the panel's bevel is 9 on each side: 604 - 18 = 586 wide and 422 - 18 =
    // 404 high.
    QCOMPARE(form.Memo1->geometry(), QRect(9, 9, 586, 404));  // border 8 inside the bevel
    QVERIFY(!form.Memo1->isReadOnly());
  }

  void ShowTextFileShowsTheFileModally() {
    demo_testing::WorkDir dir;
    // Written with CR LF and a final break: the viewer is expected to show plain line feeds and
    // drop the last one, while the file keeps its bytes.
    dir.Write(QStringLiteral("readme.txt"), "first line\r\nsecond line\r\n");
    QString caption, text;
    bool modal = false;
    {
      // The form is examined while it is open, because it must be gone by the time ShowTextFile
      // returns; what is needed later is copied into locals.
      demo_testing::ModalWatcher watcher([&](QWidget* w) {
        auto* form = qobject_cast<demo::TMemoForm*>(w);
        QVERIFY(form != nullptr);
        modal = form->isModal();
        caption = form->windowTitle();
        text = form->Memo1->toPlainText();
        form->Memo1->setPlainText(QStringLiteral("typed over"));  // never saved
      });
      demo::ShowTextFile(QStringLiteral("readme.txt"));
      QCOMPARE(watcher.Seen(), 1);
    }
    QVERIFY(modal);
    QCOMPARE(caption, QStringLiteral("readme.txt"));
    QCOMPARE(text, QStringLiteral("first line\nsecond line"));
    QCOMPARE(demo_testing::ReadFile(dir.Path() + QStringLiteral("/readme.txt")),
             QStringLiteral("first line\r\nsecond line\r\n"));
    // A viewer that was only hidden would be counted here.
    QCOMPARE(MemoFormsAlive(), 0);
  }

  void ShowTextFileOfAMissingFileOpensNoWindow() {
    demo_testing::WorkDir dir;
    demo_testing::ModalWatcher watcher([](QWidget*) {});
    try {
      demo::ShowTextFile(QStringLiteral("readme.txt"));
      QFAIL("a missing file should throw");
    } catch (const host::EFOpenError& e) {
      QCOMPARE(QString::fromStdString(e.Message()),
               QString::fromStdString(host::messages::CannotOpenFile("readme.txt")));
    }
    // The watcher looks for windows from a 10 ms timer, which needs a running event loop. Without
    // these 50 ms Seen() would be 0 even if a window had been left open.
    QTest::qWait(50);
    QCOMPARE(watcher.Seen(), 0);
    QCOMPARE(MemoFormsAlive(), 0);
  }
};

QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
