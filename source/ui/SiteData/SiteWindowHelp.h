#pragma once
// The user guide's page of a site window: "<guide address>/doku.php?<page>".

#include <QString>
#include <QUrl>

#include "UserDefaults.h"

inline QUrl siteWindowHelpPage(const QString& page) {
  QString base = UserDefaults::standard().stringForKey(QStringLiteral("UserGuideAddress"));
  while (base.endsWith(u'/')) base.chop(1);
  return QUrl(QStringLiteral("%1/doku.php?%2").arg(base, page));
}
