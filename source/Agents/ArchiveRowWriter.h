#pragma once
// What the archive store is handed to write a record's rows with: the one call from the store to
// whoever writes them (the agent), which answers what went in and never calls back into the
// store. The store keeps the open batch's account itself from the answer: which seconds of which
// tables to clear of older rows at the commit, and whether the batch failed.

#include <QList>
#include <QString>
#include <utility>

class CXProperty;

class ArchiveRowWriter {
 public:
  // The answer for one record's rows.
  struct Written {
    // Every valid row went in.
    bool allIn = true;
    // The database's word on the first row that did not go in (empty when none did not, or it
    // said nothing).
    QString rowFailure;
    // Each row that went in: its table and its second (since 1970).
    QList<std::pair<QString, qint64>> rows;
  };

  virtual ~ArchiveRowWriter() = default;

  // Writes the valid rows of one record inside the store's open batch, which replaces the older
  // rows of their seconds at its commit: a row is added beside them here.
  virtual Written writeArchivedRows(const QList<CXProperty*>& record) = 0;

 protected:
  ArchiveRowWriter() = default;
  ArchiveRowWriter(const ArchiveRowWriter&) = default;
  ArchiveRowWriter& operator=(const ArchiveRowWriter&) = default;
};
