#include "PropertyDropZone.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <algorithm>

#include "PropertyDragData.h"

namespace {
// What a row of the details table carries while it is dragged: nothing but its own type.
const QString kDetailsRowType = QStringLiteral("application/x-cirrolux-details-row");
}  // namespace

PropertyDragDropView::PropertyDragDropView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("propertyDragDropView"));
  setAcceptDrops(true);
  setFrameShape(QFrame::StyledPanel);
  setMinimumHeight(48);
}

void PropertyDragDropView::setDelegate(PropertyDropProtocol* delegate) { delegate_ = delegate; }

bool PropertyDragDropView::accepts(const QMimeData* mime) const {
  return delegate_ && mime && mime->hasFormat(delegate_->dragType());
}

void PropertyDragDropView::dragEnterEvent(QDragEnterEvent* event) {
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PropertyDragDropView::dragMoveEvent(QDragMoveEvent* event) {
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PropertyDragDropView::dropEvent(QDropEvent* event) {
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  const std::optional<QStringList> names = PropertyDragData::namesFrom(*event->mimeData(), delegate_->dragType());
  if (names) delegate_->addProperties(*names);
}

void PropertyDragDropView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Drop Properties Here"));
}

// ---------------------------------------------------------------------------------------------

PropertyDetailsTableView::PropertyDetailsTableView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("propertyDetailsTableView"));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

QList<int> PropertyDetailsTableView::selectedRowList() const {
  QList<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void PropertyDetailsTableView::remove() {
  if (!delegate_) return;
  const QList<int> rows = selectedRowList();
  if (rows.isEmpty()) return;
  delegate_->markDeletedRows(rows);
  delegate_->removeDeletedRows();
}

void PropertyDetailsTableView::keyPressEvent(QKeyEvent* event) {
  // The delete keys remove the selected rows; every other key is consumed.
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) remove();
  event->accept();
}

QMenu* PropertyDetailsTableView::menuForEvent(const QPoint& position, bool rightMouseDown) {
  if (rightMouseDown && selectionModel()) {
    const QModelIndex under = indexAt(position);
    // Below the last row nothing changes: the menu then acts on the selection as it is.
    if (under.isValid() && !selectionModel()->isRowSelected(under.row(), QModelIndex()))
      selectRow(under.row());
  }
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  connect(menu->addAction(QStringLiteral("Remove")), &QAction::triggered, this, [this] { remove(); });
  return menu;
}

void PropertyDetailsTableView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuForEvent(event->pos(), event->reason() == QContextMenuEvent::Mouse);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void PropertyDetailsTableView::startDrag(Qt::DropActions) {
  const QList<int> rows = selectedRowList();
  if (rows.isEmpty() || !delegate_) return;
  delegate_->markDeletedRows(rows);
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  mime->setData(kDetailsRowType, QByteArray());
  drag->setMimeData(mime);
  const QRect rowRect = visualRect(model()->index(rows.first(), 0)).united(
      visualRect(model()->index(rows.first(), model()->columnCount() - 1)));
  drag->setPixmap(viewport()->grab(rowRect));
  QApplication::setOverrideCursor(Qt::DragMoveCursor);
  drag->exec(Qt::MoveAction | Qt::CopyAction);
  QApplication::restoreOverrideCursor();
  draggedRowsEndedAt(QCursor::pos());
}

void PropertyDetailsTableView::draggedRowsEndedAt(const QPoint& globalPosition) {
  const QPoint local = viewport()->mapFromGlobal(globalPosition);
  if (viewport()->rect().contains(local)) return;
  if (delegate_) delegate_->removeDeletedRows();
}
