// The poll cycle as every HTTP-polled station runs it, against a fake station web server: the
// status steps of a good poll, one request at a time, and one counted failure without a stored
// reading for every way a poll can get no document.

#include <gtest/gtest.h>

#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "CXProperty.h"
#include "HTTPTestClient.h"
#include "NetworkStationDocuments.h"
#include "NetworkStationTestSupport.h"
#include "TestSupport.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "UserDefaults.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawkSignatureSeries/WeatherHawkSignatureAgent.h"
#include "WeatherUnderground/WUAgent.h"

namespace {

using namespace std::chrono_literals;

struct StationCase {
  const char* name;
  std::function<std::unique_ptr<HTTPStationAgent>()> create;
  // Points the agent at a station address ("127.0.0.1:port", or a bad one).
  std::function<void(HTTPStationAgent&, const QString& address)> point;
  QByteArray path;      // what the agent asks for
  QByteArray target;    // the whole target it sends
  QByteArray document;  // a good answer
  QByteArray contentType;
  const char* storedKey;  // a property a good answer stores
  std::vector<ShownStatus> goodPoll;
  // A body that is no document of this station.
  QByteArray malformed;
  // The station's document element with nothing in it.
  QByteArray emptyRoot;
  // What the station shows for a well-formed document that is not its own, and for a body that
  // is no XML (the start of the text, where it names the reader's own reason).
  QString notItsDocumentStatus;
  QString notXMLStatus;
};

template <typename Agent>
std::unique_ptr<HTTPStationAgent> create() {
  return std::make_unique<Agent>();
}

void pointTWI(HTTPStationAgent& agent, const QString& address) {
  static_cast<TWIAgent&>(agent).setServerAddress(address);
}
void pointWRLWLS(HTTPStationAgent& agent, const QString& address) {
  static_cast<TWIWRLWLSAgent&>(agent).setServerAddress(address);
}
void pointCWS(HTTPStationAgent& agent, const QString& address) {
  static_cast<CWSMicroServerAgent&>(agent).setStationAddress(address);
}
void pointWeatherHawk(HTTPStationAgent& agent, const QString& address) {
  static_cast<WeatherHawk600Agent&>(agent).setStationAddress(address);
}
void pointWU(HTTPStationAgent& agent, const QString& address) {
  UserDefaults::standard().setValue(WUAgent::kAPIHostKey, address);
  UserDefaults::standard().setValue(WUAgent::kAPIKeyKey, QStringLiteral("0123456789abcdef"));
  static_cast<WUAgent&>(agent).setStationID(QStringLiteral("KILFRANK2"));
}

// The fixture of both suites: the site, the fake station and the case's agent on them.
template <typename Param>
class StationFixture : public NetworkStationFixture, public ::testing::WithParamInterface<Param> {
 protected:
  void TearDown() override {
    NetworkStationFixture::TearDown();
    for (const QString& key : {WUAgent::kAPIHostKey, WUAgent::kAPIKeyKey}) UserDefaults::standard().removeValue(key);
  }
  void makeStation(const StationCase& station, const QString& address) {
    adopt(station.create());
    station.point(*agent_, address);
  }
};

using StationPollTest = StationFixture<StationCase>;

const ShownStatus kRequesting{QStringLiteral("Requesting data from server"), 0.33, QString()};
const ShownStatus kConnecting{QStringLiteral("Connecting to server..."), 0.5, QStringLiteral("LED-Green")};
const QString kUnreadable = QStringLiteral("The server's answer is not a readable station document");
const QString kUnrecognized = QStringLiteral("Unrecognized response received");

std::vector<StationCase> stationCases() {
  return {
      {"TWI", create<TWIAgent>, pointTWI, "/details.xml", "/details.xml", station_documents::kTWIDetails, "text/xml", "temperature1",
       {kRequesting, {QStringLiteral("Data received"), 1.0, QStringLiteral("LED-Green")}},
       "<html><body>Station busy<br></body></html>", "<owd/>", QStringLiteral("Could not find XML tag containing data"),
       kUnreadable},
      {"WRLWLS", create<TWIWRLWLSAgent>, pointWRLWLS, "/twidata.txt", "/twidata.txt", station_documents::twiData(), "text/plain",
       "temperature2", {kRequesting, {QStringLiteral("Data received"), 1.0, QStringLiteral("LED-Green")}},
       "line one\nline two\n", "<twidata/>", kUnreadable, kUnreadable},
      {"CWSMicroServer", create<CWSMicroServerAgent>, pointCWS, "/latestsampledata.xml", "/latestsampledata.xml",
       station_documents::kCWSLatestSample, "text/xml", "temperature",
       {kConnecting, {QStringLiteral("Data received."), 1.0, QStringLiteral("LED-Green")}},
       "<html><body>Station busy<br></body></html>", "<oriondata/>", kUnrecognized, kUnrecognized},
      {"WeatherHawk600", create<WeatherHawk600Agent>, pointWeatherHawk, "/get_public_tbl.cgi", "/get_public_tbl.cgi?A=1",
       station_documents::kWeatherHawkTable, "text/xml", "temperature",
       {kConnecting, {QStringLiteral("Data received."), 1.0, QStringLiteral("LED-Green")}},
       "<html><body>Station busy<br></body></html>", "<table/>", kUnrecognized, kUnrecognized},
      {"WeatherHawkSignature", create<WeatherHawkSignatureAgent>, pointWeatherHawk, "/get_public_tbl.cgi", "/get_public_tbl.cgi?A=1",
       station_documents::kWeatherHawkTable, "text/xml", "temperature",
       {kConnecting, {QStringLiteral("Data received."), 1.0, QStringLiteral("LED-Green")}},
       "<html><body>Station busy<br></body></html>", "<table/>", kUnrecognized, kUnrecognized},
      {"WeatherUnderground", create<WUAgent>, pointWU, "/api/0123456789abcdef/geolookup/conditions/q/pws:KILFRANK2.xml",
       "/api/0123456789abcdef/geolookup/conditions/q/pws:KILFRANK2.xml", station_documents::kWUConditions,
       "text/xml; charset=UTF-8", "temperature",
       {{QStringLiteral("Connecting to server."), 0.25, QString()},
        {QStringLiteral("Received data for KILFRANK2"), 1.0, QStringLiteral("LED-Green")}},
       "<html><body>Station busy<br></body></html>", "<response/>",
       QStringLiteral("XML parsing issue: The reply holds no current observation."), QStringLiteral("XML parsing issue: ")},
  };
}

std::string caseName(const ::testing::TestParamInfo<StationCase>& info) { return info.param.name; }

TEST_P(StationPollTest, AGoodPollShowsItsStepsCountsOneSuccessAndStoresTheReading) {
  const StationCase& station = GetParam();
  server_.setDocument(station.path, station.document, station.contentType);
  makeStation(station, server_.address());

  ASSERT_TRUE(runTransactions(1));
  // The queued steps of the poll have run by now.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(shown_, station.goodPoll);
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  ASSERT_TRUE(agent_->lastSuccessfulTransaction());
  EXPECT_EQ(*agent_->lastSuccessfulTransaction(), fixedNow());
  ASSERT_EQ(server_.requestCount(), 1);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].target, station.target);
  EXPECT_EQ(storedRowCount(QString::fromLatin1(station.storedKey)), 1);
  EXPECT_FALSE(agent_->report().isEmpty());
}

