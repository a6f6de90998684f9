// The web server's routing and its connections, against a real server on 127.0.0.1: the
// not-found page with its status, keep-alive and "Connection: close", pipelining, pages larger
// than one read, and the limits that keep a client from holding much memory.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <QDateTime>
#include <QTimeZone>

#include "CXProperty.h"
#include "Clock.h"
#include "Documents/CXReportPageFrame.h"
#include "HTTPServer/EmbeddedHTTPConnection.h"
#include "HTTPServer/EmbeddedHTTPServer.h"
#include "TestSupport.h"
#include "WebServerFixture.h"

namespace {

using http_test::eventually;

// The clock every component reads, fixed for the life of the object, then as it was.
class FixedClock {
 public:
  explicit FixedClock(const QDateTime& instant) : previous_(Clock::isFixed() ? Clock::now() : QDateTime()) {
    Clock::setFixed(instant);
  }
  ~FixedClock() {
    if (previous_.isValid())
      Clock::setFixed(previous_);
    else
      Clock::reset();
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  QDateTime previous_;
};

QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

class HTTPServerTest : public WebServerFixture {};

struct NotFoundCase {
  const char* uri;
  const char* escapedUri;
};

TEST_F(HTTPServerTest, PathsThatMatchNoRouteGetTheNotFoundPageWithStatus404) {
  const NotFoundCase cases[] = {
      {"/sites.json?x", "/sites.json?x"},
      {"/SITES.JSON", "/SITES.JSON"},
      {"/sites.xml/", "/sites.xml/"},
      {"/index.html", "/index.html"},
      {"/00000000-0000-0000-0000-000000000000.json", "/00000000-0000-0000-0000-000000000000.json"},
      {"/{UUID}.txt", "/{UUID}.txt"},
      {"/{UUID}_v2.html", "/{UUID}_v2.html"},
      {"/{UUID}.JSON", "/{UUID}.JSON"},
      {"/{UUID}_v2_v2.json", "/{UUID}_v2_v2.json"},
      {"/{UUID}_v3.xml", "/{UUID}_v3.xml"},
      {"//{UUID}.json", "//{UUID}.json"},
      {"/x{UUID}.json", "/x{UUID}.json"},
      {"/{UUID}.json.json", "/{UUID}.json.json"},
      {"/_v2.json", "/_v2.json"},
      {"/.xml", "/.xml"},
      {"/{UUID}.json?format=1", "/{UUID}.json?format=1"},
      {"/<script>alert('x')</script>", "/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"/a&b\"c", "/a&amp;b&quot;c"},
  };
  for (const NotFoundCase& c : cases) {
    const QString uri = expand(QString::fromUtf8(c.uri));
    const std::optional<HTTPTestReply> reply = get(uri);
    ASSERT_TRUE(reply.has_value()) << c.uri;
    EXPECT_EQ(reply->status, 404) << c.uri;
    EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8") << c.uri;
    EXPECT_EQ(reply->body, notFoundPage(expand(QString::fromUtf8(c.escapedUri)))) << c.uri;
  }
}

TEST_F(HTTPServerTest, AnAgentWhoseDocumentClosedGetsTheNotFoundPage) {
  ASSERT_EQ(get(QStringLiteral("/") + kUuid + QStringLiteral(".json"))->status, 200);
  documents_.clear();
  const std::optional<HTTPTestReply> reply = get(QStringLiteral("/") + kUuid + QStringLiteral(".json"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, notFoundPage(QStringLiteral("/") + kUuid + QStringLiteral(".json")));
}

// The pages are read-only: GET, HEAD and POST get them; the other methods HTTP defines are not
// allowed here (405 with the methods that are); a method HTTP does not define is not implemented.
TEST_F(HTTPServerTest, EachMethodIsAnsweredAsHTTPSays) {
  struct Case {
    QByteArray method;
    int status;
  };
  const Case cases[] = {
      {"GET", 200},   {"POST", 200},    {"HEAD", 200},    {"DELETE", 405}, {"TRACE", 405}, {"PUT", 405},
      {"PATCH", 405}, {"OPTIONS", 405}, {"CONNECT", 405}, {"BREW", 501},   {"get", 501},   {"PROPFIND", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.constData());
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send(c.method + " /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::optional<HTTPTestReply> reply = client.readReply(c.method == "HEAD");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      if (c.method != "HEAD") {
        EXPECT_TRUE(reply->body.startsWith("{\n\"software\""));
      }
      EXPECT_TRUE(client.isConnected());
      continue;
    }
    // Neither the page nor anything that echoes the request.
    EXPECT_FALSE(reply->body.contains("software"));
    EXPECT_FALSE(reply->body.contains("Host"));
    EXPECT_EQ(reply->header("Allow"), c.status == 405 ? QByteArray("GET, HEAD, POST") : QByteArray());
    EXPECT_TRUE(client.waitForDisconnect());
  }
}

TEST_F(HTTPServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  for (const char* path : {"/", "/sites.json", "/nothing", "/sites.xml"}) {
    client.send(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value()) << path;
    EXPECT_TRUE(reply->header("Connection").isEmpty()) << path;
  }
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(server_->numberOfHTTPConnections(), 1);
}

TEST_F(HTTPServerTest, ConnectionCloseEndsTheConnectionAfterTheResponse) {
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("GET /sites.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::optional<HTTPTestReply> reply = client.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(client.waitForDisconnect());
  EXPECT_TRUE(eventually([this] { return server_->numberOfHTTPConnections() == 0; }));
}

TEST_F(HTTPServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  {
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send("GET /sites.xml HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(client.readReply().has_value());
    EXPECT_TRUE(client.waitForDisconnect());
  }
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("GET /sites.xml HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const std::optional<HTTPTestReply> reply = client.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header("Connection"), "keep-alive");
  client.send("GET /sites.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(client.readReply().has_value());
  EXPECT_TRUE(client.isConnected());
}

TEST_F(HTTPServerTest, PipelinedRequestsAreAnsweredInOrder) {
  // Line ends as HTTP writes them, and the bare line feeds it asks servers to accept too.
  for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\n")}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CRLF");
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    QByteArray requests =
        "GET /sites.xml HTTP/1.1|Host: x||GET /nope HTTP/1.1|Host: x||GET /sites.json HTTP/1.1|Host: x|Connection: "
        "close||";
    requests.replace("|", end);
    client.send(requests);
    const std::optional<HTTPTestReply> first = client.readReply();
    const std::optional<HTTPTestReply> second = client.readReply();
    const std::optional<HTTPTestReply> third = client.readReply();
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(first->body.startsWith("<?xml"));
    EXPECT_EQ(second->status, 404);
    EXPECT_TRUE(third->body.startsWith("{\n"));
    EXPECT_TRUE(client.waitForDisconnect());
  }
}

// Two requests, for each way of ending lines: in one segment; in one segment and then the
// client's half-close (as command-line tools send); each in its own segment, the second with the
// half-close. The client's FIN must not cost it an answer.
TEST_F(HTTPServerTest, TwoPipelinedRequestsGetTwoResponsesWhateverTheLineEnds) {
  enum class Sending { Together, TogetherThenHalfClose, ApartThenHalfClose };
  for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\n")}) {
    for (const Sending sending : {Sending::Together, Sending::TogetherThenHalfClose, Sending::ApartThenHalfClose}) {
      SCOPED_TRACE((end == "\n" ? "LF " : "CRLF ") + std::to_string(int(sending)));
      HTTPTestClient client;
      ASSERT_TRUE(client.connectTo(port_));
      QByteArray first = "GET /sites.xml HTTP/1.1|Host: x||";
      QByteArray second = "GET /sites.json HTTP/1.1|Host: x||";
      first.replace("|", end);
      second.replace("|", end);
      std::optional<HTTPTestReply> one;
      if (sending == Sending::ApartThenHalfClose) {
        client.send(first);
        // The two requests apart: the server has answered the first before the second goes out.
        one = client.readReply();
        ASSERT_TRUE(one.has_value()) << "the server never answered the first request";
        client.send(second);
      } else {
        client.send(first + second);
      }
      if (sending != Sending::Together) client.closeWriting();
      if (!one) one = client.readReply();
      const std::optional<HTTPTestReply> two = client.readReply();
      ASSERT_TRUE(one && two) << client.unread().constData();
      EXPECT_TRUE(one->body.startsWith("<?xml"));
      EXPECT_TRUE(two->body.startsWith("{\n"));
    }
  }
}

// A client that asks whether to send its body is told to go on, then answered; one that sends
// its body at once, or speaks HTTP/1.0, gets no interim answer.
TEST_F(HTTPServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  {
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send("POST /sites.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const std::optional<HTTPTestReply> interim = client.readReply();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status, 100);
    client.send("hello");
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.startsWith("{\n"));
    EXPECT_TRUE(client.unread().isEmpty());
  }
  for (const QByteArray& request :
       {QByteArray("POST /sites.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"),
        QByteArray("POST /sites.json HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"),
        QByteArray("GET /sites.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n")}) {
    SCOPED_TRACE(request.constData());
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send(request);
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  }
  // A body beyond the limit is refused at once, without the client sending it.
  HTTPTestClient large;
  ASSERT_TRUE(large.connectTo(port_));
  large.send("POST /sites.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
             QByteArray::number(EmbeddedHTTPConnection::kMaxRequestBodyBytes + 1) + "\r\n\r\n");
  const std::optional<HTTPTestReply> refused = large.readReply();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
}

TEST_F(HTTPServerTest, APageLargerThanOneReadIsServedWhole) {
  GCXWebDocuments expected(nullptr, port_);
  QByteArray page;
  while (quint64(page.size()) <= 2 * EmbeddedHTTPConnection::kReadChunkSize) {
    for (CXProperty* property : agent_->addExtraProperties(600)) property->setValue(60.0);
    page = expected.htmlResponseDataForAgent(*agent_);
  }
  // More than several reads, and more than the connection lets wait in the socket at once.
  ASSERT_GT(quint64(page.size()), 2 * EmbeddedHTTPConnection::kReadChunkSize);
  ASSERT_GT(page.size(), EmbeddedHTTPConnection::kWriteHighWaterBytes);

  const std::optional<HTTPTestReply> reply = get(QStringLiteral("/") + kUuid + QStringLiteral(".html"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header("Content-Length"), QByteArray::number(page.size()));
  EXPECT_EQ(reply->body, page);
}

// A page of a few pieces, asked for again and again on one connection: each answer whole, and
// its last short piece not held back until the client acknowledges the one before (which a
// client delays), so the socket sends without waiting.
TEST_F(HTTPServerTest, LargePagesFollowOneAnotherOnAKeptAliveConnection) {
  for (CXProperty* property : agent_->addExtraProperties(400)) property->setValue(61.0);
  const QByteArray path = "/" + kUuid.toUtf8() + ".json";
  const QByteArray page = get(QString::fromUtf8(path))->body;
  ASSERT_GT(page.size(), 64 * 1024);
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  for (int i = 0; i < 5; ++i) {
    client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(reply->body, page) << i;
  }
  ASSERT_NE(server_->newConnection(), nullptr);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(int(server_->newConnection()->socket().socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay,
                         &size),
            0);
  EXPECT_NE(noDelay, 0);
  EXPECT_EQ(server_->numberOfHTTPConnections(), 1);
}

// HTTP/1.1 servers take a request target in absolute form, as clients write it to a proxy; its
// host is ours whatever it names, and the path and query route as always. An authority that is
// not a host and port is refused.
TEST_F(HTTPServerTest, ARequestTargetInAbsoluteFormIsServedByItsPath) {
  const QByteArray sitesJson = get(QStringLiteral("/sites.json"))->body;
  const QByteArray agentJson = get(QStringLiteral("/") + kUuid + QStringLiteral(".json"))->body;
  const QByteArray index = get(QStringLiteral("/"))->body;
  struct Case {
    QByteArray target;
    int status;
    QByteArray body;
  };
  const QByteArray uuid = kUuid.toUtf8();
  const Case cases[] = {
      {"http://127.0.0.1:" + QByteArray::number(port_) + "/sites.json", 200, sitesJson},
      {"http://weather.example/sites.json", 200, sitesJson},
      {"HTTP://[::1]:8000/" + uuid + ".json", 200, agentJson},
      {"https://weather.example/" + uuid + ".json", 200, agentJson},
      {"http://weather.example", 200, index},
      {"http://weather.example/sites.json?x", 404, notFoundPage(QStringLiteral("/sites.json?x"))},
      {"http://weather.example?x", 404, notFoundPage(QStringLiteral("/?x"))},
      {"ftp://weather.example/sites.json", 404, notFoundPage(QStringLiteral("ftp://weather.example/sites.json"))},
      {"http:///sites.json", 400, {}},
      // The authority is a host and port as a Host field names them, never with user information.
      {"http://user@evil/sites.json", 400, {}},
      {"http://user:secret@127.0.0.1/sites.json", 400, {}},
      {"https://@weather.example/sites.json", 400, {}},
      {"http://a b/sites.json", 400, {}},
      {"http://x:80:81/sites.json", 400, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.constData());
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send("GET " + c.target + " HTTP/1.1\r\nHost: other.example\r\n\r\n");
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.status != 400) {
      EXPECT_EQ(reply->body, c.body);
    }
  }
}

TEST_F(HTTPServerTest, ServesTheBackgroundPictureItsPagesName) {
  const std::optional<HTTPTestReply> page = get(QStringLiteral("/"));
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->body.contains("url(\"/background.jpg\")"));
  EXPECT_FALSE(page->body.contains("qrc:"));
  const std::optional<HTTPTestReply> picture = get(QStringLiteral("/background.jpg"));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->header("Content-Type"), QByteArrayLiteral("image/jpeg"));
  ASSERT_FALSE(picture->body.isEmpty());
  EXPECT_EQ(picture->body, CXReportPageFrame::backgroundJPEG());
}

TEST_F(HTTPServerTest, TheResponseHandsOutItsPageInReadsUntilDone) {
  agent_->addExtraProperties(40);
  GCXHTTPResponse response([this] { return documents_; }, port_);
  response.initWithURI(QStringLiteral("/") + kUuid + QStringLiteral(".xml"));
  const QByteArray page = response.htmlResponse();
  ASSERT_EQ(response.contentLength(), quint64(page.size()));

  QByteArray read;
  int reads = 0;
  while (!response.isDone()) {
    read += response.readDataOfLength(1000);
    ++reads;
    ASSERT_LT(reads, 10000);
  }
  EXPECT_EQ(read, page);
  EXPECT_GT(reads, 1);
  EXPECT_EQ(response.offset(), quint64(page.size()));
  EXPECT_TRUE(response.readDataOfLength(1000).isEmpty());

  response.setOffset(5);
  EXPECT_EQ(response.readDataOfLength(4), page.mid(5, 4));
}

TEST_F(HTTPServerTest, ARangeRequestGetsThosePartsOfThePage) {
  const QByteArray page = get(QStringLiteral("/sites.xml"))->body;
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\nRange: bytes=6-12\r\n\r\n");
  const std::optional<HTTPTestReply> part = client.readReply();
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, page.mid(6, 7));
  EXPECT_EQ(part->header("Content-Range"), "bytes 6-12/" + QByteArray::number(page.size()));

