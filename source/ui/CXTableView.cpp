#include "CXTableView.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>
#include <cmath>

CXTableView::CXTableView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(NewDocumentViewCell::kRowHeight);
  setItemDelegate(new NewDocumentViewCell(this));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
}

void CXTableView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  // The one column always spans the list, whatever the model or the list's width.
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

bool CXTableView::viewportEvent(QEvent* event) {
  // A title cut short shows whole in the tool tip; one that fits needs none.
  if (event->type() == QEvent::ToolTip) {
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    const QModelIndex index = indexAt(at);
    const QString tip = index.isValid() ? toolTipForIndex(index) : QString();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, viewport(), visualRect(index));
    return true;
  }
  return QTableView::viewportEvent(event);
}

QString CXTableView::toolTipForIndex(const QModelIndex& index) const {
  const QString own = index.data(Qt::ToolTipRole).toString();
  if (!own.isEmpty()) return own;
  const QString title = index.data(Qt::DisplayRole).toString();
  const QFont font = NewDocumentViewCell::titleFont(this->font());
  const QRect frame = visualRect(index);
  const QRect box = NewDocumentViewCell::titleRect(frame, NewDocumentViewCell::titleSize(title, font, viewport()));
  return NewDocumentViewCell::displayedTitle(title, font, box.width(), viewport()) == title ? QString() : title;
}

QRect CXTableView::selectionRectForRow(const QRect& rowRect) { return rowRect.adjusted(3, 4, -3, -4); }

NewDocumentViewCell::NewDocumentViewCell(QObject* parent) : QStyledItemDelegate(parent) {}

QRect NewDocumentViewCell::imageRect(const QRect& frame) { return QRect(frame.x() + 5, frame.y() + 5, 48, 48); }

QRect NewDocumentViewCell::titleRect(const QRect& frame, const QSize& titleSize) {
  const int left = frame.x() + kTitleLeft;
  const int room = frame.x() + frame.width() - left;
  const int width = std::max(0, std::min(titleSize.width(), room));
  return QRect(left, frame.y() + 5, width, titleSize.height());
}

QFont NewDocumentViewCell::titleFont(const QFont& base) {
  QFont font = base;
  font.setBold(true);
  return font;
}

QSize NewDocumentViewCell::titleSize(const QString& title, const QFont& font, QPaintDevice* device) {
  // Measured in fractions and rounded up, with the metrics of the device drawn on: a width
  // rounded down, or taken from another device, would make a title that fits look too long.
  const QFontMetricsF metrics(font, device);
  return QSize(int(std::ceil(metrics.horizontalAdvance(title))), int(std::ceil(metrics.height())));
}

QString NewDocumentViewCell::displayedTitle(const QString& title, const QFont& font, int room, QPaintDevice* device) {
  if (titleSize(title, font, device).width() <= room) return title;
  return QFontMetricsF(font, device).elidedText(title, Qt::ElideRight, room);
}

QRect NewDocumentViewCell::subtitleRect(const QRect& frame, const QRect& titleRect) {
  return QRect(titleRect.x(), titleRect.y() + titleRect.height() + 5, frame.width() - (titleRect.x() - frame.x()),
               frame.height());
}

void NewDocumentViewCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect frame = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    QPainterPath path;
    path.addRoundedRect(CXTableView::selectionRectForRow(frame), 4, 4);
    painter->fillPath(path, CXTableView::selectionColor());
  }
  const QRect image = imageRect(frame);
  const QVariant decoration = index.data(Qt::DecorationRole);
  QPixmap pixmap;
  if (decoration.canConvert<QPixmap>()) pixmap = decoration.value<QPixmap>();
  if (decoration.canConvert<QIcon>() && pixmap.isNull()) pixmap = decoration.value<QIcon>().pixmap(48, 48);
  if (!pixmap.isNull())
    painter->drawPixmap(image, pixmap);
  else
    painter->fillRect(image, Qt::gray);

  const QString title = index.data(Qt::DisplayRole).toString();
  const QFont font = titleFont(option.font);
  painter->setFont(font);
  const QRect titleBox = titleRect(frame, titleSize(title, font, painter->device()));
  if (!title.isEmpty()) {
    painter->setPen(selected ? Qt::white : option.palette.color(QPalette::Text));
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                      displayedTitle(title, font, titleBox.width(), painter->device()));
  }
  const QString subtitle = index.data(kSubtitleRole).toString();
  if (!subtitle.isEmpty()) {
    painter->setFont(option.font);
    painter->setPen(selected ? QColor(Qt::lightGray) : QColor(Qt::gray));
    painter->drawText(subtitleRect(frame, titleBox).intersected(frame), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      subtitle);
  }
  painter->restore();
}

QSize NewDocumentViewCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kRowHeight);
  return size;
}
