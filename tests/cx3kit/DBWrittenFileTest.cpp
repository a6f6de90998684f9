// The store writes its database to a file, or is told the file was moved, and then opens it again
// by its name: only as the file it wrote, in the folder it was written in.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DBManager.h"
#include "DBSiteFiles.h"

namespace {

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList rowsOf(DBManager& db, const char* table) {
  QStringList rows;
  db.executeSQL(QStringLiteral("SELECT time, value FROM %1 ORDER BY time").arg(QLatin1String(table)), {},
                [&rows](const DBRowReader& row) {
                  rows.append(row.textValue(0) + QLatin1Char('=') + row.textValue(1));
                  return true;
                });
  return rows;
}

class DBWrittenFileTest : public ::testing::Test {
 protected:
  void TearDown() override { setDatabaseJudgedHookForTesting({}); }
  QTemporaryDir dir;
};

// A link put at the name after the store judged the folder, before SQLite opens the file: the
// other file keeps every byte, and the store keeps its rows. At the database's own name the write
// is refused and the store stays where it was; a link at a companion's name is never opened
// (SQLite then keeps the file in its rollback journal, or fails the change that needs it).
TEST_F(DBWrittenFileTest, AWriteToAFileIsRefusedWhenALinkIsPutAtItsNameAfterTheCheck) {
  const QString victim = dir.filePath(QStringLiteral("victim.db"));
  {
    DBManager other;
    ASSERT_EQ(other.writeToPath(victim), 0);
    other.createDatabaseTable(QStringLiteral("outdoorTemperature"));
    other.insertValue(QStringLiteral("outdoorTemperature"), 100, QStringLiteral("-12.5"));
  }
  const QByteArray victimBytes = bytesOf(victim);
  enum class Link { Symbolic, Hard };
  struct Case {
    const char* entry;
    Link link;
    bool refused;
  };
  const Case cases[] = {{"weather.db", Link::Symbolic, true},
                        {"weather.db", Link::Hard, true},
                        {"weather.db-journal", Link::Hard, false},
                        {"weather.db-wal", Link::Symbolic, false},
                        {"weather.db-wal", Link::Hard, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.link == Link::Hard ? " hard link" : " symbolic link"));
    const QString folder = dir.filePath(QStringLiteral("site-%1").arg(++n));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/weather.db");
    DBManager db;  // in memory, as a new site
    db.createDatabaseTable(QStringLiteral("outdoorTemperature"));
    db.insertValue(QStringLiteral("outdoorTemperature"), 200, QStringLiteral("21.5"));
    db.insertValue(QStringLiteral("outdoorTemperature"), 260, QStringLiteral("22.5"));
    int swaps = 0;
    setDatabaseJudgedHookForTesting([&](const QString& judged) {
      if (judged != path) return;
      ++swaps;
      const QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(c.entry));
      const QByteArray beside = name + ".swap";
      if (c.link == Link::Symbolic)
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), beside.constData()), 0);
      else
        ASSERT_EQ(::link(QFile::encodeName(victim).constData(), beside.constData()), 0);
      ASSERT_EQ(::rename(beside.constData(), name.constData()), 0);
    });
    const int written = db.writeToPath(path);
    setDatabaseJudgedHookForTesting({});
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(bytesOf(victim), victimBytes);
    if (c.refused) {
      EXPECT_NE(written, 0);
      EXPECT_TRUE(db.isInMemory());
    }
    EXPECT_EQ(rowsOf(db, "outdoorTemperature"), (QStringList{"200=21.5", "260=22.5"}));
  }
  EXPECT_EQ(bytesOf(victim), victimBytes);
}

}  // namespace
