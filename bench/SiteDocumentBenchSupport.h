#pragma once
// Sites for the benchmarks of site documents: a Davis site made as a new user makes it, and its
// tables filled with plain SQLite inserts (minutes of readings from a start time on).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <sqlite3.h>

#include "BenchSupport.h"
#include "CXProperty.h"
#include "ui/CXDocument.h"

namespace site_document_bench {

// A Davis site saved at `path` (whatever was there removed first); the keys of its first
// `properties` number properties, or none when the save failed.
inline QStringList makeDavisSite(const QString& path, int properties) {
  QDir(path).removeRecursively();
  auto* document = new CXDocument;
  document->initWithType(QStringLiteral("Site Document"));
  if (document->writeSafelyToURL(path)) return {};
  document->setupNewAgent(QStringLiteral("DavisAgent"), false);
  QStringList keys;
  for (CXProperty* property : document->agent()->properties())
    if (property->type() != kCXStringPropertyType && keys.size() < properties) keys.append(property->propertyName());
  document->close();
  drainDeferredDeletes();
  return keys;
}

// `rows` readings a minute apart from `start` in each table of the closed site at `path`, in one
// transaction, the log folded into the file afterwards.
inline void fillTables(const QString& path, const QStringList& keys, qint64 rows, qint64 start) {
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path + QStringLiteral("/weather.db")).constData(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr);
  for (const QString& key : keys) {
    sqlite3_stmt* insert = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO \"%1\"(time,value) VALUES(?1,?2)").arg(key).toUtf8();
    sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr);
    for (qint64 i = 0; i < rows; ++i) {
      sqlite3_bind_int64(insert, 1, start + i * 60);
      sqlite3_bind_double(insert, 2, 50.0 + double(i % 400) / 10.0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace site_document_bench
