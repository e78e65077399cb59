/*
 * Builds the demo's controls on Qt widgets: a bevelled panel and a scroll box that place their
 * children through an AlignLayout, a one-column grid, a text memo, and helpers for fonts, colours
 * and sizes. The panel's bevel and border setters go through Realign, which keeps the layout's
 * inset in step with what paintEvent draws. The grid turns Qt's events into its own signals, and
 * text crosses between Qt and the host as Latin-1.
 */
#include "demo/controls.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QSignalBlocker>

#include <algorithm>

#include "host/exceptions.h"
#include "host/host_messages.h"

namespace demo {

// ---- Panel ----

Panel::Panel(QWidget* parent) : QWidget(parent), FLayout(new AlignLayout(this)) {
  UseButtonFace(this);
  // The layout was created with inset 0; this brings it to the panel's initial bevels and border.
  Realign();
}

// Must equal the total by which paintEvent shrinks its rectangle, or children would cover the
// bevels. A border of 2 with an outer bevel and no inner one gives 2 + 1 + 0 = 3.
int Panel::ClientInset() const {
  return FBorderWidth + (FBevelOuter != bvNone ? 1 : 0) + (FBevelInner != bvNone ? 1 : 0);
}

void Panel::Realign() {
  FLayout->SetInset(ClientInset());
  // The inset changes only the children's places; the panel itself needs a repaint because its
  // bevels may have moved.
  update();
}

void Panel::SetBevelOuter(TBevelCut value) {
  FBevelOuter = value;
  Realign();
}

void Panel::SetBevelInner(TBevelCut value) {
  FBevelInner = value;
  Realign();
}

void Panel::SetBorderWidth(int value) {
  FBorderWidth = value;
  Realign();
}

void Panel::SetCaption(const QString& value) {
  FCaption = value;
  update();
}

namespace {
// One-pixel bevel on the edge of r: light on top and left for a raised cut, dark for a
// lowered one, the other colour on bottom and right.
void DrawBevel(QPainter& p, const QRect& r, TBevelCut cut, const QPalette& pal) {
  if (cut == bvNone || r.width() <= 0 || r.height() <= 0) return;
  const QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
  const QColor& topLeft = cut == bvRaised ? light : dark;
  const QColor& bottomRight = cut == bvRaised ? dark : light;
  p.setPen(topLeft);
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  // Drawn second, so the top-right and bottom-left corner pixels take this colour.
  p.setPen(bottomRight);
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}
}  // namespace

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  DrawBevel(p, r, FBevelOuter, palette());
  // Each step leaves r as the area inside what is drawn so far. With an outer bevel and a border
  // of 2, a panel 100 wide has its inner bevel start at x = 3, in a rectangle 94 wide.
  if (FBevelOuter != bvNone) r.adjust(1, 1, -1, -1);
  r.adjust(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth);
  DrawBevel(p, r, FBevelInner, palette());
  if (FBevelInner != bvNone) r.adjust(1, 1, -1, -1);
  if (!FCaption.isEmpty()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, FCaption);
  }
}

// ---- ScrollBox ----

ScrollBox::ScrollBox(QWidget* parent)
    : QScrollArea(parent), FClient(new QWidget), FLayout(new AlignLayout(FClient)) {
  // The client is at least as high as what is aligned in it, so the box scrolls over that.
  FLayout->setSizeConstraint(QLayout::SetMinimumSize);
  UseButtonFace(FClient);
  // The client was created without a parent; from here on the scroll area owns it.
  setWidget(FClient);
  // Lets the client fill a viewport larger than its minimum size; a smaller viewport scrolls.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int ScrollBox::ComponentCount() const {
  int n = 0;
  // The layout is a child object of the client too, so only widgets are counted.
  for (const QObject* o : FClient->children())
    if (o->isWidgetType()) ++n;
  return n;
}

// Counts as ComponentCount does, so 0 to ComponentCount() - 1 are the valid indexes; a negative
// index matches nothing and also ends in the exception.
QWidget* ScrollBox::Components(int index) const {
  int n = 0;
  for (QObject* o : FClient->children()) {
    if (!o->isWidgetType()) continue;
    if (n == index) return static_cast<QWidget*>(o);
    ++n;
  }
  throw host::EListError(host::messages::ListIndexError(index));
}

int ScrollBox::VertScrollRange() const { return FLayout->AlignedHeight(); }

// ---- StringGrid ----

StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent) {
  setColumnCount(1);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setTabKeyNavigation(false);
  setWordWrap(false);
  connect(this, &QTableWidget::currentCellChanged, this,
          [this](int row, int col, int, int) {
            // Qt reports row before column and the grid's signal takes column first. A row of -1
            // means there is no current cell, which is not passed on.
            if (row >= 0) emit SelectCell(col, row);
          });
}

void StringGrid::SetRowCount(int rows) {
  setRowCount(rows);
  for (int r = 0; r < rows; ++r)
    if (item(r, 0) == nullptr) setItem(r, 0, new QTableWidgetItem);
  // A grid that already has a current cell keeps it, so growing from 3 to 5 rows does not move the
  // selection.
  if (currentRow() < 0 && rows > 0) {
    // The host grid always has a current cell, the first one from the start; reaching it
    // is no selection by the user.
    QSignalBlocker quiet(this);
    setCurrentCell(0, 0);
  }
}

