#pragma once
// Reading a file that something received names (a picture a site's window shows, an entry of a
// package, a plug-in's information file): the name may lead anywhere, so the file is opened
// without following a link at its end and without waiting (a pipe nobody writes, a terminal),
// taken only when it is a regular file, and read within a bound.

#include <QByteArray>
#include <QString>
#include <optional>

namespace NamedFile {

// What came of a read: the bytes, or why there are none.
struct Read {
  std::optional<QByteArray> bytes;
  // Set when there are no bytes: the file is absent (or no regular file), or it is larger than
  // the bound, or it cannot be read.
  enum class Problem { None, Absent, NotAFile, TooLarge, Unreadable } problem = Problem::None;
  qint64 size = 0;  // the size found, for a file too large
  // The file read (from the descriptor opened), to tell it from one checked earlier.
  quint64 device = 0;
  quint64 inode = 0;
  QString why;  // the reason in words, naming the path
};

// The file's bytes, at most `limit` of them. The size is checked before the read, and the read
// stops past the bound (the file may grow meanwhile).
Read read(const QString& path, qint64 limit);
// The same for the entry `name` of the folder open as the descriptor `folder` (no path: the
// entry is looked up in that very folder, whatever has its name by then); `shownPath` names it in
// the reason.
Read readAt(int folder, const QString& name, const QString& shownPath, qint64 limit);

}  // namespace NamedFile
