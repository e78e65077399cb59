#include "demo/alignlayout.h"

#include <QEvent>
#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace demo {

namespace {
// The host aligns the groups in this order; within a group the order of addition counts.
constexpr TAlign kAlignOrder[] = {alTop, alBottom, alLeft, alRight, alClient};
}  // namespace

AlignLayout::AlignLayout(QWidget* parent, int inset) : QLayout(parent), FInset(inset) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
  // Like the host's forms and panels, a parent may be made smaller than its children.
  setSizeConstraint(QLayout::SetNoConstraint);
  // Arrange at once on every resize, shown or not, so that geometry is always current.
  if (parent != nullptr) parent->installEventFilter(this);
}

bool AlignLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) Arrange(parentWidget()->rect());
  return QLayout::eventFilter(watched, event);
}

AlignLayout::~AlignLayout() {
  for (const Item& i : FItems) delete i.item;
}

int AlignLayout::IndexOf(const QWidget* child) const {
  for (int i = 0; i < FItems.size(); ++i)
    if (FItems[i].item->widget() == child) return i;
  return -1;
}

void AlignLayout::SetAlign(QWidget* child, TAlign align) {
  int i = IndexOf(child);
  if (align == alNone) {
    if (i >= 0) delete FItems.takeAt(i).item;
  } else if (i >= 0) {
    FItems[i].align = align;
  } else {
    addChildWidget(child);
    FItems.append({new QWidgetItem(child), align});
  }
  invalidate();
  if (QWidget* p = parentWidget()) Arrange(p->rect());
}

TAlign AlignLayout::Align(const QWidget* child) const {
  int i = IndexOf(child);
  return i < 0 ? alNone : FItems[i].align;
}

void AlignLayout::SetInset(int inset) {
  FInset = inset;
  invalidate();
}

void AlignLayout::addItem(QLayoutItem* item) { FItems.append({item, alClient}); }

QLayoutItem* AlignLayout::itemAt(int index) const {
  return index >= 0 && index < FItems.size() ? FItems[index].item : nullptr;
}

QLayoutItem* AlignLayout::takeAt(int index) {
  if (index < 0 || index >= FItems.size()) return nullptr;
  return FItems.takeAt(index).item;
}

int AlignLayout::AlignedHeight() const {
  int h = 2 * FInset;
  for (const Item& i : FItems)
    if ((i.align == alTop || i.align == alBottom) && !i.item->isEmpty())
      h += i.item->geometry().height();
  return h;
}

QSize AlignLayout::minimumSize() const {
  int w = 2 * FInset;
  for (const Item& i : FItems)
    if ((i.align == alLeft || i.align == alRight) && !i.item->isEmpty())
      w += i.item->geometry().width();
  return {w, AlignedHeight()};
}

QSize AlignLayout::sizeHint() const { return minimumSize(); }

void AlignLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect);
}

void AlignLayout::Arrange(const QRect& rect) {
  // Client area as left/top/right/bottom edges (right and bottom exclusive).
  int left = rect.left() + FInset, top = rect.top() + FInset;
  int right = rect.left() + rect.width() - FInset, bottom = rect.top() + rect.height() - FInset;
  for (TAlign pass : kAlignOrder) {
    for (const Item& i : FItems) {
      QWidget* w = i.item->widget();
      if (i.align != pass || w == nullptr || w->isHidden()) continue;
      const int width = std::max(0, right - left), height = std::max(0, bottom - top);
      QRect g;
      switch (pass) {
        case alTop:
          g = QRect(left, top, width, w->height());
          top += w->height();
          break;
        case alBottom:
          g = QRect(left, bottom - w->height(), width, w->height());
          bottom -= w->height();
          break;
        case alLeft:
          g = QRect(left, top, w->width(), height);
          left += w->width();
          break;
        case alRight:
          g = QRect(right - w->width(), top, w->width(), height);
          right -= w->width();
          break;
        case alClient:
          g = QRect(left, top, width, height);
          break;
        case alNone:
          break;
      }
      w->setGeometry(g);
      // A hidden parent gets its resize event only when shown; arrange nested children
      // now so geometry is current either way.
      if (auto* nested = qobject_cast<AlignLayout*>(w->layout())) nested->Arrange(w->rect());
    }
  }
}

}  // namespace demo