QString StringGrid::Cells(int col, int row) const {
  const QTableWidgetItem* i = item(row, col);
  return i == nullptr ? QString() : i->text();
}

// Arguments come column first, while QTableWidget takes the row first. A cell without an item
// reads as empty and gets its item on the first write.
void StringGrid::SetCells(int col, int row, const QString& text) {
  if (QTableWidgetItem* i = item(row, col)) {
    i->setText(text);
  } else {
    setItem(row, col, new QTableWidgetItem(text));
  }
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
  // Sent before the base class acts, so a handler still sees the old current row; KeyPress follows
  // afterwards and sees the new one.
  emit KeyDown(event->key());
  QTableWidget::keyPressEvent(event);
  const QString text = event->text();
  // Keys that produce no text, such as Shift, give no KeyPress; of a longer text only the first
  // character is sent.
  if (!text.isEmpty()) emit KeyPress(text.at(0));
}

void StringGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableWidget::keyReleaseEvent(event);
  // A held key repeats its key-down, not its key-up.
  if (!event->isAutoRepeat()) emit KeyUp(event->key());
}

void StringGrid::mouseReleaseEvent(QMouseEvent* event) {
  QTableWidget::mouseReleaseEvent(event);
  // Comes after the base class has handled the release, for whichever button, and also when no
  // cell lies under the mouse.
  emit Click();
}

// ---- Memo ----

Memo::Memo(QWidget* parent) : QPlainTextEdit(parent) {}

void Memo::GetLines(host::TStrings& lines) const { lines.SetText(ToHost(toPlainText())); }

void Memo::SetLines(const host::TStrings& lines) {
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) {
    // The break goes between lines only, so the memo shows no extra blank line at the end.
    if (i > 0) text += '\n';
    text += lines.Strings(i);
  }
  setPlainText(FromHost(text));
}

void Memo::LoadFromFile(const std::string& fileName) {
  host::TStringList lines;
  lines.LoadFromFile(fileName);
  // The text is replaced only after the file has been read, so an exception from the read leaves
  // the memo as it was.
  SetLines(lines);
}

void Memo::MakeStatic() {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  UseButtonFace(this);
  QPalette pal = palette();
  // UseButtonFace sets the Window colour, but a text edit fills its text area with Base, so that
  // needs the same colour.
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  setPalette(pal);
}

// ---- helpers ----

QString FromHost(const std::string& text) {
  // Each byte becomes one character; passing the size keeps zero bytes inside the text.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Reverses FromHost for Latin-1 text only: characters above code 255 have no byte of their own.
std::string ToHost(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QFont FormFont() {
  // Stand-ins of about the same width first: the form's texts were measured for it.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                              QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  // A size in pixels does not follow the screen's resolution, which keeps texts in proportion to
  // bounds given in pixels.
  font.setPixelSize(11);
  return font;
}

namespace {
// Room a push button's frame and margins take around its text.
constexpr int kButtonTextPadding = 16;
constexpr int kButtonTextLeading = 8;
}  // namespace

// Widens the designed width only when the text needs it: with 75 designed, a text of 40 needs 56
// and stays at 75, while one of 70 gives 86. The button must already have its final text and font.
int ButtonWidth(const QWidget* button, int designed) {
  const auto* b = qobject_cast<const QAbstractButton*>(button);
  const int text = b ? button->fontMetrics().horizontalAdvance(b->text()) : 0;
  return std::max(designed, text + kButtonTextPadding);
}

int ButtonHeight(const QWidget* button, int designed) {
  return std::max(designed, button->fontMetrics().height() + kButtonTextLeading);
}

QFont CourierFont(int pointSize) {
  QFont::insertSubstitutions(QStringLiteral("Courier"),
                             {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                              QStringLiteral("DejaVu Sans Mono")});
  QFont font(QStringLiteral("Courier"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // Unlike FormFont, this size is in points, so its pixel height depends on the screen's
  // resolution.
  font.setPointSize(pointSize);
  return font;
}

void SetUpForm(QWidget* form, const QString& name, const QString& caption, const QRect& bounds) {
  form->setObjectName(name);
  form->setWindowTitle(caption);
  // Children without a font of their own inherit this one, so it belongs before any measuring by
  // ButtonWidth or ButtonHeight.
  form->setFont(FormFont());
  UseButtonFace(form);
  // For a top-level window these bounds exclude the frame and title bar.
  form->setGeometry(bounds);
}

void UseButtonFace(QWidget* widget) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  widget->setPalette(pal);
  // A child widget does not paint its Window colour by itself; without this the new colour would
  // not show.
  widget->setAutoFillBackground(true);
}

bool FileExists(const QString& fileName) {
  const QFileInfo info(fileName);
  // A directory of that name does not count as a file, and a link counts by its target.
  return info.exists() && !info.isDir();
}

}  // namespace demo
