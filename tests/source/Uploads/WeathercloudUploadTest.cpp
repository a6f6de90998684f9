// Weathercloud uploads against a local server: the readings in the path, metric and in tenths,
// and the reply codes, of which 429 counts neither way.

#include <gtest/gtest.h>

#include "Services/ServiceRequestQueue.h"
#include "Services/WeathercloudServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;

class WeathercloudUploadTest : public ServiceUploadFixture<WeathercloudServiceController> {
 protected:
  void SetUp() override {
    ServiceUploadFixture::SetUp();
    makeTheService(QStringLiteral("WeathercloudServer"));
    service_->setID(QStringLiteral("d0c5e1"));
    service_->setPassword(QStringLiteral("0123abcd"));
    server_.body = "200";
  }
};

TEST_F(WeathercloudUploadTest, SendsEveryValidReadingAsAPathSegmentInOrder) {
  agent_.addStandardReadings();
  const QList<QByteArray> expected = {
      "",         "v01",   "set",  "wid", "d0c5e1", "key", "0123abcd", "temp", "214",  // 21.37 °C
      "tempin",   "218",                                                               // 21.83 °C
      "dew",      "101",                                                               // 10.11 °C
      "dewin",    "72",                                                                // 7.22 °C
      "heat",     "211",                                                               // 21.11 °C
      "heatin",   "217",                                                               // 21.67 °C
      "wdir",     "270",                                                               // not scaled
      "wspd",     "30",                                                                // 3.0 m/s
      "wspdhi",   "55",                                                                // 5.50 m/s
      "hum",      "55",                                                                // not scaled
      "humin",    "41",    "rain", "30",                                               // 3.048 mm
      "rainrate", "13",                                                                // 1.27 mm/h
      "bar",      "10132",                                                             // 1013.2 hPa
      "et",       "5",                                                                 // 0.508 mm
      "solarrad", "8504",                                                              // 850.4 W/m²
      "uvi",      "34",
  };
  const QList<QByteArray> sent = sentTarget().split('/');
  expectSameInOrder(sent, expected, "segment", lastTarget());
}

TEST_F(WeathercloudUploadTest, FallBackKeysAndInvalidReadings) {
  agent_.temperature("temperature", 32.0);
  agent_.humidity("humidity", 70.0);
  agent_.velocity("tenMinuteWindGust", WeatherConverter::metersPerSecondToMilesPerHour(7.0));
  agent_.radiation("solarRadiation", std::nullopt);
  EXPECT_EQ(sentTarget(), "/v01/set/wid/d0c5e1/key/0123abcd/temp/0/wspdhi/70/hum/70");
}

TEST_F(WeathercloudUploadTest, DotSegmentsArriveAsTheyWereTyped) {
  // "." and ".." are steps in a path that clients and servers remove; encoded, they arrive.
  for (const auto& [id, key] : {std::pair{".", ".."}, std::pair{"..", "."}}) {
    server_.targets.clear();
    service_->stop();
    service_->setID(QString::fromLatin1(id));
    service_->setPassword(QString::fromLatin1(key));
    service_->setProgress(0.0);
    ASSERT_TRUE(runFirstCycle(*service_));
    ASSERT_EQ(server_.targets.size(), 1u);
    const QList<QByteArray> segments = lastTarget().split('/');
    ASSERT_GE(segments.size(), 7) << lastTarget().constData();
    EXPECT_EQ(segments.mid(1, 3), QList<QByteArray>({"v01", "set", "wid"})) << lastTarget().constData();
    EXPECT_EQ(QByteArray::fromPercentEncoding(segments[4]), id) << lastTarget().constData();
    EXPECT_EQ(segments[5], "key");
    EXPECT_EQ(QByteArray::fromPercentEncoding(segments[6]), key) << lastTarget().constData();
  }
}

TEST_F(WeathercloudUploadTest, TheStatusNamesTheAPIAndTheLogHidesTheKey) {
  LogRecorder log;
  agent_.direction("windDirection", 90.0);
  sentTarget();
  EXPECT_TRUE(log.contains(QStringLiteral("Sending weather data to %1/v01 #Weathercloud").arg(server_.host())));
  EXPECT_TRUE(
      log.contains(QStringLiteral("http://%1/v01/set/wid/d0c5e1/key/XXXX/wdir/90 #Weathercloud").arg(server_.host())));
  EXPECT_FALSE(log.contains(QStringLiteral("0123abcd")));
}

struct CodeReplyCase {
  const char* name;
  QByteArray body;
  int successes;
  int failures;
  QString status;  // empty: the sending status stays
  QString led;
};

void PrintTo(const CodeReplyCase& c, std::ostream* os) {
  *os << c.name;
}

using WeathercloudReplyTest = ReplyFixture<WeathercloudUploadTest, CodeReplyCase>;

TEST_P(WeathercloudReplyTest, TheReplyCodeDecides) {
  ASSERT_TRUE(runAnsweredCycle());
  const QString status = GetParam().status.isEmpty()
                             ? QStringLiteral("Sending weather data to %1/v01").arg(server_.host())
                             : GetParam().status;
  EXPECT_EQ(service_->status(), status);
  EXPECT_EQ(service_->successfulTransactions(), quint64(GetParam().successes));
  EXPECT_EQ(service_->failedTransactions(), quint64(GetParam().failures));
  EXPECT_EQ(service_->lastSuccessfulTransaction().has_value(), GetParam().successes > 0);
  EXPECT_EQ(service_->lastFailedTransaction().has_value(), GetParam().failures > 0);
  EXPECT_EQ(service_->ledStatus(), GetParam().led);
  EXPECT_EQ(service_->progress(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WeathercloudReplyTest,
    ::testing::Values(CodeReplyCase{"Accepted", "200", 1, 0, "Response: Success!", "LED-Green"},
                      CodeReplyCase{"AcceptedWithLineFeed", " 200\n", 1, 0, "Response: Success!", "LED-Green"},
                      CodeReplyCase{"BadRequest", "400", 0, 1, "Response: Bad Request", "LED-Orange"},
                      CodeReplyCase{"Unauthorized", "401", 0, 1,
                                    "Response: Unauthorized. Verify your ID and Key are valid", "LED-Orange"},
                      CodeReplyCase{"TooManyUploads", "429", 0, 0,
                                    "Response: Ignored due to too many uploads in allotted time period", "LED-Green"},
                      CodeReplyCase{"IncorrectData", "500", 0, 1, "Response: Incorrect Data", "LED-Orange"},
                      CodeReplyCase{"OtherCode", "302", 0, 1, "", "LED-Orange"},
                      CodeReplyCase{"PlainText", "hello", 0, 1, "", "LED-Orange"}),
    caseName);

TEST_F(WeathercloudUploadTest, TooManyUploadsLeavesEarlierCountsAndDatesAlone) {
  ASSERT_TRUE(runFirstCycle(*service_));
  ASSERT_EQ(service_->successfulTransactions(), 1u);
  const auto lastSuccess = service_->lastSuccessfulTransaction();

  ASSERT_TRUE(testing_support::waitUntil([&] { return service_->requestQueue()->operationCount() == 0; }));
  server_.body = "429";
  Clock::advance(600);
  service_->setProgress(0.0);
  service_->sendToService();
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_->progress() == 1.0; }));
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->failedTransactions(), 0u);
  EXPECT_EQ(service_->lastSuccessfulTransaction(), lastSuccess);
  EXPECT_FALSE(service_->lastFailedTransaction().has_value());
  EXPECT_EQ(service_->ledStatus(), "LED-Green");
}

}  // namespace
