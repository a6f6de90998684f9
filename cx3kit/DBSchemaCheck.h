#pragma once
// The schema of a site database, held against what this program makes. The one place that
// judges a file's tables, indexes, views and triggers; the store refuses what it names.
//
// A table's rules come with its definition: a CHECK, a UNIQUE or PRIMARY KEY with a conflict
// clause, a collation, a generated column, WITHOUT ROWID or STRICT, and every index with its own
// UNIQUE, expression or WHERE, decide whether an INSERT of a reading stores it, drops it silently
// or deletes another row. Judging a table by its column names alone leaves all of that to whoever
// wrote the file. So every table and index of a received file is compared, word by word, with
// the forms this program writes and wrote in earlier versions, and its columns, as SQLite lists
// them, with the form's; anything else refuses the table it stands on, naming the object and
// where it differs.
//
// The words are read as SQLite's own tokenizer reads them: only ASCII blanks separate words
// (every byte from 0x80 on is part of a name, so a no-break space or an ideographic space inside
// a column's name makes another name), names compare without regard to ASCII case only, and a
// quoted name or a string stands for a name wherever SQLite takes it as one. What SQLite reads
// the same is the same: case, blanks, comments, the quoting of names, and a column type of the
// same affinity ("INT" for "INTEGER", except where "INTEGER PRIMARY KEY" makes the row's key).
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
// - the day summaries, exactly as DBDaySummaries writes them;
// - SQLite's own tables, which decide no reading: the statistics that ANALYZE and PRAGMA optimize
//   write (sqlite_stat1 to sqlite_stat4) and sqlite_sequence.
// Views, virtual tables and triggers run code of the file's writer: each refuses its table in
// every file, received or not.

#include <QList>
#include <QString>

struct sqlite3;

namespace DBSchemaCheck {

// A table that must not be touched, named with why ("its definition differs ... at \"CHECK\"",
// "it has the index \"x\", which this program does not make").
struct Refusal {
  QString table;
  QString reason;
};

enum class Scope {
  // A file this program wrote and holds pinned: only what would run code, and the day summaries.
  Written,
  // A file from anywhere: every object of its schema.
  Received,
};

// The key SQLite compares a name by: its ASCII letters in lower case, every other character as
// it is.
QString identifierKey(const QString& name);

// Every object of the open database `db` that is refused in `scope`, each as a refusal of the
// table it belongs to, in the order of the schema. An empty list when the schema cannot be read:
// the reads that follow fail on their own and say why.
QList<Refusal> refusalsOf(sqlite3* db, Scope scope);

}  // namespace DBSchemaCheck
