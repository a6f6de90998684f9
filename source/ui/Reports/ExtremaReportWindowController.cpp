#include "ExtremaReportWindowController.h"

#include <QMainWindow>
#include <algorithm>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "Documents/CXReportPageFrame.h"
#include "OperationQueue.h"
#include "ReportPages.h"

ExtremaUpdateOperation::ExtremaUpdateOperation(WeatherAgent* agent, const QDateTime& startDate, const QDateTime& endDate)
    : startDate_(startDate), endDate_(endDate) {
  if (!agent) return;
  agentName_ = agent->agentName();
  for (const CXProperty* property : agent->properties()) {
    if (!property || property->isStringProperty() || !property->visible()) continue;
    columns_.append({property->propertyName(), property->name(), std::shared_ptr<CXProperty>(property->copy())});
  }
}

std::optional<QString> ExtremaUpdateOperation::highLowForTable(DBManager& database, const Column& column,
                                                               const Operation* run) const {
  // The value column may hold text: it is compared as a number, so "100" is above "9". NULL
  // values count for nothing; a table of NULLs only has no row in the report.
  //
  // The store answers from its day summaries for the whole days of the range and from the rows at
  // its ends. Of equal values the earliest one is shown, as one pass over the rows in the order of
  // their times would meet it first.
  DBRangeSummary summary;
  const DBResult result =
      database.summarizeRange(column.key, startDate_.toSecsSinceEpoch(), endDate_.toSecsSinceEpoch(), summary,
                              [run] { return run && run->isCancelled(); });
  if (!result.isOK() || !summary.minimum || !summary.maximum) return std::nullopt;
  const auto text = [&](double value, qint64 time) {
    std::unique_ptr<CXProperty> shown = column.unitProperty->copy();
    shown->setOffset(0.0);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(time);
    shown->setValue(value, at);
    return QStringLiteral("%1 at %2")
        .arg(ReportPages::html(shown->unitStringValueWithUnitShort()),
             ReportPages::html(ReportPages::extremaTimeText(at, startDate_, endDate_)));
  };
  return QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
      .arg(ReportPages::html(column.name), text(*summary.minimum, summary.minimumTime),
           text(*summary.maximum, summary.maximumTime));
}

std::optional<DBSummaryProgress> ExtremaUpdateOperation::prepareStep(DBManager* database, const Operation* run) const {
  if (!database) return std::nullopt;
  QStringList keys;
  for (const Column& column : columns_) keys.append(column.key);
  DBSummaryProgress progress;
  const DBResult result = database->prepareSummaries(keys, startDate_.toSecsSinceEpoch(), endDate_.toSecsSinceEpoch(),
                                                     progress, [run] { return run && run->isCancelled(); });
  if (!result.isOK()) return std::nullopt;
  return progress;
}

std::optional<std::pair<QDateTime, QDateTime>> ExtremaUpdateOperation::extent() const {
  const std::lock_guard lock(extentLock_);
  if (!extent_) return std::nullopt;
  return std::pair{QDateTime::fromSecsSinceEpoch(extent_->first), QDateTime::fromSecsSinceEpoch(extent_->second)};
}

std::optional<QString> ExtremaUpdateOperation::page(DBManager* database, const Operation* run) const {
  QString body;
  // All Time's fields show where the readings begin and end, not the year 100 and 4001.
  const bool unbounded = startDate_ <= DataClusterViewController::distantPast() ||
                         endDate_ >= DataClusterViewController::distantFuture();
  std::optional<std::pair<qint64, qint64>> extent;
  for (const Column& column : columns_) {
    if (run && run->isCancelled()) return std::nullopt;
    if (!database) continue;
    if (std::optional<QString> row = highLowForTable(*database, column, run)) body += *row;
    if (!unbounded) continue;
    database->executeSQL(
        QStringLiteral("SELECT MIN(time), MAX(time) FROM %1 WHERE time >= ? AND time < ?")
            .arg(DBManager::quotedIdentifier(column.key)),
        {startDate_.toSecsSinceEpoch(), endDate_.toSecsSinceEpoch()}, [&extent](const DBRowReader& row) {
          if (row.isNull(0) || row.isNull(1)) return true;
          const qint64 first = row.integerValue(0);
          const qint64 last = row.integerValue(1);
          extent = extent ? std::pair{std::min(extent->first, first), std::max(extent->second, last)}
                          : std::pair{first, last};
          return true;
        });
  }
  {
    const std::lock_guard lock(extentLock_);
    extent_ = extent;
  }
  if (run && run->isCancelled()) return std::nullopt;
  QString page = QStringLiteral("<html><head><h1>Cirrolux Extrema Report</h1>");
  page += ReportPages::extremaRangeHeading(startDate_, endDate_, DataClusterViewController::distantPast(),
                                           DataClusterViewController::distantFuture());
  page += QStringLiteral("<h2>For the %1</h2></head>").arg(ReportPages::html(agentName_));
  page += CXReportPageFrame::styleBlock();
  if (!body.isEmpty())
    page += highLowTableHeader() + body;
  else
    page += QStringLiteral("<h2><font color=\"red\">No data available for the specified date range.</font></h2>");
  page += highLowTableFooter();
  page += QStringLiteral("</html>");
  return page;
}

// ---------------------------------------------------------------------------------------------

ExtremaReportWindowController::ExtremaReportWindowController()
    : ReportWindowController(QStringLiteral("Extrema Report")),
      dataClusterViewController_(std::make_unique<DataClusterViewController>()) {
  dataClusterViewController_->setDelegate(this);
}

ExtremaReportWindowController::~ExtremaReportWindowController() {
  cancel();
  if (dataClusterViewController_) dataClusterViewController_->setDelegate(nullptr);
}

void ExtremaReportWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  ReportWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("dataClusterViewController"), dataClusterViewController_.get());
}

void ExtremaReportWindowController::initWithCoder(KeyedUnarchiver& coder) {
  ReportWindowController::initWithCoder(coder);
  if (auto strip = coder.decodeOwnedObject<DataClusterViewController>(QStringLiteral("dataClusterViewController")))
    dataClusterViewController_ = std::move(strip);
  dataClusterViewController_->setDelegate(this);
}

QWidget* ExtremaReportWindowController::stripView() { return dataClusterViewController_->view(); }

void ExtremaReportWindowController::windowDidLoad() {
  ReportWindowController::windowDidLoad();
  refresh();  // the report runs as soon as the window opens
}

void ExtremaReportWindowController::refresh() {
  window();
  dataClusterViewController_->refreshStarted();
  auto operation = std::make_shared<const ExtremaUpdateOperation>(agent(), dataClusterViewController_->fromDateValue(),
                                                                  dataClusterViewController_->toDateValue());
  operation_ = operation;
  DBManager* database = agent() ? agent()->database() : nullptr;
  startRun([operation, database](const Operation& run) { return operation->page(database, &run); },
           [operation, database](const Operation& run) { return operation->prepareStep(database, &run); });
}

void ExtremaReportWindowController::reportFinished() {
  if (!dataClusterViewController_) return;
  if (dataClusterViewController_->isWorking()) dataClusterViewController_->refreshComplete();
  if (!operation_) return;
  if (const auto extent = operation_->extent()) dataClusterViewController_->showExtent(extent->first, extent->second);
}
