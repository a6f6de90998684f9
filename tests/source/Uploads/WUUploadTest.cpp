// Weather Underground rapid-fire uploads against a local server playing the update interface:
// the request field by field, the fall-backs between property keys, the reply rule and the
// request's failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "HTTPOperation.h"
#include "Services/ServiceRequestQueue.h"
#include "Services/WUServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;
using ::testing::HasSubstr;
using ::testing::Not;

class WUUploadTest : public ServiceUploadFixture<WUServiceController> {
 protected:
  void SetUp() override {
    ServiceUploadFixture::SetUp();
    makeTheService(QStringLiteral("WUServer"));
    service_->setStationID(QStringLiteral("KXXTEST1"));
    service_->setPassword(QStringLiteral("wu-secret"));
    server_.body = "success\n";
  }
};

TEST_F(WUUploadTest, SendsTheIdentityThenEveryValidReadingInOrder) {
  agent_.addStandardReadings();
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.path, "/weatherstation/updateweatherstation.php");
  const QueryTable expected = {
      {"ID", "KXXTEST1"},
      {"PASSWORD", "wu-secret"},
      {"dateutc", "2024-03-05+07%3A08%3A09"},
      {"softwaretype", "Cirrolux2.1"},
      {"action", "updateraw"},
      {"realtime", "1"},
      {"rtfreq", "3.0"},
      {"tempf", "70.5"},
      {"dewptf", "50.2"},
      {"indoortempf", "71.3"},
      {"winddir", "270"},
      {"windspeedmph", "6.7"},
      {"windgustmph", "12.3"},
      {"humidity", "55"},
      {"indoorhumidity", "41"},
      {"rainin", "0.05"},
      {"dailyrainin", "0.12"},
      {"baromin", "29.92"},
      {"solarradiation", "850.4"},
      {"UV", "3"},
  };
  expectSameInOrder(request.items, expected, "field", lastTarget());
}

TEST_F(WUUploadTest, AnAcceptedUploadIsOneSuccessAndTheLogShowsTheMaskedAddress) {
  agent_.addStandardReadings();
  LogRecorder log;
  QStringList statuses;
  QObject::connect(service_, &ServiceController::statusChanged, [&](const QString& s) { statuses << s; });
  ASSERT_TRUE(runFirstCycle(*service_));

  const QString sending = QStringLiteral("Sending archived weather data to %1").arg(server_.host());
  EXPECT_EQ(statuses, (QStringList{sending, QStringLiteral("Data successfully sent.")}));
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->failedTransactions(), 0u);
  EXPECT_EQ(service_->lastSuccessfulTransaction(), fixedNow());
  EXPECT_EQ(service_->ledStatus(), "LED-Green");

  const QString logged =
      QStringLiteral(
          "http://%1/weatherstation/updateweatherstation.php?ID=KXXTEST1&PASSWORD=XXXXX&dateutc=2024-"
          "03-05+07%3A08%3A09&softwaretype=Cirrolux2.1&action=updateraw&realtime=1&rtfreq=3.0&tempf=70.5")
          .arg(server_.host());
  bool addressLogged = false;
  for (const LogRecorder::Line& line : log.lines) {
    if (line.message.startsWith(logged)) addressLogged = line.level == 7;
    EXPECT_THAT(line.message.toStdString(), Not(HasSubstr("wu-secret")));
  }
  EXPECT_TRUE(addressLogged);
  EXPECT_TRUE(log.contains(sending + QStringLiteral(" #Weather Underground")));
  EXPECT_TRUE(log.contains(QStringLiteral("Data successfully sent. #Weather Underground")));
}

