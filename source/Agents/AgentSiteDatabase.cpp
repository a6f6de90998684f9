#include "AgentSiteDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>

#include "ArchiveStore.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "DBSiteFiles.h"
#include "QVDateUtilities.h"
#include "QVLog.h"
#include "WeatherAgent.h"

namespace {

// At most this many inserts share one transaction; batches smaller than the threshold are
// cheaper as bare inserts than with the two extra statements around them.
constexpr qsizetype kPersistBatchSize = 10;
constexpr qsizetype kTransactionThreshold = 3;

// The database manager of older site scripts numbered its failures from here.
constexpr int kLegacyReturnCodeBase = 5100;

// The second of a property's row; none for a property that writes none.
std::optional<qint64> rowSecond(const CXProperty* property) {
  // An invalid property takes its place in a batch but writes nothing.
  if (!property || !property->isValid() || !property->time()) return std::nullopt;
  // The instant the property keeps beside its time: no conversion of a local time per row.
  return DBManager::timeForMSecs(*property->timeMSecsSinceEpoch());
}

// Calls `write` for each valid row of `properties` (its property and second), in batches that
// share a transaction when they are large enough; `committed` hears each batch's commit.
template <typename Write, typename Committed>
void writeInBatches(DBManager& db, const QList<CXProperty*>& properties, Write write, Committed committed) {
  for (qsizetype position = 0; position < properties.size(); position += kPersistBatchSize) {
    const qsizetype batch = std::min(properties.size() - position, kPersistBatchSize);
    const bool transaction = batch >= kTransactionThreshold;
    if (transaction) db.startTransaction();
    for (qsizetype i = position; i < position + batch; ++i) {
      CXProperty* property = properties.at(i);
      if (const std::optional<qint64> time = rowSecond(property)) write(*property, *time, transaction);
    }
    if (transaction) committed(db.endTransaction());
  }
}

}  // namespace

QString readingsLogText(const QList<CXProperty*>& properties) {
  // A debug log writes one for every record stored: the parts are appended, with room for them
  // made once.
  QString text;
  text.reserve(properties.size() * 40);
  for (const CXProperty* property : properties) {
    if (!property) continue;
    text.append(property->name()).append(QLatin1StringView(" = "));
    text.append(property->unitStringValueWithUnitShort()).append(QLatin1StringView("  "));
  }
  return text;
}

AgentSiteDatabase::AgentSiteDatabase(WeatherAgent& agent) : agent_(agent) {}

AgentSiteDatabase::~AgentSiteDatabase() = default;

// ---------------------------------------------------------------------------------------------
// Live and archive rows

std::optional<QString> AgentSiteDatabase::insertRow(const CXProperty& property, qint64 time) {
  DBManager* db = agent_.db();
  // A number goes in as itself (as its text only into a column of texts).
  const DBResult result = property.isStringProperty()
                              ? db->insertValue(property.propertyName(), time, property.defaultUnitStringValue())
                              : db->insertValue(property.propertyName(), time, property.value());
  if (!result.isOK())
    // While stores fail, every push fails alike: the line that says so is enough.
    agent_.logMessage(
        agent_.isStoreFailing() ? QVLog::kDebug : QVLog::kError,
        QStringLiteral("Reading of %1 not stored: %2").arg(property.propertyName(), result.returnMessage));
  if (result.isOK()) return std::nullopt;
  return result.returnMessage;
}

