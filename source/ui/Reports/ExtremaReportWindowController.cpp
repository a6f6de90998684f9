#include "ExtremaReportWindowController.h"

#include <QMainWindow>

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

std::optional<QString> ExtremaUpdateOperation::highLowForTable(DBManager& database, const Column& column) const {
  // The value column may hold text: it is compared as a number, so "100" is above "9".
  //
  // One pass of an aggregate per end, reading the (time, value) index over the range without a
  // sort and without keeping rows. The time of a MIN or MAX aggregate is that of the row that
  // gave the value; of equal values the first one met wins, and the range is read through the
  // time index in time order, so the earliest of equal values is the one shown.
  const QString table = DBManager::quotedIdentifier(column.key);
  const QVariantList range{startDate_.toSecsSinceEpoch(), endDate_.toSecsSinceEpoch()};
  struct Found {
    qint64 time = 0;
    double value = 0.0;
  };
  const auto first = [&](const char* aggregate) -> std::optional<Found> {
    std::optional<Found> found;
    // MIN and MAX pass over NULL values; over none but NULLs they answer NULL, which is no row.
    const QString sql = QStringLiteral("SELECT time, %2(CAST(value AS REAL)) FROM %1 WHERE time >= ?1 AND time < ?2;")
                            .arg(table, QLatin1String(aggregate));
    const DBResult result = database.executeSQL(sql, range, [&](const DBRowReader& row) {
      if (!row.isNull(1)) found = Found{row.integerValue(0), row.doubleValue(1)};
      return true;
    });
    if (!result.isOK()) return std::nullopt;
    return found;
  };
  const std::optional<Found> low = first("MIN");
  if (!low) return std::nullopt;
  const std::optional<Found> high = first("MAX");
  if (!high) return std::nullopt;
  const auto text = [&](const Found& found) {
    std::unique_ptr<CXProperty> shown = column.unitProperty->copy();
    shown->setOffset(0.0);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(found.time);
    shown->setValue(found.value, at);
    return QStringLiteral("%1 at %2")
        .arg(ReportPages::html(shown->unitStringValueWithUnitShort()),
             ReportPages::html(ReportPages::extremaTimeText(at, startDate_, endDate_)));
  };
  return QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
      .arg(ReportPages::html(column.name), text(*low), text(*high));
}

std::optional<QString> ExtremaUpdateOperation::page(DBManager* database, const Operation* run) const {
  QString body;
  for (const Column& column : columns_) {
    if (run && run->isCancelled()) return std::nullopt;
    if (!database) continue;
    if (std::optional<QString> row = highLowForTable(*database, column)) body += *row;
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
  DBManager* database = agent() ? agent()->database() : nullptr;
  startRun([operation, database](const Operation& run) { return operation->page(database, &run); });
}

void ExtremaReportWindowController::reportFinished() {
  if (dataClusterViewController_ && dataClusterViewController_->isWorking()) dataClusterViewController_->refreshComplete();
}
