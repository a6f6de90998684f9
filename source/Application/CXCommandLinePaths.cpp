#include "CXCommandLinePaths.h"

#include <QSysInfo>
#include <QUrl>

namespace CXCommandLinePaths {

QString localPath(const QString& argument) {
  if (!argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return argument;
  QUrl url(argument);
  if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment()) return argument;
  const QString host = url.host();
  if (!host.isEmpty()) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
      return argument;
    url.setHost(QString());
  }
  const QString path = url.toLocalFile();
  return path.isEmpty() ? argument : path;
}

QStringList localPaths(const QStringList& arguments) {
  QStringList paths;
  paths.reserve(arguments.size());
  for (const QString& argument : arguments) paths.append(localPath(argument));
  return paths;
}

}  // namespace CXCommandLinePaths
