#pragma once
// The extrema report: for the range of its date strip, the lowest and the highest stored value of
// every visible numeric property with the moment it occurred. A site may hold several, each with
// its own title ("Extrema Report 2"); a closed one leaves the site.

#include <memory>
#include <mutex>
#include <optional>

#include "ReportWindowController.h"
#include "ui/SiteData/DataClusterViewController.h"

class CXProperty;
class DBManager;
class Operation;

// The page of one range, built off the main thread from copies of the properties taken on it.
class ExtremaUpdateOperation {
 public:
  struct Column {
    QString key;
    QString name;
    std::shared_ptr<CXProperty> unitProperty;  // a copy in the display unit
  };
  // Copies the agent's visible numeric properties (call on the main thread).
  ExtremaUpdateOperation(WeatherAgent* agent, const QDateTime& startDate, const QDateTime& endDate);

  // A step of writing the day summaries the page reads (none without a database, or on failure).
  std::optional<DBSummaryProgress> prepareStep(DBManager* database, const Operation* run) const;
  // The page, or nothing when `run` was cancelled.
  std::optional<QString> page(DBManager* database, const Operation* run) const;
  // The row of one property, or nothing when its table holds no row in the range.
  std::optional<QString> highLowForTable(DBManager& database, const Column& column,
                                         const Operation* run = nullptr) const;

  // The times of the first and the last row the page read, when its range has an unbounded end
  // (All Time) and a table held a row; set once the page is built.
  std::optional<std::pair<QDateTime, QDateTime>> extent() const;

  static QString highLowTableHeader() {
    return QStringLiteral("<table><tr><th>Property</th><th>Low</th><th>High</th></tr>");
  }
  static QString highLowTableFooter() { return QStringLiteral("</table><br>"); }

 private:
  QString agentName_;
  QDateTime startDate_;
  QDateTime endDate_;
  QList<Column> columns_;
  mutable std::mutex extentLock_;
  mutable std::optional<std::pair<qint64, qint64>> extent_;
};

class ExtremaReportWindowController : public ReportWindowController, public DataClusterViewControllerDelegate {
  Q_OBJECT
 public:
  ExtremaReportWindowController();
  ~ExtremaReportWindowController() override;

  CX_ARCHIVED_AS("ExtremaReportWindowController")
  bool isDisposable() const override { return true; }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  DataClusterViewController* dataClusterViewController() const { return dataClusterViewController_.get(); }

  void refresh() override;
  using ReportWindowController::cancel;

  // DataClusterViewControllerDelegate
  void refresh(DataClusterViewController&) override { refresh(); }
  // A range typed into the strip is read on Refresh; a Quick Dates choice runs the report at once.
  bool runsOnQuickDates() const override { return true; }
  void cancel(DataClusterViewController&) override { cancel(); }

 protected:
  QWidget* stripView() override;
  void windowDidLoad() override;
  void reportFinished() override;

 private:
  std::unique_ptr<DataClusterViewController> dataClusterViewController_;
  std::shared_ptr<const ExtremaUpdateOperation> operation_;  // the latest run's
};
