// The host framework's alignment of child controls, as a Qt layout: a parent places its
// aligned children in its client area (its rectangle less the border and bevels), first
// every top-aligned child, then bottom, left, right and finally client, each group in the
// order the children were added. A top or bottom child keeps its height and gets the full
// width left; a left or right child keeps its width and gets the height left; a client
// child gets whatever remains. Children without alignment are not in the layout: they keep
// the geometry they were given, relative to the parent's top-left corner.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

namespace demo {

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class AlignLayout : public QLayout {
  Q_OBJECT

 public:
  // Installs itself as the layout of parent. The parent's whole rectangle less inset on
  // every side is the client area.
  explicit AlignLayout(QWidget* parent, int inset = 0);
  ~AlignLayout() override;

  // Aligns child (a child widget of the layout's parent) by align; alNone removes it from
  // the layout and leaves it where it is. The kept dimension is read from the child's
  // geometry each time the layout runs, so resizing the child changes it.
  void SetAlign(QWidget* child, TAlign align);
  TAlign Align(const QWidget* child) const;
  void SetInset(int inset);
  int Inset() const { return FInset; }

  // The sum of the kept heights of the top and bottom children plus the insets: the
  // height below which the children no longer fit (what a scroll box scrolls over).
  int AlignedHeight() const;

  // QLayout.
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(FItems.size()); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Places the items into rect by the alignment rules.
  void Arrange(const QRect& rect);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QLayoutItem* item;
    TAlign align;
  };
  int IndexOf(const QWidget* child) const;
  QList<Item> FItems;
  int FInset;
};

}  // namespace demo
