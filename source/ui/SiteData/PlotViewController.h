#pragma once
// The historical graph: the stored readings of the chosen properties over the date strip's range,
// one curve per property on a common time axis, and an info table of each property's colour,
// unit, minimum, maximum, average and number of points.
//
// A read goes through the shared reading path (a newer read drops the result of an older one).
// A result of 2048 times or more is thinned to between 1024 and 1536 entries before it is drawn,
// keeping the last; the info table's statistics count every stored reading of the range all the
// same. A new range in the strip (a preset, typed dates once they settle) is read at once.
// Panning and zooming move the strip's dates and read nothing; the user refreshes. A unit change
// redraws the kept result in the new unit; a colour change recolours a curve; neither reads the
// database.

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "DBOperation.h"
#include "DataClusterViewController.h"
#include "KeyedArchiver.h"
#include "PropertyDropZone.h"
#include "PlotSupport.h"
#include "StoredReadings.h"

class CXProperty;
class PlotDateTimeTicker;
class PlotValueTicker;
class PlotViewController;
class QCustomPlot;
class QLabel;
class QPrinter;
class QProgressBar;
class QToolButton;
class QVMessageViewController;
class WeatherAgent;

// The drawn result: the (thinned) time axis and the cells of each table, in the result's order.
struct PlotData {
  bool hasTime = false;
  QList<double> time;
  QStringList tables;
  QList<DBColumn> cells;  // parallel to tables

  // The thinning of the graph: with n ≥ 2048 entries and s = n / 1024, the entries whose place
  // counted back from the last (0) is a multiple of s stay; shorter lists stay whole.
  static QList<qsizetype> keptPositions(qsizetype n);
  static PlotData thinned(const DBOperationResult& result);
};

class PlotInfoModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit PlotInfoModel(PlotViewController& owner);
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

 private:
  PlotViewController& owner_;
};

