// Received site packages opened through the document's own open: the schema their database
// brings, entries that are no files, and entries put at a name after the package was checked.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <functional>

#include "DBManager.h"
#include "ShellTestSupport.h"
#include "SitePackageFiles.h"
#include "Site/CXSitePackage.h"
#include "UserDefaults.h"

using namespace shell_test;

namespace {

// A socket bound at `path`, left there when its descriptor closes, as a program that died leaves
// one. Bound through the folder's descriptor: a socket's address holds a short path only.
void bindSocketAt(const QString& path) {
  const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const QByteArray name = QStringLiteral("/proc/self/fd/%1/%2").arg(folder).arg(QFileInfo(path).fileName()).toUtf8();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  ::close(socket);
  ::close(folder);
  struct stat status {};
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
  ASSERT_TRUE(S_ISSOCK(status.st_mode));
}

// SQLite's command-line tool run as a user runs it beside the program (Debian's sqlite3, which
// scripts/setup.sh installs); its output, with `input` given to it.
QByteArray sqlite3Tool(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  tool.start(QStringLiteral("sqlite3"), QStringList{QStringLiteral("-batch")} + arguments);
  if (!tool.waitForStarted(-1)) {
    ADD_FAILURE() << "the sqlite3 tool cannot be run (Debian's sqlite3, scripts/setup.sh)";
    return {};
  }
  tool.write(input);
  tool.closeWriteChannel();
  tool.waitForFinished(-1);
  const QByteArray output = tool.readAllStandardOutput();
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                << tool.readAllStandardError().toStdString();
  return output;
}

class ReceivedSiteFilesTest : public SiteWindowsTest {
 protected:
  void SetUp() override {
    UserDefaults::standard().removeValue("IgnoreWindowPositions");
    SiteWindowsTest::SetUp();
  }
  void TearDown() override {
    CXDocument::setEntriesCheckedHookForTesting({});
    SiteWindowsTest::TearDown();
  }

  // A saved Davis site with `rows` readings of outdoor temperature, each its own value, closed.
  QString savedSite(const QString& name, int rows) {
    const QString path = dir.path() + "/" + name + ".cxsite";
    CXDocument* document = makeSite(panel, path);
    EXPECT_TRUE(document && document->agent());
    if (!document || !document->agent()) return path;
    document->db()->startTransaction();
    for (int i = 0; i < rows; ++i) document->db()->insertValue("outdoorTemperature", 1700000000 + i * 60, 50.25 + i);
    document->db()->endTransaction();
    closeAndWait(document);
    return path;
  }

  // The package opens with nothing refused, takes the next reading and closes with it after the
  // `readings` it had.
  void expectOpensAndTakesAReading(const QString& package, QStringList readings) {
    OptionalError error;
    CXDocument* document = open(package, &error);
    ASSERT_TRUE(document) << (error ? error->failureReason.toStdString() : std::string());
    EXPECT_TRUE(document->db()->refusals().isEmpty());
    EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1700000180, 49.75).isOK());
    closeAndWait(document);
    readings.append(QStringLiteral("1700000180=49.75"));
    EXPECT_EQ(readingsIn(package + "/weather.db"), readings);
  }

  CXDocument* open(const QString& path, OptionalError* error = nullptr) {
    OptionalError failure;
    CXDocument* document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
    if (error) *error = failure;
    return document;
  }
};