TEST_P(StationPollTest, ATickWhileARequestIsInFlightSendsNothing) {
  const StationCase& station = GetParam();
  server_.setDocument(station.path, station.document, station.contentType);
  server_.replyDelayMs = 400;
  makeStation(station, server_.address());
  // A tick every 50 ms: about eight of them fall while the first request waits for its answer.
  agent_->setPollInterval(0.05);

  ASSERT_TRUE(runTransactions(1));
  ASSERT_FALSE(server_.requestsSeenAtReplies().empty());
  EXPECT_EQ(server_.requestsSeenAtReplies()[0], 1);
  // After the answer the ticks poll again.
  EXPECT_TRUE(http_test::eventually([&] { return server_.requestCount() >= 2; }));
}

TEST_P(StationPollTest, StopWhileARequestIsInFlightCancelsItWithoutACompletion) {
  const StationCase& station = GetParam();
  server_.setDocument(station.path, station.document, station.contentType);
  server_.behaviour = FakeStationWebServer::Behaviour::Hang;
  makeStation(station, server_.address());

  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(http_test::eventually([&] { return server_.requestCount() == 1; }));
  EXPECT_TRUE(agent_->isRequestInFlight());
  agent_->stop();
  EXPECT_FALSE(agent_->isRequestInFlight());
  EXPECT_FALSE(agent_->hasPollTimer());
  // What the stop queued has run; the server never answers, so no event marks that no completion
  // follows: a bounded wait for one that must not come.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_TRUE(testing_support::expectNothingWithin(
      50ms, [&] { return transactions() > 0 || agent_->status() != QStringLiteral("Agent stopped."); }));
  EXPECT_EQ(transactions(), 0u);
  EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
}

