#pragma once
// The database report: the site database's file, its size, the number of stored readings and, per
// visible numeric property table, the earliest and latest record and the number of records. The
// site keeps one such window; every showing rebuilds the page.

#include <memory>
#include <optional>

#include "ReportWindowController.h"

class DBManager;
class Operation;

// The page, built off the main thread from the property list copied on it.
class DatabaseUpdateOperation {
 public:
  explicit DatabaseUpdateOperation(WeatherAgent* agent);

  std::optional<QString> page(DBManager* database, const Operation* run);
  // The row of one table, or nothing when its count cannot be read (then nothing is added).
  std::optional<QString> countForTable(DBManager& database, const QString& table);
  quint64 totalCount() const { return totalCount_; }

  static QString tableHeader() {
    return QStringLiteral(
        "<table><tr><th>Table Name</th><th>Earliest Record</th><th>Latest Record</th><th>No. of Records</th></tr>");
  }
  static QString tableFooter() { return QStringLiteral("</table><br>"); }

 private:
  QStringList tables_;
  QString databaseName_;  // read where the site saves, on the main thread
  quint64 totalCount_ = 0;
};

class DatabaseReportWindowController : public ReportWindowController {
  Q_OBJECT
 public:
  DatabaseReportWindowController();
  ~DatabaseReportWindowController() override;
  CX_ARCHIVED_AS("DatabaseReportWindowController")
  void showWindow(QObject* sender = nullptr) override;
  void refresh() override;
};
