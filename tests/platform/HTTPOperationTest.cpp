// The HTTP request operation against a local HTTP server on 127.0.0.1 playing the web service:
// what is sent (once, whatever the server does), which replies count as success, what fails and
// how, and that error texts show the loggable address as it is and never a credential from the
// address.

#include "HTTPOperation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <memory>
#include <vector>

#include "LocalHTTPServer.h"
#include "MainThread.h"
#include "TestSupport.h"

using testing_support::LocalHTTPServer;
using testing_support::spinFor;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

using Reply = LocalHTTPServer::Reply;

struct CompletionRecorder : HTTPOperationDelegate {
  std::vector<OptionalError> outcomes;
  QByteArray body;
  bool onMainThread = false;

  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override {
    outcomes.push_back(error);
    body = operation.responseBody();
    onMainThread = MainThread::isMainThread();
  }
};

class HTTPOperationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.isListening()); }

  std::shared_ptr<HTTPOperation> start(const QUrl& url) {
    auto operation = std::make_shared<HTTPOperation>(url);
    operation->setDelegate(&recorder);
    return operation;
  }
  bool completed(const HTTPOperation& operation) {
    return waitUntil([&] { return operation.isFinished(); }) && !recorder.outcomes.empty();
  }

  LocalHTTPServer server;
  CompletionRecorder recorder;
};

TEST_F(HTTPOperationTest, AGetWithA2xxReplyCompletesOnceWithTheBody) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "success\n"}; };
  auto operation = start(server.url("/weatherstation/update.php?ID=KXX1&tempf=51.2"));
  EXPECT_EQ(operation->timeoutInterval(), 10.0);
  operation->start();

  ASSERT_TRUE(completed(*operation));
  // Exactly one completion: a bounded wait for a second one that must not come.
  spinFor(20ms);
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  EXPECT_FALSE(recorder.outcomes[0]);
  EXPECT_TRUE(recorder.onMainThread);
  EXPECT_EQ(recorder.body, "success\n");
  EXPECT_EQ(operation->statusCode(), 200);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].method, "GET");
  EXPECT_EQ(server.requests[0].target, "/weatherstation/update.php?ID=KXX1&tempf=51.2");
}

TEST_F(HTTPOperationTest, APostSendsItsBodyAndContentType) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{201, "stored"}; };
  auto operation = start(server.url("/crash"));
  const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"log\"\r\n\r\nline\r\n--b--\r\n";
  operation->setPostBody(body, "multipart/form-data; boundary=b");
  operation->start();

  ASSERT_TRUE(completed(*operation));
  EXPECT_FALSE(recorder.outcomes[0]);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].method, "POST");
  EXPECT_EQ(server.requests[0].body, body);
  EXPECT_EQ(server.requests[0].headers.value("content-type"), "multipart/form-data; boundary=b");
}

// Every failure that reaches an upload service, each with the credential in the address.
struct FailureCase {
  const char* name;
  Reply reply;
  qint64 maximumResponseSize;
  double timeoutSeconds;
  HTTPOperation::ErrorCode expectedCode;
  int expectedStatus;
};