enum class NoDocument { NotFound, ServerError, TimedOut, Truncated, Oversized, Dropped, Malformed, BadAddress };

std::string failureName(NoDocument failure) {
  switch (failure) {
    case NoDocument::NotFound:
      return "NotFound";
    case NoDocument::ServerError:
      return "ServerError";
    case NoDocument::TimedOut:
      return "TimedOut";
    case NoDocument::Truncated:
      return "Truncated";
    case NoDocument::Oversized:
      return "Oversized";
    case NoDocument::Dropped:
      return "Dropped";
    case NoDocument::Malformed:
      return "Malformed";
    case NoDocument::BadAddress:
      return "BadAddress";
  }
  return "?";
}

using StationNoDocumentTest = StationFixture<std::tuple<StationCase, NoDocument>>;

TEST_P(StationNoDocumentTest, CountsOneFailureAndStoresNothing) {
  const auto& [station, failure] = GetParam();
  QByteArray document = station.document;
  std::optional<double> requestTimeout;
  switch (failure) {
    case NoDocument::NotFound:
      server_.statusOverride = 404;
      break;
    case NoDocument::ServerError:
      server_.statusOverride = 500;
      break;
    case NoDocument::TimedOut:
      server_.behaviour = FakeStationWebServer::Behaviour::Hang;
      // The one case that waits for the time-out; every other answer ends the request itself,
      // and a time-out there (a slow machine) would be another failure than the one meant.
      requestTimeout = 0.3;
      break;
    case NoDocument::Truncated:
      server_.behaviour = FakeStationWebServer::Behaviour::Truncate;
      break;
    case NoDocument::Oversized:
      // The station's document followed by far more than any station sends.
      document += QByteArray(int(HTTPStationAgent::kMaximumDocumentBytes), ' ');
      break;
    case NoDocument::Dropped:
      server_.behaviour = FakeStationWebServer::Behaviour::Drop;
      break;
    case NoDocument::Malformed:
      document = station.malformed;
      break;
    case NoDocument::BadAddress:
      break;
  }
  server_.setDocument(station.path, document, station.contentType);
  makeStation(station, server_.address());
  if (requestTimeout) agent_->setRequestTimeout(*requestTimeout);
  // An address that would bring a path and a query of its own.
  if (failure == NoDocument::BadAddress) station.point(*agent_, server_.address() + QStringLiteral("/evil?x=1"));

  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(agent_->progress(), 1.0);
  EXPECT_EQ(storedRowsOfAllTables(), 0);
  EXPECT_EQ(server_.requestCount(), failure == NoDocument::BadAddress ? 0 : 1);
}

