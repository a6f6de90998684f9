// WeatherBug live-data uploads against a local server: the request field by field, the rain
// totals that are always sent, the wind speed standing in for a missing gust, and the reply rule
// (every reply is accepted and shown).

#include <gtest/gtest.h>

#include "Services/WBServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;

class WBUploadTest : public ServiceUploadFixture<WBServiceController> {
 protected:
  void SetUp() override {
    ServiceUploadFixture::SetUp();
    makeTheService(QStringLiteral("WBServer"));
    service_->setPublisherID(QStringLiteral("PUB77"));
    service_->setStationNumber(QStringLiteral("1234"));
    service_->setPassword(QStringLiteral("wb-secret"));
  }
};

TEST_F(WBUploadTest, SendsTheIdentityThenTheOutdoorReadingsInOrder) {
  agent_.addStandardReadings();
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.path, "/data/livedata.aspx");
  const QueryTable expected = {
      {"ID", "PUB77"},
      {"Key", "wb-secret"},
      {"num", "1234"},
      {"softwaretype", "Cirrolux2.1"},
      {"dateutc", "2024-03-05%2007%3A08%3A09"},
      {"tempf", "70.5"},
      {"dewptf", "50.2"},
      {"winddir", "270"},
      {"windspeedmph", "6.7"},
      {"windgustmph", "12.3"},
      {"humidity", "55"},
      {"rainin", "0.05"},
      {"dailyrainin", "0.12"},
      {"monthlyrainin", "1.50"},
      {"yearlyrainin", "10.25"},
      {"baromin", "29.92"},
      {"solarradiation", "850.4"},
      {"UV", "3"},
  };
  expectSameInOrder(request.items, expected, "field", lastTarget());
}

TEST_F(WBUploadTest, WithoutRainOrGustTheRainIsZeroAndTheWindSpeedIsTheGust) {
  agent_.velocity("windSpeed", 9.0);
  agent_.length("dayRain", std::nullopt);  // present but invalid
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.raw("windgustmph"), "9.0");
  for (const char* rain : {"rainin", "dailyrainin", "monthlyrainin", "yearlyrainin"})
    EXPECT_EQ(request.raw(rain), "0.00") << rain;
  EXPECT_FALSE(request.has("tempf"));
  EXPECT_FALSE(request.has("baromin"));
}

TEST_F(WBUploadTest, TheLoggedAddressHidesOnlyThePassword) {
  LogRecorder log;
  sentRequest();
  EXPECT_TRUE(log.contains(
      QStringLiteral(
          "http://%1/data/"
          "livedata.aspx?ID=PUB77&Key=XXXXX&num=1234&softwaretype=Cirrolux2.1&dateutc=2024-03-05%2007%3A08%3A09")
          .arg(server_.host())));
  EXPECT_TRUE(log.contains(QStringLiteral("Sending weather data to %1 #WeatherBug").arg(server_.host())));
}

TEST_F(WBUploadTest, AnErrorTextShowsTheAddressWithItsOwnEscapesIntact) {
  // Escapes in the address ("%2B") must not take the status code the text puts in after it.
  service_->setPublisherID(QStringLiteral("&B=1+"));
  server_.status = 401;
  ASSERT_TRUE(runFirstCycle(*service_));
  const QString address =
      QStringLiteral("http://%1/data/livedata.aspx?ID=%26B%3D1%2B&Key=XXXXX&num=1234&softwaretype=Cirrolux2.1")
          .arg(server_.host());
  EXPECT_TRUE(service_->status().startsWith(
      QStringLiteral("Error: Error Domain=HTTPOperationErrorDomain Code=-4 \"The server answered with HTTP status "
                     "401.\" (%1")
          .arg(address)))
      << service_->status().toStdString();
  EXPECT_TRUE(service_->status().endsWith(QStringLiteral(" answered with status 401 instead of a success.)")));
}

using WBReplyTest = ReplyFixture<WBUploadTest>;

TEST_P(WBReplyTest, EveryReplyIsASuccessShownAsTheResponse) {
  ASSERT_TRUE(runAnsweredCycle());
  expectVerdict();
}

INSTANTIATE_TEST_SUITE_P(Replies, WBReplyTest,
                         ::testing::Values(ReplyCase{"Plain", "Successfully Received QueryString Data", true,
                                                     "Response: Successfully Received QueryString Data"},
                                           ReplyCase{"ErrorMessage", "Invalid station number\n", true,
                                                     "Response: Invalid station number"},
                                           ReplyCase{"Empty", "", true, "Response: "}),
                         caseName);

}  // namespace