// A table or index the sender wrote decides what an insert of a reading does: it fails it, drops
// it silently, or deletes another reading in its place. Each such object refuses the site at
// open, naming it and where it differs, and the package keeps every byte it came with.
TEST_F(ReceivedSiteFilesTest, ATableOrIndexThisProgramDoesNotMakeRefusesTheSiteNamingIt) {
  const QString good = savedSite("Plain", 4);
  const char* const retable = "DROP TABLE outdoorTemperature; CREATE TABLE outdoorTemperature ";
  struct Case {
    const char* what;
    QByteArray sql;
    const char* table;
    const char* why;
  };
  const std::vector<Case> cases{
      {"unique expression index",
       "DELETE FROM outdoorTemperature WHERE time > 1700000000;"
       "CREATE UNIQUE INDEX sameMoment ON outdoorTemperature (time - time)",
       "outdoorTemperature", "index \"sameMoment\", which this program does not make"},
      {"check", QByteArray(retable) + "(time INTEGER, value NUMERIC CHECK (value < -1000))", "outdoorTemperature",
       "at \"CHECK\""},
      {"unique replacing", QByteArray(retable) + "(time INTEGER, value NUMERIC UNIQUE ON CONFLICT REPLACE)",
       "outdoorTemperature", "at \"UNIQUE\""},
      {"primary key ignoring", QByteArray(retable) + "(time INTEGER, value NUMERIC PRIMARY KEY ON CONFLICT IGNORE)",
       "outdoorTemperature", "at \"PRIMARY\""},
      {"not null", QByteArray(retable) + "(time INTEGER NOT NULL ON CONFLICT IGNORE, value NUMERIC)",
       "outdoorTemperature", "at \"NOT\""},
      {"collation", QByteArray(retable) + "(time INTEGER, value NUMERIC COLLATE NOCASE)", "outdoorTemperature",
       "at \"COLLATE\""},
      {"generated column", QByteArray(retable) + "(time INTEGER, value NUMERIC, doubled AS (value * 2))",
       "outdoorTemperature", "columns are time, value, doubled"},
      {"without rowid", QByteArray(retable) + "(time INTEGER PRIMARY KEY, value NUMERIC) WITHOUT ROWID",
       "outdoorTemperature", "at \"PRIMARY\""},
      {"strict", QByteArray(retable) + "(time INTEGER, value ANY) STRICT", "outdoorTemperature", "at \"STRICT\""},
      {"partial index of our name",
       "DROP INDEX outdoorTemperature_time_index; CREATE INDEX outdoorTemperature_time_index ON outdoorTemperature "
       "(time, value) WHERE value > 60",
       "outdoorTemperature", "index \"outdoorTemperature_time_index\", whose definition differs"},
      {"unique index of our name",
       "DROP INDEX outdoorTemperature_time_index; CREATE UNIQUE INDEX outdoorTemperature_time_index ON "
       "outdoorTemperature (time, value)",
       "outdoorTemperature", "at \"UNIQUE\""},
      {"a table of no property", "CREATE TABLE notes (x)", "notes", "columns are x"},
      {"an earlier table of the Davis driver with a rule of its own",
       "CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY ON CONFLICT IGNORE, dayRain REAL, monthRain REAL, "
       "yearRain REAL)",
       "DavisArchiveRecords", "at \"ON\""},
      {"an index on the archive list",
       "CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position INTEGER);"
       "CREATE UNIQUE INDEX onePerTime ON ArchiveDownload (stationTime)",
       "ArchiveDownload", "index \"onePerTime\""},
      // SQLite reads every character outside ASCII as part of a name: the agent's column is not there
      // and no archive record could be stored.
      {"a column of the archive list named with an ideographic space before it",
       "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, \u3000agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
       "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0)",
       "ArchiveDownload",
       "its columns are seq, \u3000agent, stationTime, position, content, time, carried, cleared, not seq, agent,"},
      {"a column of the Davis records that runs on over a no-break space",
       "CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain\u00a0REAL, monthRain REAL, yearRain REAL)",
       "DavisArchiveRecords", "its columns are time, dayRain\u00a0REAL, monthRain, yearRain, not time, dayRain,"},
      // A quoted "NOT" is a second word of the type, and the column takes no value at all.
      {"a NOT that is a name",
       "CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT \"NOT\" NULL, position INTEGER)",
       "ArchiveDownload", "at \"\"NOT\"\""},
      {"a constraint where the type belongs", QByteArray(retable) + "(time INTEGER, value UNIQUE)",
       "outdoorTemperature", "at \"UNIQUE\""},
      {"a type of another affinity", QByteArray(retable) + "(time INTEGER, value REAL)", "outdoorTemperature",
       "at \"REAL\""},
      // INT PRIMARY KEY is a column beside the row's key, which a record without one leaves empty.
      {"INT for the key of the archive list",
       "CREATE TABLE ArchiveDownload (seq INT PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
       "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0)",
       "ArchiveDownload", "at \"INT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString package = copyPackage(good, dir.path() + "/Refused-" + QString::fromLatin1(c.what) + ".cxsite");
    runOnFile(package + "/weather.db", c.sql.constData());
    const QMap<QString, QByteArray> received = packageBytes(package);

    OptionalError error;
    CXDocument* document = open(package, &error);
    EXPECT_FALSE(document);
    if (document) closeAndWait(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -100);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.table)))
        << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains(QString::fromUtf8(c.why))) << error->failureReason.toStdString();
    // Refused is not damaged: the message says what, and calls no file corrupt.
    EXPECT_FALSE(error->recoverySuggestion.contains("corrupt")) << error->recoverySuggestion.toStdString();
    EXPECT_EQ(packageBytes(package), received);
  }
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());
}

