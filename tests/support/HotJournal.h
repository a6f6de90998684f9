#pragma once
// The journal of a change that an SQLite program crashed in, left beside a rollback-mode
// database, as a received file may carry one.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_support {

// Writes beside `database` (rollback mode, with a table `table` of a few rows) the journal of an
// unfinished change to every row of it, naming `superJournal` as the super-journal of a change
// across several databases: the journal as SQLite writes it when it does not sync (its record
// count read from its size), with the super-journal's record after the pages. Rolling it back
// rewrites the rows as they are and then deletes the file `superJournal` names.
inline void writeHotJournal(const QString& database, const char* table, const QByteArray& superJournal) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
  const QByteArray change = QByteArray("PRAGMA synchronous=OFF; BEGIN; UPDATE \"") + table + "\" SET value = value + 1";
  ASSERT_EQ(sqlite3_exec(db, change.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
  QFile file(database + "-journal");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray journal = file.readAll();
  file.close();
  ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(journal.size(), 512);
  const auto bigEndian = [](quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
  };
  quint32 sum = 0;
  for (const char c : superJournal) sum += quint32(c);
  const quint32 pageSize = 4096;
  journal += bigEndian(0x40000000 / pageSize + 1) + superJournal + bigEndian(quint32(superJournal.size())) +
             bigEndian(sum) + QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(journal), journal.size());
}

}  // namespace test_support