  client.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\nRange: bytes=-5\r\n\r\n");
  const std::optional<HTTPTestReply> tail = client.readReply();
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->body, page.right(5));

  client.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\nRange: bytes=999999-\r\n\r\n");
  const std::optional<HTTPTestReply> beyond = client.readReply();
  ASSERT_TRUE(beyond.has_value());
  EXPECT_EQ(beyond->status, 416);
  EXPECT_TRUE(beyond->body.isEmpty());
  EXPECT_TRUE(client.isConnected());
}

// A client resuming a download names the version it has (If-Range): the live pages have no
// validator it could match, so whatever it names it gets the whole page, not a part of today's page
// to splice to yesterday's. Without If-Range the same range is served.
TEST_F(HTTPServerTest, ARangeAskedForUnderIfRangeGetsTheWholePage) {
  const QByteArray small = get(QStringLiteral("/sites.xml"))->body;
  for (CXProperty* property : agent_->addExtraProperties(400)) property->setValue(63.0);
  const QByteArray agentPath = "/" + kUuid.toUtf8() + ".json";
  const QByteArray large = get(QString::fromUtf8(agentPath))->body;
  ASSERT_GT(large.size(), GCXDocumentCache::kSealedPageMinBytes);
  struct Case {
    QByteArray path;
    QByteArray ifRange;
    const QByteArray* page;
  };
  const Case cases[] = {
      {"/sites.xml", "\"5a1e-7c2b\"", &small},
      {"/sites.xml", "W/\"weak\"", &small},
      {"/sites.xml", "Sun, 29 Mar 2026 01:30:00 GMT", &small},
      {"/sites.xml", "", &small},
      // A page sent from its sealed file.
      {agentPath, "\"0\"", &large},
      {agentPath, "Thu, 01 Jan 1970 00:00:00 GMT", &large},
  };
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  for (const Case& c : cases) {
    SCOPED_TRACE((c.path + " If-Range: " + c.ifRange).constData());
    client.send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\nIf-Range: " + c.ifRange + "\r\n\r\n");
    const std::optional<HTTPTestReply> whole = client.readReply();
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->header("Content-Range").isEmpty());
    EXPECT_EQ(whole->body, *c.page);
    client.send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
    const std::optional<HTTPTestReply> part = client.readReply();
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, c.page->left(10));
  }
  EXPECT_TRUE(client.isConnected());
}

