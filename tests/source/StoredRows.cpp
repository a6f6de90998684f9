#include "StoredRows.h"

#include "DBManager.h"

namespace stored_rows {

namespace {
const QString kSelect = QStringLiteral("SELECT time, value FROM %1 ORDER BY time, rowid");
}

QStringList texts(const QString& databasePath, const QString& table) {
  DBManager reader;
  if (reader.openDatabase(databasePath) != 0) return {QStringLiteral("cannot open")};
  QStringList rows;
  reader.executeSQL(kSelect.arg(DBManager::quotedIdentifier(table)), [&rows](const DBRowReader& row) {
    rows.append(QStringLiteral("%1=%2").arg(row.integerValue(0)).arg(row.textValue(1)));
    return true;
  });
  return rows;
}

QList<QPair<qint64, double>> values(const QString& databasePath, const QString& table) {
  DBManager reader;
  if (reader.openDatabase(databasePath) != 0) return {};
  QList<QPair<qint64, double>> rows;
  reader.executeSQL(kSelect.arg(DBManager::quotedIdentifier(table)), [&rows](const DBRowReader& row) {
    rows.append({row.integerValue(0), row.doubleValue(1)});
    return true;
  });
  return rows;
}

}  // namespace stored_rows
