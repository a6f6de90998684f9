#include "DatabaseReportWindowController.h"

#include <QFileInfo>
#include <QLocale>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "Documents/CXReportPageFrame.h"
#include "HumanReadableDataSizeHelper.h"
#include "OperationQueue.h"
#include "ReportPages.h"

namespace {

// The space the database takes on the disk: its file and the files SQLite keeps beside it (the
// write-ahead log and its index, or a rollback journal), which hold rows not yet in the file.
quint64 databaseBytesOnDisk(const QString& path) {
  quint64 bytes = 0;
  for (const QString& suffix :
       {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
    const QFileInfo file(path + suffix);
    if (file.isFile()) bytes += quint64(file.size());
  }
  return bytes;
}

QString shortDateTime(qint64 seconds) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
  return QLocale().toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') + ReportPages::shortTime(at);
}
}  // namespace

DatabaseUpdateOperation::DatabaseUpdateOperation(WeatherAgent* agent) {
  if (!agent) return;
  if (DBManager* database = agent->database()) databaseName_ = database->databaseName();
  for (const CXProperty* property : agent->properties())
    if (property && !property->isStringProperty() && property->visible()) tables_.append(property->propertyName());
}

std::optional<QString> DatabaseUpdateOperation::countForTable(DBManager& database, const QString& table) {
  // The count reads the table once; the first and the last time are each one step down the time
  // index (a count and the two ends in one statement would read every row's time as well).
  const QString quoted = DBManager::quotedIdentifier(table);
  std::optional<qint64> count;
  const auto number = [&database](const QString& sql, std::optional<qint64>& into) {
    return database.executeSQL(sql, [&into](const DBRowReader& row) {
      into = row.integerValue(0);
      return true;
    });
  };
  if (!number(QStringLiteral("SELECT COUNT(value) FROM %1;").arg(quoted), count).isOK() || !count) return std::nullopt;
  std::optional<qint64> earliest;
  std::optional<qint64> latest;
  if (*count > 0) {
    number(QStringLiteral("SELECT MIN(time) FROM %1;").arg(quoted), earliest);
    number(QStringLiteral("SELECT MAX(time) FROM %1;").arg(quoted), latest);
  }
  totalCount_ += quint64(*count);
  const QString name = ReportPages::html(table);
  if (*count < 1)
    return QStringLiteral("<tr><td>%1</td><td align=\"center\">--</td><td align=\"center\">--</td>"
                          "<td align=\"right\">0</td></tr>")
        .arg(name);
  return QStringLiteral("<tr><td>%1</td><td align=\"center\">%2</td><td align=\"center\">%3</td>"
                        "<td align=\"right\">%4</td></tr>")
      .arg(name, ReportPages::html(shortDateTime(earliest.value_or(0))), ReportPages::html(shortDateTime(latest.value_or(0))),
           QLocale().toString(*count));
}

std::optional<QString> DatabaseUpdateOperation::page(DBManager* database, const Operation* run) {
  totalCount_ = 0;
  QString body;
  for (const QString& table : tables_) {
    if (run && run->isCancelled()) return std::nullopt;
    if (!database) continue;
    if (std::optional<QString> row = countForTable(*database, table)) body += *row;
  }
  if (run && run->isCancelled()) return std::nullopt;
  QString page = QStringLiteral("<html><head><h1>Cirrolux Database Report</h1></head>");
  // A site never saved keeps its database in memory: there is no file to name or measure.
  const QString& path = databaseName_;
  if (path.isEmpty()) {
    page += QStringLiteral("<h2>For Database in memory</h2><p>");
    page += QStringLiteral("<h2>Database File Size: none (in memory until the site is saved)</h2><p>");
  } else {
    page += QStringLiteral("<h2>For Database %1</h2><p>").arg(ReportPages::html(path));
    page += QStringLiteral("<h2>Database File Size: %1</h2><p>")
                .arg(HumanReadableDataSizeHelper::humanReadableSizeFromBytes(databaseBytesOnDisk(path)));
  }
  page += QStringLiteral("<h2>Total Records: %1</h2><p>").arg(QLocale().toString(totalCount_));
  page += CXReportPageFrame::styleBlock();
  if (!body.isEmpty()) page += tableHeader() + body;
  page += tableFooter();
  page += QStringLiteral("</html>");
  return page;
}

// ---------------------------------------------------------------------------------------------

DatabaseReportWindowController::DatabaseReportWindowController() : ReportWindowController(QStringLiteral("Database Report")) {}

DatabaseReportWindowController::~DatabaseReportWindowController() { cancel(); }

void DatabaseReportWindowController::showWindow(QObject* sender) {
  ReportWindowController::showWindow(sender);
  refresh();  // every showing rebuilds the page
}

void DatabaseReportWindowController::refresh() {
  window();
  auto operation = std::make_shared<DatabaseUpdateOperation>(agent());
  DBManager* database = agent() ? agent()->database() : nullptr;
  startRun([operation, database](const Operation& run) { return operation->page(database, &run); });
}
