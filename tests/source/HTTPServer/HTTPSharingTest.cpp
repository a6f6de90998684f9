// Sharing over HTTP: the "shareViaHTTP" setting opens and closes the port given by "httpPort",
// the status texts follow, a busy port is reported with the system's reason, and the service is
// served whether or not an Avahi daemon publishes it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include "AgentTestSupport.h"
#include "HTTPServer/CXHTTPSharing.h"
#include "HTTPTestClient.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

using http_test::eventually;

// The client is a local, so it is destroyed as soon as the probe has its answer and each call
// makes a fresh connection attempt.
bool accepts(quint16 port) {
  HTTPTestClient client;
  return client.connectTo(port);
}

// Each test gets its own settings file in a temporary directory, so a port or switch written by
// one test cannot reach the next. The sharing object is built but not started: a test first writes
// its settings, then calls startHTTPServer itself.
class HTTPSharingTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // A failed assertion here leaves SetUp early. GoogleTest then skips the test body but still
    // runs TearDown, where resetting the empty pointers does nothing.
    ASSERT_TRUE(settingsDir_.isValid());
    defaults_ = std::make_unique<UserDefaults>(settingsDir_.filePath(QStringLiteral("settings.ini")));
    CXHTTPSharing::registerDefaults(*defaults_);
    documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), agent_.get()}};
    // The lambda reads documents_ through this at each call, so the fixture has to outlive the
    // sharing object.
    sharing_ = std::make_unique<CXHTTPSharing>([this] { return documents_; }, *defaults_);
    // Listening on loopback matches the address the busy-port test occupies, so the two really
    // collide.
    sharing_->setListenAddress(QHostAddress(QHostAddress::LocalHost));
  }
  // The order matters: sharing_ was given a reference to *defaults_ and a lambda over documents_,
  // which holds a raw pointer to the agent. It therefore goes first, and the base fixture is torn
  // down last.
  void TearDown() override {
    sharing_.reset();
    defaults_.reset();
    AgentFixture::TearDown();
  }

  void setSharing(bool on) { defaults_->setValue(QStringLiteral("shareViaHTTP"), on); }
  // The port is stored as text, the same form as the registered default "8000".
  void setPort(quint16 port) { defaults_->setValue(QStringLiteral("httpPort"), QString::number(port)); }
  // Gives 0 when there is no server object, so tests can assert a non-zero port before connecting.
  quint16 listeningPort() const { return sharing_->server() ? sharing_->server()->listeningPort() : 0; }

  QTemporaryDir settingsDir_;
  std::unique_ptr<UserDefaults> defaults_;
  QList<GCXSiteDocument> documents_;
  std::unique_ptr<CXHTTPSharing> sharing_;
};

TEST_F(HTTPSharingTest, TheDefaultsAreNotSharedOnPort8000) {
  EXPECT_FALSE(defaults_->boolForKey(QStringLiteral("shareViaHTTP")));
  EXPECT_EQ(defaults_->value(QStringLiteral("httpPort")), QVariant(QStringLiteral("8000")));
}

TEST_F(HTTPSharingTest, StartingWithSharingOffMakesAStoppedServer) {
  EXPECT_EQ(sharing_->server(), nullptr);
  sharing_->startHTTPServer();
  ASSERT_NE(sharing_->server(), nullptr);
  EXPECT_FALSE(sharing_->server()->isRunning());
  EXPECT_EQ(sharing_->httpServerStatus(), QStringLiteral("Server is stopped."));
  EXPECT_EQ(sharing_->server()->name(), QStringLiteral("Cirrolux 3"));
  EXPECT_EQ(sharing_->server()->type(), QStringLiteral("_http._tcp."));
}

