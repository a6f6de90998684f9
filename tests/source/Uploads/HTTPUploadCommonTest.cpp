// What the five HTTP upload services share, run against each: a credential full of query and
// path delimiters reaches the service intact and shows nowhere, and a one-character one is
// masked in its own field alone; an HTTP error is a failure in the service's words; a server that
// drops the connection or answers with garbage gets one request per cycle; numbers are written
// as printf writes them; stale station data send nothing; a reply that arrives after stop changes
// nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <functional>

#include "HTTPOperation.h"
#include "Services/PWSServiceController.h"
#include "Services/ServiceRequestQueue.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct HTTPServiceCase {
  const char* name;
  const char* hostKey;
  std::function<std::unique_ptr<ServiceController>()> make;
  std::function<void(ServiceController&, const QString&)> setCredential;
  // The credential as the server received it, decoded.
  std::function<QByteArray(const QByteArray& target)> receivedCredential;
  QByteArray acceptedReply;
  // What the status of a request answered with HTTP 500 starts with.
  QString serverErrorStatus;
};

void PrintTo(const HTTPServiceCase& serviceCase, std::ostream* os) {
  *os << serviceCase.name;
}

template <typename T>
std::function<std::unique_ptr<ServiceController>()> maker() {
  return [] { return std::make_unique<T>(); };
}

std::function<QByteArray(const QByteArray&)> queryItem(const char* name) {
  return [name](const QByteArray& target) { return RequestTarget(target).decoded(name); };
}

// Weathercloud carries its key as the path segment after "key".
QByteArray keySegment(const QByteArray& target) {
  const QList<QByteArray> segments = target.split('/');
  const qsizetype key = segments.indexOf("key");
  return key < 0 ? QByteArray() : QByteArray::fromPercentEncoding(segments.value(key + 1));
}

// A reading as sent: the query item `queryName`, or, for the service that puts its readings into
// the path, the segment after `segmentName`.
QByteArray sentReading(const QByteArray& target, const char* queryName, const char* segmentName) {
  if (target.contains('?')) return RequestTarget(target).raw(queryName);
  const QList<QByteArray> segments = target.split('/');
  const qsizetype name = segments.indexOf(segmentName);
  return name < 0 ? QByteArray() : segments.value(name + 1);
}

const QString kFullServerError = QStringLiteral(
    "Error: Error Domain=HTTPOperationErrorDomain Code=-4 \"The server answered with HTTP status 500.\"");

std::vector<HTTPServiceCase> serviceCases() {
  return {
      {"WU", "WUServer", maker<WUServiceController>(),
       [](ServiceController& s, const QString& c) { static_cast<WUServiceController&>(s).setPassword(c); },
       queryItem("PASSWORD"), "success", QStringLiteral("Error: The server answered with HTTP status 500.")},
      {"WB", "WBServer", maker<WBServiceController>(),
       [](ServiceController& s, const QString& c) { static_cast<WBServiceController&>(s).setPassword(c); },
       queryItem("Key"), "OK", kFullServerError},
      {"WOW", "WOWServer", maker<WOWServiceController>(),
       [](ServiceController& s, const QString& c) { static_cast<WOWServiceController&>(s).setPIN(c); },
       queryItem("siteAuthenticationKey"), "", kFullServerError},
      {"PWS", "PWSServer", maker<PWSServiceController>(),
       [](ServiceController& s, const QString& c) { static_cast<PWSServiceController&>(s).setPassword(c); },
       queryItem("PASSWORD"), "Data Logged and posted in METAR mirror.",
       QStringLiteral("Error: The server answered with HTTP status 500.")},
      {"Weathercloud", "WeathercloudServer", maker<WeathercloudServiceController>(),
       [](ServiceController& s, const QString& c) { static_cast<WeathercloudServiceController&>(s).setPassword(c); },
       keySegment, "200", kFullServerError},
  };
}

class HTTPUploadCommonTest : public UploadFixture, public ::testing::WithParamInterface<HTTPServiceCase> {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    agent_.addStandardReadings();
    service_ = addService(GetParam().make(), QString::fromLatin1(GetParam().hostKey));
    GetParam().setCredential(*service_, kAwkwardSecret);
    server_.body = GetParam().acceptedReply;
  }

  ServiceController* service_ = nullptr;
};

