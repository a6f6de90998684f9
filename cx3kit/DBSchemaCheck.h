#pragma once
// The schema of a received site database, held against what this program makes.
//
// A table's rules come with its definition: a CHECK, a UNIQUE or PRIMARY KEY with a conflict
// clause, a collation, a generated column, WITHOUT ROWID or STRICT, and every index with its own
// UNIQUE, expression or WHERE, decide whether an INSERT of a reading stores it, drops it silently
// or deletes another row. Judging a table by its column names alone leaves all of that to whoever
// wrote the file. So every table and index of the file is compared, word by word, with the forms
// this program writes and wrote in earlier versions; anything else refuses the table it stands
// on, naming the object and where it differs.
//
// The comparison is of words, not of text: case, spaces, comments and the quoting of names are
// not rules of the table, and files written by hand or by other tools differ in them.
//
// Forms known (and the versions that made them):
// - a property table: CREATE TABLE <name> (time INTEGER, value NUMERIC) or (... value TEXT) for
//   text properties, with its index CREATE INDEX <name>_time_index ON <name> (time, value), or
//   without that index (it is added when the property's table is checked);
// - the archive list ArchiveDownload as it is made now, with its three indexes, and as it was
//   first made (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position INTEGER), whose
//   primary key SQLite keeps in an index of its own;
// - the Davis driver's tables of earlier versions, DavisArchiveRecords and DavisArchiveDownload,
//   which the driver still reads once and then drops;
// - the day summaries are judged by their own code and left out here.

#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;

namespace DBSchemaCheck {

// A table that must not be touched, named with why ("its definition differs ... at \"CHECK\"",
// "it has the index \"x\", which this program does not make").
struct Refusal {
  QString table;
  QString reason;
};

// The words of an SQL text as SQLite reads them: names and keywords in lower case with their
// quotes taken off, strings and numbers as written, each mark on its own; spaces and comments
// dropped. Exposed for the tests.
QStringList wordsOf(const QString& sql);

// Every table and index of the open database `db` that is none of the known forms, each as a
// refusal of the table it belongs to. The tables in `skipped` (any case of their letters) and the
// indexes SQLite made for their own constraints are left to their own checks. An empty list when
// the schema cannot be read: the reads that follow fail on their own and say why.
QList<Refusal> unknownObjects(sqlite3* db, const QStringList& skipped);

}  // namespace DBSchemaCheck
