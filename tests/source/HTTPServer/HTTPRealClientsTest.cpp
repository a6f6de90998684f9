// The web server as the clients users point at it read it: curl, Python's http.client and h11 (a
// strict reading of HTTP/1.1 that refuses what the standard forbids), each run as a program of its
// own against the real server on 127.0.0.1. Each asks for the same requests in turn and says, for
// each answer, its status, its Date and the length of its body; the server's clock is fixed, so
// every answer must carry that clock's date. A client that is not installed is skipped, named.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include "Clock.h"
#include "TestSupport.h"
#include "WebServerFixture.h"

namespace {

using http_test::eventually;

// Python's own client on one kept-alive connection, then a fresh one for the refused target.
// Prints "status|date|length" for each answer.
constexpr const char* kHttpClientScript = R"(
import http.client, sys
port = int(sys.argv[1])
requests = [line.split('|') for line in sys.argv[2].split('\n')]
connection = http.client.HTTPConnection('127.0.0.1', port, timeout=300)
for target, range_, if_range in requests:
    headers = {}
    if range_: headers['Range'] = range_
    if if_range: headers['If-Range'] = if_range
    if target.startswith('http:'):
        connection.close()
        connection = http.client.HTTPConnection('127.0.0.1', port, timeout=300)
    connection.request('GET', target, headers=headers)
    response = connection.getresponse()
    body = response.read()
    print('%d|%s|%d' % (response.status, response.getheader('Date'), len(body)), flush=True)
)";

// h11 drives the same requests over a plain socket; it raises on any answer HTTP/1.1 does not allow.
constexpr const char* kH11Script = R"(
import socket, sys, h11
port = int(sys.argv[1])
requests = [line.split('|') for line in sys.argv[2].split('\n')]
def connect():
    s = socket.create_connection(('127.0.0.1', port), timeout=300)
    return s, h11.Connection(our_role=h11.CLIENT)
s, c = connect()
for target, range_, if_range in requests:
    if c.our_state is h11.MUST_CLOSE or c.their_state is h11.MUST_CLOSE or target.startswith('http:'):
        s.close()
        s, c = connect()
    headers = [('Host', '127.0.0.1:%d' % port)]
    if range_: headers.append(('Range', range_))
    if if_range: headers.append(('If-Range', if_range))
    s.sendall(c.send(h11.Request(method='GET', target=target, headers=headers)))
    s.sendall(c.send(h11.EndOfMessage()))
    status, date, length = 0, None, 0
    while True:
        event = c.next_event()
        if event is h11.NEED_DATA:
            c.receive_data(s.recv(65536))
            continue
        if isinstance(event, h11.Response):
            status = event.status_code
            for name, value in event.headers:
                if name == b'date': date = value.decode()
        elif isinstance(event, h11.Data):
            length += len(event.data)
        elif isinstance(event, h11.EndOfMessage):
            break
    print('%d|%s|%d' % (status, date, length), flush=True)
    if c.our_state is h11.DONE and c.their_state is h11.DONE:
        c.start_next_cycle()
)";

struct Request {
  QByteArray target;
  QByteArray range;
  QByteArray ifRange;
  int status;
};

class HTTPRealClientsTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    // The fixture's tear-down sets the clock free again.
    Clock::setFixed(QDateTime(QDate(2026, 10, 25), QTime(0, 59, 59), QTimeZone::utc()));
    const QByteArray uuid = kUuid.toUtf8();
    requests_ = {
        {"/", {}, {}, 200},
        {"/sites.xml", {}, {}, 200},
        {"/" + uuid + ".json", {}, {}, 200},
        {"/" + uuid + "_v2.xml", {}, {}, 200},
        {"/" + uuid + ".html", {}, {}, 200},
        {"/nothing", {}, {}, 404},
        // The page has no validator: the whole of it.
        {"/sites.json", "bytes=0-9", "\"5a1e\"", 200},
        {"/sites.json", "bytes=0-9", "Sun, 25 Oct 2026 00:00:00 GMT", 200},
        {"/sites.json", "bytes=0-9", {}, 206},
        {"http://user@evil/sites.json", {}, {}, 400},
    };
  }
  // What each request's answer must say: "status|date|length".
  QStringList expectedAnswers() const {
    QStringList lines;
    for (const Request& request : requests_) {
      // The body's length as the test's own client reads it.
      HTTPTestClient client;
      QByteArray head = "GET " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      if (!request.range.isEmpty()) head += "Range: " + request.range + "\r\n";
      if (!request.ifRange.isEmpty()) head += "If-Range: " + request.ifRange + "\r\n";
      std::optional<HTTPTestReply> reply;
      if (client.connectTo(port_)) {
        client.send(head + "\r\n");
        reply = client.readReply();
      }
      lines << QStringLiteral("%1|Sun, 25 Oct 2026 00:59:59 GMT|%2")
                   .arg(request.status)
                   .arg(reply ? reply->body.size() : qsizetype(-1));
    }
    return lines;
  }

  QString requestList() const {
    QStringList lines;
    for (const Request& request : requests_)
      lines << QString::fromUtf8(request.target + '|' + request.range + '|' + request.ifRange);
    return lines.join(QLatin1Char('\n'));
  }

  // Runs the program while the server answers on this thread; its output, or none when it did
  // not end well.
  static std::optional<QStringList> run(const QString& program, const QStringList& arguments, QString* problem) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
      *problem = process.errorString();
      return std::nullopt;
    }
    // A generous wait, for a busy machine: the client ends by itself once answered.
    eventually([&] { return process.state() == QProcess::NotRunning; });
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
      *problem = QStringLiteral("the client never ended");
      return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      *problem = QString::fromUtf8(process.readAllStandardError());
      return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  static QString python() {
    // Debian's interpreter first: the h11 module comes from its python3-h11 package.
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStandardPaths::findExecutable(QStringLiteral("python3"));
  }

  void expectAnswers(const std::optional<QStringList>& answers, const QString& problem) {
    ASSERT_TRUE(answers.has_value()) << problem.toStdString();
    const QStringList expected = expectedAnswers();
    ASSERT_EQ(answers->size(), expected.size()) << answers->join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
      EXPECT_EQ(answers->at(i).toStdString(), expected.at(i).toStdString()) << requests_[size_t(i)].target.constData();
  }

  std::vector<Request> requests_;
};

TEST_F(HTTPRealClientsTest, PythonsHttpClientReadsEveryAnswer) {
  if (python().isEmpty()) GTEST_SKIP() << "python3 is not installed";
  QString problem;
  const std::optional<QStringList> answers =
      run(python(), {QStringLiteral("-c"), QString::fromUtf8(kHttpClientScript), QString::number(port_), requestList()},
          &problem);
  expectAnswers(answers, problem);
}

TEST_F(HTTPRealClientsTest, H11ReadsEveryAnswerAsHTTP11Allows) {
  if (python().isEmpty() || QProcess::execute(python(), {QStringLiteral("-c"), QStringLiteral("import h11")}) != 0)
    GTEST_SKIP() << "h11 is not installed (Debian's python3-h11)";
  QString problem;
  const std::optional<QStringList> answers = run(
      python(), {QStringLiteral("-c"), QString::fromUtf8(kH11Script), QString::number(port_), requestList()}, &problem);
  expectAnswers(answers, problem);
}

// curl, one run per request, reports the head it got and the body's length.
TEST_F(HTTPRealClientsTest, CurlReadsEveryAnswer) {
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";
  QStringList answers;
  QString problem;
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port_);
  for (const Request& request : requests_) {
    QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("--http1.1"),
                             QStringLiteral("-o"),  QStringLiteral("/dev/null"),
                             QStringLiteral("-D"),  QStringLiteral("-"),
                             QStringLiteral("-w"),  QStringLiteral("%{http_code}|%{size_download}\n")};
    if (!request.range.isEmpty()) arguments << QStringLiteral("-H") << QString::fromUtf8("Range: " + request.range);
    if (!request.ifRange.isEmpty())
      arguments << QStringLiteral("-H") << QString::fromUtf8("If-Range: " + request.ifRange);
    if (request.target.startsWith("http:"))
      arguments << QStringLiteral("--request-target") << QString::fromUtf8(request.target) << base + QLatin1Char('/');
    else
      arguments << base + QString::fromUtf8(request.target);
    const std::optional<QStringList> lines = run(curl, arguments, &problem);
    ASSERT_TRUE(lines.has_value() && !lines->isEmpty()) << problem.toStdString();
    QString date = QStringLiteral("None");
    for (const QString& line : *lines)
      if (line.startsWith(QLatin1String("date:"), Qt::CaseInsensitive)) date = line.mid(5).trimmed();
    const QStringList last = lines->last().split(QLatin1Char('|'));
    ASSERT_EQ(last.size(), 2) << lines->join(QLatin1Char('\n')).toStdString();
    answers << last[0] + QLatin1Char('|') + date + QLatin1Char('|') + last[1];
  }
  expectAnswers(answers, problem);
}

}  // namespace