AgentSiteDatabase::LiveRowsStored AgentSiteDatabase::storeLiveRows(const QList<CXProperty*>& properties) {
  LiveRowsStored stored;
  DBManager* db = agent_.db();
  if (!db) {
    stored.allIn = false;
    return stored;
  }
  const auto noteFailure = [&stored](const QString& message) {
    stored.allIn = false;
    if (stored.failure.isEmpty()) stored.failure = message;
  };
  QList<CXProperty*> written;                             // in the open transaction
  std::optional<std::pair<qint64, bool>> archivedSecond;  // whether the archive list holds a record at it
  const auto write = [&](CXProperty& property, qint64 time, bool transaction) {
    // A live row never goes beside the row of a stored archive record of its second (a station
    // clock ahead of the computer's stamped the record with a time still to come). The list is
    // asked once for each second of a push's rows (mostly one), not once for every row.
    if (archiveStore_) {
      if (!archivedSecond || archivedSecond->first != time) archivedSecond = {time, archiveStore_->holdsRecordAt(time)};
      if (archivedSecond->second && holdsArchiveRowAt(property.propertyName(), time)) return;
    }
    if (const std::optional<QString> failure = insertRow(property, time)) {
      noteFailure(*failure);
      // Written into the archive store's open batch, if there is one: it fails with the row.
      if (archiveStore_) archiveStore_->noteFailedRow(*failure);
      stored.notStored.append(&property);
    } else if (transaction) {
      written.append(&property);
    }
  };
  const auto committed = [&](const DBResult& ended) {
    if (!ended.isOK()) {
      // The commit failed: none of the batch went in.
      noteFailure(ended.returnMessage);
      stored.notStored.append(written);
    }
    written.clear();
  };
  writeInBatches(*db, properties, write, committed);
  return stored;
}

ArchiveRowWriter::Written AgentSiteDatabase::storeArchiveRows(const QList<CXProperty*>& record) {
  Written written;
  DBManager* db = agent_.db();
  if (!db) {
    written.allIn = false;
    return written;
  }
  // Inside the archive store's open batch: a row goes in beside the older rows of its second,
  // which the store clears at its commit.
  const auto write = [&](const CXProperty& property, qint64 time, bool) {
    if (const std::optional<QString> failure = insertRow(property, time)) {
      written.allIn = false;
      if (written.rowFailure.isEmpty()) written.rowFailure = *failure;
    } else {
      written.rows.append({property.propertyName(), time});
    }
  };
  writeInBatches(*db, record, write, [&written](const DBResult& ended) {
    if (!ended.isOK()) written.allIn = false;
  });
  return written;
}

bool AgentSiteDatabase::holdsArchiveRowAt(const QString& table, qint64 time) const {
  DBManager* db = agent_.db();
  if (!db || !DBManager::isValidTableName(table)) return false;
  bool held = false;
  db->executeSQL(QStringLiteral("SELECT 1 FROM %1 WHERE time = ?1 LIMIT 1").arg(DBManager::quotedIdentifier(table)),
                 QVariantList{time}, [&held](const DBRowReader&) {
                   held = true;
                   return false;
                 });
  return held;
}

ArchiveStore& AgentSiteDatabase::archiveStore() {
  if (!archiveStore_) archiveStore_ = std::make_unique<ArchiveStore>(*this, *this);
  return *archiveStore_;
}

ArchiveRowWriter::Written AgentSiteDatabase::writeArchivedRows(const QList<CXProperty*>& record) {
  if (record.isEmpty()) return {};
  if (QVLog::isLevelOn(QVLog::kDebug)) agent_.logMessage(QVLog::kDebug, readingsLogText(record));
  Written written = storeArchiveRows(record);
  const CXProperty* first = record.first();
  // Today as an instant between the local day's bounds: no conversion of a local time per record.
  const std::optional<qint64> time = first ? first->timeMSecsSinceEpoch() : std::nullopt;
  if (time && QVDate::localDayBounds(Clock::nowMSecs()).contains(*time)) agent_.updateMinMaxValuesFromData(record);
  return written;
}

// ---------------------------------------------------------------------------------------------
// What the archive store asks of the agent

DBManager* AgentSiteDatabase::archiveDatabase() const {
  return agent_.db();
}

QString AgentSiteDatabase::archiveAgentKey() const {
  return QString::fromLatin1(agent_.metaObject()->className());
}

void AgentSiteDatabase::logArchiveMessage(int level, const QString& message) const {
  agent_.logMessage(level, message);
}

void AgentSiteDatabase::noteArchiveStored() {
  agent_.noteStoreSucceeded(WeatherAgent::StoredReadings::Archived);
}

void AgentSiteDatabase::noteArchiveStoreFailed(const QString& reason) {
  agent_.setFailedTransactions(agent_.failedTransactions() + 1);
  agent_.setLastFailedTransaction(Clock::now());
  // Not obtained: the driver asks for the station's log again at its next poll.
  agent_.setArchiveSuccessfullyObtained(false);
  agent_.noteStoreFailed(WeatherAgent::StoredReadings::Archived, reason);
}

