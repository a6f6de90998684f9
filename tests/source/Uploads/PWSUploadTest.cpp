// PWSweather uploads against a local server: the request field by field with "action=updateraw"
// always last, month and year rain only from stations that have them, and the reply rule (the
// confirmation sentence anywhere in the page).

#include <gtest/gtest.h>

#include "Services/PWSServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;

const QByteArray kAccepted = "Data Logged and posted in METAR mirror.";

class PWSUploadTest : public ServiceUploadFixture<PWSServiceController> {
 protected:
  void SetUp() override {
    ServiceUploadFixture::SetUp();
    makeTheService(QStringLiteral("PWSServer"));
    service_->setStationID(QStringLiteral("MYPWS1"));
    service_->setPassword(QStringLiteral("pws-secret"));
    server_.body = kAccepted;
  }
};

TEST_F(PWSUploadTest, SendsTheIdentityTheReadingsInOrderAndTheActionLast) {
  agent_.addStandardReadings();
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.path, "/pwsupdate/pwsupdate.php");
  const QueryTable expected = {
      {"ID", "MYPWS1"},
      {"PASSWORD", "pws-secret"},
      {"dateutc", "2024-03-05+07%3A08%3A09"},
      {"softwaretype", "Cirrolux2.1"},
      {"tempf", "70.5"},
      {"dewptf", "50.2"},
      {"winddir", "270"},
      {"windspeedmph", "6.7"},
      {"windgustmph", "12.3"},
      {"humidity", "55"},
      {"rainin", "0.05"},
      {"dailyrainin", "0.12"},
      {"monthrainin", "1.50"},
      {"yearrainin", "10.25"},
      {"baromin", "29.92"},
      {"solarradiation", "850.4"},
      {"UV", "3"},
      {"action", "updateraw"},
  };
  expectSameInOrder(request.items, expected, "field", lastTarget());
}

TEST_F(PWSUploadTest, WithoutValidReadingsOnlyTheIdentityAndTheActionAreSent) {
  agent_.length("monthRain", std::nullopt);
  agent_.temperature("outdoorTemperature", std::nullopt);
  const RequestTarget request = sentRequest();
  EXPECT_EQ(request.names(), (QList<QByteArray>{"ID", "PASSWORD", "dateutc", "softwaretype", "action"}));
}

TEST_F(PWSUploadTest, TheLoggedAddressHidesThePassword) {
  LogRecorder log;
  sentRequest();
  EXPECT_TRUE(log.contains(QStringLiteral("http://%1/pwsupdate/"
                                          "pwsupdate.php?ID=MYPWS1&PASSWORD=XXXXX&dateutc=2024-03-05+07%3A08%3A09&"
                                          "softwaretype=Cirrolux2.1&action=updateraw #PWS Weather")
                               .arg(server_.host())));
  EXPECT_TRUE(log.contains(QStringLiteral("Sending weather data to %1 #PWS Weather").arg(server_.host())));
}

using PWSReplyTest = ReplyFixture<PWSUploadTest>;

TEST_P(PWSReplyTest, TheConfirmationSentenceAnywhereInTheReplyIsASuccess) {
  ASSERT_TRUE(runAnsweredCycle());
  expectVerdict();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PWSReplyTest,
    ::testing::Values(ReplyCase{"Sentence", kAccepted, true, "Data successfully sent."},
                      ReplyCase{"SentenceInAPage", "<html><body>\nStation MYPWS1\n" + kAccepted + "\n</body></html>\n",
                                true, "Data successfully sent."},
                      ReplyCase{"WrongPassword", "<html>ERROR: Not a valid Station ID/Password\n</html>", false,
                                "Transaction error: <html>ERROR: Not a valid Station ID/Password</html>"},
                      ReplyCase{"Empty", "", false, "Transaction error: "}),
    caseName);

}  // namespace