// The forms this program writes and wrote: a site in each opens and takes a reading as the agent
// stores it, beside the ones it had.
TEST_F(ReceivedSiteFilesTest, SitesInEveryFormThisProgramMadeOpenAndTakeReadings) {
  const QString good = savedSite("Made", 3);
  const QStringList before = readingsIn(good + "/weather.db", "outdoorTemperature");
  ASSERT_EQ(before, (QStringList{"1700000000=50.25", "1700000060=51.25", "1700000120=52.25"}));
  struct Case {
    const char* what;
    const char* sql;
  };
  const std::vector<Case> cases{
      {"as saved now", ""},
      {"a table without its time index", "DROP INDEX outdoorTemperature_time_index"},
      {"written by hand in other letters, spaces and quotes",
       "DROP TABLE outdoorTemperature; CREATE TABLE [outdoorTemperature](Time integer,  \"VALUE\" numeric -- ours\n);"
       "CREATE INDEX outdoortemperature_time_index ON outdoorTemperature(time,value);"
       "INSERT INTO outdoorTemperature VALUES (1700000000, 50.25), (1700000060, 51.25), (1700000120, 52.25)"},
      {"a table of a property the station no longer has", "CREATE TABLE \"leafWetness\" (time INTEGER, value NUMERIC)"},
      {"a table of a text property", "CREATE TABLE \"stationNote\" (time INTEGER, value TEXT)"},
      {"columns typed INT and a table name in single quotes",
       "DROP TABLE outdoorTemperature; CREATE TABLE 'outdoorTemperature' (time INT, 'value' NUMERIC);"
       "CREATE INDEX 'outdoorTemperature_time_index' ON 'outdoorTemperature' ('time', value);"
       "INSERT INTO outdoorTemperature VALUES (1700000000, 50.25), (1700000060, 51.25), (1700000120, 52.25)"},
      {"the archive list typed by other names of the same affinity",
       "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent VARCHAR NOT NULL, stationTime 'TEXT' NOT NULL, "
       "position INT, content BIGINT, time INT, carried CLOB, cleared INT NOT NULL DEFAULT 0)"},
      // One name to SQLite, blanks and all: a table of no property this station has.
      {"a table whose unquoted name begins with an ideographic space and holds a no-break space",
       "CREATE TABLE \u3000wind\u00a0gust (time INTEGER, value NUMERIC)"},
      {"the first archive list",
       "CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position INTEGER);"
       "INSERT INTO ArchiveDownload VALUES ('elsewhere', '2023-11-14 22:10', 7)"},
      {"the archive list as made now",
       "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
       "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0);"
       "CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime);"
       "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time);"
       "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq)"},
      {"the Davis driver's earlier tables",
       "CREATE TABLE IF NOT EXISTS DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain REAL, monthRain REAL, "
       "yearRain REAL);"
       "CREATE TABLE IF NOT EXISTS DavisArchiveDownload (id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, "
       "timeStamp INTEGER NOT NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString package = copyPackage(good, dir.path() + "/Form-" + QString::fromLatin1(c.what) + ".cxsite");
    if (*c.sql) runOnFile(package + "/weather.db", c.sql);

    expectOpensAndTakesAReading(package, before);
  }
}

// Users run SQLite's own tool on their sites: ANALYZE and PRAGMA optimize (which SQLite's
// documents ask programs to run) write its statistics into the file, .dump reloaded and VACUUM
// INTO make another file of the same content. A site so changed, closed or while it is open,
// opens again with every reading and takes the next.
TEST_F(ReceivedSiteFilesTest, SitesThatSQLitesOwnToolChangedOpenAndTakeReadings) {
  const QString good = savedSite("Tooled", 3);
  // The archive list and its indexes, as a station with a logger has them, for statistics of its own.
  runOnFile(good + "/weather.db",
            "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
            "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0);"
            "CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime);"
            "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time);"
            "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq);"
            "INSERT INTO ArchiveDownload (agent, stationTime, position, content, time, carried) VALUES "
            "('Davis <1>', '2023-11-14 22:10', 7, 2, 1700000000, '<b>rain</b>')");
  const QStringList before = readingsIn(good + "/weather.db");
  ASSERT_EQ(before.size(), 3);
  const auto madeAnew = [](const QString& database, const QString& made) {
    ASSERT_TRUE(QFile::exists(made));
    ASSERT_TRUE(QFile::remove(database));
    ASSERT_TRUE(QFile::rename(made, database));
  };
  struct Case {
    const char* what;
    std::function<void(const QString& database)> change;
    bool whileOpen = false;
  };
  const std::vector<Case> cases{
      {"ANALYZE",
       [](const QString& database) {
         sqlite3Tool({database, "ANALYZE"});
       }},
      {"PRAGMA optimize after a read",
       [](const QString& database) {
         sqlite3Tool({database,
                      "SELECT count(*) FROM outdoorTemperature WHERE time > 1700000000 AND value > 0;"
                      "PRAGMA optimize;"});
       }},
      {"ANALYZE, then .dump reloaded into a new file",
       [&](const QString& database) {
         sqlite3Tool({database, "ANALYZE"});
         const QByteArray dump = sqlite3Tool({database, ".dump"});
         ASSERT_TRUE(dump.contains("sqlite_stat1"));
         sqlite3Tool({database + ".reloaded"}, dump);
         madeAnew(database, database + ".reloaded");
       }},
      {"ANALYZE, then VACUUM INTO a new file",
       [&](const QString& database) {
         sqlite3Tool({database, "ANALYZE; VACUUM INTO '" + database + ".vacuumed'"});
         madeAnew(database, database + ".vacuumed");
       }},
      {"ANALYZE while the site is open",
       [](const QString& database) {
         sqlite3Tool({database, "ANALYZE"});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString package = copyPackage(good, dir.path() + "/Tool-" + QString::fromLatin1(c.what) + ".cxsite");
    const QString database = package + "/weather.db";
    QStringList expected = before;
    if (c.whileOpen) {
      CXDocument* document = open(package);
      ASSERT_TRUE(document);
      c.change(database);
      EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1700000150, 47.5).isOK());
      expected.append(QStringLiteral("1700000150=47.5"));
      closeAndWait(document);
    } else {
      c.change(database);
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(sqlite3Tool({database, "SELECT count(*) > 0 FROM sqlite_stat1"}).trimmed(), "1");

    expectOpensAndTakesAReading(package, expected);
    EXPECT_EQ(sqlite3Tool({database, "SELECT agent, carried FROM ArchiveDownload"}).trimmed(), "Davis <1>|<b>rain</b>");
    EXPECT_EQ(sqlite3Tool({database, "PRAGMA integrity_check"}).trimmed(), "ok");
  }
}

// An archive entry that is there but no file (a folder, a pipe nobody writes, a socket) fails
// the open naming it: a save could never replace it. The window list also fails the open when it
// is missing, damaged or empty; the version and the frames, which a site opens without, may be
// missing.
TEST_F(ReceivedSiteFilesTest, AnEntryThatIsNoFileOrAWindowListThatIsNoListFailsTheOpenNamingIt) {
  const QString good = savedSite("Whole", 2);
  enum class Make { Folder, Pipe, Socket, Nothing, Damaged, Empty };
  struct Case {
    const char* entry;
    Make make;
    const char* why;  // none when the site opens
  };
  const std::vector<Case> cases{
      {"Windows", Make::Folder, "is not a regular file"},
      {"Windows", Make::Pipe, "is not a regular file"},
      {"Windows", Make::Nothing, "is missing"},
      {"Windows", Make::Damaged, "is damaged"},
      {"Windows", Make::Empty, "holds no window"},
      {"VersionInfo", Make::Folder, "is not a regular file"},
      {"VersionInfo", Make::Pipe, "is not a regular file"},
      {"VersionInfo", Make::Socket, "is not a regular file"},
      {"VersionInfo", Make::Nothing, nullptr},
      {"WindowFrames", Make::Folder, "is not a regular file"},
      {"WindowFrames", Make::Pipe, "is not a regular file"},
      {"WindowFrames", Make::Socket, "is not a regular file"},
      {"WindowFrames", Make::Nothing, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(int(c.make)));
    const QString package = copyPackage(good, dir.path() + QStringLiteral("/NoFile-%1.cxsite").arg(++n));
    const QString path = package + "/" + c.entry;
    ASSERT_TRUE(QFile::remove(path));
    switch (c.make) {
      case Make::Folder:
        ASSERT_TRUE(QDir().mkdir(path));
        break;
      case Make::Pipe:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
      case Make::Socket:
        bindSocketAt(path);
        break;
      case Make::Nothing:
        break;
      case Make::Damaged:
        writeFile(path, "{\"$objects\": [");
        break;
      case Make::Empty:
        writeFile(path, CXSitePackage::windowsArchive({}));
        break;
    }

    const QMap<QString, QByteArray> received = packageBytes(package);
    OptionalError error;
    CXDocument* document = open(package, &error);
    if (!c.why) {
      ASSERT_TRUE(document) << (error ? error->failureReason.toStdString() : std::string());
      EXPECT_EQ(readingsIn(package + "/weather.db", "outdoorTemperature").size(), 2);
      // The entry left out is written by the next save.
      EXPECT_FALSE(document->saveDocument()) << c.entry;
      closeAndWait(document);
      EXPECT_TRUE(QFileInfo(path).isFile()) << c.entry;
      continue;
    }
    EXPECT_EQ(packageBytes(package), received);
    EXPECT_FALSE(document);
    if (document) closeAndWait(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -106);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.entry)))
        << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains(c.why)) << error->failureReason.toStdString();
    if (c.make == Make::Folder || c.make == Make::Pipe || c.make == Make::Socket) {
      EXPECT_FALSE(error->recoverySuggestion.contains("damaged")) << error->recoverySuggestion.toStdString();
    }
  }
}