// A page large enough to be kept in a sealed file goes out from it: a range is those bytes of it,
// on a connection that goes on serving.
TEST_F(HTTPServerTest, ARangeOfAPageSentFromItsFileIsThoseBytesOfIt) {
  for (CXProperty* property : agent_->addExtraProperties(400)) property->setValue(62.0);
  const QByteArray path = "/" + kUuid.toUtf8() + ".json";
  const QByteArray page = get(QString::fromUtf8(path))->body;
  ASSERT_GT(page.size(), 4 * GCXDocumentCache::kSealedPageMinBytes);
  const qsizetype size = page.size();
  struct Case {
    QByteArray range;
    qsizetype first;
    qsizetype count;
  };
  const Case cases[] = {
      {"bytes=20000-20999", 20000, 1000},
      {"bytes=-7", size - 7, 7},
      {"bytes=70000-", 70000, size - 70000},
      {"bytes=0-0", 0, 1},
      {"bytes=" + QByteArray::number(size - 1) + "-" + QByteArray::number(size + 100), size - 1, 1},
  };
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  for (const Case& c : cases) {
    client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + c.range + "\r\n\r\n");
    const std::optional<HTTPTestReply> part = client.readReply();
    ASSERT_TRUE(part.has_value()) << c.range.toStdString();
    EXPECT_EQ(part->status, 206) << c.range.toStdString();
    EXPECT_EQ(part->body, page.mid(c.first, c.count)) << c.range.toStdString();
    EXPECT_EQ(part->header("Content-Range"), "bytes " + QByteArray::number(c.first) + '-' +
                                                 QByteArray::number(c.first + c.count - 1) + '/' +
                                                 QByteArray::number(size))
        << c.range.toStdString();
  }
  client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> whole = client.readReply();
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body, page);
  client.send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> head = client.readReply(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->header("Content-Length"), QByteArray::number(size));
  EXPECT_TRUE(client.unread().isEmpty());
}

