#pragma once
// What the widget tests of the USB stations share: their classes registered, a site database in a
// temporary folder, the scripted USB bus in place of the system's, and a recorder of the web
// pages the panes would have opened.

#include <gtest/gtest.h>

#include <QList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "DBManager.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "USBTestSupport.h"
#include "Widgets/ui/CXDesktopServices.h"

class USBStationUiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QVLog::setLogStandardError(false);
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened_.append(url); });
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(dir_.filePath(QStringLiteral("weather.db"))), 0);
  }
  void TearDown() override {
    for (WeatherAgent* agent : agents_)
      if (agent->isRunning()) agent->stop();
    owned_.clear();
    agents_.clear();
    db_.reset();
    CXDesktopServices::setOpenerForTesting({});
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
    CredentialStore::setShared(nullptr);
  }

  // A new agent of the registered class, set up on the site database.
  template <typename Agent = WeatherAgent>
  Agent* makeAgent(const QString& className) {
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(className));
    auto* agent = dynamic_cast<Agent*>(made.get());
    EXPECT_TRUE(agent) << className.toStdString();
    if (!agent) return nullptr;
    made.release();
    owned_.emplace_back(agent);
    agents_.append(agent);
    EXPECT_TRUE(agent->initWithDB(db_.get()));
    return agent;
  }

  QTemporaryDir dir_;
  ScriptedUSBBus bus_;
  std::unique_ptr<DBManager> db_;
  QList<QUrl> opened_;
  QList<WeatherAgent*> agents_;
  std::vector<std::unique_ptr<WeatherAgent>> owned_;
};