// The package is checked, then its database opens on another thread: a local writer who puts a
// link to the user's own SQLite file at the database's name (or a companion's) in between must
// not have that file opened. The open is refused naming the entry, the user's file keeps every
// byte, and the program goes on to open and close sites as before.
TEST_F(ReceivedSiteFilesTest, AnEntryPutAtItsNameAfterTheCheckIsNotOpenedAndTheUsersFileStaysUntouched) {
  const QString good = savedSite("Honest", 3);
  const QString victims = dir.path() + "/victim";
  ASSERT_TRUE(QDir().mkpath(victims));
  const QString mineSite = savedSite("Mine", 5);
  ASSERT_TRUE(QFile::copy(mineSite + "/weather.db", victims + "/mine.db"));
  ASSERT_TRUE(QFile::copy(mineSite + "/Windows", victims + "/Windows"));
  writeFile(victims + "/empty.txt", {});
  const QByteArray mine = readFile(victims + "/mine.db");
  ASSERT_FALSE(mine.isEmpty());

  enum class Swap { SymbolicLink, HardLink };
  struct Case {
    const char* entry;
    Swap swap;
    const char* victim;
    bool rollback;  // the package keeps its changes in a rollback journal, as other programs do
    bool there;     // the entry was there (empty) when the package was checked
    int code = -100;
  };
  const std::vector<Case> cases{
      {"weather.db", Swap::SymbolicLink, "mine.db", false, true},
      {"weather.db", Swap::HardLink, "mine.db", false, true},
      {"weather.db-wal", Swap::SymbolicLink, "mine.db", false, false},
      {"weather.db-wal", Swap::HardLink, "mine.db", false, false},
      {"weather.db-wal", Swap::HardLink, "mine.db", false, true},
      {"weather.db-shm", Swap::HardLink, "mine.db", false, false},
      {"weather.db-journal", Swap::HardLink, "empty.txt", true, false},
      // Another site's window list, read as this one's.
      {"Windows", Swap::SymbolicLink, "Windows", false, true, -106},
      {"Windows", Swap::HardLink, "Windows", false, true, -106},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.swap == Swap::HardLink ? " hard link" : " symbolic link") +
                 (c.there ? " over the checked file" : ""));
    const QString package = copyPackage(good, dir.path() + QStringLiteral("/Swapped-%1.cxsite").arg(++n));
    if (c.rollback) runOnFile(package + "/weather.db", "PRAGMA journal_mode=DELETE");
    ASSERT_FALSE(QFileInfo::exists(package + "/weather.db-wal"));
    if (!c.there) { ASSERT_FALSE(QFileInfo::exists(package + "/" + c.entry)); }
    if (c.there && QString::fromLatin1(c.entry).startsWith("weather.db-")) writeFile(package + "/" + c.entry, {});
    const QByteArray victim = QFile::encodeName(victims + "/" + c.victim);
    const QByteArray before = readFile(QFile::decodeName(victim));
    int swaps = 0;
    CXDocument::setEntriesCheckedHookForTesting([&](const QString& checked) {
      ++swaps;
      const QByteArray name = QFile::encodeName(checked + "/" + c.entry);
      const QByteArray beside = name + ".swap";
      if (c.swap == Swap::SymbolicLink)
        ASSERT_EQ(::symlink(victim.constData(), beside.constData()), 0);
      else
        ASSERT_EQ(::link(victim.constData(), beside.constData()), 0);
      ASSERT_EQ(::rename(beside.constData(), name.constData()), 0);
    });

    OptionalError error;
    CXDocument* document = open(package, &error);
    CXDocument::setEntriesCheckedHookForTesting({});
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(document);
    if (document) closeAndWait(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.entry)))
        << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains("after the site was checked")) << error->failureReason.toStdString();
    EXPECT_EQ(readFile(QFile::decodeName(victim)), before);
    EXPECT_EQ(readingsIn(victims + "/mine.db", "outdoorTemperature").size(), 5);
  }
  EXPECT_EQ(readFile(victims + "/mine.db"), mine);
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());

  // Nothing is left holding a file: the honest site opens, takes a reading and closes; so does one
  // with the empty log and shared memory it was checked with, left as they were.
  CXDocument* document = open(good);
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1700000180, 49.75).isOK());
  closeAndWait(document);
  EXPECT_EQ(readingsIn(good + "/weather.db", "outdoorTemperature").size(), 4);
  const QString leftovers = copyPackage(good, dir.path() + "/Leftovers.cxsite");
  writeFile(leftovers + "/weather.db-wal", {});
  writeFile(leftovers + "/weather.db-shm", {});
  document = open(leftovers);
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1700000240, 48.75).isOK());
  closeAndWait(document);
  EXPECT_EQ(readingsIn(leftovers + "/weather.db", "outdoorTemperature").size(), 5);
}

}  // namespace
