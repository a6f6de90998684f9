#include "ApplicationFolders.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>

namespace ApplicationFolders {

QString dataFolder() {
  // Qt's application data location adds the organisation too ("Cirrolux/Cirrolux"); the
  // application's folder is its name alone.
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QStringLiteral("Cirrolux");
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + name;
}

QString logFolder() {
  return dataFolder() + QStringLiteral("/Library/Logs");
}

QString plugInsFolder() {
  return dataFolder() + QStringLiteral("/Library/PlugIns");
}

bool createPrivateFolder(const QString& path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString current;
  for (const QString& part : parts) {
    current += QLatin1Char('/') + part;
    // mkdir with the mode itself: a folder made readable first and closed afterwards would be
    // open to others for a moment.
    const QByteArray native = QFile::encodeName(current);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return QFileInfo(clean).isDir();
}

}  // namespace ApplicationFolders
