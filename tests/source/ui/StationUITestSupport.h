#pragma once
// Helpers for the tests of the drivers' panes and instrument windows: an agent set up on a real
// site database in a temporary folder, a recorder of the pages the panes open, and the folder the
// screenshots go to.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "DBManager.h"
#include "PictureProbes.h"
#include "Services/CredentialStore.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace station_ui_test {

// An agent of class `Agent` made as a new site makes it, on a database file of its own.
template <typename Agent>
struct AgentOnDisk {
  AgentOnDisk() {
    EXPECT_TRUE(dir.isValid());
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir.filePath(QStringLiteral("credentials.json"))));
    db = std::make_unique<DBManager>();
    EXPECT_EQ(db->writeToPath(dir.filePath(QStringLiteral("weather.db"))), 0);
    agent = std::make_unique<Agent>();
    EXPECT_TRUE(agent->initWithDB(db.get()));
  }
  ~AgentOnDisk() {
    agent->stop();
    agent.reset();
    db.reset();
    CredentialStore::setShared(nullptr);
  }
  QTemporaryDir dir;
  std::unique_ptr<DBManager> db;
  std::unique_ptr<Agent> agent;
};

// Every page a pane would open in the browser.
struct OpenedPages {
  OpenedPages() {
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { urls.append(url); });
  }
  ~OpenedPages() { CXDesktopServices::setOpenerForTesting({}); }
  QList<QUrl> urls;
};

inline QString screenshotPath(const QString& name) {
  QString base = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (base.isEmpty()) base = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  const QString dir = base + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

inline QImage grabbed(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The colour at the centre of `child` in a grab of `top` (top's own coordinates).
inline QColor colourAtCentreOf(const QImage& image, const QWidget& top, const QWidget& child) {
  const QPoint centre = child.mapTo(&top, child.rect().center());
  return image.pixelColor(centre);
}

}  // namespace station_ui_test