// The sealed files of pages this process holds open.
int openSealedPages() {
  int count = 0;
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  for (const QFileInfo& entry : descriptors.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    if (entry.symLinkTarget().contains(QLatin1String("memfd:cirrolux-page"))) ++count;
  return count;
}

// A client that reads slowly is sent a large page as it was when it asked for it, whole, however
// the page changes while it reads; the next request on its connection gets the page as it is then.
// The file of the old page stays open only while that client is being sent it.
TEST_F(HTTPServerTest, AClientSentAPageThatChangesMeanwhileGetsThePageItAskedFor) {
  for (CXProperty* property : agent_->addExtraProperties(800)) property->setValue(60.0);
  const QByteArray path = "/" + kUuid.toUtf8() + ".json";
  const QByteArray before = get(QString::fromUtf8(path))->body;
  EXPECT_EQ(openSealedPages(), 1);

  // A client with a small receive window, which reads the head and a little of the page, then
  // stops. The server's socket gets a small send buffer of its own (the system would grow it to
  // take megabytes of a page at once), so most of the page stays with the connection.
  const int client = testing_support::loopbackClientWithWindow(port_, 4096);
  ASSERT_GE(client, 0);
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  // The server's side of this client's connection: the connection of the page fetched before
  // may not yet be gone.
  sockaddr_in local{};
  socklen_t localSize = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &localSize), 0);
  ASSERT_TRUE(eventually([&] {
    return server_->newConnection() != nullptr && server_->newConnection()->socket().peerPort() == ntohs(local.sin_port);
  }));
  const int sendBuffer = 16 * 1024;
  ASSERT_EQ(::setsockopt(int(server_->newConnection()->socket().socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                         sizeof sendBuffer),
            0);
  // Far more than the system and the connection's buffer then hold for a client that does not read.
  ASSERT_GT(before.size(), 4 * (2 * sendBuffer + EmbeddedHTTPConnection::kWriteHighWaterBytes));
  const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
  QByteArray received;
  const auto readSome = [&](qsizetype most) {
    char chunk[8192];
    const ssize_t n = ::recv(client, chunk, size_t(std::min<qsizetype>(most, sizeof chunk)), 0);
    if (n > 0) received.append(chunk, qsizetype(n));
  };
  ASSERT_TRUE(eventually([&] {
    readSome(2048);
    return received.size() >= 8 * 1024;
  }));

  // Meanwhile a reading changes, and another client gets the new page.
  agent_->outdoorTemperature()->setValue(99.5);
  const QByteArray after = get(QString::fromUtf8(path))->body;
  ASSERT_NE(after, before);
  EXPECT_EQ(openSealedPages(), 2) << "the slow client is still being sent the old page";

  // The slow client reads on, a little at a time, and gets the old page whole.
  const qsizetype headEnd = received.indexOf("\r\n\r\n");
  ASSERT_GT(headEnd, 0);
  EXPECT_TRUE(received.left(headEnd).contains("Content-Length: " + QByteArray::number(before.size())));
  const qsizetype total = headEnd + 4 + before.size();
  ASSERT_TRUE(eventually([&] {
    readSome(std::min<qsizetype>(8192, total - received.size()));
    return received.size() >= total;
  }));
  EXPECT_TRUE(received.mid(headEnd + 4) == before) << "the client got a body mixed of two pages";

  // Its next request gets the page as it is now; the old page's file is closed.
  received.clear();
  ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
  ASSERT_TRUE(eventually([&] {
    readSome(8192);
    const qsizetype end = received.indexOf("\r\n\r\n");
    return end > 0 && received.size() >= end + 4 + after.size();
  }));
  EXPECT_TRUE(received.mid(received.indexOf("\r\n\r\n") + 4) == after);
  EXPECT_TRUE(eventually([] { return openSealedPages() == 1; }));
  ::close(client);
}

