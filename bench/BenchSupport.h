#pragma once
// Set-up shared by the benchmark programs.

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

// Points the data, cache and configuration folders at a temporary folder for the life of the
// program, so the logs, settings and scratch files of a run never land in the user's own folders.
inline QTemporaryDir& isolateUserFolders() {
  static QTemporaryDir dir;
  const QByteArray home = dir.path().toUtf8();
  qputenv("XDG_DATA_HOME", home + "/data");
  qputenv("XDG_CACHE_HOME", home + "/cache");
  qputenv("XDG_CONFIG_HOME", home + "/config");
  return dir;
}