void PrintTo(const FailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class HTTPOperationFailureTest : public HTTPOperationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HTTPOperationFailureTest, FailsOnceWithItsCodeAndTheAddressShownAsItIs) {
  const FailureCase& failure = GetParam();
  server.respond = [&](const LocalHTTPServer::Request&) { return failure.reply; };
  auto operation = start(server.url("/update?ID=%26B%3D1%2B&PASSWORD=hunter2&tempf=51"));
  // The masked address keeps percent escapes of its own, which no status or size may replace.
  const QString loggable = server.url("/update?ID=%26B%3D1%2B&PASSWORD=XXXXX&tempf=51").toString();
  operation->setLoggableURL(loggable);
  operation->setMaximumResponseSize(failure.maximumResponseSize);
  operation->setTimeoutInterval(failure.timeoutSeconds);
  operation->start();

  ASSERT_TRUE(completed(*operation));
  // Exactly one completion: a bounded wait for a second one that must not come.
  spinFor(50ms);
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  const OptionalError& error = recorder.outcomes[0];
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, HTTPOperation::kErrorDomain);
  EXPECT_EQ(error->code, failure.expectedCode);
  EXPECT_EQ(operation->statusCode(), failure.expectedStatus);
  EXPECT_FALSE(error->description.isEmpty());
  EXPECT_TRUE(error->failureReason.contains(loggable)) << error->failureReason.toStdString();
  for (const QString& text : {error->description, error->failureReason, error->recoverySuggestion})
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
  // A failed request is the caller's to repeat, never the network layer's.
  EXPECT_EQ(server.requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HTTPOperationFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", Reply{404, "no such station"}, 1024, 10, HTTPOperation::BadStatus, 404},
        FailureCase{"Unauthorized", Reply{401, "bad password"}, 1024, 10, HTTPOperation::BadStatus, 401},
        FailureCase{"ServerError", Reply{500, ""}, 1024, 10, HTTPOperation::BadStatus, 500},
        FailureCase{"NotModified", Reply{304, ""}, 1024, 10, HTTPOperation::BadStatus, 304},
        FailureCase{"ClosedWithoutReply", Reply{200, "", "text/plain", Reply::Action::Close}, 1024, 10,
                    HTTPOperation::TransportFailure, 0},
        FailureCase{"GarbageReply", Reply{200, "", "text/plain", Reply::Action::Raw, "", "SSH-2.0-OpenSSH_9.2\r\n"},
                    1024, 10, HTTPOperation::TransportFailure, 0},
        FailureCase{"BodyCutShort",
                    Reply{200, "", "text/plain", Reply::Action::Raw, "", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsucc"},
                    1024, 10, HTTPOperation::TransportFailure, 0},
        FailureCase{"ChunkCutShort",
                    Reply{200, "", "text/plain", Reply::Action::Raw, "",
                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nsuccess\r\n"},
                    1024, 10, HTTPOperation::TransportFailure, 0},
        FailureCase{"NeverAnswers", Reply{200, "", "text/plain", Reply::Action::Hang}, 1024, 0.3,
                    HTTPOperation::TimedOut, 0},
        FailureCase{"OneByteTooLong", Reply{200, QByteArray(1025, 'x')}, 1024, 10, HTTPOperation::ResponseTooLarge,
                    0},
        FailureCase{"ChunkedTooLong",
                    Reply{200, "", "text/plain", Reply::Action::Raw, "",
                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n" + QByteArray(1025, 'x') +
                              "\r\n0\r\n\r\n"},
                    1024, 10, HTTPOperation::ResponseTooLarge, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The ways a server may frame a whole reply; each is a success with the same body.
struct FramingCase {
  const char* name;
  QByteArray reply;
};

void PrintTo(const FramingCase& framing, std::ostream* os) {
  *os << framing.name;
}

class HTTPOperationFramingTest : public HTTPOperationTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(HTTPOperationFramingTest, TheWholeBodyArrives) {
  server.respond = [&](const LocalHTTPServer::Request&) {
    return Reply{200, "", "text/plain", Reply::Action::Raw, "", GetParam().reply};
  };
  auto operation = start(server.url("/data"));
  operation->start();
  ASSERT_TRUE(completed(*operation));
  ASSERT_FALSE(recorder.outcomes[0]) << recorder.outcomes[0]->description.toStdString();
  EXPECT_EQ(recorder.body, "success\n");
  EXPECT_EQ(operation->statusCode(), 200);
  EXPECT_EQ(server.requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, HTTPOperationFramingTest,
    ::testing::Values(
        FramingCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsuccess\n"},
        FramingCase{"UntilClose", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsuccess\n"},
        FramingCase{"Chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nsuc\r\n5\r\ncess\n\r\n0\r\n"
                    "Trailer: t\r\n\r\n"},
        FramingCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 8\n\nsuccess\n"},
        FramingCase{"AfterAnInterimAnswer",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsuccess\n"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST_F(HTTPOperationTest, ARedirectIsFollowedAsOneNewRequest) {
  server.respond = [](const LocalHTTPServer::Request& request) {
    if (request.target == "/old") return Reply{302, "", "text/plain", Reply::Action::Answer, "Location: /new?a=1\r\n"};
    return Reply{200, "moved"};
  };
  auto operation = start(server.url("/old"));
  operation->start();
  ASSERT_TRUE(completed(*operation));
  EXPECT_FALSE(recorder.outcomes[0]);
  EXPECT_EQ(recorder.body, "moved");
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].target, "/new?a=1");
}

// A caller that keeps to its host follows redirects on that host only; by default a redirect is
// followed to any host. 127.0.0.2 stands for another host.
TEST_F(HTTPOperationTest, ARedirectToAnotherHostIsFollowedOnlyWhereTheCallerAllowsIt) {
  LocalHTTPServer otherHost(QStringLiteral("127.0.0.2"));
  LocalHTTPServer otherPort;
  ASSERT_TRUE(otherHost.isListening());
  ASSERT_TRUE(otherPort.isListening());
  otherHost.respond = otherPort.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "elsewhere"}; };
  struct Case {
    const char* what;
    QString location;
    bool followsOtherHosts;
    // The body answered, or none when the redirect is not followed.
    std::optional<QByteArray> body;
  };
  const std::vector<Case> cases{
      {"a path of the same server", QStringLiteral("/new"), false, "moved"},
      {"the same host and port, written whole", server.url("/new").toString(), false, "moved"},
      {"the host by another name", QStringLiteral("http://localhost:%1/new").arg(server.port()), false, std::nullopt},
      {"another host", otherHost.url("/new").toString(), false, std::nullopt},
      {"another port of the host", otherPort.url("/new").toString(), false, std::nullopt},
      {"another host, for a caller that goes anywhere", otherHost.url("/new").toString(), true, "elsewhere"},
  };
  for (const Case& c : cases) {
    server.requests.clear();
    otherHost.requests.clear();
    otherPort.requests.clear();
    recorder.outcomes.clear();
    server.respond = [&c](const LocalHTTPServer::Request& request) {
      if (request.target == "/old")
        return Reply{302, "", "text/plain", Reply::Action::Answer, "Location: " + c.location.toUtf8() + "\r\n"};
      return Reply{200, "moved"};
    };
    auto operation = start(server.url("/old"));
    EXPECT_TRUE(operation->followsRedirectsToOtherHosts()) << c.what;
    operation->setFollowsRedirectsToOtherHosts(c.followsOtherHosts);
    operation->start();
    ASSERT_TRUE(completed(*operation)) << c.what;
    if (c.body) {
      EXPECT_FALSE(recorder.outcomes[0]) << c.what;
      EXPECT_EQ(recorder.body, *c.body) << c.what;
      continue;
    }
    // Not followed: the redirect is the answer, a failure, and no other server heard of it.
    ASSERT_TRUE(recorder.outcomes[0]) << c.what;
    EXPECT_EQ(recorder.outcomes[0]->code, HTTPOperation::BadStatus) << c.what;
    EXPECT_EQ(operation->statusCode(), 302) << c.what;
    EXPECT_EQ(server.requests.size(), 1u) << c.what;
    EXPECT_TRUE(otherHost.requests.empty()) << c.what;
    EXPECT_TRUE(otherPort.requests.empty()) << c.what;
  }
}

TEST_F(HTTPOperationTest, AnEncodedAddressGoesOutByteForByte) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "200"}; };
  auto operation = std::make_shared<HTTPOperation>(QUrl());
  // QUrl would read "%2E" as "."; a dot segment is what a server then collapses.
  operation->setEncodedURL(server.url(QString()).toEncoded() + "/set/wid/%2E/key/%2E%2E/temp/214?x=%2B");
  operation->setDelegate(&recorder);
  operation->start();
  ASSERT_TRUE(completed(*operation));
  EXPECT_FALSE(recorder.outcomes[0]);
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, "/set/wid/%2E/key/%2E%2E/temp/214?x=%2B");
}

