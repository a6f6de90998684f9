#pragma once
// What the widget tests of the network stations share: a site database in a temporary folder,
// agents made for a new site on it (each pointed at a closed port on 127.0.0.1, so a start
// never leaves this machine), a record of the pages the panes open, and the folder the
// screenshots go to.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMetaProperty>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <vector>

#include "Agents/HTTPStationAgent.h"
#include "DBManager.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WeatherUnderground/WUAgent.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace network_ui_test {

// A port on 127.0.0.1 that nothing listens on.
inline quint16 closedLocalPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

inline QString screenshotDir() {
  QString base = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (base.isEmpty()) base = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  const QString dir = base + QStringLiteral("/screenshots/network");
  QDir().mkpath(dir);
  return dir;
}

// The address setting each family's pane edits, by the agent's Qt property.
inline QByteArray addressPropertyOf(const WeatherAgent& agent) {
  return qobject_cast<const WUAgent*>(&agent) ? QByteArray("stationID")
         : agent.metaObject()->indexOfProperty("serverAddress") >= 0 ? QByteArray("serverAddress")
                                                                      : QByteArray("stationAddress");
}

class NetworkStationUIFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    ASSERT_TRUE(dir_.isValid());
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(dir_.filePath(QStringLiteral("weather.db"))), 0);
    closedAddress_ = QStringLiteral("127.0.0.1:%1").arg(closedLocalPort());
    UserDefaults::standard().setValue(WUAgent::kAPIHostKey, closedAddress_);
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened_.append(url); });
  }
  void TearDown() override {
    for (auto& agent : agents_) agent->stop();
    testing_support::spinFor(std::chrono::milliseconds(20));
    agents_.clear();
    CXDesktopServices::setOpenerForTesting({});
    UserDefaults::standard().removeValue(WUAgent::kAPIHostKey);
    db_.reset();
    CredentialStore::setShared(nullptr);
  }

  // An agent of `className` for a new site, its address on a closed local port.
  HTTPStationAgent* makeAgent(const QString& className) {
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(className));
    auto* agent = dynamic_cast<HTTPStationAgent*>(made.get());
    if (!agent) return nullptr;
    made.release();
    agents_.emplace_back(agent);
    if (!agent->initWithDB(db_.get())) return nullptr;
    agent->setPollInterval(3600.0);
    agent->setRequestTimeout(2.0);
    if (!qobject_cast<WUAgent*>(agent)) {
      const QByteArray name = addressPropertyOf(*agent);
      agent->metaObject()->property(agent->metaObject()->indexOfProperty(name)).write(agent, closedAddress_);
    }
    return agent;
  }
  template <typename Agent>
  Agent* make(const QString& className) {
    return qobject_cast<Agent*>(makeAgent(className));
  }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  std::vector<std::unique_ptr<HTTPStationAgent>> agents_;
  QString closedAddress_;
  QList<QUrl> opened_;
};

}  // namespace network_ui_test
