#pragma once
// The two views the data custodian and the historical graph share: the drop zone onto which the
// user drags properties from the site's property list, and the details table (one row per chosen
// property) from which rows are removed by dragging them out, with a delete key or with "Remove".

#include <QFrame>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <QTableView>

class QMenu;

// The owner of a drop zone: the drag type of its site, and what to do with dropped names.
class PropertyDropProtocol {
 public:
  virtual QString dragType() const = 0;
  virtual void addProperties(const QStringList& names) = 0;

 protected:
  ~PropertyDropProtocol() = default;
};

class PropertyDragDropView : public QFrame {
  Q_OBJECT
 public:
  explicit PropertyDragDropView(QWidget* parent = nullptr);
  // Not owned; the view accepts drags of the owner's type only.
  void setDelegate(PropertyDropProtocol* delegate);
  PropertyDropProtocol* delegate() const { return delegate_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool accepts(const QMimeData* mime) const;
  PropertyDropProtocol* delegate_ = nullptr;
};

// The owner of a details table.
class PropertyDetailsTableViewDelegate {
 public:
  // Remembers the properties of these rows (ascending) for removal.
  virtual void markDeletedRows(const QList<int>& rows) = 0;
  // Removes the marked properties; answers whether it did.
  virtual bool removeDeletedRows() = 0;

 protected:
  ~PropertyDetailsTableViewDelegate() = default;
};

class PropertyDetailsTableView : public QTableView {
  Q_OBJECT
 public:
  explicit PropertyDetailsTableView(QWidget* parent = nullptr);
  void setDetailsDelegate(PropertyDetailsTableViewDelegate* delegate) { delegate_ = delegate; }

  // Removes the selected rows.
  void remove();
  // The context menu: "Remove" (a right click on an unselected row selects that row alone).
  QMenu* menuForEvent(const QPoint& position, bool rightMouseDown);
  // The end of a drag of rows out of the table, at the pointer's place on the screen: inside
  // the table's visible area nothing is removed; elsewhere the marked rows go.
  void draggedRowsEndedAt(const QPoint& globalPosition);
  QList<int> selectedRowList() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  PropertyDetailsTableViewDelegate* delegate_ = nullptr;
};