TEST_F(HTTPOperationTest, TheTimeOutIsAPreciseTimerOfItsInterval) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "", "text/plain", Reply::Action::Hang}; };
  auto operation = start(server.url("/slow"));
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
  const QTimer* timeout = operation->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(timeout, nullptr);
  EXPECT_TRUE(timeout->isActive());
  EXPECT_EQ(timeout->interval(), 10000);
  // A coarse timer may fire half a second early.
  EXPECT_EQ(timeout->timerType(), Qt::PreciseTimer);
  operation->cancel();
  ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }));
}

TEST_F(HTTPOperationTest, AReplyOfExactlyTheLimitSucceeds) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, QByteArray(1024, 'x')}; };
  auto operation = start(server.url("/feed"));
  operation->setMaximumResponseSize(1024);
  operation->start();
  ASSERT_TRUE(completed(*operation));
  EXPECT_FALSE(recorder.outcomes[0]);
  EXPECT_EQ(recorder.body.size(), 1024);
}

TEST_F(HTTPOperationTest, WithoutALoggableURLTheQueryStaysOutOfErrorTexts) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{403, "denied"}; };
  auto operation = start(server.url("/update?PASSWORD=hunter2"));
  operation->start();
  ASSERT_TRUE(completed(*operation));
  const OptionalError& error = recorder.outcomes[0];
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->description.contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(error->failureReason.contains(QStringLiteral("hunter2")));
  EXPECT_TRUE(error->failureReason.contains(server.url("/update").toString())) << error->failureReason.toStdString();
}

TEST_F(HTTPOperationTest, ACancelledRequestSendsNoCompletion) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "", "text/plain", Reply::Action::Hang}; };
  auto operation = start(server.url("/slow"));
  operation->start();
  ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));

  operation->cancel();
  ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }));
  // No completion at all: a bounded wait for one that must not come.
  spinFor(50ms);
  EXPECT_TRUE(recorder.outcomes.empty());
  EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
}

// A delegate that lets go of the last reference to the operation from inside its completion.
struct ReleasingDelegate : HTTPOperationDelegate {
  std::shared_ptr<HTTPOperation> held;
  std::vector<OptionalError> outcomes;
  void connectionDidComplete(HTTPOperation&, const OptionalError& error) override {
    outcomes.push_back(error);
    held.reset();
  }
};

