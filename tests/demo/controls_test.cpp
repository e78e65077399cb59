// The host-style controls of the demo: alignment of children, panel insets, the scroll
// box's owned controls, and memo lines.
#include <QPointer>
#include <QScrollBar>
#include <QtTest>
#include <vector>

#include "demo/alignlayout.h"
#include "demo/controls.h"
#include "demo_testing.h"
#include "host/exceptions.h"
#include "host/host_messages.h"

using demo::AlignLayout;
using demo::TAlign;

namespace {

// A child as it is before arranging. The layout keeps only the dimension that the alignment leaves
// free: a top child of 1 x 20 in a parent 300 wide with inset 5 ends up 290 x 20.
struct Child {
  TAlign align;
  int width, height;
  bool hidden = false;
};

struct ArrangeCase {
  const char* id;
  QSize parent;
  int inset;
  std::vector<Child> children;
  std::vector<QRect> expected;  // one per child, in creation order; null = not checked
};

using demo::alBottom;
using demo::alClient;
using demo::alLeft;
using demo::alNone;
using demo::alRight;
using demo::alTop;

// Top children are placed first, then bottom, then left and right, then the client, each taking
// its strip from what is left. In 1.1 the bottom child gets y = 568 - 37 = 531, so the left one is
// 531 high. In 1.3 the right children stack inwards, at 400 - 50 = 350 and 350 - 70 = 280, and the
// client spans 60 to 280. In 1.6 the top children need 80 of 50 pixels; the client's height stops
// at 0.
const std::vector<ArrangeCase> kArrangeCases = {
    {"1.1 bottom is placed before left, whatever the creation order",
     {788, 568}, 0,
     {{alLeft, 241, 10}, {alClient, 5, 5}, {alBottom, 10, 37}},
     {{0, 0, 241, 531}, {241, 0, 547, 531}, {0, 531, 788, 37}}},
    {"1.2 top children stack in creation order inside the inset",
     {300, 200}, 5,
     {{alTop, 1, 20}, {alTop, 1, 30}, {alClient, 1, 1}},
     {{5, 5, 290, 20}, {5, 25, 290, 30}, {5, 55, 290, 140}}},
    {"1.3 left and right children take the height left; client takes the middle",
     {400, 100}, 0,
     {{alRight, 50, 1}, {alLeft, 60, 1}, {alRight, 70, 1}, {alClient, 1, 1}},
     {{350, 0, 50, 100}, {0, 0, 60, 100}, {280, 0, 70, 100}, {60, 0, 220, 100}}},
    {"1.4 top, then bottom, then left, made in reverse order",
     {200, 100}, 0,
     {{alLeft, 30, 1}, {alBottom, 1, 10}, {alTop, 1, 20}},
     {{0, 20, 30, 70}, {0, 90, 200, 10}, {0, 0, 200, 20}}},
    {"1.5 a hidden child takes no room",
     {100, 100}, 0,
     {{alTop, 1, 20, true}, {alTop, 1, 30}},
     {QRect(), {0, 0, 100, 30}}},
    {"1.6 children that do not fit leave an empty client area",
     {100, 50}, 0,
     {{alTop, 1, 40}, {alTop, 1, 40}, {alClient, 1, 1}},
     {{0, 0, 100, 40}, {0, 40, 100, 40}, {0, 80, 100, 0}}},
    {"1.7 an unaligned child keeps its bounds, relative to the parent's corner",
     {300, 200}, 6,
     {{alTop, 1, 76}, {alNone, 147, 25}},
     {{6, 6, 288, 76}, {12, 76, 147, 25}}},
};

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void ArrangesByTheHostRules() {
    for (const ArrangeCase& c : kArrangeCases) {
      QWidget parent;
      parent.resize(c.parent);
      auto* layout = new AlignLayout(&parent, c.inset);
      std::vector<QWidget*> children;
      for (const Child& child : c.children) {
        auto* w = new QWidget(&parent);
        if (child.align == alNone) {
          // Only an unaligned child needs a position of its own; 12,76 is what case 1.7 expects to
          // find again, with no inset added.
          w->setGeometry(12, 76, child.width, child.height);
        } else {
          w->resize(child.width, child.height);
        }
        // The parent is never shown in this test, so none of the children is visible. Just the one
        // hidden by its own call may lose its room.
        if (child.hidden) w->hide();
        layout->SetAlign(w, child.align);
        children.push_back(w);
      }
      for (size_t i = 0; i < children.size(); ++i) {
        // A QRect is null only when width and height are both 0. The 100 x 0 client of case 1.6 is
        // therefore still compared, while the hidden child of 1.5 is skipped.
        if (c.expected[i].isNull()) continue;
        QVERIFY2(children[i]->geometry() == c.expected[i],
                 qPrintable(QStringLiteral("%1: child %2 at %3,%4 %5x%6")
                                .arg(QLatin1String(c.id))
                                .arg(i)
                                .arg(children[i]->x())
                                .arg(children[i]->y())
                                .arg(children[i]->width())
                                .arg(children[i]->height())));
      }
    }
  }

