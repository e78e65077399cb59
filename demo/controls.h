// Qt stand-ins for the host framework's controls that the demo's forms are made of: a
// panel with bevels, border and caption whose children follow the host's alignment; a
// scroll box whose components are the controls it owns; the string grid of the example
// list; and the helpers that move text lines between files, memos and string lists.
#pragma once

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QString>
#include <QHeaderView>
#include <QTableWidget>
#include <QWidget>
#include <string>

#include "demo/alignlayout.h"
#include "host/classes.h"

namespace demo {

enum TBevelCut { bvNone, bvLowered, bvRaised };

// The host's panel: an outer bevel, a border of BorderWidth pixels, an inner bevel (each
// bevel one pixel), then the client area in which aligned children are placed. The
// caption is drawn centred. Defaults as in the host: raised outer bevel, no inner bevel,
// no border, no caption.
class Panel : public QWidget {
  Q_OBJECT

 public:
  explicit Panel(QWidget* parent);

  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut value);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& value);

  // Where the children are placed; the inset follows border and bevels.
  AlignLayout* Layout() const { return FLayout; }
  int ClientInset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Realign();
  AlignLayout* FLayout;
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  int FBorderWidth = 0;
  QString FCaption;
};

// The host's scroll box. The controls it owns are the child widgets of its client area,
// in the order they were made; they are stacked by the alignment rules and the box scrolls
// vertically when they do not fit.
class ScrollBox : public QScrollArea {
  Q_OBJECT

 public:
  explicit ScrollBox(QWidget* parent);

  // Owner and parent of the box's controls.
  QWidget* Client() const { return FClient; }
  AlignLayout* Layout() const { return FLayout; }
  int ComponentCount() const;
  // The owned control at index (0-based); throws host::EListError outside the range.
  QWidget* Components(int index) const;
  // The height of everything aligned in the box: where the next top-aligned control goes.
  int VertScrollRange() const;

 private:
  QWidget* FClient;
  AlignLayout* FLayout;
};

// The host's string grid in the shape the example list needs: one column, no fixed
// cells, whole-row selection, no grid lines, no editing. Its events are those of the
// host grid: SelectCell when a cell becomes current (with the new row), Click after a
// mouse click, KeyDown before a key is handled (so the current row is the one before the
// key moves it), KeyPress for a key that types a character, KeyUp when the key is released.
class StringGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit StringGrid(QWidget* parent);

  int Row() const { return currentRow(); }
  void SetRowCount(int rows);
  QString Cells(int col, int row) const;
  void SetCells(int col, int row, const QString& text);

 signals:
  void SelectCell(int col, int row);
  void Click();
  void KeyDown(int key);
  void KeyPress(QChar ch);
  void KeyUp(int key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The host's memo: a plain text editor whose content is a list of lines.
class Memo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit Memo(QWidget* parent);
  // The memo's lines: the text split at line breaks, a final line break adding no line.
  // Characters outside the single-byte range become "?".
  void GetLines(host::TStrings& lines) const;
  void SetLines(const host::TStrings& lines);
  // Replaces the lines by those of the file; throws host::EFOpenError (the memo then
  // keeps its text) when the file cannot be read.
  void LoadFromFile(const std::string& fileName);
  // Read-only, borderless and in the button-face colour, like the form's text areas.
  void MakeStatic();
};

// Text conversions between the host's single-byte strings and Qt.
QString FromHost(const std::string& text);
std::string ToHost(const QString& text);

// Fonts of the forms: "MS Sans Serif" 11 pixels high, and "Courier" of a point size; when
// the machine lacks them, the closest sans-serif or fixed-pitch font stands in.
QFont FormFont();
QFont CourierFont(int pointSize);
// A form's common settings: its name, caption, bounds, the form font and the button-face
// colour.
void SetUpForm(QWidget* form, const QString& name, const QString& caption, const QRect& bounds);
// The button-face colour as the background of widget.
void UseButtonFace(QWidget* widget);
// A push button's width and height: the designed value, or what its text needs in the
// button's font when that is more.
int ButtonWidth(const QWidget* button, int designed);
int ButtonHeight(const QWidget* button, int designed);
// True when the file exists and is not a directory.
bool FileExists(const QString& fileName);

}  // namespace demo
