#pragma once
// What the archive store needs of the agent whose records it stores, and no more: the site's
// database, a line in the agent's log, the agent's account of archive stores that went in or
// failed, and the driver's earlier tables to take over when the site is opened. The agent
// answers these itself; none of them calls back into the store, except the adoption, which is
// handed the store to fill.

#include <QString>

class ArchiveStore;
class DBManager;

class ArchiveStoreAgent {
 public:
  virtual ~ArchiveStoreAgent() = default;

  // The site's database; none before the agent is given one.
  virtual DBManager* archiveDatabase() const = 0;
  // The agent's row in the list of stored records: its driver's class, which a site keeps for
  // good.
  virtual QString archiveAgentKey() const = 0;
  // A line in the agent's log (a QVLog level).
  virtual void logArchiveMessage(int level, const QString& message) const = 0;
  // Records went in: the agent's status no longer says that they could not.
  virtual void noteArchiveStored() = 0;
  // The first failed store of a download: one failed transaction, the archive not obtained (so
  // the driver asks for it again) and the agent's status says why until records go in again.
  virtual void noteArchiveStoreFailed(const QString& reason) = 0;
  // For drivers whose earlier versions kept tables of their own: hands them to `store`
  // (ArchiveStore::adoptEarlierRecords) and drops them, inside the store's transaction when the
  // site is opened. False when that failed.
  virtual bool adoptEarlierArchiveTables(ArchiveStore& store) = 0;

 protected:
  ArchiveStoreAgent() = default;
  ArchiveStoreAgent(const ArchiveStoreAgent&) = default;
  ArchiveStoreAgent& operator=(const ArchiveStoreAgent&) = default;
};