std::string noDocumentName(const ::testing::TestParamInfo<std::tuple<StationCase, NoDocument>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + failureName(std::get<1>(info.param));
}

// Answers that are well-formed but not the station's document: a device's login page, the
// station's own document element with nothing in it, and a JSON body from another service.
enum class NotItsDocument { XHTMLLoginPage, EmptyRootElement, JSONBody };

std::string notItsDocumentName(NotItsDocument kind) {
  switch (kind) {
    case NotItsDocument::XHTMLLoginPage:
      return "XHTMLLoginPage";
    case NotItsDocument::EmptyRootElement:
      return "EmptyRootElement";
    case NotItsDocument::JSONBody:
      return "JSONBody";
  }
  return "?";
}

const QByteArray kXHTMLLoginPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
  <head><title>Login</title></head>
  <body>
    <form action="/login" method="post">
      <p>User <input type="text" name="user"/></p>
      <p>Password <input type="password" name="password"/></p>
      <p><input type="submit" value="Log in"/></p>
    </form>
  </body>
</html>
)";

const QByteArray kJSONBody = R"({"temperature": 21.5, "humidity": 40, "time": "2024-03-14T15:00:00Z"})";

using StationNotItsDocumentTest = StationFixture<std::tuple<StationCase, NotItsDocument>>;

TEST_P(StationNotItsDocumentTest, CountsOneFailureWithTheUnreadableAnswerStatusAndNoSuccess) {
  const auto& [station, kind] = GetParam();
  QByteArray body;
  QByteArray contentType = "text/xml";
  QString expected = station.notItsDocumentStatus;
  switch (kind) {
    case NotItsDocument::XHTMLLoginPage:
      body = kXHTMLLoginPage;
      contentType = "application/xhtml+xml; charset=UTF-8";
      break;
    case NotItsDocument::EmptyRootElement:
      body = station.emptyRoot;
      break;
    case NotItsDocument::JSONBody:
      body = kJSONBody;
      contentType = "application/json";
      expected = station.notXMLStatus;
      break;
  }
  server_.setDocument(station.path, body, contentType);
  makeStation(station, server_.address());
  const QString reportBefore = agent_->report();

  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_FALSE(agent_->lastSuccessfulTransaction());
  EXPECT_TRUE(agent_->status().startsWith(expected)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->progress(), 1.0);
  EXPECT_NE(agent_->ledStatus(), QStringLiteral("LED-Green"));
  for (const ShownStatus& shown : shown_) EXPECT_NE(shown.status, station.goodPoll.back().status);
  EXPECT_EQ(storedRowsOfAllTables(), 0);
  EXPECT_EQ(agent_->report(), reportBefore);
  EXPECT_FALSE(agent_->lastPushTime());
}

std::string notItsDocumentCaseName(const ::testing::TestParamInfo<std::tuple<StationCase, NotItsDocument>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + notItsDocumentName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Stations, StationPollTest, ::testing::ValuesIn(stationCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Stations, StationNoDocumentTest,
                         ::testing::Combine(::testing::ValuesIn(stationCases()),
                                            ::testing::Values(NoDocument::NotFound, NoDocument::ServerError,
                                                              NoDocument::TimedOut, NoDocument::Truncated,
                                                              NoDocument::Oversized, NoDocument::Dropped,
                                                              NoDocument::Malformed, NoDocument::BadAddress)),
                         noDocumentName);
INSTANTIATE_TEST_SUITE_P(Stations, StationNotItsDocumentTest,
                         ::testing::Combine(::testing::ValuesIn(stationCases()),
                                            ::testing::Values(NotItsDocument::XHTMLLoginPage,
                                                              NotItsDocument::EmptyRootElement,
                                                              NotItsDocument::JSONBody)),
                         notItsDocumentCaseName);

}  // namespace
