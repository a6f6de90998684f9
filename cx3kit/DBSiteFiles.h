#pragma once
// The files SQLite may touch for a site database, kept to the database and its own companions.
//
// A site database may come from anyone, and SQLite acts on names that a file carries: a journal
// left beside a database names a super-journal (any path) that SQLite reads, follows to the
// journals it lists and then deletes when it rolls the journal back. Every site connection opens
// through this file layer, which lets SQLite open only a database, that database's own
// "-journal" and "-wal" and nameless temporary files, and delete only such a journal or log;
// any other name is refused (and logged), so no file outside is ever read, made or deleted for
// a site. (The shared memory "-shm" is SQLite's own business beside its log.)

// The name of the file layer to give sqlite3_open_v2; registered at the first call.
const char* siteFilesVfsName();