  void RearrangesOnResizeAndWhenAChildGoes() {
    QWidget parent;
    parent.resize(200, 100);
    auto* layout = new AlignLayout(&parent);
    auto* first = new QWidget(&parent);
    first->resize(1, 20);
    layout->SetAlign(first, alTop);
    auto* second = new QWidget(&parent);
    second->resize(1, 30);
    layout->SetAlign(second, alTop);
    auto* client = new QWidget(&parent);
    layout->SetAlign(client, alClient);
    parent.show();  // a hidden widget gets its resize event only when shown

    parent.resize(300, 150);
    QCOMPARE(second->geometry(), QRect(0, 20, 300, 30));
    QCOMPARE(client->geometry(), QRect(0, 50, 300, 100));

    // The layout must forget a child that is deleted without a call to it. The next resize then
    // moves the second child up to 0 and leaves the client 160 - 30 = 130.
    delete first;
    QCOMPARE(layout->count(), 2);
    parent.resize(300, 160);
    QCOMPARE(second->geometry(), QRect(0, 0, 300, 30));
    QCOMPARE(client->geometry(), QRect(0, 30, 300, 130));
    QCOMPARE(layout->AlignedHeight(), 30);

    layout->SetAlign(second, alNone);
    QCOMPARE(layout->Align(second), alNone);
    parent.resize(300, 170);
    QCOMPARE(second->geometry(), QRect(0, 0, 300, 30));  // left where it was
    // With no aligned sibling left the client takes the full area and overlaps the unaligned
    // child.
    QCOMPARE(client->geometry(), QRect(0, 0, 300, 170));
  }

  void PanelInsetFollowsBevelsAndBorder() {
    struct InsetCase {
      const char* id;
      demo::TBevelCut outer, inner;
      int border, inset;
    };
    // Each bevel that is not bvNone adds 1 and the border adds its width: both bevels with border
    // 4 give 1 + 1 + 4 = 6, so the 100 x 50 panel leaves its child 88 x 38.
    const InsetCase cases[] = {
        {"host default: raised outer bevel only", demo::bvRaised, demo::bvNone, 0, 1},
        {"border 4 inside the outer bevel", demo::bvRaised, demo::bvNone, 4, 5},
        {"both bevels and border 4", demo::bvRaised, demo::bvRaised, 4, 6},
        {"no bevel, border 4", demo::bvNone, demo::bvNone, 4, 4},
        {"lowered outer, raised inner", demo::bvLowered, demo::bvRaised, 0, 2},
    };
    for (const InsetCase& c : cases) {
      QWidget top;
      top.resize(200, 100);
      demo::Panel panel(&top);
      panel.resize(100, 50);
      panel.SetBevelOuter(c.outer);
      panel.SetBevelInner(c.inner);
      panel.SetBorderWidth(c.border);
      auto* child = new QWidget(&panel);
      panel.Layout()->SetAlign(child, alClient);
      QVERIFY2(panel.ClientInset() == c.inset, c.id);
      QVERIFY2(child->geometry() == QRect(c.inset, c.inset, 100 - 2 * c.inset, 50 - 2 * c.inset),
               c.id);
    }
    demo::Panel fresh(nullptr);
    QCOMPARE(fresh.BevelOuter(), demo::bvRaised);
    QCOMPARE(fresh.BevelInner(), demo::bvNone);
    QCOMPARE(fresh.BorderWidth(), 0);
    QVERIFY(fresh.Caption().isEmpty());
  }