// A page held in a file, answered with a head far longer than the socket takes at once: the
// system takes only the start of the head, and the page must wait until the rest of it is out.
class LongHeadFilePage : public EmbeddedHTTPResponse {
 public:
  LongHeadFilePage(const QByteArray& page, QByteArray type) : page_(page), type_(std::move(type)) {
    file_ = ::memfd_create("long-head-page", MFD_CLOEXEC);
    if (file_ >= 0 && ::write(file_, page.constData(), size_t(page.size())) != page.size()) {
      ::close(file_);
      file_ = -1;
    }
  }
  ~LongHeadFilePage() override {
    if (file_ >= 0) ::close(file_);
  }
  quint64 contentLength() const override { return quint64(page_.size()); }
  quint64 offset() const override { return offset_; }
  void setOffset(quint64 offset) override { offset_ = std::min(offset, quint64(page_.size())); }
  QByteArray readDataOfLength(quint64 length) override {
    const QByteArray piece = page_.mid(qsizetype(offset_), qsizetype(length));
    offset_ += quint64(piece.size());
    return piece;
  }
  bool isDone() const override { return offset_ >= quint64(page_.size()); }
  QByteArray contentType() const override { return type_; }
  int sealedFileDescriptor() const override { return file_; }

 private:
  QByteArray page_;
  QByteArray type_;
  quint64 offset_ = 0;
  int file_ = -1;
};

