#pragma once
// What the command line names: paths, or, as a desktop hands over the files of a file manager
// ("%U" in a desktop entry), "file://" URIs, which stand for the local paths they percent-encode.

#include <QString>
#include <QStringList>

namespace CXCommandLinePaths {

// `argument` as a local path: a "file:" URI of this machine (no host, "localhost" or this host's
// name) decoded; anything else, a path or a URI of another host or scheme, unchanged.
QString localPath(const QString& argument);
QStringList localPaths(const QStringList& arguments);

}  // namespace CXCommandLinePaths
