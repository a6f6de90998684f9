#include "CXTableView.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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
}

QRect CXTableView::selectionRectForRow(const QRect& rowRect) { return rowRect.adjusted(3, 4, -3, -4); }

NewDocumentViewCell::NewDocumentViewCell(QObject* parent) : QStyledItemDelegate(parent) {}

QRect NewDocumentViewCell::imageRect(const QRect& frame) { return QRect(frame.x() + 5, frame.y() + 5, 48, 48); }

QRect NewDocumentViewCell::titleRect(const QRect& frame, const QSize& titleSize) {
  const int left = frame.x() + 58;
  const int room = frame.x() + frame.width() - left;
  const int width = std::max(0, std::min(titleSize.width(), room));
  return QRect(left, frame.y() + 5, width, titleSize.height());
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
  QFont titleFont = option.font;
  titleFont.setBold(true);
  const QFontMetrics titleMetrics(titleFont);
  const QRect titleBox = titleRect(frame, QSize(titleMetrics.horizontalAdvance(title), titleMetrics.height()));
  if (!title.isEmpty()) {
    painter->setFont(titleFont);
    painter->setPen(selected ? Qt::white : option.palette.color(QPalette::Text));
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignTop, titleMetrics.elidedText(title, Qt::ElideRight, titleBox.width()));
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