TEST_F(HTTPSharingTest, SharingOnAtLaunchStartsTheServerAtOnce) {
  // Port 0 lets the system choose a free port, so the test must ask the server for the real number
  // afterwards.
  setPort(0);
  setSharing(true);
  sharing_->startHTTPServer();
  EXPECT_EQ(sharing_->httpServerStatus(), QStringLiteral("Server is running."));
  ASSERT_NE(listeningPort(), 0);
  const std::optional<HTTPTestReply> reply = HTTPTestClient::get(listeningPort(), "/");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

TEST_F(HTTPSharingTest, TheSettingOpensAndClosesThePort) {
  // A concrete port is needed here because the same number is probed before, during and after
  // sharing.
  const quint16 port = testing_support::freeTcpPort();
  ASSERT_NE(port, 0);
  setPort(port);
  sharing_->startHTTPServer();
  EXPECT_FALSE(accepts(port));

  QStringList statuses;
  // Connected after startHTTPServer, so the list holds only statuses caused by the switches below.
  QObject::connect(sharing_.get(), &CXHTTPSharing::httpServerStatusChanged,
                   [&statuses](const QString& status) { statuses.append(status); });
  // The checks follow without waiting, so the setting must take effect before setValue returns.
  setSharing(true);
  EXPECT_EQ(listeningPort(), port);
  EXPECT_TRUE(accepts(port));
  setSharing(false);
  EXPECT_FALSE(sharing_->server()->isRunning());
  EXPECT_FALSE(accepts(port));
  setSharing(true);
  EXPECT_TRUE(accepts(port));
  EXPECT_EQ(statuses, (QStringList{QStringLiteral("Server is running."), QStringLiteral("Server is stopped."),
                                   QStringLiteral("Server is running.")}));
}

TEST_F(HTTPSharingTest, ABusyPortIsReportedWithTheSystemsReason) {
  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  // A second listener on the occupied port fetches the system's own error text, which keeps the
  // expected status free of platform wording.
  QTcpServer second;
  ASSERT_FALSE(second.listen(QHostAddress::LocalHost, occupant.serverPort()));
  const QString reason = second.errorString();
  ASSERT_FALSE(reason.isEmpty());

  setPort(occupant.serverPort());
  setSharing(true);
  sharing_->startHTTPServer();
  EXPECT_EQ(sharing_->httpServerStatus(), QStringLiteral("Error starting HTTP Server: ") + reason);
  EXPECT_FALSE(sharing_->server()->isRunning());

  // Nothing is retried; the next switch-on tries again.
  occupant.close();
  // The switch is still on after the failed start, so it goes off first to make the next write a
  // real change.
  setSharing(false);
  setSharing(true);
  EXPECT_EQ(sharing_->httpServerStatus(), QStringLiteral("Server is running."));
}

TEST_F(HTTPSharingTest, TheLowSixteenBitsOfThePortSettingAreThePort) {
  const quint16 port = testing_support::freeTcpPort();
  ASSERT_NE(port, 0);
  // With port 50000 the stored text is "115536", and 115536 - 65536 gives 50000 back. setPort
  // cannot be used, since its quint16 parameter would drop the high bits before they were stored.
  defaults_->setValue(QStringLiteral("httpPort"), QString::number(65536 + port));
  setSharing(true);
  sharing_->startHTTPServer();
  EXPECT_EQ(listeningPort(), port);
}

TEST_F(HTTPSharingTest, AChangedPortTakesEffectWhenSharingIsSwitchedOffAndOn) {
  setPort(testing_support::freeTcpPort());
  setSharing(true);
  sharing_->startHTTPServer();
  const quint16 first = listeningPort();
  const quint16 next = testing_support::freeTcpPort();
  setPort(next);
  // Writing the port alone leaves the running server where it is.
  EXPECT_EQ(listeningPort(), first);
  setSharing(false);
  setSharing(true);
  EXPECT_EQ(listeningPort(), next);
}

TEST_F(HTTPSharingTest, TheDocumentsNameThePortTheServerListensOn) {
  setPort(0);
  setSharing(true);
  sharing_->startHTTPServer();
  const quint16 port = listeningPort();
  ASSERT_NE(port, 0);
  const std::optional<HTTPTestReply> reply = HTTPTestClient::get(port, "/sites.json");
  ASSERT_TRUE(reply.has_value());
  const QString uri =
      QJsonDocument::fromJson(reply->body).object().value("sites").toArray().first().toObject().value("uri").toString();
  // The setting says 0, so a link built from it would fail here. The colon and slash make the
  // match exact: ":5000/" is not found in ":50000/".
  EXPECT_TRUE(uri.contains(QStringLiteral(":%1/").arg(port))) << uri.toStdString();
}

TEST_F(HTTPSharingTest, StoppingEndsTheObservationAndALaterStartMakesANewServer) {
  setPort(testing_support::freeTcpPort());
  setSharing(true);
  sharing_->startHTTPServer();
  const quint16 port = listeningPort();
  ASSERT_TRUE(accepts(port));

  sharing_->stopHTTPServer();
  EXPECT_EQ(sharing_->server(), nullptr);
  EXPECT_FALSE(accepts(port));
  setSharing(false);
  // This leaves the setting on, so the later startHTTPServer opens the port at once.
  setSharing(true);
  EXPECT_EQ(sharing_->server(), nullptr);
  EXPECT_FALSE(accepts(port));

  sharing_->startHTTPServer();
  EXPECT_TRUE(accepts(port));
  EXPECT_EQ(sharing_->httpServerStatus(), QStringLiteral("Server is running."));
}

TEST_F(HTTPSharingTest, TheServerServesWhetherOrNotTheServiceCanBePublished) {
  // The capture must exist before the start, or an early publishing message could be missed.
  LogCapture log;
  setPort(0);
  setSharing(true);
  sharing_->startHTTPServer();
  // Published, waiting for a daemon, or skipped: each is said once, and serving goes on.
  EXPECT_TRUE(eventually([&log] {
    return log.contains(QStringLiteral("Published \"Cirrolux 3\"")) ||
           log.contains(QStringLiteral("No Avahi daemon is running")) ||
           log.contains(QStringLiteral("Not published on the local network"));
  }));
  // Requested only after a publishing outcome was logged, so the reply shows that serving outlasts
  // whichever outcome it was.
  const std::optional<HTTPTestReply> reply = HTTPTestClient::get(listeningPort(), "/sites.xml");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
