// The HTTP request operation against a local HTTP server on 127.0.0.1 playing the web service:
// what is sent, which replies count as success, what fails and how, and that error texts never
// show a credential from the address.

#include "HTTPOperation.h"

#include <gtest/gtest.h>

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

class HTTPOperationFailureTest : public HTTPOperationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HTTPOperationFailureTest, FailsWithItsCodeAndNoErrorTextShowsTheCredential) {
  const FailureCase& failure = GetParam();
  server.respond = [&](const LocalHTTPServer::Request&) { return failure.reply; };
  auto operation = start(server.url("/update?ID=KXX1&PASSWORD=hunter2&tempf=51"));
  operation->setLoggableURL(server.url("/update?ID=KXX1&PASSWORD=XXXXX&tempf=51").toString());
  operation->setMaximumResponseSize(failure.maximumResponseSize);
  operation->setTimeoutInterval(failure.timeoutSeconds);
  operation->start();

  ASSERT_TRUE(completed(*operation));
  spinFor(20ms);
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  const OptionalError& error = recorder.outcomes[0];
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, HTTPOperation::kErrorDomain);
  EXPECT_EQ(error->code, failure.expectedCode);
  EXPECT_EQ(operation->statusCode(), failure.expectedStatus);
  EXPECT_FALSE(error->description.isEmpty());
  for (const QString& text : {error->description, error->failureReason, error->recoverySuggestion})
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HTTPOperationFailureTest,
    ::testing::Values(FailureCase{"NotFound", Reply{404, "no such station"}, 1024, 10, HTTPOperation::BadStatus, 404},
                      FailureCase{"ServerError", Reply{500, ""}, 1024, 10, HTTPOperation::BadStatus, 500},
                      FailureCase{"Redirect", Reply{304, ""}, 1024, 10, HTTPOperation::BadStatus, 304},
                      FailureCase{"ClosedWithoutReply", Reply{200, "", "text/plain", Reply::Action::Close}, 1024, 10,
                                  HTTPOperation::TransportFailure, 0},
                      FailureCase{"NeverAnswers", Reply{200, "", "text/plain", Reply::Action::Hang}, 1024, 0.3,
                                  HTTPOperation::TimedOut, 0},
                      FailureCase{"OneByteTooLong", Reply{200, QByteArray(1025, 'x')}, 1024, 10,
                                  HTTPOperation::ResponseTooLarge, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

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
  spinFor(50ms);
  EXPECT_TRUE(recorder.outcomes.empty());
  EXPECT_TRUE(RunLoopOperation::isCancelledError(operation->error()));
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

}  // namespace