TEST_P(HTTPUploadCommonTest, ACredentialWithDelimitersArrivesIntactAndIsNeverShown) {
  const QStringList spellings = {kAwkwardSecret, QString::fromLatin1(UploadAddress::percentEncoded(kAwkwardSecret)),
                                 QStringLiteral("p&ss"), QStringLiteral("w%rd")};
  LogRecorder log;
  QStringList statuses;
  QObject::connect(service_, &ServiceController::statusChanged, [&](const QString& s) { statuses << s; });

  // An accepted upload, then one the server refuses: the error texts quote the address.
  ASSERT_TRUE(runFirstCycle(*service_));
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_->requestQueue()->operationCount() == 0; }));
  server_.status = 500;
  service_->setProgress(0.0);
  service_->sendToService();
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_->progress() == 1.0; }));

  ASSERT_EQ(server_.targets.size(), 2u);
  for (const QByteArray& target : server_.targets)
    EXPECT_EQ(GetParam().receivedCredential(target), kAwkwardSecret.toUtf8());
  ASSERT_FALSE(log.lines.empty());
  for (const QString& spelling : spellings) {
    for (const LogRecorder::Line& line : log.lines)
      EXPECT_THAT(line.message.toStdString(), Not(HasSubstr(spelling.toStdString())));
    for (const QString& status : statuses) EXPECT_THAT(status.toStdString(), Not(HasSubstr(spelling.toStdString())));
  }
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->failedTransactions(), 1u);
}

TEST_P(HTTPUploadCommonTest, AServerErrorIsAFailureInTheServicesWords) {
  server_.status = 500;
  ASSERT_TRUE(runFirstCycle(*service_));
  EXPECT_THAT(service_->status().toStdString(), StartsWith(GetParam().serverErrorStatus.toStdString()));
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->successfulTransactions(), 0u);
  EXPECT_EQ(service_->lastFailedTransaction(), fixedNow());
  EXPECT_FALSE(service_->lastSuccessfulTransaction().has_value());
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
}

TEST_P(HTTPUploadCommonTest, AnAcceptedUploadIsOneSuccess) {
  ASSERT_TRUE(runFirstCycle(*service_));
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->failedTransactions(), 0u);
  EXPECT_EQ(service_->lastSuccessfulTransaction(), fixedNow());
  EXPECT_EQ(service_->ledStatus(), "LED-Green");
  EXPECT_EQ(service_->percentSuccessfulTransactionsFormatted(), "100");
}

TEST_P(HTTPUploadCommonTest, DataOlderThanAnHourSendNothingUntilTheNextPush) {
  agent_.setLastPushTime(fixedNow().addSecs(-3601));
  LogRecorder log;
  service_->start();
  // Nothing is sent: every request is in the queue until its answer, and none is there or reached the server.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(service_->requestQueue()->operationCount(), 0);
  EXPECT_TRUE(server_.targets.empty());
  EXPECT_EQ(service_->status(), "");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 7);
  EXPECT_THAT(log.lines[0].message.toStdString(), StartsWith("Station data hasn't changed for at least an hour."));

  // Exactly an hour is not yet stale.
  agent_.setLastPushTime(fixedNow().addSecs(-3600));
  service_->sendToService();
  EXPECT_TRUE(testing_support::waitUntil([&] { return service_->progress() == 1.0; }));
  EXPECT_EQ(server_.targets.size(), 1u);
}

TEST_P(HTTPUploadCommonTest, AReplyArrivingAfterStopChangesNothing) {
  server_.replyDelayMs = 300;
  service_->start();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !server_.targets.empty(); }));
  const std::vector<std::shared_ptr<RunLoopOperation>> out = service_->requestQueue()->operations();
  ASSERT_EQ(out.size(), 1u);
  service_->stop();
  // The request ends, by the stop or by the late reply, and whatever it posted runs.
  ASSERT_TRUE(testing_support::waitUntil([&] { return out[0]->isFinished(); }));
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(service_->status(), "Service stopped.");
  EXPECT_EQ(service_->progress(), 0.0);
  EXPECT_EQ(service_->ledStatus(), "LED-Red");
  EXPECT_EQ(service_->totalTransactions(), 0u);
  EXPECT_FALSE(service_->lastSuccessfulTransaction().has_value());
  EXPECT_FALSE(service_->lastFailedTransaction().has_value());
}

TEST_P(HTTPUploadCommonTest, AStoppedServiceSendsNothingWhenItsCycleIsCalled) {
  service_->sendToService();
  // Nothing is sent: a stopped service has no queue for a request, and none reached the server.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(service_->requestQueue(), nullptr);
  EXPECT_TRUE(server_.targets.empty());
  EXPECT_EQ(service_->status(), "");
}