  void ScrollBoxOwnsItsControlsInOrder() {
    demo::ScrollBox box(nullptr);
    box.resize(300, 200);
    box.show();
    // Guarded pointers, since one of these controls is deleted further down.
    std::vector<QPointer<QWidget>> made;
    for (int i = 0; i < 3; ++i) {
      auto* w = new QWidget(box.Client());
      w->show();
      w->resize(50, 125);
      // Each control is first moved below those already there, at 0, 125 and 250, before it is
      // aligned.
      w->move(0, box.VertScrollRange());
      box.Layout()->SetAlign(w, alTop);
      made.emplace_back(w);
    }
    QCOMPARE(box.ComponentCount(), 3);
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(box.Components(i), made[static_cast<size_t>(i)].data());
      QCOMPARE(made[static_cast<size_t>(i)]->y(), 125 * i);
    }
    QCOMPARE(box.VertScrollRange(), 375);
    // The scroll bar's range may be updated only once events are processed, hence the retrying
    // check.
    QTRY_VERIFY(box.verticalScrollBar()->maximum() > 0);  // 375 pixels do not fit in 200
    QCOMPARE(box.horizontalScrollBar()->maximum(), 0);    // top children follow the width
    QCOMPARE(made[0]->width(), box.viewport()->width());

    try {
      // Valid indexes are 0 to 2, so 3 is the first one past the end, and the message names it.
      box.Components(3);
      QFAIL("Components(3) of three should throw");
    } catch (const host::EListError& e) {
      QCOMPARE(QString::fromStdString(e.Message()),
               QString::fromStdString(host::messages::ListIndexError(3)));
    }

    // Deleting the middle control closes the gap: the third one moves from index 2 to 1.
    delete made[1];
    QCOMPARE(box.ComponentCount(), 2);
    QCOMPARE(box.Components(1), made[2].data());
  }

  void MemoLinesRoundTrip() {
    struct LinesCase {
      const char* id;
      QString text;
      QStringList lines;
    };
    const LinesCase cases[] = {
        {"empty memo has no lines", QString(), {}},
        {"a final line break adds no line", QStringLiteral("a\nb\n"), {"a", "b"}},
        {"an empty line in the middle stays", QStringLiteral("a\n\nb"), {"a", "", "b"}},
        {"blanks at the ends of a line stay", QStringLiteral("  x  "), {"  x  "}},
    };
    demo::Memo memo(nullptr);
    for (const LinesCase& c : cases) {
      memo.setPlainText(c.text);
      // A new list for each case, so the result does not depend on whether GetLines clears the
      // list it is given.
      host::TStringList lines;
      memo.GetLines(lines);
      QStringList got;
      for (int i = 0; i < lines.Count(); ++i) got << QString::fromStdString(lines[i]);
      QVERIFY2(got == c.lines, c.id);
    }

    // Single-byte text passes both ways; a character beyond that range becomes "?".
    memo.setPlainText(QString::fromUtf8("caf\u00e9 \u20ac"));
    host::TStringList lines;
    memo.GetLines(lines);
    QCOMPARE(lines.Count(), 1);
    // U+00E9 fits in one byte, E9; the euro sign, U+20AC, does not. The hex escape in this literal
    // ends at the blank, which is no hex digit.
    QCOMPARE(lines[0], std::string("caf\xe9 ?"));
    memo.SetLines(lines);
    QCOMPARE(memo.toPlainText(), QString::fromUtf8("caf\u00e9 ?"));
  }

  void MemoLoadFromFile() {
    demo_testing::WorkDir dir;
    dir.Write(QStringLiteral("crlf.txt"), "one\r\ntwo\r\n");
    demo::Memo memo(nullptr);
    memo.LoadFromFile("crlf.txt");
    QCOMPARE(memo.toPlainText(), QStringLiteral("one\ntwo"));

    // Text to recognise: a load that cleared the memo before opening the file would lose it.
    memo.setPlainText(QStringLiteral("kept"));
    try {
      memo.LoadFromFile("missing.txt");
      QFAIL("loading a missing file should throw");
    } catch (const host::EFOpenError& e) {
      QCOMPARE(QString::fromStdString(e.Message()),
               QString::fromStdString(host::messages::CannotOpenFile("missing.txt")));
    }
    QCOMPARE(memo.toPlainText(), QStringLiteral("kept"));
  }

  void FileExistsMeansAFile() {
    demo_testing::WorkDir dir;
    dir.Write(QStringLiteral("1.txt"), "x");
    // A directory with a file's name, to tell a check for files from a check for any entry.
    QVERIFY(QDir().mkdir(QStringLiteral("2.txt")));
    QVERIFY(demo::FileExists(QStringLiteral("1.txt")));
    QVERIFY(!demo::FileExists(QStringLiteral("2.txt")));
    QVERIFY(!demo::FileExists(QStringLiteral("3.txt")));
  }
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
