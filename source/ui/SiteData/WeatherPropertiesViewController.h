#pragma once
// The site's property list: every visible property of the agent with its value, the time of that
// value and today's extremes, live as the values change. A search field and a "hide values not
// yet read" switch filter it; the context menu resets values, opens graphs and adds properties to
// the graph windows and the data custodian; rows drag onto the drop zones of those windows (the
// drag type is the site's own); the list prints as an HTML page.

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "KeyedArchiver.h"

class CXDocument;
class CXProperty;
class QCheckBox;
class QLineEdit;
class QMenu;
class QMimeData;
class QTextDocument;
class WeatherAgent;
class WeatherPropertiesViewController;

// One row per property of the agent, in the agent's order.
class WeatherPropertiesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kValue, kUpdated, kMinToday, kMaxToday, kGraphColor, kColumnCount };
  explicit WeatherPropertiesModel(QObject* parent = nullptr);
  void setAgent(WeatherAgent* agent);
  CXProperty* propertyAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The graph colour cell takes a colour name the graphs know.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  void observe();
  void changed(int row);
  void flushChanges();

  QPointer<WeatherAgent> agent_;
  QList<QPointer<CXProperty>> properties_;
  QList<QMetaObject::Connection> observations_;
  // Changes of one push come together; the rows redraw (and filters run again) once.
  QSet<int> changedRows_;
  QTimer flush_;
};

// The list's filters: visible properties, the search text in the name, and (when on) no value
// text holding "N/A".
class WeatherPropertiesFilter : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit WeatherPropertiesFilter(QObject* parent = nullptr);
  void setSearchText(const QString& text);
  void setHideUninitialized(bool hide);
  bool hidesUninitialized() const { return hideUninitialized_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString search_;
  bool hideUninitialized_ = false;
};

class WeatherPropertiesTableView : public QTableView {
  Q_OBJECT
 public:
  explicit WeatherPropertiesTableView(WeatherPropertiesViewController& owner, QWidget* parent = nullptr);
  // The context menu for a click at `position` (a right click on an unselected row selects it alone).
  QMenu* menuForEvent(const QPoint& position, bool rightMouseDown);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  WeatherPropertiesViewController& owner_;
};

class WeatherPropertiesViewController : public QObject, public Archivable {
  Q_OBJECT
 public:
  WeatherPropertiesViewController();
  ~WeatherPropertiesViewController() override;
  void initWithAgent(WeatherAgent* agent);

  CX_ARCHIVED_AS("WeatherPropertiesViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QWidget* view();
  WeatherAgent* agent() const { return agent_; }
  // The document whose windows the menu reaches (the window's).
  void setDocument(CXDocument* document) { document_ = document; }
  CXDocument* document() const { return document_; }

  void setUninitializedValueFlag(bool hide);
  void setToEnglishUnits();
  void setToMetricUnits();
  void helpButtonAction();
  void printDocument();

  // The drag of these arranged rows: the keys in ascending row order, of the site's drag type.
  QMimeData* writeRows(const QList<int>& rows) const;
  QStringList keysOfRows(QList<int> rows) const;

  // Context menu actions on the selected properties.
  void reset();
  void showGraph();
  void showInSingleGraphWindow();
  void addToGraph(const QString& windowTitle);
  void addToDataCustodian();
  QList<CXProperty*> selectedProperties() const;

  // The printed page.
  QString reportHTML() const;
  // What prints the page (the platform's print panel); tests print to a file.
  using PrintRunner = std::function<void(QTextDocument& page, QWidget* parent)>;
  static void setPrintRunner(PrintRunner runner);

  QString searchFieldText() const { return searchFieldText_; }
  WeatherPropertiesTableView* tableView() const { return tableView_; }
  WeatherPropertiesModel* model() const { return model_; }
  WeatherPropertiesFilter* filter() const { return filter_; }
  QLineEdit* searchField() const { return searchField_; }
  QCheckBox* uninitializedCheckbox() const { return uninitializedCheckbox_; }

 private:
  QPointer<WeatherAgent> agent_;
  QPointer<CXDocument> document_;
  QString predicate_ = QStringLiteral("visible == 1");
  QString searchFieldText_;
  QVariantMap tableColumns_;
  bool hasTableColumns_ = false;

  QPointer<QWidget> view_;
  WeatherPropertiesTableView* tableView_ = nullptr;
  WeatherPropertiesModel* model_ = nullptr;
  WeatherPropertiesFilter* filter_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QCheckBox* uninitializedCheckbox_ = nullptr;
};

