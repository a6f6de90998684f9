#pragma once
// A closed site package's files as another program sees them: read, written, copied and changed
// with SQLite directly, for the tests of what the document does with a package it did not write.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include "ShellTestSupport.h"

namespace shell_test {

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Runs SQL on a closed site's database file as any SQLite program would (the received site's
// maker, not this program).
inline void runOnFile(const QString& database, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

inline QString copyPackage(const QString& from, const QString& to) {
  EXPECT_TRUE(QDir().mkpath(to));
  for (const char* entry : {"VersionInfo", "Windows", "WindowFrames", "weather.db"})
    EXPECT_TRUE(QFile::copy(from + "/" + entry, to + "/" + QString::fromLatin1(entry)));
  return to;
}

// Every entry of a package folder and its bytes (an entry that is no file by a mark of its own), to
// tell that a refused package was left as it came.
inline QMap<QString, QByteArray> packageBytes(const QString& package) {
  QMap<QString, QByteArray> bytes;
  for (const QString& entry : packageListing(package)) {
    const QString path = package + "/" + entry;
    bytes.insert(entry, QFileInfo(path).isFile() && !QFileInfo(path).isSymLink() ? readFile(path)
                                                                                : QByteArray("<not a file>"));
  }
  return bytes;
}

// The readings of a table in a closed database file, as "time=value" in the order of their times
// ("no database" when it cannot be opened).
inline QStringList readingsIn(const QString& database, const char* table = "outdoorTemperature") {
  QStringList readings;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {QStringLiteral("no database")};
  }
  sqlite3_stmt* statement = nullptr;
  const QByteArray sql = QByteArray("SELECT time, value FROM ") + table + " ORDER BY time";
  if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW)
      readings.append(QStringLiteral("%1=%2")
                          .arg(sqlite3_column_int64(statement, 0))
                          .arg(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return readings;
}

}  // namespace shell_test