bool AgentSiteDatabase::adoptEarlierArchiveTables(ArchiveStore& store) {
  // The driver's: only drivers whose earlier versions kept tables of their own have any.
  return agent_.adoptEarlierArchiveTables(store);
}

// ---------------------------------------------------------------------------------------------
// Reads

void AgentSiteDatabase::updateMinMaxValuesFromDatabase() {
  DBManager* db = agent_.db();
  if (!db) return;
  const QList<CXProperty*>& properties = agent_.properties();
  // Today is everything from local midnight on. The bound is a time, so the table's time index
  // finds today's rows at once; a local date computed for every row would read the whole year.
  const qint64 todayStart = DBManager::timeForDate(QVDate::dateAtStartOfDay(Clock::now()));
  for (CXProperty* property : properties) {
    if (property->isStringProperty() || !DBManager::isValidTableName(property->propertyName())) continue;
    const QString table = DBManager::quotedIdentifier(property->propertyName());
    const auto extreme = [&](const char* aggregate, CXProperty* companion) {
      if (!companion) return;
      DBRows rows;
      const QString sql =
          QStringLiteral("SELECT time,%1(value) AS value FROM %2 WHERE time >= ?1 ORDER BY time LIMIT 1;")
              .arg(QString::fromLatin1(aggregate), table);
      db->executeSQL(sql, properties, QVariantList{todayStart}, &rows);
      if (rows.size() == 1 && rows.first().isProperty() && rows.first().property->time())
        companion->setValue(rows.first().property->value(), *rows.first().property->time());
    };
    extreme("MAX", property->maxValueToday());
    extreme("MIN", property->minValueToday());
  }
}

int AgentSiteDatabase::scriptErrorNumberForReturnCode(int returnCode) {
  return returnCode >= kLegacyReturnCodeBase ? returnCode - kLegacyReturnCodeBase : returnCode;
}

