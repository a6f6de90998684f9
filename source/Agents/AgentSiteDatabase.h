#pragma once
// The agent's rows in its site database: the live readings of each push, the records of a
// download through the archive store (whose writer and agent this is), today's extremes read back
// from the rows, the scripted archive read and the import of an older site's file. It holds no
// state of the agent's own: the database, the log, the status and the counters stay the agent's,
// and are reached through it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "ArchiveRowWriter.h"
#include "ArchiveStoreAgent.h"

class ArchiveStore;
class CXProperty;
class DBManager;
class DBSiteFolder;
class WeatherAgent;

// The answer of the scripted "retrieve archive" command: records of "time" (QDateTime) and
// "value" (double), or a script error number and text.
struct RetrieveArchiveResult {
  QList<QVariantMap> records;
  std::optional<int> scriptErrorNumber;
  QString scriptErrorText;
};

// "name = value unit  " for each property: the debug line of every push and of every record
// stored.
QString readingsLogText(const QList<CXProperty*>& properties);

class AgentSiteDatabase final : public ArchiveRowWriter, public ArchiveStoreAgent {
 public:
  explicit AgentSiteDatabase(WeatherAgent& agent);
  ~AgentSiteDatabase() override;
  AgentSiteDatabase(const AgentSiteDatabase&) = delete;
  AgentSiteDatabase& operator=(const AgentSiteDatabase&) = delete;

  // What a store of live rows did.
  struct LiveRowsStored {
    bool allIn = true;
    // The database's word on the first row that did not go in.
    QString failure;
    // The properties whose rows did not go in.
    QList<CXProperty*> notStored;
  };
  // The live road: each valid property's row at its time, never beside a stored archive record's
  // row of its second.
  LiveRowsStored storeLiveRows(const QList<CXProperty*>& properties);

  // Made when first asked for.
  ArchiveStore& archiveStore();
  // None while no one has asked for it.
  ArchiveStore* archiveStoreIfMade() const { return archiveStore_.get(); }
  bool holdsArchiveRowAt(const QString& table, qint64 time) const;

  void updateMinMaxValuesFromDatabase();
  RetrieveArchiveResult retrieveArchive(const QString& propertyKey, const QDateTime& from, const QDateTime& to) const;
  void importDatabase(const QString& path);
  // The script error number of a failed database answer. The database manager that site
  // scripts were written against numbered its failures 5100 plus SQLite's code; ours answers
  // SQLite's code itself. Either way the script sees SQLite's code.
  static int scriptErrorNumberForReturnCode(int returnCode);

  // ArchiveRowWriter: one record's rows inside the store's open batch, and today's extremes
  // raised by a record of today.
  Written writeArchivedRows(const QList<CXProperty*>& record) override;

  // ArchiveStoreAgent
  DBManager* archiveDatabase() const override;
  QString archiveAgentKey() const override;
  void logArchiveMessage(int level, const QString& message) const override;
  void noteArchiveStored() override;
  void noteArchiveStoreFailed(const QString& reason) override;
  bool adoptEarlierArchiveTables(ArchiveStore& store) override;

 private:
  // The archive road, inside the archive store's open batch: each valid row beside the older rows
  // of its second, which the store clears at its commit; answers what went in.
  Written storeArchiveRows(const QList<CXProperty*>& record);
  // One row; the database's word when it did not go in (which is logged).
  std::optional<QString> insertRow(const CXProperty& property, qint64 time);
  // The steps of an import. The folder of the old site's file with the file judged, or none (the
  // reason logged).
  std::shared_ptr<DBSiteFolder> judgedImportFolder(const QString& file, const QString& entry) const;
  // Attached for reading only; false, with the reason logged, when it cannot be.
  bool attachImportedFile(const QString& file, const QString& entry, DBSiteFolder& folder);
  // Each property's readings copied from the attached file, which is then detached.
  void copyImportedReadings();

  WeatherAgent& agent_;
  std::unique_ptr<ArchiveStore> archiveStore_;
};