struct FallbackCase {
  const char* name;
  std::function<void(StationAgent&)> readings;
  QueryTable present;        // fields sent, with their values
  QList<QByteArray> absent;  // fields left out
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class WUFallbackTest : public WUUploadTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(WUFallbackTest, TheFirstKeyPresentDecides) {
  GetParam().readings(agent_);
  const RequestTarget request = sentRequest();
  for (const auto& [name, value] : GetParam().present) EXPECT_EQ(request.raw(name), value) << name.constData();
  for (const QByteArray& name : GetParam().absent) EXPECT_FALSE(request.has(name)) << name.constData();
}

INSTANTIATE_TEST_SUITE_P(Keys, WUFallbackTest,
                         ::testing::Values(FallbackCase{"TemperatureStandsInForOutdoorTemperature",
                                                        [](StationAgent& a) { a.temperature("temperature", 41.0); },
                                                        {{"tempf", "41.0"}},
                                                        {}},
                                           FallbackCase{"AnInvalidOutdoorTemperatureSendsNoTemperatureAtAll",
                                                        [](StationAgent& a) {
                                                          a.temperature("outdoorTemperature", std::nullopt);
                                                          a.temperature("temperature", 41.0);
                                                        },
                                                        {},
                                                        {"tempf"}},
                                           FallbackCase{"TheTenMinuteGustStandsInForTheGust",
                                                        [](StationAgent& a) { a.velocity("tenMinuteWindGust", 18.0); },
                                                        {{"windgustmph", "18.0"}},
                                                        {}},
                                           FallbackCase{"NoGustPropertySendsNoGust",
                                                        [](StationAgent& a) { a.velocity("windSpeed", 4.0); },
                                                        {{"windspeedmph", "4.0"}},
                                                        {"windgustmph"}},
                                           FallbackCase{"HumidityAndDewPointFallBack",
                                                        [](StationAgent& a) {
                                                          a.humidity("humidity", 80.2);
                                                          a.temperature("dewPoint", 33.33);
                                                        },
                                                        {{"humidity", "80"}, {"dewptf", "33.3"}},
                                                        {"indoorhumidity", "indoortempf"}},
                                           FallbackCase{"NoReadingsSendOnlyTheIdentity",
                                                        [](StationAgent&) {},
                                                        {{"rtfreq", "3.0"}},
                                                        {"tempf", "winddir", "dailyrainin", "baromin", "UV"}}),
                         caseName);

TEST_F(WUUploadTest, TheRealTimeFrequencyStaysAtThreeSecondsWhateverTheInterval) {
  // The send timer (2.5 s for this interval) on the test's clock: a first cycle that a loaded
  // machine makes last longer must not meet a second one.
  const ManualTimers manual;
  service_->setUpdateInterval(3.0);
  EXPECT_EQ(sentRequest().raw("rtfreq"), "3.0");
}

using WUReplyTest = ReplyFixture<WUUploadTest>;

TEST_P(WUReplyTest, OnlyTheWordSuccessIsAccepted) {
  ASSERT_TRUE(runAnsweredCycle());
  expectVerdict();
  EXPECT_EQ(service_->lastFailedTransaction().has_value(), !GetParam().success);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WUReplyTest,
    ::testing::Values(ReplyCase{"Success", "success", true, "Data successfully sent."},
                      ReplyCase{"SuccessAndLineFeed", "success\n", true, "Data successfully sent."},
                      ReplyCase{"SuccessAndBlank", "success ", false, "Transaction error: success "},
                      ReplyCase{"Empty", "", false, "Transaction error: "},
                      ReplyCase{"Rejected", "INVALIDPASSWORDID|Password or key and/or id are incorrect\n", false,
                                "Transaction error: INVALIDPASSWORDID|Password or key and/or id are incorrect"}),
    caseName);

TEST_F(WUUploadTest, AServerErrorIsAFailureWithTheErrorsDescription) {
  server_.status = 500;
  ASSERT_TRUE(runFirstCycle(*service_));
  EXPECT_EQ(service_->status(), "Error: The server answered with HTTP status 500.");
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->lastFailedTransaction(), fixedNow());
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
}

TEST_F(WUUploadTest, ARequestUnansweredWithinTheTimeOutIsAFailure) {
  // Ten seconds unless changed (the request's own timer is checked in HTTPUploadCommonTest); a
  // shorter one here, which must be honoured: the request's timer runs for it, no failure comes
  // before it, and the failure comes after it.
  EXPECT_EQ(service_->uploadTimeout(), 10.0);
  service_->setUploadTimeout(0.4);
  server_.hang = true;
  QElapsedTimer sinceStart;
  sinceStart.start();
  service_->start();
  std::shared_ptr<HTTPOperation> request;
  const QTimer* timeout = nullptr;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    const auto requests = service_->requestQueue()->operations();
    request = requests.size() == 1 ? std::dynamic_pointer_cast<HTTPOperation>(requests[0]) : nullptr;
    timeout = request ? request->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return timeout && timeout->isActive();
  }));
  EXPECT_EQ(request->timeoutInterval(), 0.4);
  EXPECT_EQ(timeout->interval(), 400);
  // The timer started after `sinceStart` and fires no earlier than its interval: up to 0.3 s past
  // the start a failure must not have come (a bounded wait; load only makes the timer later).
  EXPECT_TRUE(testing_support::expectNothingWithin(
      std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(300 - sinceStart.elapsed())),
      [&] { return service_->progress() == 1.0; }));
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_->progress() == 1.0; }));
  EXPECT_EQ(service_->status(), "Error: The request timed out.");
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
  EXPECT_LE(server_.targets.size(), 1u);
}

}  // namespace