RetrieveArchiveResult AgentSiteDatabase::retrieveArchive(const QString& propertyKey, const QDateTime& from,
                                                         const QDateTime& to) const {
  RetrieveArchiveResult result;
  const auto fail = [&result](int number, const QString& text) {
    result.scriptErrorNumber = number;
    result.scriptErrorText = text;
    return result;
  };
  DBManager* db = agent_.db();
  if (!agent_.propertiesDictionary().contains(propertyKey) || !DBManager::isValidTableName(propertyKey))
    return fail(1, QStringLiteral("The site has no property named \"%1\".").arg(propertyKey));
  if (!from.isValid() || !to.isValid()) return fail(1, QStringLiteral("A start and an end date are needed."));
  if (!db) return fail(1, QStringLiteral("The site has no database."));

  DBRows rows;
  const QString sql = QStringLiteral("SELECT time,value FROM %1 WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC")
                          .arg(DBManager::quotedIdentifier(propertyKey));
  const DBResult outcome = db->executeSQL(
      sql, agent_.properties(), QVariantList{DBManager::timeForDate(from), DBManager::timeForDate(to)}, &rows);
  if (!outcome.isOK()) return fail(scriptErrorNumberForReturnCode(outcome.returnCode), outcome.returnMessage);
  for (const DBRow& row : rows) {
    if (!row.isProperty()) continue;
    QVariantMap record;
    record.insert(QStringLiteral("time"), row.property->time() ? *row.property->time() : QDateTime());
    record.insert(QStringLiteral("value"), row.property->value());
    result.records.append(record);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The import of an older site's file

void AgentSiteDatabase::importDatabase(const QString& path) {
  if (!agent_.db()) return;
  // The file attached is the file judged: its folder is held open, and SQLite opens it there only
  // as that file, not through a link, and only for reading, so the user's old file is never
  // written (nor a journal beside it rolled back into it). SQLite would create an empty file for
  // a path that leads nowhere.
  const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString entry = QFileInfo(file).fileName();
  const std::shared_ptr<DBSiteFolder> folder = judgedImportFolder(file, entry);
  if (!folder) return;
  QStringList madeForTheRead;
  for (const QString& companion : {entry + QStringLiteral("-wal"), entry + QStringLiteral("-shm")})
    if (!folder->status(companion)) madeForTheRead.append(companion);
  // A file that keeps its changes in a log has its log and shared memory made for the read, and
  // SQLite, reading only, leaves them: the empty ones made for the import go again at the end.
  const auto removeMade = qScopeGuard([&] {
    for (const QString& companion : madeForTheRead) {
      const std::optional<struct stat> now = folder->status(companion);
      const std::optional<DBFileIdentity> made = folder->checkedIdentity(companion);
      if (now && made && S_ISREG(now->st_mode) && made->is(*now) &&
          (now->st_size == 0 || companion.endsWith(QLatin1String("-shm"))))
        ::unlinkat(folder->descriptor(), QFile::encodeName(companion).constData(), 0);
    }
  });
  const std::shared_ptr<void> pin = pinSiteDatabase(file, folder, true);
  if (!pin) {
    agent_.logMessage(QVLog::kError,
                      QStringLiteral("Cannot open the database to import %1 only in its folder").arg(file));
    return;
  }
  if (attachImportedFile(file, entry, *folder)) copyImportedReadings();
}

std::shared_ptr<DBSiteFolder> AgentSiteDatabase::judgedImportFolder(const QString& file, const QString& entry) const {
  const std::shared_ptr<DBSiteFolder> folder = DBSiteFolder::openFolderOf(file);
  const std::optional<struct stat> found = folder ? folder->status(entry) : std::nullopt;
  if (!found) {
    agent_.logMessage(QVLog::kError, QStringLiteral("No database to import at %1").arg(file));
    return nullptr;
  }
  if (const std::optional<DBSiteFolder::Refusal> refused = folder->judgeDatabase(entry, std::nullopt, true)) {
    agent_.logMessage(
        QVLog::kError,
        QStringLiteral("Refusing to import %1: the entry \"%2\" %3").arg(file, refused->entry, refused->reason));
    return nullptr;
  }
  return folder;
}

bool AgentSiteDatabase::attachImportedFile(const QString& file, const QString& entry, DBSiteFolder& folder) {
  const DBResult attached = agent_.db()->executeSQL(QStringLiteral("ATTACH DATABASE ?1 AS CX2;"), agent_.properties(),
                                                    QVariantList{file}, nullptr);
  if (attached.isOK()) return true;
  QString problem = folder.problem();
  // SQLite reads no file that has the journal of an unfinished change beside it without
  // rolling it back, which a file only read never is.
  const std::optional<struct stat> journal = folder.status(entry + QStringLiteral("-journal"));
  if (problem.isEmpty() && journal && journal->st_size > 0)
    problem = QStringLiteral(
                  "the journal of a change left unfinished lies beside it (\"%1-journal\"), and the "
                  "file is only read, never rolled back (%2)")
                  .arg(entry, attached.returnMessage);
  agent_.logMessage(QVLog::kError, QStringLiteral("Cannot open the database to import %1: %2")
                                       .arg(file, problem.isEmpty() ? attached.returnMessage : problem));
  return false;
}

void AgentSiteDatabase::copyImportedReadings() {
  DBManager* db = agent_.db();
  const QList<CXProperty*>& properties = agent_.properties();
  for (CXProperty* property : properties) {
    const QString key = property->propertyName();
    if (!DBManager::isValidTableName(key)) continue;
    // A property the old site did not have yet has nothing to import.
    bool oldTableExists = false;
    db->executeSQL(QStringLiteral("SELECT 1 FROM CX2.sqlite_master WHERE type = 'table' AND name = ?1"),
                   QVariantList{key}, [&oldTableExists](const DBRowReader&) {
                     oldTableExists = true;
                     return false;
                   });
    if (!oldTableExists) continue;
    db->createDatabaseTableForProperty(*property);
    const QString table = DBManager::quotedIdentifier(key);
    // Only the two columns every site table has, so an older table with extra columns still
    // imports.
    const DBResult copied = db->executeSQL(
        QStringLiteral("INSERT INTO main.%1 (time, value) SELECT time, value FROM CX2.%1;").arg(table), properties);
    if (!copied.isOK())
      agent_.logMessage(QVLog::kError,
                        QStringLiteral("Readings of %1 not imported: %2").arg(key, copied.returnMessage));
  }
  // Detached again, so the old file is not held open and a second import can attach.
  db->executeSQL(QStringLiteral("DETACH DATABASE CX2;"), properties);
}
