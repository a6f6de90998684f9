#pragma once
// The data custodian: browse, correct, delete and export the readings stored in the site
// database. The user chooses properties (drop zone, "Add To Custodian") and a date range; the
// custodian reads those tables over the range in the background and shows one row per stored
// time and one column per property, with an info table of each property's unit, minimum,
// maximum, average and number of points.
//
// Edits and deletions go to the database at once (table names are the agent's keys, quoted;
// times and values are bound). A change the database refuses is shown and the cell keeps the
// stored value. The grid's columns keep their order (time first), so the exported header and data
// lines always agree.

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "DBOperation.h"
#include "DataClusterViewController.h"
#include "KeyedArchiver.h"
#include "PropertyDropZone.h"
#include "StoredReadings.h"

class CXProperty;
class DataCustodianViewController;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVMessageViewController;
class WeatherAgent;

// The grid's rows (times) and columns (time first, then one per table), read from the last result.
class CustodianGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CustodianGridModel(DataCustodianViewController& owner);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  void reset() {
    beginResetModel();
    endResetModel();
  }
  void columnChanged(int column);
  void rowsChanged(int first, int last);

 private:
  DataCustodianViewController& owner_;
};

// The grid: delete keys delete the selected rows; "Delete Row"/"Delete Rows" in its menu.
class CustodianTableView : public QTableView {
  Q_OBJECT
 public:
  explicit CustodianTableView(DataCustodianViewController& owner, QWidget* parent = nullptr);
  void deleteRow();
  QMenu* menuForEvent(const QPoint& position, bool rightMouseDown);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DataCustodianViewController& owner_;
};

// The info table's rows.
class CustodianInfoModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CustodianInfoModel(DataCustodianViewController& owner);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  DataCustodianViewController& owner_;
};

