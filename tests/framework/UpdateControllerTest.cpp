// The update check against a local HTTP server on 127.0.0.1 serving the appcast feed: which alert
// each feed leads to, and what the answer to the new-version alert opens.

#include "QVUpdateController.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "LocalHTTPServer.h"
#include "QtTestPrinters.h"
#include "TestSupport.h"
#include "UserDefaults.h"

using testing_support::LocalHTTPServer;
using testing_support::spinFor;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

using Reply = LocalHTTPServer::Reply;

struct FakePresenter : QVUpdatePresenter {
  std::vector<QVUpdateAlert> alerts;
  std::vector<QUrl> opened;
  std::optional<int> answer;  // the button the user chooses, if any

  void presentAlert(QVUpdateController& controller, const QVUpdateAlert& alert) override {
    alerts.push_back(alert);
    if (answer) controller.alertDidEnd(*answer, alert.context);
  }
  void openURL(const QUrl& url) override { opened.push_back(url); }
};

struct Release {
  const char* version;
  const char* build;
  const char* url;
};

QByteArray appcast(const std::vector<Release>& releases) {
  QByteArray items;
  for (const Release& release : releases) {
    items += QByteArray("<item><title>Cirrolux ") + release.version +
             "</title>"
             "<enclosure url=\"" +
             release.url + "\" sparkle:shortVersionString=\"" + release.version + "\" sparkle:version=\"" +
             release.build + "\" length=\"100\" type=\"application/octet-stream\"/></item>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
         "<channel><title>Cirrolux</title>" +
         items + "</channel></rss>";
}

const char* const kDownload = "https://downloads.cirrolux.test/Cirrolux-1.2.tar.gz";
const QString kUpToDateText =
    QStringLiteral("You are running the latest version of Cirrolux. There are no updates available at this time.");
const QString kProblemText = QStringLiteral("An unexpected response was received from the update server.");

class UpdateControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isListening());
    UserDefaults::standard().setValue(QVUpdateController::kFeedURLKey, server.url("/appcast.xml").toString());
    controller.setPresenter(&presenter);
    controller.setProductName(QStringLiteral("Cirrolux"));
    controller.setRunningBuild(QStringLiteral("100"));
  }
  void TearDown() override { UserDefaults::standard().removeValue(QVUpdateController::kFeedURLKey); }

  void serve(const QByteArray& feed, int status = 200) {
    server.respond = [feed, status](const LocalHTTPServer::Request&) {
      return Reply{status, feed, "application/rss+xml"};
    };
  }
  // Runs one check to its alert.
  void check() {
    controller.startCheck();
    ASSERT_TRUE(waitUntil([&] { return !presenter.alerts.empty(); }));
    spinFor(20ms);
    ASSERT_EQ(presenter.alerts.size(), 1u);
  }

  LocalHTTPServer server;
  FakePresenter presenter;
  QVUpdateController controller;
};

struct FeedCase {
  const char* name;
  QByteArray feed;
  const char* runningBuild;
  QString expectedTitle;
  QString expectedText;
};

class UpdateControllerFeedTest : public UpdateControllerTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(UpdateControllerFeedTest, LeadsToItsAlert) {
  const FeedCase& feedCase = GetParam();
  serve(feedCase.feed);
  controller.setRunningBuild(QString::fromLatin1(feedCase.runningBuild));

  check();

  const QVUpdateAlert& alert = presenter.alerts[0];
  EXPECT_EQ(alert.title, feedCase.expectedTitle);
  EXPECT_EQ(alert.text, feedCase.expectedText);
  if (alert.title == QStringLiteral("New Version Available")) {
    EXPECT_EQ(alert.buttons, QStringList({"Download", "Cancel"}));
    EXPECT_EQ(alert.context, QVUpdateController::kNewVersionContext);
  } else {
    EXPECT_EQ(alert.buttons, QStringList({"OK"}));
    EXPECT_NE(alert.context, QVUpdateController::kNewVersionContext);
  }
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, "/appcast.xml");
}

const QString kNewVersion = QStringLiteral("New Version Available");
const QString kUpToDate = QStringLiteral("You're Up-To-Date!");
const QString kProblem = QStringLiteral("There's a Problem!");

