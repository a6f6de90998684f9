#pragma once
// List views of the new-site flow and the welcome window. CXTableView draws a selected row as a
// rounded rectangle (the row inset by 3 points left and right and 4 top and bottom, corner
// radius 4, red 66, green 72, blue 237); NewDocumentViewCell draws a row as an image, a title
// and a grey subtitle.

#include <QColor>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>
#include <QTableView>

class CXTableView : public QTableView {
  Q_OBJECT
 public:
  explicit CXTableView(QWidget* parent = nullptr);

  static QRect selectionRectForRow(const QRect& rowRect);
  static QColor selectionColor() { return QColor(66, 72, 237); }

  void setModel(QAbstractItemModel* model) override;
  // The tool tip of a row: the item's own, else its whole title when the row shows it cut short.
  QString toolTipForIndex(const QModelIndex& index) const;

 protected:
  bool viewportEvent(QEvent* event) override;
};

// Image, title and subtitle of a row. The item's DecorationRole is the image, DisplayRole the
// title and the role kSubtitleRole the subtitle.
class NewDocumentViewCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kSubtitleRole = Qt::UserRole + 1;
  static constexpr int kRowHeight = 58;
  // The title's left edge from the cell's.
  static constexpr int kTitleLeft = 58;

  explicit NewDocumentViewCell(QObject* parent = nullptr);

  // The rectangles of a cell in `frame`, given the title's natural size.
  static QRect imageRect(const QRect& frame);
  static QRect titleRect(const QRect& frame, const QSize& titleSize);
  // The title's font (the list's, bold), its natural size on `device` and the text drawn in
  // `room` points: the whole title whenever it fits, else cut short with an ellipsis.
  static QFont titleFont(const QFont& base);
  static QSize titleSize(const QString& title, const QFont& font, QPaintDevice* device);
  static QString displayedTitle(const QString& title, const QFont& font, int room, QPaintDevice* device);
  static QRect subtitleRect(const QRect& frame, const QRect& titleRect);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