class DataCustodianViewController : public QObject,
                                    public Archivable,
                                    public DataClusterViewControllerDelegate,
                                    public PropertyDropProtocol,
                                    public PropertyDetailsTableViewDelegate {
  Q_OBJECT
 public:
  DataCustodianViewController();
  ~DataCustodianViewController() override;
  void initWithAgent(WeatherAgent* agent);

  CX_ARCHIVED_AS("DataCustodianViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The view, made on first use; a custodian with chosen properties then starts a fetch.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  WeatherAgent* agent() const { return agent_; }

  // PropertyDropProtocol
  QString dragType() const override;
  void addProperties(const QStringList& names) override;
  // PropertyDetailsTableViewDelegate
  void markDeletedRows(const QList<int>& rows) override;
  bool removeDeletedRows() override;
  // DataClusterViewControllerDelegate
  void refresh(DataClusterViewController& sender) override;
  void cancel(DataClusterViewController& sender) override;
  // A preset or a settled typed range is read at once, replacing a read of the range before: the
  // grid never shows another range than the strip's.
  bool answersDateChanged() const override { return true; }
  void dateChanged(DataClusterViewController& sender) override;
  void refresh();
  void cancel();

  void doValidDataSource(const DBOperationResult& result);
  void updateInfoTableForProperty(const QString& table);
  // Sums up the shown tables over the range of the latest read, from the store; `afterFigures`
  // as StoredStatisticsRequest::fetch takes it.
  void readStatistics(std::function<void()> afterFigures = {});
  void statisticsArrived(const StoredStatisticsRequest::Summaries& summaries);
  void resetCustodian();
  void exportData();
  void helpButtonAction();
  // The in-place edit of one cell (grid column `column`, 1 or more).
  void setObjectValue(const QString& text, int column, int row);
  // Deletes the readings of every shown table at the times of these grid rows, then fetches again.
  void deleteRows(const QList<int>& rows);

  // The elapsed-time text of the count line.
  static QString elapsedTimeText(double seconds);
  // The proposed name of an export of the strip's range.
  QString proposedExportName() const;
  // Writes the CSV of the last result; answers false (after the alert) when the file cannot be written.
  bool writeCSV(const QString& path);

  // What asks where to export: answers the chosen path (and the two options), or nothing.
  struct ExportChoice {
    QString path;
    bool includeHeaders = false;
    bool openWhenDone = false;
  };
  using ExportPanelRunner = std::function<std::optional<ExportChoice>(const QString& proposedName, bool includeHeaders,
                                                                     bool openWhenDone)>;
  static void setExportPanelRunner(ExportPanelRunner runner);
  // The export panel opens in the folder that holds the site (`siteFile` answers the site's
  // package, empty while it has none), else in Documents.
  void setSiteFile(std::function<QString()> siteFile) { siteFile_ = std::move(siteFile); }
  QString exportFolder() const;

  // State, for the window and the tests.
  bool isWorking() const { return working_; }
  bool isReadingStatistics() const { return statisticsRequest_.isWorking(); }
  const QList<QVariantMap>& infoTableArray() const { return infoTableArray_; }
  const std::optional<DBOperationResult>& validDataSource() const { return validDataSource_; }
  QStringList gridTables() const { return gridTables_; }
  bool hasTimeColumn() const { return hasTimeColumn_; }
  DataClusterViewController* dataClusterViewController() const { return dataClusterViewController_.get(); }
  CustodianTableView* tableView() const { return tableView_; }
  PropertyDragDropView* propertyDragDropView() const { return propertyDragDropView_; }
  PropertyDetailsTableView* infoTableView() const { return infoTableView_; }
  QLabel* countField() const { return countField_; }
  QPushButton* exportButton() const { return exportButton_; }
  QCheckBox* fillSparseCheckbox() const { return fillSparseCheckbox_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }
  QString overlayMessage() const;
  bool includeHeaders() const { return includeHeaders_; }
  void setIncludeHeaders(bool on) { includeHeaders_ = on; }
  bool openWhenDone() const { return openWhenDone_; }
  void setOpenWhenDone(bool on) { openWhenDone_ = on; }
  CustodianGridModel* gridModel() const { return gridModel_; }

  // The grid's texts.
  QString cellText(int column, int row) const;
  int gridRowCount() const;
  // A cell's time and display texts as the CSV and the grid write them.
  static QString timeText(double seconds);

 private:
  std::function<QString()> siteFile_;
  friend class CustodianGridModel;
  friend class CustodianInfoModel;

  void observeUnit(const QString& table);
  void stopObservingUnit(const QString& table);
  void unitChanged(const QString& table);
  CXProperty* probeFor(const QString& table) const;
  void showMessage(const QString& message);
  void hideMessage();
  void setWorkingLook(bool working);
  void showDatabaseError(const DBResult& result, const QString& doing);
  void ensureTimeColumn();
  void applyColumnWidths();
  QWidget* window() const;
  QString elementText(const QString& table, const DBElement& element) const;

  QPointer<WeatherAgent> agent_;
  QList<QVariantMap> infoTableArray_;
  QStringList deletionArray_;
  bool working_ = false;
  std::unique_ptr<DataClusterViewController> dataClusterViewController_;
  StoredReadingsRequest request_;
  StoredStatisticsRequest statisticsRequest_;
  // The range of the latest read, and its tables' sums once they are read (edits drop a table's).
  double statisticsFrom_ = 0.0;
  double statisticsTo_ = 0.0;
  StoredStatisticsRequest::Summaries rangeSummaries_;
  QElapsedTimer acquireTimeStart_;
  bool includeHeaders_ = false;
  bool openWhenDone_ = false;
  std::optional<DBOperationResult> validDataSource_;
  // The grid's columns: the time column (when there is one) and then these tables.
  bool hasTimeColumn_ = false;
  QStringList gridTables_;
  // Per shown table: a copy of its property in the column's display unit, to format cells with.
  mutable QHash<QString, std::shared_ptr<CXProperty>> probes_;
  QHash<QString, QMetaObject::Connection> unitObservations_;

  QPointer<QWidget> view_;
  QWidget* dataClusterHostView_ = nullptr;
  PropertyDragDropView* propertyDragDropView_ = nullptr;
  CustodianTableView* tableView_ = nullptr;
  PropertyDetailsTableView* infoTableView_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QLabel* countField_ = nullptr;
  QCheckBox* fillSparseCheckbox_ = nullptr;
  CustodianGridModel* gridModel_ = nullptr;
  CustodianInfoModel* infoModel_ = nullptr;
  QVMessageViewController* messageViewController_ = nullptr;
  QString overlayMessage_;
};