TEST_F(HTTPOperationTest, TheLastReferenceMayGoInsideTheCompletionWhateverEndedTheReply) {
  // A reply cut short by the server's close ends inside the socket's own signal.
  const std::vector<Reply> replies = {
      Reply{200, "", "text/plain", Reply::Action::Raw, {},
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"},
      Reply{200, "whole", "text/plain"},
      Reply{200, "", "text/plain", Reply::Action::Close},
  };
  for (const Reply& reply : replies) {
    server.respond = [&](const LocalHTTPServer::Request&) { return reply; };
    ReleasingDelegate delegate;
    delegate.held = std::make_shared<HTTPOperation>(server.url("/cut"));
    delegate.held->setDelegate(&delegate);
    delegate.held->start();
    ASSERT_TRUE(waitUntil([&] { return !delegate.held; }));
    // Exactly one completion: a bounded wait for a second one that must not come.
    spinFor(50ms);
    EXPECT_EQ(delegate.outcomes.size(), 1u);
  }
}

TEST_F(HTTPOperationTest, OnlyWebAddressesAreRequested) {
  for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/file", "", "http:///nohost"}) {
    recorder.outcomes.clear();
    auto operation = start(QUrl(QString::fromLatin1(address)));
    operation->start();
    ASSERT_TRUE(completed(*operation)) << address;
    ASSERT_TRUE(recorder.outcomes[0]) << address;
    EXPECT_EQ(recorder.outcomes[0]->code, HTTPOperation::BadURL) << address;
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(HTTPOperationTest, ASerialQueueKeepsOneRequestOutAtATime) {
  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "", "text/plain", Reply::Action::Hang}; };
  RunLoopOperationQueue queue(1);
  auto first = start(server.url("/first"));
  auto second = start(server.url("/second"));
  queue.addOperation(first);
  queue.addOperation(second);
  ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
  // The second request must not go out while the first is unanswered: a bounded wait.
  spinFor(50ms);
  EXPECT_EQ(server.requests.size(), 1u);

  server.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "ok"}; };
  first->cancel();
  ASSERT_TRUE(waitUntil([&] { return queue.operationCount() == 0; }));
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].target, "/second");
  ASSERT_EQ(recorder.outcomes.size(), 1u) << "only the request that was not cancelled completes";
  EXPECT_FALSE(recorder.outcomes[0]);
}

// https against a TLS server on 127.0.0.1 whose certificate (tests/fixtures/tls, made for these
// tests only) names 127.0.0.1: refused while the system does not trust it, used once it does.
class HTTPSOperationTest : public HTTPOperationTest {
 protected:
  void SetUp() override {
    HTTPOperationTest::SetUp();
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    QFile certificateFile(testing_support::fixturesDir() + QStringLiteral("/tls/localhost.crt"));
    QFile keyFile(testing_support::fixturesDir() + QStringLiteral("/tls/localhost.key"));
    ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    certificate_ = QSslCertificate(certificateFile.readAll());
    const QString why = tlsServer_.useTls(certificate_, QSslKey(keyFile.readAll(), QSsl::Ec));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    tlsServer_.respond = [](const LocalHTTPServer::Request&) { return Reply{200, "secured"}; };
    previous_ = QSslConfiguration::defaultConfiguration();
  }
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(previous_); }

  QUrl url() const { return tlsServer_.url(QStringLiteral("/feed.xml")); }

  LocalHTTPServer tlsServer_;
  QSslCertificate certificate_;
  QSslConfiguration previous_;
};

TEST_F(HTTPSOperationTest, AnUntrustedCertificateEndsTheRequestBeforeItIsSent) {
  auto operation = start(url());
  operation->start();
  ASSERT_TRUE(completed(*operation));
  ASSERT_TRUE(recorder.outcomes[0]);
  EXPECT_EQ(recorder.outcomes[0]->code, HTTPOperation::TransportFailure);
  EXPECT_TRUE(tlsServer_.requests.empty());
}

TEST_F(HTTPSOperationTest, ATrustedServerAnswersOverTLS) {
  QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  trusting.addCaCertificate(certificate_);
  QSslConfiguration::setDefaultConfiguration(trusting);
  auto operation = start(url());
  operation->start();
  ASSERT_TRUE(completed(*operation));
  ASSERT_FALSE(recorder.outcomes[0]) << recorder.outcomes[0]->description.toStdString();
  EXPECT_EQ(recorder.body, "secured");
  ASSERT_EQ(tlsServer_.requests.size(), 1u);
  EXPECT_TRUE(tlsServer_.requests[0].head.startsWith("GET /feed.xml HTTP/1.1\r\nHost: 127.0.0.1:"))
      << tlsServer_.requests[0].head.constData();
}

}  // namespace