class PlotViewController : public QObject,
                           public Archivable,
                           public DataClusterViewControllerDelegate,
                           public PropertyDropProtocol,
                           public PropertyDetailsTableViewDelegate {
  Q_OBJECT
 public:
  PlotViewController();
  ~PlotViewController() override;
  void initWithAgent(WeatherAgent* agent, const QStringList& tables = {}, const std::optional<QDateTime>& fromDate = {},
                     const std::optional<QDateTime>& toDate = {});

  CX_ARCHIVED_AS("PlotViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The view, made on first use; making it starts the first read.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  WeatherAgent* agent() const { return agent_; }

  // DataClusterViewControllerDelegate
  void refresh(DataClusterViewController& sender) override;
  void cancel(DataClusterViewController& sender) override;
  bool answersDateChanged() const override { return true; }
  // A preset or a settled typed range reads that range, as Refresh does: the curves always show
  // the strip's range.
  void dateChanged(DataClusterViewController&) override { acquirePlot(); }
  // PropertyDropProtocol
  QString dragType() const override;
  void addProperties(const QStringList& names) override;
  // PropertyDetailsTableViewDelegate
  void markDeletedRows(const QList<int>& rows) override;
  bool removeDeletedRows() override;
  bool removeTablesAndRefresh(const QStringList& names);

  void acquirePlot();
  void doValidDataSource(const DBOperationResult& result);
  // Draws a new result (thinned first).
  void setPlotData(const DBOperationResult& result);
  void setUnit(const QString& unit, const QString& table);
  void didFinishDrawing();
  void showPropertyDetailsView();
  void hidePropertyDetailsView();
  void setPropertyDetailsShowing(bool showing);
  void helpButtonAction();
  void windowDidEndLiveResize();
  void printDocument();
  // Paints the graph onto a page of `printer`.
  void printToPrinter(QPrinter& printer);
  // What runs the print panel; tests print to a file.
  using PrintRunner = std::function<void(PlotViewController& controller, QWidget* parent)>;
  static void setPrintRunner(PrintRunner runner);

  // State, for the window and the tests.
  const QStringList& tables() const { return tables_; }
  std::optional<QDateTime> fromDate() const { return fromDate_; }
  std::optional<QDateTime> toDate() const { return toDate_; }
  bool isWorking() const { return working_; }
  bool propertyDetailsShowing() const { return propertyDetailsShowing_; }
  const std::optional<PlotData>& plotData() const { return plotData_; }
  const QList<QVariantMap>& infoTableArray() const { return infoTableArray_; }
  QCPRange plotRangeForY() const;
  bool hasPlotRangeForY() const { return plotRangeForY_.has_value(); }
  QString overlayMessage() const { return overlayMessage_; }
  QString toolTipText() const { return toolTipText_; }
  // How many reads this graph started.
  int fetchCount() const { return fetchCount_; }
  DataClusterViewController* dataClusterViewController() const { return dataClusterViewController_.get(); }
  QCustomPlot* graph() const { return graph_; }
  QWidget* hostView() const { return hostView_; }
  PlotDateTimeTicker* timeTicker() const { return timeTicker_.data(); }
  PlotValueTicker* valueTicker() const { return valueTicker_.data(); }
  PropertyDragDropView* dragDropView() const { return dragDropView_; }
  PropertyDetailsTableView* infoTableView() const { return infoTableView_; }
  QToolButton* propertyDetailsDisclosureButton() const { return disclosureButton_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }
  // The number of points on the curve of `table` (none: no curve).
  std::optional<int> curvePointCount(const QString& table) const;
  std::optional<QColor> curveColor(const QString& table) const;
  // The property whose colour the info row shows (none for a text property's row).
  CXProperty* colorProperty(int row) const;

 private:
  friend class PlotInfoModel;

  void observe(const QString& table);
  void stopObserving(const QString& table);
  void unitChanged(const QString& table);
  void colorChanged(const QString& table);
  CXProperty* probeFor(const QString& table);
  void draw();
  // The steps of a drawing: the curve of one table's cells (false where it has none to draw), and
  // the axes fitted to the strip's dates and the curves.
  bool addCurve(const QString& table, const DBColumn& cells, bool drawable);
  void fitAxes(bool hasCurves);
  // The info row of a table: its figures from the range's summary, or else from its cells as read
  // (nullptr: none yet).
  QVariantMap infoRow(const QString& table, const DBColumn* cells);
  void statisticsArrived(const StoredStatisticsRequest::Summaries& summaries);
  void createGraph();
  void updateToolTip();
  void showMessage(const QString& message);
  void hideMessage();
  void setBusy(bool busy);
  void xRangeChanged(const QCPRange& range);
  void yRangeChanged(const QCPRange& range);
  QWidget* window() const;

  QPointer<WeatherAgent> agent_;
  QStringList tables_;
  std::optional<QDateTime> fromDate_;
  std::optional<QDateTime> toDate_;
  std::unique_ptr<DataClusterViewController> dataClusterViewController_;
  bool propertyDetailsShowing_ = true;
  std::optional<QCPRange> plotRangeForY_;
  std::optional<PlotData> plotData_;
  QList<QVariantMap> infoTableArray_;
  QStringList deletionArray_;
  StoredReadingsRequest request_;
  StoredStatisticsRequest statisticsRequest_;
  // The sums of the range asked for last, once they are read.
  std::optional<StoredStatisticsRequest::Summaries> rangeSummaries_;
  bool working_ = false;
  int fetchCount_ = 0;
  bool settingRanges_ = false;
  QString overlayMessage_;
  QString toolTipText_;
  QHash<QString, QList<QMetaObject::Connection>> observations_;
  QHash<QString, std::shared_ptr<CXProperty>> probes_;

  QPointer<QWidget> view_;
  QWidget* dataClusterHostView_ = nullptr;
  QWidget* hostView_ = nullptr;
  QCustomPlot* graph_ = nullptr;
  QSharedPointer<PlotDateTimeTicker> timeTicker_;
  QSharedPointer<PlotValueTicker> valueTicker_;
  PropertyDragDropView* dragDropView_ = nullptr;
  PropertyDetailsTableView* infoTableView_ = nullptr;
  PlotInfoModel* infoModel_ = nullptr;
  QWidget* propertyDetailsView_ = nullptr;
  QToolButton* disclosureButton_ = nullptr;
  QLabel* propertyDetailsTextField_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QVMessageViewController* messageViewController_ = nullptr;
};
