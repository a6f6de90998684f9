// The web server as the real program runs it: the program started with a private home, a site
// and sharing over HTTP switched on at a free port, on the offscreen platform, then exercised
// from this process over 127.0.0.1 as a LAN client would: its documents, request parsing
// (pipelined requests with bare line feeds, "Expect: 100-continue", methods it does not serve),
// a hundred keep-alive clients, and its descriptors filled after it has served requests; and
// clients that reset their connections in the middle of a large page.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "CirroluxProgram.h"
#include "HTTPServer/EmbeddedHTTPServer.h"
#include "HTTPTestClient.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using http_test::eventually;
using testing_support::spinFor;

int openDescriptors(qint64 pid) {
  return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// A site made as a user makes one (and changed by `change`, then saved), and closed again; its
// agent's identifier.
QString makeClosedSite(const QString& path, const std::function<void(CXDocument&)>& change = {}) {
  shell_test::SavePanel panel;
  CXDocument* document = shell_test::makeSite(panel, path);
  if (!document || !document->agent()) return {};
  const QString uuid = document->agent()->uuid();
  if (change) {
    change(*document);
    if (document->saveDocument().has_value()) return {};
  }
  shell_test::closeAndWait(document);
  return uuid;
}

// Starts the program with the site, sharing over HTTP at `port`, and waits for its web server.
::testing::AssertionResult startSharing(CirroluxProgram& cirrolux, const QString& sitePath, quint16 port) {
  cirrolux.setSetting(QStringLiteral("shareViaHTTP"), true);
  cirrolux.setSetting(QStringLiteral("httpPort"), QString::number(port));
  if (!cirrolux.start({sitePath})) return ::testing::AssertionFailure() << "the program did not start";
  if (!eventually([&] {
        return testing_support::loopbackListensAt(port) || cirrolux.process().state() == QProcess::NotRunning;
      }))
    return ::testing::AssertionFailure() << "no web server at " << port;
  if (cirrolux.process().state() == QProcess::NotRunning)
    return ::testing::AssertionFailure() << "the program ended: " << cirrolux.output();
  return ::testing::AssertionSuccess();
}

TEST(HTTPSharingProgram, TheRealProgramsWebServerAnswersAsHTTPSaysAndHoldsItsLimits) {
  const QString program = cirroluxProgramPath();
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());

  const QString sitePath = root.path() + QStringLiteral("/Shared Site.cxsite");
  const QString uuid = makeClosedSite(sitePath);
  ASSERT_FALSE(uuid.isEmpty());

  const quint16 port = testing_support::freeTcpPort();
  ASSERT_NE(port, 0);
  CirroluxProgram cirrolux(root.path() + QStringLiteral("/home"));
  QElapsedTimer sinceLaunch;
  sinceLaunch.start();
  ASSERT_TRUE(startSharing(cirrolux, sitePath, port));
  const qint64 pid = cirrolux.process().processId();
  const std::optional<HTTPTestReply> index = HTTPTestClient::get(port, "/");
  ASSERT_TRUE(index.has_value()) << cirrolux.output();

  // Each part on its own: a failure in one still lets the others run.
  [&] {
    SCOPED_TRACE("the open site's documents");
    EXPECT_EQ(index->status, 200);
    EXPECT_TRUE(index->body.contains(sitePath.toUtf8())) << index->body.constData();
    const std::optional<HTTPTestReply> json = HTTPTestClient::get(port, "/" + uuid.toUtf8() + ".json");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->status, 200);
    EXPECT_TRUE(json->body.contains("\"properties\""));
  }();
  [&] {
    SCOPED_TRACE("two pipelined requests with bare line feeds, then the client's half-close");
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port));
    client.send("GET /sites.xml HTTP/1.1\nHost: x\n\nGET /sites.json HTTP/1.1\nHost: x\n\n");
    client.closeWriting();
    const std::optional<HTTPTestReply> first = client.readReply();
    const std::optional<HTTPTestReply> second = client.readReply();
    ASSERT_TRUE(first && second) << client.unread().constData();
    EXPECT_TRUE(first->body.startsWith("<?xml"));
    EXPECT_TRUE(second->body.startsWith("{\n"));
  }();
  [&] {
    SCOPED_TRACE("Expect: 100-continue");
    HTTPTestClient client;
    ASSERT_TRUE(client.connectTo(port));
    client.send("POST /sites.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const std::optional<HTTPTestReply> interim = client.readReply();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status, 100);
    client.send("data");
    const std::optional<HTTPTestReply> reply = client.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  }();
  [&] {
    SCOPED_TRACE("methods the pages do not serve");
    for (const auto& [method, status] : {std::pair{QByteArray("DELETE"), 405}, std::pair{QByteArray("TRACE"), 405},
                                         std::pair{QByteArray("FROB"), 501}}) {
      HTTPTestClient client;
      ASSERT_TRUE(client.connectTo(port));
      client.send(method + " /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
      const std::optional<HTTPTestReply> reply = client.readReply();
      ASSERT_TRUE(reply.has_value()) << method.constData();
      EXPECT_EQ(reply->status, status) << method.constData();
      EXPECT_EQ(reply->header("Allow"), status == 405 ? QByteArray("GET, HEAD, POST") : QByteArray());
      EXPECT_FALSE(reply->body.contains("software")) << method.constData();
    }
  }();
  [&] {
    SCOPED_TRACE("a hundred keep-alive clients");
    KeepAliveLoad load(port, 100);
    // The hundred clients at work before the fresh request: every one of them has been served.
    ASSERT_TRUE(eventually([&] { return load.clientsNeverAnswered() == 0; }))
        << load.clientsNeverAnswered() << " clients never answered";
    // The newcomer has a connection of its own at once (the hundred are within the program's
    // slots) and is answered while the load goes on. How many answers of the load come before it
    // is a matter of how the two processes are scheduled here; the server's turn order is held
    // where the clients share its loop (HTTPServerLimitsTest).
    HTTPTestClient fresh;
    ASSERT_TRUE(fresh.connectTo(port));
    fresh.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::optional<HTTPTestReply> reply = fresh.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    // The load kept running after the newcomer was served, and nothing of it was lost.
    const int answersAfter = load.answers();
    eventually([&] { return load.answers() > answersAfter + 200 || load.lost() > 0; });
    EXPECT_EQ(load.lost(), 0);
    EXPECT_EQ(load.clientsNeverAnswered(), 0);
    EXPECT_GT(load.answers(), answersAfter + 200);
  }();
  [&] {
    SCOPED_TRACE("its descriptors filled after it has served");
    // The load's connections are gone on the program's side too.
    ASSERT_TRUE(eventually([&] { return testing_support::loopbackConnectionsOpenAt(port) == 0; }))
        << testing_support::loopbackConnectionsOpenAt(port) << " connections still open at the program";
    // Its delayed start-up work (the look for crash logs a second after launch) has run before its
    // descriptors run short; that work shows no event, so this waits for the program's own timer
    // (and a margin), counted from the launch.
    spinFor(std::max(0ms, 2500ms - std::chrono::milliseconds(sinceLaunch.elapsed())));
    rlimit original{};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit lowered = original;
    // Room for three connections beyond the reserve the server leaves to the rest of the program.
    const rlim_t wanted = rlim_t(openDescriptors(pid) + 3);
    lowered.rlim_cur = wanted + EmbeddedHTTPServer::kMinReservedDescriptors;
    while (lowered.rlim_cur - std::max<rlim_t>(EmbeddedHTTPServer::kMinReservedDescriptors,
                                               lowered.rlim_cur / EmbeddedHTTPServer::kReservedDescriptorShare) <
           wanted)
      ++lowered.rlim_cur;
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
    // The limit goes back however this part ends, so the program can save at its quit.
    const std::unique_ptr<rlimit, std::function<void(rlimit*)>> restore(
        &original, [pid](rlimit* limit) { ::prlimit(pid_t(pid), RLIMIT_NOFILE, limit, nullptr); });

    // Kept-alive clients until the program can take no more: the next one is answered only once
    // the connection idle longest has waited past the grace and made way for it. The program
    // closes that one before it takes the newcomer, so its side holds no more connections than
    // the clients held before once the newcomer's answer is in.
    std::vector<std::unique_ptr<HTTPTestClient>> held;
    std::unique_ptr<HTTPTestClient> madeWayFor;
    for (int i = 0; i < 12 && !madeWayFor; ++i) {
      auto client = std::make_unique<HTTPTestClient>();
      ASSERT_TRUE(client->connectTo(port));
      client->send("GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
      const std::optional<HTTPTestReply> reply = client->readReply();
      ASSERT_TRUE(reply.has_value()) << "client " << i << " was never answered under a limit of " << lowered.rlim_cur;
      EXPECT_EQ(reply->status, 200);
      if (testing_support::loopbackConnectionsOpenAt(port) <= int(held.size()))
        madeWayFor = std::move(client);
      else
        held.push_back(std::move(client));
    }
    ASSERT_TRUE(madeWayFor) << "the program took every client under a limit of " << lowered.rlim_cur;
    ASSERT_FALSE(held.empty());
    EXPECT_TRUE(held.front()->waitForDisconnect()) << "another than the one idle longest made way";
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(held[i]->isConnected()) << "held client " << i;

    held.clear();
    madeWayFor.reset();
    rlimit now{};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &original, &now), 0);
    EXPECT_EQ(now.rlim_cur, lowered.rlim_cur);
    const std::optional<HTTPTestReply> after = HTTPTestClient::get(port, "/sites.xml");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 200);
  }();

  // A quit by signal, as the desktop's: the program ends in good order.
  cirrolux.process().terminate();
  ASSERT_TRUE(cirrolux.process().waitForFinished(60000)) << cirrolux.output();
  EXPECT_EQ(cirrolux.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cirrolux.process().exitCode(), 0) << cirrolux.output();
}

