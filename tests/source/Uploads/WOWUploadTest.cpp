// Met Office WOW automatic readings against a local server: the request field by field, the day
// rain that is always sent, the wind speed standing in for a missing gust, and the reply rule
// (every reply is accepted; an empty one reads as OK).

#include <gtest/gtest.h>

#include "Services/WOWServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;

class WOWUploadTest : public ServiceUploadFixture<WOWServiceController> {
 protected:
  void SetUp() override {
    ServiceUploadFixture::SetUp();
    makeTheService(QStringLiteral("WOWServer"));
    service_->setSiteID(QStringLiteral("8f3c-site"));
    service_->setPIN(QStringLiteral("424242"));
  }
};

TEST_F(WOWUploadTest, SendsTheSiteThenTheOutdoorReadingsInOrder) {
  agent_.addStandardReadings();
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.path, "/automaticreading");
  const QueryTable expected = {
      {"siteid", "8f3c-site"},
      {"siteAuthenticationKey", "424242"},
      {"softwaretype", "Cirrolux2.1"},
      {"dateutc", "2024-03-05+07%3A08%3A09"},
      {"tempf", "70.5"},
      {"dewptf", "50.2"},
      {"winddir", "270"},
      {"windspeedmph", "6.7"},
      {"windgustmph", "12.3"},
      {"humidity", "55"},
      {"dailyrainin", "0.12"},
      {"baromin", "29.92"},
  };
  expectSameInOrder(request.items, expected, "field", lastTarget());
}

TEST_F(WOWUploadTest, WithoutDayRainOrGustTheRainIsZeroAndTheWindSpeedIsTheGust) {
  agent_.velocity("windSpeed", 9.0);
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.raw("windgustmph"), "9.0");
  EXPECT_EQ(request.raw("dailyrainin"), "0.00");
  EXPECT_EQ(request.names(), (QList<QByteArray>{"siteid", "siteAuthenticationKey", "softwaretype", "dateutc",
                                                "windspeedmph", "windgustmph", "dailyrainin"}));
}

TEST_F(WOWUploadTest, TheLoggedAddressShowsTheSiteButNotThePIN) {
  LogRecorder log;
  sentRequest();
  EXPECT_TRUE(log.contains(
      QStringLiteral("http://%1/automaticreading?siteid=8f3c-site&siteAuthenticationKey=XXXX&softwaretype=")
          .arg(server_.host())));
  EXPECT_FALSE(log.contains(QStringLiteral("424242")));
}

using WOWReplyTest = ReplyFixture<WOWUploadTest>;

TEST_P(WOWReplyTest, EveryReplyIsASuccessShownAsTheResponse) {
  ASSERT_TRUE(runAnsweredCycle());
  EXPECT_EQ(service_->status(), GetParam().status);
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->ledStatus(), "LED-Green");
}

INSTANTIATE_TEST_SUITE_P(Replies, WOWReplyTest,
                         ::testing::Values(ReplyCase{"Empty", "", true, "Response: OK"},
                                           ReplyCase{"Text", "Observation received\n", true,
                                                     "Response: Observation received"}),
                         caseName);

}  // namespace
