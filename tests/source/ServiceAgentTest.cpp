// The services against a real station agent: the account their credential is filed under is the
// agent's uuid, and the HTTP services stop sending while the agent's data are more than an hour
// old.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "Clock.h"
#include "QuietAgent.h"
#include "ServiceTestSupport.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "TestSupport.h"

namespace {

// The tag serves three purposes in these tests: it ends the suspend message, names the service in
// the credential store, and supplies the test's name.
struct HTTPServiceCase {
  const char* tag;
  std::function<std::unique_ptr<ServiceController>()> make;
};

// GoogleTest finds this overload through the parameter's namespace, so a failure shows the tag
// instead of the raw bytes of the struct.
void PrintTo(const HTTPServiceCase& serviceCase, std::ostream* os) {
  *os << serviceCase.tag;
}

template <typename T>
HTTPServiceCase httpService(const char* tag) {
  // The factory builds a new controller on every call, so no test inherits an interval, account or
  // password from another.
  return {tag, [] { return std::unique_ptr<ServiceController>(new T()); }};
}

class ServiceAgentTest : public ::testing::TestWithParam<HTTPServiceCase> {
 protected:
  void SetUp() override {
    // The store has to be in place before a test makes its service. CredentialStore owns it, so
    // store_ must not be used after TearDown.
    store_ = MemoryCredentialStore::install();
    agent_.setUuid(QStringLiteral("7C1D6E2A-0000-4000-8000-000000000001"));
    // With the clock held at kNow, the age of the station's data is exact however slowly the test
    // runs.
    Clock::setFixed(kNow);
  }
  void TearDown() override {
    Clock::reset();
    CredentialStore::setShared(nullptr);
  }

  const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  MemoryCredentialStore* store_ = nullptr;
  QuietAgent agent_;
};

TEST_P(ServiceAgentTest, StaleStationDataSuspendTheCycleWithTheServicesTag) {
  auto service = GetParam().make();
  service->initWithAgent(&agent_);
  service->setUpdateInterval(600.0);
  const QString stale = QStringLiteral(
                            "Station data hasn't changed for at least an hour.  Transactioning will be suspended "
                            "until a change in data is detected. #%1")
                            .arg(GetParam().tag);

  // One second past the hour: 1700000000 - 3601 = 1699996399, just old enough to suspend sending.
  agent_.setLastPushTime(kNow.addSecs(-3601));
  {
    LogRecorder log;
    service->start();  // the first cycle runs at once
    // Fatal, because lines[0] is read next and would be out of range if nothing had been logged.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 7);
    EXPECT_EQ(log.lines[0].message, stale);
  }
  // The next push lets the next tick through.
  agent_.setLastPushTime(kNow);
  LogRecorder log;
  // Runs a cycle directly instead of waiting out the 600 second interval. The recorder above is
  // new, so the earlier suspend line can't be found in it.
  service->sendToService();
  EXPECT_FALSE(log.contains(stale));
}

TEST_P(ServiceAgentTest, CredentialIsFiledUnderTheAgentsUuid) {
  auto service = GetParam().make();
  service->initWithAgent(&agent_);
  EXPECT_EQ(service->account(), agent_.uuid());
  // One service calls its secret a PIN. The tag is wrapped in a QString because comparing two char
  // pointers would compare addresses.
  const char* property = QString(GetParam().tag) == "Met Office WOW" ? "PIN" : "password";
  ASSERT_TRUE(service->setProperty(property, QStringLiteral("typed")));
  // The memory store inserts the secret before it queues its answer, so no turn of the event loop
  // is needed here.
  EXPECT_EQ(store_->secrets.value({GetParam().tag, agent_.uuid()}), "typed");
}

INSTANTIATE_TEST_SUITE_P(HTTPServices, ServiceAgentTest,
                         ::testing::Values(httpService<WUServiceController>("Weather Underground"),
                                           httpService<WBServiceController>("WeatherBug"),
                                           httpService<WeathercloudServiceController>("Weathercloud"),
                                           httpService<WOWServiceController>("Met Office WOW"),
                                           httpService<PWSServiceController>("PWS Weather")),
                         [](const auto& info) {
                           // GoogleTest doesn't accept spaces in test names, so "Met Office WOW"
                           // becomes "MetOfficeWOW".
                           QString name = QString::fromLatin1(info.param.tag);
                           name.remove(QLatin1Char(' '));
                           return name.toStdString();
                         });

TEST(ServiceAgentAccountTest, PasswordTypedBeforeTheAgentHasItsUuidIsKept) {
  MemoryCredentialStore* store = MemoryCredentialStore::install();
  QuietAgent agent;
  WUServiceController service;
  service.initWithAgent(&agent);
  // The agent has no uuid yet, so there is no account to file the password under and the store
  // must stay empty.
  service.setPassword(QStringLiteral("early"));
  EXPECT_TRUE(store->secrets.isEmpty());

  agent.setUuid(QStringLiteral("NEW-SITE-UUID"));
  // Naming the account is what files the password held so far.
  service.setAccount(agent.uuid());
  EXPECT_EQ(store->secrets.value({"Weather Underground", "NEW-SITE-UUID"}), "early");
  EXPECT_EQ(service.password(), "early");
  // This test has no fixture, so it removes the shared store itself.
  CredentialStore::setShared(nullptr);
}

}  // namespace