// Whether the process ignores SIGPIPE, from its /proc status.
bool ignoresSIGPIPE(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("SigIgn:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGPIPE - 1)) & 1;
  return false;
}

// Started from a terminal that has closed since, or at the head of a pipe whose reader has ended,
// the program writes its lines (its log's "Created", each echoed log line) to a pipe without a
// reader. Each such write raises SIGPIPE, which would end the program at once; it ignores the
// signal from its first line, so the writes fail quietly and the program goes on serving.
TEST(HTTPSharingProgram, TheProgramWhoseOutputHasGoneKeepsServing) {
  const QString program = cirroluxProgramPath();
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString sitePath = root.path() + QStringLiteral("/Quiet Site.cxsite");
  ASSERT_FALSE(makeClosedSite(sitePath).isEmpty());
  const quint16 port = testing_support::freeTcpPort();
  ASSERT_NE(port, 0);

  CirroluxProgram cirrolux(root.path() + QStringLiteral("/home"));
  cirrolux.setOutputGone(true);
  // Every log line echoed to the standard error as well.
  cirrolux.setSetting(QStringLiteral("logStandardError"), true);
  ASSERT_TRUE(startSharing(cirrolux, sitePath, port))
      << "exit status " << cirrolux.process().exitStatus() << ", code " << cirrolux.process().exitCode();
  const qint64 pid = cirrolux.process().processId();
  // Ignored before any connection: no socket of the program has written yet.
  EXPECT_TRUE(ignoresSIGPIPE(pid));
  for (const QByteArray& path : {QByteArray("/"), QByteArray("/sites.xml"), QByteArray("/no-such-page")}) {
    const std::optional<HTTPTestReply> reply = HTTPTestClient::get(port, path);
    ASSERT_TRUE(reply.has_value()) << path.constData();
    EXPECT_EQ(reply->status, path == "/no-such-page" ? 404 : 200) << path.constData();
  }
  ASSERT_EQ(cirrolux.process().state(), QProcess::Running);
  cirrolux.process().terminate();
  ASSERT_TRUE(cirrolux.process().waitForFinished(60000));
  EXPECT_EQ(cirrolux.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cirrolux.process().exitCode(), 0);
}

// A client that reads the start of a large page and resets its connection: the program's next
// write to that socket meets a closed peer, and must take it for one. Each client has a small
// receive window, so most of the page is still to be written when the reset comes. A kept page
// goes out from its file (sendfile), which cannot be told not to raise SIGPIPE: into a reset
// connection it raises it, and the program, started with SIGPIPE at its default, lives on only
// because it ignores the signal. No page body goes out before the resets (the page's size comes
// from a HEAD request): the first write of a body through a Qt socket would have the process
// ignore SIGPIPE from then on, whatever the program does.
TEST(HTTPSharingProgram, ClientsResettingInTheMiddleOfALargePageLeaveTheProgramServing) {
  const QString program = cirroluxProgramPath();
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());

  // A site whose station page is far larger than one write: a long site name.
  const QString sitePath = root.path() + QStringLiteral("/Long Named Site.cxsite");
  const QString uuid = makeClosedSite(sitePath, [](CXDocument& document) {
    document.agent()->setSiteName(QStringLiteral("Ridge <Hill> ").repeated(8000));
  });
  ASSERT_FALSE(uuid.isEmpty());

  const quint16 port = testing_support::freeTcpPort();
  ASSERT_NE(port, 0);
  CirroluxProgram cirrolux(root.path() + QStringLiteral("/home"));
  ASSERT_TRUE(startSharing(cirrolux, sitePath, port));
  const QByteArray path = "/" + uuid.toUtf8() + ".html";
  HTTPTestClient head;
  ASSERT_TRUE(head.connectTo(port));
  head.send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::optional<HTTPTestReply> page = head.readReply(true);
  ASSERT_TRUE(page.has_value()) << cirrolux.output();
  ASSERT_EQ(page->status, 200);
  const qsizetype pageSize = page->header("Content-Length").toLongLong();
  ASSERT_GT(pageSize, 100'000);

  const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int round = 0; round < 100 && cirrolux.process().state() == QProcess::Running; ++round) {
    const int client = testing_support::loopbackClientWithWindow(port, 4096);
    ASSERT_GE(client, 0) << "round " << round;
    ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    char start[100];
    qsizetype received = 0;
    while (received < qsizetype(sizeof start)) {
      const ssize_t n = ::recv(client, start + received, sizeof start - size_t(received), 0);
      if (n <= 0) break;
      received += n;
    }
    EXPECT_EQ(received, qsizetype(sizeof start)) << "round " << round;
    // Closing with a zero linger time resets the connection.
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    // Now and then the program is given a moment to write into the reset connection.
    if (round % 4 == 3) spinFor(20ms);
  }
  spinFor(200ms);
  ASSERT_EQ(cirrolux.process().state(), QProcess::Running)
      << "exit " << cirrolux.process().exitCode() << ": " << cirrolux.output();
  const std::optional<HTTPTestReply> after = HTTPTestClient::get(port, path);
  ASSERT_TRUE(after.has_value()) << cirrolux.output();
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body.size(), pageSize);

  cirrolux.process().terminate();
  ASSERT_TRUE(cirrolux.process().waitForFinished(60000)) << cirrolux.output();
  EXPECT_EQ(cirrolux.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cirrolux.process().exitCode(), 0) << cirrolux.output();
}

}  // namespace