QString newVersionText(const char* version, const char* build) {
  return QStringLiteral("A new version of Cirrolux (%1 build %2) is available. Click the Download button to obtain it.")
      .arg(QString::fromLatin1(version), QString::fromLatin1(build));
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdateControllerFeedTest,
    ::testing::Values(
        FeedCase{"NewerBuild", appcast({{"1.2", "120", kDownload}}), "100", kNewVersion, newVersionText("1.2", "120")},
        FeedCase{"FirstOfSeveralItems", appcast({{"1.1", "110", kDownload}, {"1.3", "130", kDownload}}), "100",
                 kNewVersion, newVersionText("1.1", "110")},
        FeedCase{"EqualBuild", appcast({{"1.0", "100", kDownload}}), "100", kUpToDate, kUpToDateText},
        FeedCase{"OlderBuild", appcast({{"0.9", "90", kDownload}}), "100", kUpToDate, kUpToDateText},
        FeedCase{"FeedBuildNotANumber", appcast({{"1.2", "beta", kDownload}}), "0", kUpToDate, kUpToDateText},
        FeedCase{"RunningBuildNotANumber", appcast({{"1.2", "1", kDownload}}), "dev", kNewVersion,
                 newVersionText("1.2", "1")},
        FeedCase{"PlainHTTPDownload", appcast({{"1.2", "120", "http://downloads.cirrolux.test/Cirrolux.tar.gz"}}),
                 "100", kProblem, kProblemText},
        FeedCase{"LocalFileDownload", appcast({{"1.2", "120", "file:///tmp/Cirrolux.tar.gz"}}), "100", kProblem,
                 kProblemText},
        FeedCase{"NoBuild", appcast({{"1.2", "", kDownload}}), "100", kProblem, kProblemText},
        FeedCase{"NoEnclosure", "<rss><channel><item><title>x</title></item></channel></rss>", "100", kProblem,
                 kProblemText},
        FeedCase{"NotAFeed", "<html><body>It works!</body></html>", "100", kProblem, kProblemText},
        FeedCase{"BrokenOffAfterTheFirstItem",
                 appcast({{"1.2", "120", kDownload}}).replace("</channel></rss>", "<item><title>"), "100", kProblem,
                 kProblemText}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateControllerTest, ARequestThatFailsShowsAnAlertMadeFromItsError) {
  serve("gone", 404);
  check();
  const QVUpdateAlert& alert = presenter.alerts[0];
  EXPECT_EQ(alert.title, QStringLiteral("The server answered with HTTP status 404."));
  EXPECT_EQ(alert.buttons, QStringList({"OK"}));
}

TEST_F(UpdateControllerTest, DownloadOpensTheFeedsAddressAndCancelOpensNothing) {
  serve(appcast({{"1.2", "120", kDownload}}));

  presenter.answer = 1;  // "Cancel"
  check();
  EXPECT_TRUE(presenter.opened.empty());

  presenter.alerts.clear();
  presenter.answer = QVUpdateController::kDefaultButton;  // "Download"
  check();
  ASSERT_EQ(presenter.opened.size(), 1u);
  EXPECT_EQ(presenter.opened[0], QUrl(QString::fromLatin1(kDownload)));
  EXPECT_EQ(controller.version(), QStringLiteral("1.2"));
  EXPECT_EQ(controller.build(), QStringLiteral("120"));
}

TEST_F(UpdateControllerTest, ASecondCheckCancelsTheFirstAndOnlyTheSecondIsAnswered) {
  int served = 0;
  server.respond = [&](const LocalHTTPServer::Request&) {
    // The first download never ends; the second one has a newer release.
    if (served++ == 0) return Reply{200, "", "text/plain", Reply::Action::Hang};
    return Reply{200, appcast({{"1.2", "120", kDownload}}), "application/rss+xml"};
  };
  controller.startCheck();
  ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
  EXPECT_TRUE(controller.isChecking());

  check();

  EXPECT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(presenter.alerts[0].title, kNewVersion);
  EXPECT_FALSE(controller.isChecking());
}

TEST(UpdateControllerBuildNumber, ReadsTheLeadingDigits) {
  const std::vector<std::pair<QString, quint64>> cases = {
      {QStringLiteral("120"), 120},  {QStringLiteral(" +7"), 7},
      {QStringLiteral("12abc"), 12}, {QStringLiteral("1.2.3"), 1},
      {QStringLiteral("beta"), 0},   {QStringLiteral("-5"), 0},
      {QStringLiteral(""), 0},       {QStringLiteral("99999999999999999999999"), std::numeric_limits<quint64>::max()},
  };
  for (const auto& [text, number] : cases)
    EXPECT_EQ(QVUpdateController::buildNumber(text), number) << text.toStdString();
}

}  // namespace
