/*
 * Builds the browser window and keeps its right-hand side in step with the row chosen in the list.
 * The constructor creates the controls, connects their signals and then fills the list. After that
 * every list event ends in ShowExample, which replaces the description and the script panels from
 * files on disk. The panels living in ScrollBox1 are the only record of which scripts are loaded,
 * and CreateAllTables and ClearScriptPanels both walk them there.
 */
#include "demo/unit1.h"

#include <QTextDocument>

#include "demo/application.h"
#include "demo/demo_messages.h"
#include "demo/frmmemo.h"
#include "demo/qrvmemo.h"
#include "host/exceptions.h"

namespace demo {

namespace {

// The host's invalid-cast error: a type conversion met an object of another class.
class EInvalidCast : public host::Exception {
 public:
  using host::Exception::Exception;
};

QString Number(int n) { return QString::number(n); }

// Returns the widget with its own type, so that creating, naming and assigning a control fit in
// one statement.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  // The order matters: BuildControls takes the form's height and width for Panel2 and Panel7, and
  // BindEvents connects controls that must already exist.
  SetUpForm(this, QStringLiteral("Form1"), messages::Form1Caption(), QRect(173, 140, 788, 568));
  BuildControls();
  BindEvents();
  // As in the host, an error of the creation handler is shown and the form still opens.
  RunHandler([this] { FormCreate(this); });
}

// Each control is created with its container as parent, so Qt frees the whole tree with the form
// and nothing here is deleted by hand.
void TForm1::BuildControls() {
  auto* layout = new AlignLayout(this);

  Panel2 = Named(new Panel(this), "Panel2");
  Panel2->SetBorderWidth(4);
  Panel2->resize(241, height());
  layout->SetAlign(Panel2, alLeft);

  Panel3 = Named(new Panel(Panel2), "Panel3");
  Panel3->SetBevelInner(bvRaised);
  Panel3->SetBevelOuter(bvLowered);
  Panel3->SetCaption(messages::AvailableExamples());
  Panel3->resize(Panel3->width(), 41);
  Panel2->Layout()->SetAlign(Panel3, alTop);

  StringGrid1 = Named(new StringGrid(Panel2), "StringGrid1");
  StringGrid1->setColumnWidth(0, 227);
  StringGrid1->verticalHeader()->setDefaultSectionSize(20);
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  {
    // The focused row is drawn as selected also while the list has no focus.
    QPalette pal = StringGrid1->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
      pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    StringGrid1->setPalette(pal);
  }
  Panel2->Layout()->SetAlign(StringGrid1, alClient);

  Panel1 = Named(new Panel(this), "Panel1");
  Panel1->SetBorderWidth(4);
  layout->SetAlign(Panel1, alClient);

  Panel4 = Named(new Panel(Panel1), "Panel4");
  Panel4->SetBevelOuter(bvNone);
  Panel4->SetBorderWidth(4);
  Panel4->resize(Panel4->width(), 146);
  Panel1->Layout()->SetAlign(Panel4, alTop);

  pExample = Named(new Panel(Panel4), "pExample");
  // This caption and the text put in mExample below last only until FormCreate, where
  // ShowExample(1) replaces both.
  pExample->SetCaption(messages::ExampleCaptionAtDesignTime());
  pExample->resize(pExample->width(), 23);
  Panel4->Layout()->SetAlign(pExample, alTop);

  Panel5 = Named(new Panel(Panel4), "Panel5");
  Panel5->SetBevelInner(bvRaised);
  Panel5->SetBorderWidth(4);
  Panel5->resize(169, Panel5->height());
  Panel4->Layout()->SetAlign(Panel5, alRight);

  Memo2 = Named(new Memo(Panel5), "Memo2");
  Memo2->MakeStatic();
  Memo2->setPlainText(messages::CreateAllHint().join(QLatin1Char('\n')));
  // Five fixed lines laid out for the form's font: shown as lines, without scroll bars
  // (the host memo's default), whatever width the stand-in font gives them.
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo2->document()->setDocumentMargin(1);
  Memo2->resize(Memo2->width(), 76);
  Panel5->Layout()->SetAlign(Memo2, alTop);

  BitBtn1 = Named(new QPushButton(messages::CreateAll(), Panel5), "BitBtn1");
  BitBtn1->setGeometry(12, 76, 147, 25);

  mExample = Named(new Memo(Panel4), "mExample");
  mExample->MakeStatic();
  mExample->setPlainText(messages::DescriptionAtDesignTime());
  Panel4->Layout()->SetAlign(mExample, alClient);

  Panel6 = Named(new Panel(Panel1), "Panel6");
  Panel1->Layout()->SetAlign(Panel6, alClient);

  ScrollBox1 = Named(new ScrollBox(Panel6), "ScrollBox1");
  Panel6->Layout()->SetAlign(ScrollBox1, alClient);

  Panel7 = Named(new Panel(this), "Panel7");
  Panel7->resize(width(), 37);
  layout->SetAlign(Panel7, alBottom);

  BitBtn2 = Named(new QPushButton(messages::ViewReadme(), Panel7), "BitBtn2");
  BitBtn2->setGeometry(12, 6, 95, 25);
  BitBtn4 = Named(new QPushButton(messages::SupportedSyntax(), Panel7), "BitBtn4");
  BitBtn4->setGeometry(112, 6, 95, 25);

  // The form is still hidden and has had no resize event, so the layout is run once by hand.
  layout->Arrange(rect());
}

void TForm1::BindEvents() {
  // The inner lambda holds col and row by reference, so RunHandler has to call it before it
  // returns. canSelect only serves the handler's signature; its value does not go back to the
  // grid.
  connect(StringGrid1, &StringGrid::SelectCell, this, [this](int col, int row) {
    RunHandler([&] {
      bool canSelect = true;
      StringGrid1SelectCell(StringGrid1, col, row, canSelect);
    });
  });
  connect(StringGrid1, &StringGrid::Click, this,
          [this] { RunHandler([&] { StringGrid1Click(StringGrid1); }); });
  connect(StringGrid1, &StringGrid::KeyDown, this,
          [this](int key) { RunHandler([&] { StringGrid1KeyDown(StringGrid1, key); }); });
  connect(StringGrid1, &StringGrid::KeyPress, this,
          [this](QChar key) { RunHandler([&] { StringGrid1KeyPress(StringGrid1, key); }); });
  connect(StringGrid1, &StringGrid::KeyUp, this,
          [this](int key) { RunHandler([&] { StringGrid1KeyUp(StringGrid1, key); }); });
  connect(BitBtn1, &QPushButton::clicked, this,
          [this] { RunHandler([&] { bCreateAllClick(BitBtn1); }); });
  connect(BitBtn2, &QPushButton::clicked, this,
          [this] { RunHandler([&] { BitBtn2Click(BitBtn2); }); });
  connect(BitBtn4, &QPushButton::clicked, this,
          [this] { RunHandler([&] { BitBtn4Click(BitBtn4); }); });
}

void TForm1::FormCreate(QObject*) {
  const QStringList names = messages::ExampleNames();
  // The rows are made before they are filled. Row 0 holds the name of example 1, which is why the
  // handlers add 1 to a row and ShowExample takes it off again.
  StringGrid1->SetRowCount(static_cast<int>(names.size()));
  for (int row = 0; row < names.size(); ++row) StringGrid1->SetCells(0, row, names[row]);
  ShowExample(1);
}

// Uses ARow, the row being selected, whereas the other list handlers ask the grid for its current
// row.
void TForm1::StringGrid1SelectCell(QObject*, int, int ARow, bool& CanSelect) {
  ShowExample(ARow + 1);
  CanSelect = true;
}

void TForm1::StringGrid1Click(QObject*) { ShowExample(StringGrid1->Row() + 1); }

void TForm1::StringGrid1KeyDown(QObject*, int) { ShowExample(StringGrid1->Row() + 1); }

void TForm1::StringGrid1KeyPress(QObject*, QChar) { ShowExample(StringGrid1->Row() + 1); }

void TForm1::StringGrid1KeyUp(QObject*, int) { ShowExample(StringGrid1->Row() + 1); }

void TForm1::bCreateAllClick(QObject*) { CreateAllTables(); }

void TForm1::BitBtn2Click(QObject*) { ShowTextFile(QStringLiteral("readme.txt")); }

void TForm1::BitBtn4Click(QObject*) { ShowTextFile(QStringLiteral("supportedsyntax.txt")); }

// For n = 2 this reads 2.txt, then 2_0.sql, 2_1.sql and so on; if 2_2.sql is missing, 2_3.sql is
// not looked for. The description is cleared first, so an example without a text file shows an
// empty one. The old panels are deleted even when n is already on view, which discards edits made
// in their memos.
void TForm1::ShowExample(int n) {
  mExample->clear();
  const QString description = Number(n) + QStringLiteral(".txt");
  if (FileExists(description)) mExample->LoadFromFile(ToHost(description));
  ClearScriptPanels();
  pExample->SetCaption(StringGrid1->Cells(0, n - 1));
  for (int m = 0;; ++m) {
    const QString script = Number(n) + QLatin1Char('_') + Number(m) + QStringLiteral(".sql");
    if (!FileExists(script)) break;
    auto* panel = new TQRVMemo(ScrollBox1->Client());
    panel->show();  // a child made after its parent was shown starts hidden in Qt
    // Moved to the end of the scroll range before it is aligned to the top, so the panel starts
    // below the earlier ones and the scripts stack in number order.
    panel->move(panel->x(), ScrollBox1->VertScrollRange());
    ScrollBox1->Layout()->SetAlign(panel, alTop);
    // The panel already belongs to the scroll box here. If loading throws, it stays there with an
    // empty memo and the later scripts get no panel.
    panel->LoadScript(ToHost(script));
  }
}

void TForm1::ClearScriptPanels() {
  // Deleting a panel takes it out of the scroll box's list, so the index runs downwards; counting
  // up would skip the panel that moves into the freed place.
  for (int i = ScrollBox1->ComponentCount() - 1; i >= 0; --i) delete ScrollBox1->Components(i);
}

// Calls RunScript rather than each panel's click handler, so one message appears at the end
// instead of one per table. When a script fails, nothing here undoes the scripts that ran before
// it.
void TForm1::CreateAllTables() {
  const int count = ScrollBox1->ComponentCount();
  for (int i = 0; i < count; ++i) {
    // The cast gives null for an object of another class, and the throw then stops the run at that
    // position.
    auto* panel = qobject_cast<TQRVMemo*>(ScrollBox1->Components(i));
    if (panel == nullptr) throw EInvalidCast(messages::InvalidCast());
    panel->RunScript();
  }
  ShowMessage(messages::AllTablesCreated());
}

}  // namespace demo
