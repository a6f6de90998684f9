#pragma once
// What the RainWise widget tests share: agents of both loggers on a real database file in a
// temporary folder, the panes with the computer's serial ports and FTDI driver answered by the
// test, and the web pages the panes would have opened.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <tuple>

#include "DBManager.h"
#include "QVLog.h"
#include "RainWise/ui/RainWiseCC3000ViewController.h"
#include "RainWise/ui/RainWiseWS2000ViewController.h"
#include "Services/CredentialStore.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace rainwise_ui_test {

class TestCC3000Pane : public RainWiseCC3000ViewController {
 public:
  TestCC3000Pane(bool driver, QStringList ports) : driver_(driver), ports_(std::move(ports)) {}

 protected:
  bool ftdiDriverInstalled() const override { return driver_; }
  void listAvailablePortNames(std::function<void(const QStringList&)> ready) override { ready(ports_); }

 private:
  bool driver_;
  QStringList ports_;
};

class TestWS2000Pane : public RainWiseWS2000ViewController {
 public:
  explicit TestWS2000Pane(QStringList ports) : ports_(std::move(ports)) {}

 protected:
  void listAvailablePortNames(std::function<void(const QStringList&)> ready) override { ready(ports_); }

 private:
  QStringList ports_;
};

// Picks item `index` of a menu the way the user does.
inline void choose(QComboBox& popUp, int index) {
  popUp.setCurrentIndex(index);
  emit popUp.activated(index);
}

// Clicks the pane's three log switches: each turns its setting of the agent over. Returns the
// settings as they were (obtain, clear, clock).
template <typename Pane>
std::tuple<bool, bool, bool> expectTheLogSwitchesTurnTheirSettings(Pane& pane, RainWiseAgent& agent) {
  const bool obtain = agent.obtainArchive();
  const bool clear = agent.clearArchive();
  const bool sync = agent.syncTimeToMac();
  pane.obtainArchiveCheckBox()->click();
  pane.clearArchiveCheckBox()->click();
  pane.syncTimeCheckBox()->click();
  EXPECT_EQ(agent.obtainArchive(), !obtain);
  EXPECT_EQ(agent.clearArchive(), !clear);
  EXPECT_EQ(agent.syncTimeToMac(), !sync);
  return {obtain, clear, sync};
}

class RainWiseUIFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QVLog::setLogStandardError(false);
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(dir_.filePath(QStringLiteral("weather.db"))), 0);
    CXDesktopServices::setOpenerForTesting([this](const QUrl& url) { opened_.append(url); });
  }
  void TearDown() override {
    CXDesktopServices::setOpenerForTesting({});
    db_.reset();
    CredentialStore::setShared(nullptr);
  }

  // A new site's agent of class T.
  template <typename T>
  std::unique_ptr<T> makeAgent() {
    auto agent = std::make_unique<T>();
    EXPECT_TRUE(agent->initWithDB(db_.get()));
    return agent;
  }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  QList<QUrl> opened_;
};

}  // namespace rainwise_ui_test