class LongHeadConnection : public EmbeddedHTTPConnection {
 public:
  LongHeadConnection(std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& server, const QByteArray& page,
                     const QByteArray& type)
      : EmbeddedHTTPConnection(std::move(socket), server), page_(page), type_(type) {
    // A small send buffer, which the system does not grow: the head fills it.
    const int sendBuffer = 4096;
    ::setsockopt(int(this->socket().socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  }

 protected:
  std::unique_ptr<EmbeddedHTTPResponse> httpResponseForMethod(const QString&, const QString&) override {
    return std::make_unique<LongHeadFilePage>(page_, type_);
  }

 private:
  QByteArray page_;
  QByteArray type_;
};

TEST(HTTPServerFilePageTest, APageSentFromItsFileFollowsTheWholeHeadWhenTheSocketTookOnlyPartOfIt) {
  // Neither holds a byte of the other, so a piece of page inside the head shows.
  QByteArray page;
  for (int i = 0; page.size() < 200 * 1024; ++i) page += "page " + QByteArray::number(i) + '\n';
  const QByteArray type = "text/plain; filler=" + QByteArray(120 * 1024, 'h');
  const FixedClock clock(utc(2026, 3, 29, 1, 0, 0));
  EmbeddedHTTPServer server;
  server.setConnectionClass([&](std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& owner) {
    return std::make_unique<LongHeadConnection>(std::move(socket), owner, page, type);
  });
  server.setInterface(QHostAddress(QHostAddress::LocalHost));
  ASSERT_FALSE(server.start().has_value());

  const int client = testing_support::loopbackClientWithWindow(server.listeningPort(), 4096);
  ASSERT_GE(client, 0);
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  const QByteArray request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
  // The server answers while the client reads nothing: the system takes only part of the head.
  ASSERT_TRUE(eventually([&] { return server.numberOfHTTPConnections() == 1; }));
  testing_support::spinFor(std::chrono::milliseconds(100));

  const QByteArray head =
      "HTTP/1.1 200 OK\r\nDate: Sun, 29 Mar 2026 01:00:00 GMT\r\nContent-Length: " + QByteArray::number(page.size()) +
      "\r\nContent-Type: " + type + "\r\nAccept-Ranges: bytes\r\n\r\n";
  QByteArray received;
  ASSERT_TRUE(eventually([&] {
    char chunk[4096];
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n > 0) received.append(chunk, qsizetype(n));
    return received.size() >= head.size() + page.size() || n == 0;
  }));
  ::close(client);
  const qsizetype firstPageByte = received.indexOf("page 0\n");
  EXPECT_EQ(firstPageByte, head.size()) << "the page began inside the head";
  EXPECT_TRUE(received.left(head.size()) == head);
  EXPECT_TRUE(received.mid(head.size()) == page);
}

TEST_F(HTTPServerTest, HeadSendsTheHeaderAlone) {
  const QByteArray page = get(QStringLiteral("/sites.json"))->body;
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("HEAD /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> head = client.readReply(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->header("Content-Length"), QByteArray::number(page.size()));
  client.send("GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> next = client.readReply();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, page);
}

TEST_F(HTTPServerTest, ASmallRequestBodyIsReadAndDropped) {
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("POST /sites.json HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world");
  client.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> first = client.readReply();
  const std::optional<HTTPTestReply> second = client.readReply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(second->body.startsWith("<?xml"));
}

struct RefusedCase {
  const char* name;
  QByteArray request;
  int status;
};

TEST_F(HTTPServerTest, RequestsBeyondTheLimitsOrMalformedAreRefusedAndTheConnectionCloses) {
  const RefusedCase cases[] = {
      {"header too large",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(EmbeddedHTTPConnection::kMaxHeaderBytes + 10, 'a') +
           "\r\n\r\n",
       431},
      {"header without end",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(3 * EmbeddedHTTPConnection::kMaxHeaderBytes, 'b'), 431},
      {"body too large",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           QByteArray::number(EmbeddedHTTPConnection::kMaxRequestBodyBytes + 1) + "\r\n\r\n" + QByteArray(4096, 'c'),
       413},
      {"chunked body", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
      {"conflicting lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"not a request line", "HELLO\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"unknown major version", "GET / HTTP/3.1\r\nHost: x\r\n\r\n", 505},
      {"folded header", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
  };
  for (const RefusedCase& c : cases) {
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_)) << c.name;
    client.send(c.request);
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.waitForDisconnect()) << c.name;
  }
  EXPECT_TRUE(eventually([this] { return server_->numberOfHTTPConnections() == 0; }));
}

// Request heads as HTTP/1.1 reads them: which host a request is for is named once (an HTTP/1.0
// client may leave it out) as a host and port, a field value holds no control character but the
// tab, and a later HTTP/1 minor version is read as HTTP/1.1. A refused
// head is answered 400 and its connection closes.
TEST_F(HTTPServerTest, EachRequestHeadIsAnsweredOrRefusedAsHTTPSays) {
  struct Case {
    const char* name;
    QByteArray head;
    int status;
  };
  const Case cases[] = {
      {"one Host field", "GET /sites.xml HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n", 200},
      {"an empty Host field", "GET /sites.xml HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"Host in any case", "GET /sites.xml HTTP/1.1\r\nhOsT: x\r\n\r\n", 200},
      {"HTTP/1.1 without Host", "GET /sites.xml HTTP/1.1\r\nAccept: */*\r\n\r\n", 400},
      {"HTTP/1.1 with two Host fields", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nAccept: */*\r\nhost: y\r\n\r\n", 400},
      {"two equal Host fields", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /sites.xml HTTP/1.0\r\n\r\n", 200},
      {"HTTP/1.0 with two Host fields", "GET /sites.xml HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"absolute form without Host", "GET http://x/sites.xml HTTP/1.1\r\n\r\n", 400},
      {"a tab in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nUser-Agent: a\tb\r\n\r\n", 200},
      {"bytes above ASCII in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nX-Site: Z\xc3\xbcrich\r\n\r\n", 200},
      {"a NUL in a value", QByteArray("GET /sites.xml HTTP/1.1\r\nHost: x\r\nUser-Agent: a\0b\r\n\r\n", 53), 400},
      {"a NUL in the Host value", QByteArray("GET /sites.xml HTTP/1.1\r\nHost: x\0.y\r\n\r\n", 39), 400},
      {"a bare CR in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nUser-Agent: a\rb\r\n\r\n", 400},
      {"an escape in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nUser-Agent: \x1b[2J\r\n\r\n", 400},
      {"a control character in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nAccept: \x01\r\n\r\n", 400},
      {"DEL in a value", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nAccept: a\x7f\r\n\r\n", 400},
      {"a vertical tab in the Host value", "GET /sites.xml HTTP/1.1\r\nHost: x\x0b\r\n\r\n", 400},
      // The Host value is a host and an optional port, nothing else.
      {"a name with a port", "GET /sites.xml HTTP/1.1\r\nHost: weather-station.local:8080\r\n\r\n", 200},
      {"an escaped name", "GET /sites.xml HTTP/1.1\r\nHost: z%C3%BCrich.example\r\n\r\n", 200},
      {"an IPv6 address with a port", "GET /sites.xml HTTP/1.1\r\nHost: [::1]:8000\r\n\r\n", 200},
      {"an IPv6 address", "GET /sites.xml HTTP/1.1\r\nHost: [fe80::1:2]\r\n\r\n", 200},
      {"a blank inside the Host value", "GET /sites.xml HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"user information in the Host value", "GET /sites.xml HTTP/1.1\r\nHost: user@evil\r\n\r\n", 400},
      {"two hosts in one Host value", "GET /sites.xml HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
      {"two ports", "GET /sites.xml HTTP/1.1\r\nHost: x:80:81\r\n\r\n", 400},
      {"a port that is no number", "GET /sites.xml HTTP/1.1\r\nHost: x:http\r\n\r\n", 400},
      {"a broken escape", "GET /sites.xml HTTP/1.1\r\nHost: x%2\r\n\r\n", 400},
      {"a path in the Host value", "GET /sites.xml HTTP/1.1\r\nHost: x/y\r\n\r\n", 400},
      {"an unclosed bracket", "GET /sites.xml HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"a name in brackets", "GET /sites.xml HTTP/1.1\r\nHost: [evil]\r\n\r\n", 400},
      {"an IPv6 literal without a colon", "GET /sites.xml HTTP/1.1\r\nHost: [1234]\r\n\r\n", 400},
      {"a future address", "GET /sites.xml HTTP/1.1\r\nHost: [v1.fe80::a+en1]\r\n\r\n", 200},
      {"an escape without hex digits", "GET /sites.xml HTTP/1.1\r\nHost: a%zz\r\n\r\n", 400},
      {"an escape with one hex digit", "GET /sites.xml HTTP/1.1\r\nHost: a%4g.b\r\n\r\n", 400},
      {"text after the brackets", "GET /sites.xml HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
      {"an invalid Host value in HTTP/1.0", "GET /sites.xml HTTP/1.0\r\nHost: a b\r\n\r\n", 400},
      // A later minor version of HTTP/1 is read as HTTP/1.1 (a Host field and all).
      {"HTTP/1.2", "GET /sites.xml HTTP/1.2\r\nHost: x\r\n\r\n", 200},
      {"HTTP/1.9", "GET /sites.xml HTTP/1.9\r\nHost: x\r\n\r\n", 200},
      {"HTTP/1.2 without Host", "GET /sites.xml HTTP/1.2\r\n\r\n", 400},
      {"HTTP/2.0", "GET /sites.xml HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"HTTP/0.9", "GET /sites.xml HTTP/0.9\r\nHost: x\r\n\r\n", 505},
      {"HTTP/1.10", "GET /sites.xml HTTP/1.10\r\nHost: x\r\n\r\n", 400},
      // The version is "HTTP/", a digit, a dot and a digit.
      {"HTTP/1x2", "GET /sites.xml HTTP/1x2\r\nHost: x\r\n\r\n", 400},
      {"HTTP/x.1", "GET /sites.xml HTTP/x.1\r\nHost: x\r\n\r\n", 400},
      {"HTTP/1.x", "GET /sites.xml HTTP/1.x\r\nHost: x\r\n\r\n", 400},
      {"HTTPS1.1", "GET /sites.xml HTTPS1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send(c.head);
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      EXPECT_TRUE(reply->body.startsWith("<?xml"));
      // A later 1.x client keeps its connection, as an HTTP/1.1 one does (HTTP/1.0 closes).
      if (!c.head.contains(" HTTP/1.0")) {
        EXPECT_TRUE(reply->header("Connection").isEmpty());
        EXPECT_TRUE(client.isConnected());
      }
    } else {
      EXPECT_EQ(reply->header("Connection"), "close");
      EXPECT_TRUE(client.waitForDisconnect());
    }
  }
}

// Every answer is dated by the server's clock as HTTP writes dates (IMF-fixdate, always GMT,
// whatever the local zone): the pages, the not-found page, a part of a page and every refusal.
// The date follows the clock on, and back when it is set back; the local zone's change to summer
// time changes nothing of it.
TEST_F(HTTPServerTest, EveryAnswerIsDatedByTheServersClock) {
  testing_support::ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* name;
    QByteArray request;
    int status;
  };
  const QByteArray uuid = kUuid.toUtf8();
  const Case cases[] = {
      {"the index", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"the HTML page", "GET /" + uuid + ".html HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"the XML page", "GET /" + uuid + "_v2.xml HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"the JSON page", "GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"a HEAD", "HEAD /sites.json HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"HTTP/1.0", "GET /sites.xml HTTP/1.0\r\n\r\n", 200},
      {"a range", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n", 206},
      {"a range beyond the page", "GET /sites.xml HTTP/1.1\r\nHost: x\r\nRange: bytes=99999-\r\n\r\n", 416},
      {"no such page", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"a bad head", "GET /sites.xml HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"a method not allowed", "PUT /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"a body too large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\n", 413},
      {"a head too large",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(EmbeddedHTTPConnection::kMaxHeaderBytes, 'a') +
           "\r\n\r\n",
       431},
      {"an unknown method", "BREW /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"another major version", "GET /sites.xml HTTP/2.0\r\nHost: x\r\n\r\n", 505},
  };
  struct Moment {
    QDateTime instant;
    QByteArray date;
  };
  // The night Berlin goes to summer time, a second later, then the clock set back by months.
  const Moment moments[] = {
      {utc(2026, 3, 29, 0, 59, 59), "Sun, 29 Mar 2026 00:59:59 GMT"},
      {utc(2026, 3, 29, 1, 0, 0), "Sun, 29 Mar 2026 01:00:00 GMT"},
      {utc(2025, 10, 26, 0, 30, 5), "Sun, 26 Oct 2025 00:30:05 GMT"},
      {utc(2025, 10, 26, 1, 30, 5), "Sun, 26 Oct 2025 01:30:05 GMT"},
      {utc(2024, 2, 29, 23, 5, 9), "Thu, 29 Feb 2024 23:05:09 GMT"},
  };
  FixedClock clock(moments[0].instant);
  for (const Moment& moment : moments) {
    Clock::setFixed(moment.instant);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + moment.date.toStdString());
      HTTPTestClient client;
      ASSERT_TRUE(client.connectTo(port_));
      client.send(c.request);
      const std::optional<HTTPTestReply> reply = client.readReply(c.request.startsWith("HEAD"));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->header("Date"), moment.date);
    }
  }
}

// The request deadline's answer is dated too.
TEST_F(HTTPServerTest, TheDeadlinesAnswerIsDated) {
  FixedClock clock(utc(2026, 11, 1, 6, 0, 0));
  server_->setRequestTimeout(std::chrono::milliseconds(1));
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("GET /sites.json HTTP/1.1\r\n");
  const std::optional<HTTPTestReply> reply = client.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 408);
  EXPECT_EQ(reply->header("Date"), "Sun, 01 Nov 2026 06:00:00 GMT");
}

TEST_F(HTTPServerTest, AClientLeavingInTheMiddleOfAPageIsForgotten) {
  agent_->addExtraProperties(300);
  {
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port_));
    client.send("GET /" + kUuid.toUtf8() + ".html HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([this] { return server_->numberOfHTTPConnections() == 1; }));
  }
  EXPECT_TRUE(eventually([this] { return server_->numberOfHTTPConnections() == 0; }));
  EXPECT_EQ(get(QStringLiteral("/sites.xml"))->status, 200);
}

TEST_F(HTTPServerTest, StoppingTheServerEndsItsConnectionsAndClosesThePort) {
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  client.send("GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.readReply().has_value());
  ASSERT_TRUE(server_->newConnection() != nullptr);
  server_->stop();
  EXPECT_FALSE(server_->isRunning());
  EXPECT_EQ(server_->numberOfHTTPConnections(), 0);
  EXPECT_TRUE(client.waitForDisconnect());
  HTTPTestClient late;
  EXPECT_FALSE(late.connectTo(port_));
}

}  // namespace
