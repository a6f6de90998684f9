#pragma once
// What a site database file holds in one property's table, read through a connection of its own,
// in time order (rows of one time in the order they were stored).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace stored_rows {

// Each row as "time=value", the value as SQLite gives its text; {"cannot open"} for a file that
// does not open.
QStringList texts(const QString& databasePath, const QString& table);
// Each row's time and value as a number; none for a file that does not open.
QList<QPair<qint64, double>> values(const QString& databasePath, const QString& table);

}  // namespace stored_rows