TEST_P(HTTPUploadCommonTest, AOneCharacterCredentialIsMaskedInItsOwnFieldAlone) {
  // "a" is in nearly every text a cycle shows ("Sending weather data", "Data successfully sent").
  GetParam().setCredential(*service_, QStringLiteral("a"));
  LogRecorder log;
  QStringList statuses;
  QObject::connect(service_, &ServiceController::statusChanged, [&](const QString& s) { statuses << s; });
  ASSERT_TRUE(runFirstCycle(*service_));
  ASSERT_EQ(server_.targets.size(), 1u);
  ASSERT_EQ(GetParam().receivedCredential(lastTarget()), "a");

  const QString mask = service_->credentialMask();
  for (const QString& status : statuses) EXPECT_FALSE(status.contains(mask)) << status.toStdString();
  // The logged address is the one sent with the credential's one character replaced by the mask,
  // and nothing else changed.
  const QStringList addresses = log.messages().filter(QStringLiteral("http://"));
  ASSERT_EQ(addresses.size(), 1) << log.messages().join("\n").toStdString();
  QString logged = addresses[0];
  logged.chop(QStringLiteral(" #").size() + service_->logTag().size());
  const QString sent = QStringLiteral("http://%1").arg(server_.host()) + QString::fromLatin1(lastTarget());
  ASSERT_EQ(logged.size(), sent.size() - 1 + mask.size()) << logged.toStdString();
  const qsizetype differs = std::mismatch(logged.begin(), logged.end(), sent.begin()).first - logged.begin();
  EXPECT_EQ(logged.mid(differs, mask.size()), mask);
  EXPECT_EQ(sent.mid(differs, 1), "a");
  EXPECT_EQ(logged.mid(differs + mask.size()), sent.mid(differs + 1));
}

struct MisbehaviourCase {
  const char* name;
  UploadServer::Misbehaviour misbehaviour;
};

TEST_P(HTTPUploadCommonTest, AServerThatDropsTheConnectionOrSendsGarbageGetsOneRequestPerCycle) {
  for (const MisbehaviourCase& misbehaviour : {MisbehaviourCase{"Drop", UploadServer::Misbehaviour::Drop},
                                               MisbehaviourCase{"Garbage", UploadServer::Misbehaviour::Garbage}}) {
    SCOPED_TRACE(misbehaviour.name);
    server_.targets.clear();
    server_.misbehaviour = misbehaviour.misbehaviour;
    const quint64 failuresBefore = service_->failedTransactions();
    service_->setProgress(0.0);
    if (service_->isRunning())
      service_->sendToService();
    else
      service_->start();
    ASSERT_TRUE(testing_support::waitUntil([&] { return service_->progress() == 1.0; }));
    // No second try: every request is in the queue until its answer, and the queue is empty.
    ASSERT_TRUE(testing_support::waitForPostedWork());
    EXPECT_EQ(service_->requestQueue()->operationCount(), 0);
    EXPECT_EQ(server_.targets.size(), 1u);
    EXPECT_EQ(service_->failedTransactions(), failuresBefore + 1);
    EXPECT_EQ(service_->successfulTransactions(), 0u);
    EXPECT_EQ(service_->ledStatus(), "LED-Orange");
  }
}

TEST_P(HTTPUploadCommonTest, NumbersAreWrittenAsPrintfWritesThem) {
  // Exact halves, which printf gives to the even neighbour.
  StationAgent station;
  station.setUuid(kAgentUuid);
  station.setLastPushTime(fixedNow().addSecs(-5));
  station.direction("windDirection", 202.5);
  station.humidity("outdoorHumidity", 22.5);
  service_->setAgent(&station);
  ASSERT_TRUE(runFirstCycle(*service_));
  EXPECT_EQ(sentReading(lastTarget(), "winddir", "wdir"), "202") << lastTarget().constData();
  EXPECT_EQ(sentReading(lastTarget(), "humidity", "hum"), "22") << lastTarget().constData();
  service_->stop();
  service_->setAgent(&agent_);
}

TEST_P(HTTPUploadCommonTest, TheRequestHasAPreciseTimeOutOfTenSeconds) {
  server_.hang = true;
  service_->start();
  ASSERT_TRUE(testing_support::waitUntil([&] { return server_.targets.size() == 1; }));
  const auto requests = service_->requestQueue()->operations();
  ASSERT_EQ(requests.size(), 1u);
  const auto request = std::dynamic_pointer_cast<HTTPOperation>(requests[0]);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->timeoutInterval(), 10.0);
  const QTimer* timeout = request->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(timeout, nullptr);
  EXPECT_TRUE(timeout->isActive());
  EXPECT_EQ(timeout->interval(), 10000);
  EXPECT_EQ(timeout->timerType(), Qt::PreciseTimer);
}

INSTANTIATE_TEST_SUITE_P(Services, HTTPUploadCommonTest, ::testing::ValuesIn(serviceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
