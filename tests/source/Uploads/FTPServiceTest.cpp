// The FTP upload service against real FTP servers on 127.0.0.1, started by the test (pyftpdlib
// from tests/fixtures/ftp_server.py, and vsftpd plain and with TLS): the files that arrive, byte for byte, with their
// markers filled; the status texts, progress and counts of success, refusal and cancellation; the skip rule; and a
// password that never shows in the log or the status.

#include "Services/FTPServiceController.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QXmlStreamReader>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "AgentTestSupport.h"
#include "CXProperty.h"
#include "Clock.h"
#include "Documents/GCXWebDocuments.h"
#include "LocalFtpServer.h"
#include "LocalVsftpd.h"
#include "QVLog.h"
#include "ServiceTestSupport.h"
#include "Services/ServiceRequestQueue.h"
#include "TestSupport.h"

using testing_support::LocalFtpServer;
using testing_support::LocalVsftpd;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Differs from the server's real password, so a login with it is refused. It is also on TearDown's
// list of secrets, which means a rejected password must stay out of the log and the status just as
// a valid one must.
const QString kWrongPassword = QStringLiteral("wr0ng-Pa55");

const QString kUuid = QStringLiteral("5A1E7C2B-0D4F-4E8A-9B61-3C2D1E0F9A87");
// The text form of fixedNow(), as both documents print it. The vsftpd test swaps its first 19
// characters for the time of the second cycle, so the two must agree.
const QString kTime = QStringLiteral("2024-03-14 15:00:00 +0000");
// The version here has to match the one SetUp gives to QCoreApplication (3.2.1). If only one of
// them changes, each byte comparison fails.
const QString kSoftwareXml = QStringLiteral(
    "<software>\n<name>\n<value type=\"string\">Cirrolux 3</value>\n</name>\n<version>\n"
    "<value type=\"string\">3.2.1 (3.2.1)</value>\n</version>\n</software>\n");
// Ends with a comma because the "site" object follows it directly in the expected JSON.
const QString kSoftwareJson = QStringLiteral("\"software\": {\"name\": \"Cirrolux 3\",\"version\": \"3.2.1 (3.2.1)\"},");

// A site name outside ASCII with characters that XML and JSON escape, and a location that names
// it, the station kind and the version through markers, plus a key the site dictionary lacks.
const QString kSiteName = QStringLiteral("Höhe & \"Tal\"");
// Filled in, this becomes: Ridge Road near Höhe & "Tal" (Test Station 3.2.1). The unknown key at
// the end leaves nothing behind, not even its percent signs, and the inserted site name is escaped
// for the format it lands in.
const QString kSiteLocation = QStringLiteral("Ridge Road near %%siteName%% (%%agentName%% %%cxVersion%%)%%noSuchKey%%");

// Compared as a whole line at debug level, so the " #FTP" ending counts. Log lines carry that
// ending; the status texts do not.
const QString kNotChanged = QStringLiteral("Weather data hasn't changed since last upload -- not uploading. #FTP");
// Logged when a cycle starts while the queue still holds uploads. Such a cycle adds nothing to the
// queue.
const QString kAlreadyQueued = QStringLiteral("There are already operations queued. #FTP");

// Points the agent's FTP service at one server shared by the tests and records each status,
// progress value and log line. Because the server, its folders and several settings outlive a
// test, SetUp clears the files and TearDown puts the settings back.
class FTPServiceTest : public AgentFixture {
 protected:
  // The base fixture goes first because the agent used below comes from it. A failed assertion
  // here skips the test body, but googletest still runs TearDown, which therefore cannot count on
  // service_ being set.
  void SetUp() override {
    AgentFixture::SetUp();
    LocalFtpServer& server = LocalFtpServer::shared();
    ASSERT_TRUE(server.isRunning()) << "The FTP test server could not be started: " << server.problem().toStdString();
    // Set for plain tests as well, since a test may switch this same server to TLS after SetUp has
    // run.
    QFTPSendOperation::setTrustedCertificatesForTesting(server.certificateFile());
    // The empty folder stands for the login folder itself. Documents left by an earlier test would
    // break the checks that nothing arrived, and could pass for a fresh upload.
    for (const QString& folder : {QString(), QStringLiteral("www/wx")}) {
      for (const QString& file : {FTPServiceController::kXMLFileName, FTPServiceController::kJSONFileName})
        QFile::remove(remote(folder, file));
    }

    // The application version is global to the process, so the old one is kept for TearDown. The
    // %%cxVersion%% marker and the software block both show the value set here.
    previousVersion_ = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    agent_->setUuid(kUuid);
    agent_->setSiteName(kSiteName);
    agent_->setSiteLocation(kSiteLocation);
    agent_->setSiteLongitude(QStringLiteral("-97.1"));
    agent_->setSiteLatitude(QStringLiteral("32.5"));
    agent_->setSiteElevation(QStringLiteral("600 ft"));
    // There is a reading, and it is older than fixedNow(). The first cycle sends because nothing
    // has succeeded yet; once an upload succeeds at fixedNow(), this reading counts as sent, and a
    // test that wants another upload has to move the push time forward.
    agent_->setLastPushTime(fixedNow().addSecs(-10));

    service_ = agent_->service<FTPServiceController>();
    ASSERT_NE(service_, nullptr);
    service_->setServer(server.server());
    service_->setUsername(LocalFtpServer::kUser);
    service_->setPassword(LocalFtpServer::kPassword);
    service_->setPassive(true);
    // Only the cycle that start() runs at once; tests run further cycles themselves.
    service_->setUpdateInterval(3600.0);
    // Keeps the statuses in order of arrival, for the exact sequences some tests expect and for
    // the password search in TearDown.
    QObject::connect(service_, &ServiceController::statusChanged, service_,
                     [this](const QString& status) { statuses_ << status; });
    // Progress is recorded as a sequence because the final value alone would hide a missing or
    // repeated step.
    QObject::connect(service_, &ServiceController::progressChanged, service_,
                     [this](double progress) { progresses_.push_back(progress); });
  }

  // Runs after a failed SetUp too, hence the null check. The service is stopped before the status
  // and log lines are searched, so whatever the stop itself reports is searched as well.
  void TearDown() override {
    if (service_) service_->stop();
    // Whatever a test did, no password reached the log or the status line.
    for (const QString& secret : {LocalFtpServer::kPassword, LocalFtpServer::kReaderPassword, kWrongPassword}) {
      // A substring search, so a password inside a longer text, such as a URL with credentials, is
      // found too.
      for (const QString& line : log_.messages())
        EXPECT_FALSE(line.contains(secret)) << "logged: " << line.toStdString();
      for (const QString& status : statuses_)
        EXPECT_FALSE(status.contains(secret)) << "shown: " << status.toStdString();
    }
    QCoreApplication::setApplicationVersion(previousVersion_);
    // Tests change these two settings on the shared server. Without the reset, the next test would
    // inherit refused renames or a login that demands TLS.
    LocalFtpServer::shared().setRenames(LocalFtpServer::Renames::Replace);
    LocalFtpServer::shared().setTLS(LocalFtpServer::TLS::Plain);
    QFTPSendOperation::setTrustedCertificatesForTesting(QString());
    AgentFixture::TearDown();
  }

  // The path on the local disk where the server keeps an uploaded file. Tests read the stored
  // bytes there directly, without a second FTP transfer that could alter or hide something.
  static QString remote(const QString& folder, const QString& file) {
    const QString home = LocalFtpServer::shared().home();
    return folder.isEmpty() ? home + QLatin1Char('/') + file : home + QLatin1Char('/') + folder + QLatin1Char('/') + file;
  }
  // A file that cannot be opened gives nullopt, while an empty file gives an empty array, so
  // "never arrived" and "arrived empty" stay distinct.
  static std::optional<QByteArray> remoteBytes(const QString& folder, const QString& file) {
    QFile stored(remote(folder, file));
    if (!stored.open(QIODevice::ReadOnly)) return std::nullopt;
    return stored.readAll();
  }

  // Successes and failures together. A cancelled upload is in neither count, so waiting on this
  // sum for a cancelled upload would run into the timeout.
  quint64 transactions() const { return service_->successfulTransactions() + service_->failedTransactions(); }
  // Gives -1 when the service has no queue, which keeps that case apart from an empty queue. The
  // wait below accepts both through its "<= 0".
  int queued() const { return service_->requestQueue() ? service_->requestQueue()->operationCount() : -1; }
  // Runs the event loop until `count` uploads have ended and nothing is queued, and then what they
  // posted, so that a late callback would show (an upload joins its transfer's thread as it ends).
  bool waitForTransactions(quint64 count) {
    // The count is a running total since the service was created: a second cycle of two files
    // waits for 4, not 2. An empty queue is required as well, so that no further upload is still
    // under way when the checks begin.
    const bool ended = waitUntil([&] { return transactions() >= count && queued() <= 0; }, 30s);
    // The posted work comes first in the expression so that it runs even when the wait timed out;
    // the other way round, "&&" would skip it.
    return testing_support::waitForPostedWork() && ended;
  }
  // The shared pointers keep the uploads alive after the queue has let go of them, so a test can
  // still ask for their end state and error. Call it before the event loop runs, while they are
  // still queued.
  std::vector<std::shared_ptr<QFTPSendOperation>> queuedUploads() const {
    std::vector<std::shared_ptr<QFTPSendOperation>> uploads;
    if (!service_->requestQueue()) return uploads;
    // A request of another type would show up as a null entry and not be dropped, so the size
    // still equals the number of queued requests.
    for (const auto& request : service_->requestQueue()->operations())
      uploads.push_back(std::dynamic_pointer_cast<QFTPSendOperation>(request));
    return uploads;
  }
  // Counts lines whose text and level both match exactly. A message logged at the wrong level
  // counts as absent, and a count other than the expected one exposes duplicates.
  int loggedCount(const QString& message, int level) const {
    int count = 0;
    for (const LogRecorder::Line& line : log_.lines)
      if (line.message == message && line.level == level) ++count;
    return count;
  }

  // The documents the server must hold: the agent's version 1 XML and JSON with the location's
  // markers filled.
  QByteArray expectedXml() const {
    // Host and port are read from the same class that serves the documents, so the expected uri
    // does not depend on the machine running the test.
    const GCXWebDocuments addresses;
    QString properties;
    // The readings are rendered from the agent as it is now. Call this before a test changes a
    // reading, or the expectation will describe a different document from the one uploaded.
    for (const CXProperty* property : agent_->properties()) properties += property->xmlDescription();
    // The arg() calls bind to the last literal alone, since a member call comes before "+". The
    // readings are appended afterwards, so a "%1" inside one of them would not be mistaken for a
    // placeholder.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>\n<time>\n") + kTime +
                         QStringLiteral("\n</time>\n") + kSoftwareXml +
                         QStringLiteral(
                             "<name>Höhe &amp; \"Tal\"</name>\n"
                             "<location>Ridge Road near Höhe &amp; \"Tal\" (Test Station 3.2.1)</location>\n"
                             "<longitude>-97.1</longitude>\n<latitude>32.5</latitude>\n<elevation>600 ft</elevation>\n"
                             "<agent>Test Station</agent>\n<uri>http://%1:%2/%3.xml</uri>\n<properties>\n")
                             .arg(addresses.hostName())
                             .arg(addresses.port())
                             .arg(kUuid) +
                         properties + QStringLiteral("</properties>\n</site>\n");
    // The ö takes two bytes in UTF-8. The size of this array is therefore what "Sent %1 bytes to
    // server" must name, not the number of characters.
    return text.toUtf8();
  }
  QByteArray expectedJson() const {
    // The escaping is the mirror image of the XML: here the quotes around Tal get a backslash and
    // the ampersand stays as it is, while the XML escapes the ampersand and leaves the quotes.
    const GCXWebDocuments addresses;
    QStringList properties;
    // Collected in a list and joined with commas, so that the last property has none after it, as
    // JSON demands.
    for (const CXProperty* property : agent_->properties()) properties << property->jsonDescription();
    const QString text =
        QStringLiteral("{\n") + kSoftwareJson + QStringLiteral("    \"site\": {\n   \"time\": \"") + kTime +
        QStringLiteral(
            "\",        \"name\": \"Höhe & \\\"Tal\\\"\",\n"
            "        \"location\": \"Ridge Road near Höhe & \\\"Tal\\\" (Test Station 3.2.1)\",\n"
            "        \"longitude\": \"-97.1\",\n        \"latitude\": \"32.5\",\n        \"elevation\": \"600 ft\",\n"
            "        \"agent\": \"Test Station\",\n        \"uri\": \"http://%1:%2/%3.json\",\n"
            "        \"properties\": {\n")
            .arg(addresses.hostName())
            .arg(addresses.port())
            .arg(kUuid) +
        properties.join(QLatin1Char(',')) + QStringLiteral("        }\n    }\n}\n");
    return text.toUtf8();
  }

  // Handed out by the agent and never deleted here. It stays null when SetUp stops before asking
  // for it.
  FTPServiceController* service_ = nullptr;
  // A member and not a local of SetUp, so it already records while SetUp configures the service
  // and its password.
  LogRecorder log_;
  QStringList statuses_;
  // Values run from 0.0 to 1.0 and start over with each file: two files give 0.33, 1.0, 0.33, 1.0.
  std::vector<double> progresses_;

 private:
  QString previousVersion_;
};

// ---- files that arrive -------------------------------------------------------------------------

struct UploadCase {
  const char* name;
  // Relative to the login folder, with "" for the login folder itself. It is read as Latin-1, so
  // keep it ASCII.
  const char* folder;
  bool passive;
};
// googletest prints a parameter through this function. Without it, a failure would show the struct
// as raw bytes.
void PrintTo(const UploadCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceUploadTest : public FTPServiceTest, public ::testing::WithParamInterface<UploadCase> {};

// One full cycle, seen from both ends: the bytes on the server's disk, and the counts, statuses,
// progress and log lines the service reports about them.
TEST_P(FTPServiceUploadTest, BothDocumentsArriveWithTheirMarkersFilled) {
  const QString folder = QString::fromLatin1(GetParam().folder);
  service_->setPath(folder);
  service_->setPassive(GetParam().passive);

  service_->start();
  // Two transactions make up a cycle, one for the XML and one for the JSON.
  ASSERT_TRUE(waitForTransactions(2));

  const QByteArray xml = expectedXml();
  const QByteArray json = expectedJson();
  EXPECT_EQ(remoteBytes(folder, FTPServiceController::kXMLFileName), std::optional<QByteArray>(xml));
  EXPECT_EQ(remoteBytes(folder, FTPServiceController::kJSONFileName), std::optional<QByteArray>(json));
  // The folder this case does not use. SetUp emptied both, so a file found there could only come
  // from an upload that ignored the path.
  const QString elsewhere = folder.isEmpty() ? QStringLiteral("www/wx") : QString();
  EXPECT_FALSE(remoteBytes(elsewhere, FTPServiceController::kXMLFileName).has_value());

  EXPECT_EQ(service_->successfulTransactions(), 2u);
  EXPECT_EQ(service_->failedTransactions(), 0u);
  // The clock stands still at fixedNow(), which allows an exact comparison where a running clock
  // would need a tolerance.
  EXPECT_EQ(service_->lastSuccessfulTransaction(), std::optional<QDateTime>(fixedNow()));
  EXPECT_FALSE(service_->lastFailedTransaction().has_value());
  EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Green"));
  EXPECT_EQ(service_->progress(), 1.0);

  // One transaction per file, the XML first.
  const QString opening = QStringLiteral("Opening connection to server %1").arg(LocalFtpServer::shared().server());
  // The whole list is compared, so an extra, missing or reordered status fails. Each document is
  // reported in a single "Sent" line with its full size, and the connection is announced anew for
  // the second file.
  EXPECT_EQ(statuses_, QStringList({opening, "Connection successfully opened",
                                    QStringLiteral("Sent %1 bytes to server").arg(xml.size()), "Data successfully sent",
                                    opening, "Connection successfully opened",
                                    QStringLiteral("Sent %1 bytes to server").arg(json.size()),
                                    "Data successfully sent"}));
  EXPECT_EQ(progresses_, std::vector<double>({0.33, 1.0, 0.33, 1.0}));
  // One line per file, at info level. A line written twice for one upload would raise the count to
  // 3.
  EXPECT_EQ(loggedCount(QStringLiteral("Data successfully sent #FTP"), QVLog::kInfo), 2);
  EXPECT_EQ(loggedCount(opening + QStringLiteral(" #FTP"), QVLog::kInfo), 2);
}

// The last argument turns the name field into the test's name. googletest accepts only letters,
// digits and underscores there, and the names within one suite must differ. The suites below
// follow the same pattern.
INSTANTIATE_TEST_SUITE_P(Folders, FTPServiceUploadTest,
                         ::testing::Values(UploadCase{"LoginFolderPassive", "", true},
                                           UploadCase{"SubfolderPassive", "www/wx", true},
                                           UploadCase{"SubfolderActive", "www/wx", false},
                                           UploadCase{"LoginFolderActive", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// "%%" that opens no marker is text: in a site text or a reading it arrives as it is, and the
// documents still parse.
struct PercentCase {
  const char* name;
  // Both texts must come back exactly as written here once the documents are parsed.
  QString siteName;
  QString forecast;
};
void PrintTo(const PercentCase& param, std::ostream* out) { *out << param.name; }

class FTPServicePercentTest : public FTPServiceTest, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(FTPServicePercentTest, ADoublePercentThatOpensNoMarkerArrivesIntact) {
  const PercentCase& percent = GetParam();
  agent_->setSiteName(percent.siteName);
  // One real marker and one stray "%%" in the same text: the first has to be filled and the second
  // left alone, giving "Ridge Road (Test Station) 100%% dry".
  agent_->setSiteLocation(QStringLiteral("Ridge Road (%%agentName%%) 100%% dry"));
  ASSERT_NE(agent_->forecast(), nullptr);
  agent_->forecast()->setStringValue(percent.forecast, fixedNow());

  service_->start();
  ASSERT_TRUE(waitForTransactions(2));
  ASSERT_EQ(service_->successfulTransactions(), 2u);

  const std::optional<QByteArray> xml = remoteBytes(QString(), FTPServiceController::kXMLFileName);
  ASSERT_TRUE(xml.has_value());
  QXmlStreamReader reader(*xml);
  QStringList texts;
  // Collects each run of text, including the white space between elements. The list is then asked
  // for a whole entry, so a site name with anything added or missing does not match.
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::Characters) texts << reader.text().toString();
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml->constData();
  EXPECT_TRUE(texts.contains(percent.siteName)) << xml->constData();
  EXPECT_TRUE(texts.contains(QStringLiteral("Ridge Road (Test Station) 100%% dry"))) << xml->constData();
  // Searched as raw bytes, as this test does not rely on where the reading stands in the document.
  // That works because none of the forecasts holds a character that XML or JSON would escape.
  EXPECT_TRUE(xml->contains(percent.forecast.toUtf8())) << xml->constData();

  const std::optional<QByteArray> json = remoteBytes(QString(), FTPServiceController::kJSONFileName);
  ASSERT_TRUE(json.has_value());
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(*json, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json->constData();
  // A missing "site" or "name" yields an empty string here and not an error, which then fails the
  // comparison since each case has a non-empty site name.
  const QJsonObject site = document.object().value(QStringLiteral("site")).toObject();
  EXPECT_EQ(site.value(QStringLiteral("name")).toString(), percent.siteName);
  EXPECT_EQ(site.value(QStringLiteral("location")).toString(), QStringLiteral("Ridge Road (Test Station) 100%% dry"));
  EXPECT_TRUE(json->contains(percent.forecast.toUtf8())) << json->constData();
}

// The cases aim at ways a marker scan can go astray. In "Both", the "50%%" of the site name could
// pair up with the next "%%" further on and swallow the text between. "%%%" holds an opening pair
// plus one sign, and "%%two words%%" looks like a marker but has a blank in it.
INSTANTIATE_TEST_SUITE_P(
    Texts, FTPServicePercentTest,
    ::testing::Values(PercentCase{"InTheSiteName", QStringLiteral("Ridge %% Top"), QStringLiteral("Sunny")},
                      PercentCase{"InAReading", QStringLiteral("Ridge Top"), QStringLiteral("Rain 100%% likely")},
                      PercentCase{"Both", QStringLiteral("50%%"), QStringLiteral("%% then %%")},
                      PercentCase{"OddMarksAndBlanks", QStringLiteral("%%%"), QStringLiteral("%%two words%%")}),
    [](const auto& info) { return std::string(info.param.name); });

// A server whose disk fills up part-way through the new documents: the published ones stay whole.
TEST_F(FTPServiceTest, AnUploadThatBreaksOffLeavesThePublishedDocumentsWhole) {
  // A normal cycle puts complete documents in place first. Their bytes are kept as the state that
  // the failing cycle must not disturb.
  service_->start();
  ASSERT_TRUE(waitForTransactions(2));
  ASSERT_EQ(service_->successfulTransactions(), 2u);
  const std::optional<QByteArray> xml = remoteBytes(QString(), FTPServiceController::kXMLFileName);
  const std::optional<QByteArray> json = remoteBytes(QString(), FTPServiceController::kJSONFileName);
  ASSERT_TRUE(xml && json);

  LocalFtpServer::shared().setStorageLimit(100);
  // A guard and not a plain call at the end, because a failed ASSERT leaves the function early.
  // TearDown does not reset the storage limit, so a forgotten one would break the tests that
  // follow.
  const auto roomAgain = qScopeGuard([] { LocalFtpServer::shared().setStorageLimit(std::nullopt); });
  agent_->setSiteName(QStringLiteral("A new name"));
  // Later than the first success at fixedNow(), otherwise the cycle would be skipped as unchanged
  // and the full disk never met.
  agent_->setLastPushTime(fixedNow().addSecs(5));
  Clock::setFixed(fixedNow().addSecs(10));
  service_->sendToService();
  // Two successes from the first cycle plus two failures from this one.
  ASSERT_TRUE(waitForTransactions(4));

  EXPECT_EQ(service_->failedTransactions(), 2u);
  EXPECT_EQ(service_->successfulTransactions(), 2u);
  // The server's own words: pyftpdlib's reply to a store its disk could not take.
  EXPECT_EQ(service_->status(), QStringLiteral("Data not successfully sent: 426 None; transfer aborted."));
  // Compared with the bytes of the first cycle. The site name has changed since, so a partly or
  // fully replaced document would differ.
  EXPECT_EQ(remoteBytes(QString(), FTPServiceController::kXMLFileName), xml);
  EXPECT_EQ(remoteBytes(QString(), FTPServiceController::kJSONFileName), json);
}

// ---- refusals ----------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  QString user;
  QString password;
  QString reply;  // the server's refusal, as the status names it
};
void PrintTo(const RefusalCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceRefusalTest : public FTPServiceTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused login and a refused store have to be accounted for alike: one failure per file, no
// file on the server, and nothing that keeps the next cycle from trying.
TEST_P(FTPServiceRefusalTest, EachFileCountsAsOneFailureAndTheNextCycleTriesAgain) {
  service_->setUsername(GetParam().user);
  service_->setPassword(GetParam().password);

  service_->start();
  ASSERT_TRUE(waitForTransactions(2));

  EXPECT_EQ(service_->failedTransactions(), 2u);
  EXPECT_EQ(service_->successfulTransactions(), 0u);
  EXPECT_FALSE(service_->lastSuccessfulTransaction().has_value());
  EXPECT_FALSE(service_->lastFailedTransaction().has_value()) << "no FTP outcome dates a failure";
  const QString status = QStringLiteral("Data not successfully sent: ") + GetParam().reply;
  EXPECT_EQ(service_->status(), status);
  EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Orange"));
  // Progress reaches 1.0 for a failed upload too: it says that the attempt is over, not that it
  // worked.
  EXPECT_EQ(service_->progress(), 1.0);
  EXPECT_EQ(service_->percentSuccessfulTransactionsFormatted(), QStringLiteral("0"));
  // Twice, once per file: a refusal of the XML does not stop the service from trying the JSON.
  EXPECT_EQ(loggedCount(status + QStringLiteral(" #FTP"), QVLog::kInfo), 2);
  EXPECT_FALSE(remoteBytes(QString(), FTPServiceController::kXMLFileName).has_value());
  EXPECT_FALSE(remoteBytes(QString(), FTPServiceController::kJSONFileName).has_value());

  // The push time needs no change here. Without an earlier success there is nothing to compare it
  // with, so the cycle is not skipped.
  service_->sendToService();
  // Read before the event loop gets a turn, while both new uploads are still in the queue.
  EXPECT_EQ(queued(), 2);
  ASSERT_TRUE(waitForTransactions(4));
  EXPECT_EQ(service_->failedTransactions(), 4u);
}

// The two refusals come at different stages. The wrong password is turned away at the login (530),
// whereas the reader account logs in and is turned away when it tries to store a file (550).
INSTANTIATE_TEST_SUITE_P(Refusals, FTPServiceRefusalTest,
                         ::testing::Values(RefusalCase{"WrongPassword", LocalFtpServer::kUser, kWrongPassword,
                                                       QStringLiteral("530 Authentication failed.")},
                                           RefusalCase{"StoreRefused", LocalFtpServer::kReader,
                                                       LocalFtpServer::kReaderPassword,
                                                       QStringLiteral("550 Not enough privileges.")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Servers users have: one that refuses to rename onto an existing file (IIS's FTP service by
// default), one that wants TLS for the login, and the user's own demand for TLS of a server that
// offers none. The public documents follow every cycle where they can, and the status names the
// server's reason where they cannot.
struct ServerCase {
  const char* name;
  // How the server treats a rename onto a file that is already there.
  LocalFtpServer::Renames renames;
  // What the server demands, as opposed to requiresTLS below, which is what the user demands.
  LocalFtpServer::TLS tls;
  bool requiresTLS;
  const char* failure;  // the status of a cycle that cannot send; none where both cycles arrive
};
void PrintTo(const ServerCase& param, std::ostream* out) {
  *out << param.name;
}

class FTPServiceServerTest : public FTPServiceTest, public ::testing::WithParamInterface<ServerCase> {};

// Two cycles are needed because the first finds an empty folder. Replacing an existing document,
// the step some servers refuse, happens for the first time in the second.
TEST_P(FTPServiceServerTest, EveryCycleKeepsThePublicDocumentsCurrentOrSaysWhy) {
  const ServerCase& server = GetParam();
  // Both settings belong to the shared server and must be in place before start(), which runs the
  // first cycle at once.
  LocalFtpServer::shared().setRenames(server.renames);
  LocalFtpServer::shared().setTLS(server.tls);
  service_->setPath(QStringLiteral("www/wx"));
  service_->setRequiresTLS(server.requiresTLS);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    // Each cycle's documents are its own.
    agent_->setSiteName(QStringLiteral("Ridge <%1> & Co").arg(cycle));
    // In cycle 1 the reading is at +95 s and the clock at +100 s; in cycle 2 they are at +195 s
    // and +200 s. The second reading is thus later than the first success at +100 s, and the skip
    // rule lets the cycle through.
    agent_->setLastPushTime(fixedNow().addSecs(100 * cycle - 5));
    Clock::setFixed(fixedNow().addSecs(100 * cycle));
    if (cycle == 1)
      service_->start();
    else
      service_->sendToService();
    ASSERT_TRUE(waitForTransactions(2 * cycle));
    // These cases fail in both cycles, so the count grows by two each time and the folder that
    // SetUp emptied stays without a document.
    if (server.failure) {
      EXPECT_EQ(service_->failedTransactions(), quint64(2 * cycle));
      EXPECT_EQ(service_->status(), QString::fromLatin1(server.failure));
      EXPECT_FALSE(remoteBytes(QStringLiteral("www/wx"), FTPServiceController::kXMLFileName).has_value());
      continue;
    }
    EXPECT_EQ(service_->successfulTransactions(), quint64(2 * cycle));
    EXPECT_EQ(service_->status(), QStringLiteral("Data successfully sent"));
    // A missing file becomes an empty text, so the checks below fail with a message and the test
    // goes on to its next cycle.
    const QByteArray xml = remoteBytes(QStringLiteral("www/wx"), FTPServiceController::kXMLFileName).value_or("");
    const QByteArray json = remoteBytes(QStringLiteral("www/wx"), FTPServiceController::kJSONFileName).value_or("");
    // The cycle number inside the name exposes a stale document: in cycle 2, a file left from
    // cycle 1 still says "Ridge &lt;1&gt;" and does not match.
    EXPECT_TRUE(xml.contains("<name>Ridge &lt;" + QByteArray::number(cycle) + "&gt; &amp; Co</name>")) << xml.data();
    EXPECT_TRUE(json.contains("\"name\": \"Ridge <" + QByteArray::number(cycle) + "> & Co\"")) << json.data();
  }
  // Checked for the failing case as well: whether or not a cycle gets through, no ".part" file may
  // stay behind in the public folder.
  for (const QString& file : {FTPServiceController::kXMLFileName, FTPServiceController::kJSONFileName})
    EXPECT_FALSE(QFile::exists(remote(QStringLiteral("www/wx"), file + QStringLiteral(".part")))) << file.toStdString();
}

// The second case leaves requiresTLS false and still has to arrive at a server that insists on
// TLS, so the service must take up TLS without being told to. The third turns this round: the user
// insists, and the service has to give up instead of sending in the clear.
INSTANTIATE_TEST_SUITE_P(
    Servers, FTPServiceServerTest,
    ::testing::Values(ServerCase{"RenameOntoAnExistingFileRefused", LocalFtpServer::Renames::RefuseOntoExisting,
                                 LocalFtpServer::TLS::Plain, false, nullptr},
                      ServerCase{"TLSRequiredForTheLogin", LocalFtpServer::Renames::Replace,
                                 LocalFtpServer::TLS::Required, false, nullptr},
                      ServerCase{"TLSRequiredByTheUserOfAPlainServer", LocalFtpServer::Renames::Replace,
                                 LocalFtpServer::TLS::Plain, true,
                                 "Data not successfully sent: The server offers no TLS (it answered \"500 Command "
                                 "\"AUTH\" not understood.\")."}),
    [](const auto& info) { return std::string(info.param.name); });

// vsftpd as users run it, with its documented defaults: plain, and with TLS required for the
// login and every data connection (whose TLS session must resume the login's, vsftpd's default).
// Both cycles arrive byte for byte, the second over the first, with nothing left beside them.
struct VsftpdCase {
  const char* name;
  // What the server demands of its clients; requiresTLS is the user's own setting in the service.
  LocalVsftpd::TLS tls;
  bool passive;
  bool requiresTLS;
};
void PrintTo(const VsftpdCase& param, std::ostream* out) {
  *out << param.name;
}

// Reuses the agent, service and recorders of the base fixture but sends the uploads to a vsftpd of
// its own, started for each test with that case's TLS mode.
class FTPServiceVsftpdTest : public FTPServiceTest, public ::testing::WithParamInterface<VsftpdCase> {
 protected:
  void SetUp() override {
    FTPServiceTest::SetUp();
    // A fatal failure in the base SetUp ends only that call and not this one. Going on would risk
    // using a service_ that was never set.
    if (HasFatalFailure()) return;
    vsftpd_ = std::make_unique<LocalVsftpd>(GetParam().tls);
    // Skips only where the server object itself reports that this machine cannot run vsftpd. A
    // start that fails for another reason is a test failure, not a skip.
    if (!vsftpd_->isRunning() && vsftpd_->cannotRunHere()) GTEST_SKIP() << vsftpd_->problem().toStdString();
    ASSERT_TRUE(vsftpd_->isRunning()) << vsftpd_->problem().toStdString();
    // Replaces the certificate that the base SetUp registered for the other server. TearDown
    // clears the setting in either case.
    QFTPSendOperation::setTrustedCertificatesForTesting(vsftpd_->certificateFile());
    service_->setServer(vsftpd_->server());
    service_->setUsername(LocalVsftpd::kUser);
    // The same password as on the shared server, so the search for secrets in TearDown covers
    // these tests too.
    service_->setPassword(LocalFtpServer::kPassword);
  }

  // The upload folder on this server's disk. remote() and remoteBytes() look into the shared
  // server's home and would find nothing here.
  QString folder() const { return vsftpd_->home() + QStringLiteral("/www/wx"); }
  std::optional<QByteArray> stored(const QString& file) const {
    QFile bytes(folder() + QLatin1Char('/') + file);
    if (!bytes.open(QIODevice::ReadOnly)) return std::nullopt;
    return bytes.readAll();
  }

  // Destroyed along with the fixture, which is after TearDown has stopped the service, so the
  // server is still there while uploads are being ended.
  std::unique_ptr<LocalVsftpd> vsftpd_;
};

// Debian 12's libcurl (7.87 to 7.88) fails every active data connection under TLS after the file
// has gone out (its listening socket has no peer address to name); a later libcurl sends it.
bool libcurlFinishesActiveTLS() {
  // The number packs major, minor and patch into one byte each: 0x080000 is 8.0.0, and 7.88.1
  // would be 0x075801. It is asked of the library loaded at run time, which can differ from the
  // headers used to build.
  return curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000;
}

TEST_P(FTPServiceVsftpdTest, EachCycleReplacesTheDocumentsWhole) {
  const VsftpdCase& server = GetParam();
  // False for a single combination: active mode, TLS required by the server, and a libcurl before
  // 8.0. That case is still run, to check that the failure is reported and leaves nothing on the
  // server.
  const bool arrives = server.passive || server.tls == LocalVsftpd::TLS::Plain || libcurlFinishesActiveTLS();
  service_->setPath(QStringLiteral("www/wx"));
  service_->setPassive(server.passive);
  service_->setRequiresTLS(server.requiresTLS);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    // Each cycle's documents are its own.
    agent_->setSiteName(QStringLiteral("Ridge <%1> & Co").arg(cycle));
    // The recorded statuses pile up over both cycles; this index marks where the current cycle's
    // share begins.
    const qsizetype firstStatus = statuses_.size();
    if (cycle == 1) {
      service_->start();
    } else {
      // The first cycle succeeded at fixedNow(), so a reading at +5 s makes the second one due,
      // and the clock at +10 s gives its documents a time of their own.
      agent_->setLastPushTime(fixedNow().addSecs(5));
      Clock::setFixed(fixedNow().addSecs(10));
      service_->sendToService();
    }
    ASSERT_TRUE(waitForTransactions(2 * cycle));
    const QStringList statuses = statuses_.mid(firstStatus);
    // Lists hidden entries and folders too, so a temporary file under whatever name is noticed.
    // Sorting by name makes the result comparable as one string.
    const QStringList left =
        QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);

    if (!arrives) {
      EXPECT_EQ(service_->failedTransactions(), quint64(2 * cycle));
      // Only the opening is compared; the reason that follows is libcurl's or the server's
      // wording.
      EXPECT_TRUE(service_->status().startsWith(QStringLiteral("Data not successfully sent: ")))
          << statuses.join(QLatin1Char('|')).toStdString();
      EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Orange"));
      EXPECT_TRUE(left.isEmpty()) << "nothing is left on the server: " << left.join(QLatin1Char(' ')).toStdString();
      continue;
    }
    EXPECT_EQ(service_->successfulTransactions(), quint64(2 * cycle));
    EXPECT_EQ(service_->failedTransactions(), 0u);
    const QByteArray time = cycle == 1 ? QByteArray("2024-03-14 15:00:00") : QByteArray("2024-03-14 15:00:10");
    // The expectation is built from the fixture's constants and then adapted. replace() changes
    // each occurrence, which is needed because the site name stands in the name and, through its
    // marker, in the location.
    QByteArray xml = expectedXml();
    xml.replace(QByteArray("Höhe &amp; \"Tal\""), QStringLiteral("Ridge &lt;%1&gt; &amp; Co").arg(cycle).toUtf8());
    xml.replace(QByteArray("2024-03-14 15:00:00"), time);
    QByteArray json = expectedJson();
    // The angle brackets and the ampersand stay as they are in JSON, while the XML above needs
    // them as entities.
    json.replace(QByteArray("Höhe & \\\"Tal\\\""), QStringLiteral("Ridge <%1> & Co").arg(cycle).toUtf8());
    json.replace(QByteArray("2024-03-14 15:00:00"), time);
    // "(none)" equals neither document, so a missing file fails the comparison and is recognisable
    // in the message.
    const QByteArray storedXml = stored(FTPServiceController::kXMLFileName).value_or("(none)");
    const QByteArray storedJson = stored(FTPServiceController::kJSONFileName).value_or("(none)");
    EXPECT_TRUE(storedXml == xml) << storedXml.constData();
    EXPECT_TRUE(storedJson == json) << storedJson.constData();
    EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), "weather.json weather.xml")
        << "nothing is left beside the documents";

    const QString opening = QStringLiteral("Opening connection to server %1").arg(vsftpd_->server());
    // Joined into one string so that a mismatch prints both complete sequences side by side. The
    // sizes come from the adapted documents, whose site name is shorter than in the fixture or
    // longer depending on the escaping.
    EXPECT_EQ(statuses.join(QLatin1Char('|')).toStdString(),
              QStringList({opening, "Connection successfully opened",
                           QStringLiteral("Sent %1 bytes to server").arg(xml.size()), "Data successfully sent", opening,
                           "Connection successfully opened", QStringLiteral("Sent %1 bytes to server").arg(json.size()),
                           "Data successfully sent"})
                  .join(QLatin1Char('|'))
                  .toStdString());
    EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Green"));
  }
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, FTPServiceVsftpdTest,
                         ::testing::Values(VsftpdCase{"PlainPassive", LocalVsftpd::TLS::Plain, true, false},
                                           VsftpdCase{"PlainActive", LocalVsftpd::TLS::Plain, false, false},
                                           // The server refuses a login in the clear and a file over a plain data
                                           // connection: what arrives went encrypted, whether the user asked or not.
                                           VsftpdCase{"TLSOfferedPassive", LocalVsftpd::TLS::Required, true, false},
                                           VsftpdCase{"TLSRequiredPassive", LocalVsftpd::TLS::Required, true, true},
                                           VsftpdCase{"TLSRequiredActive", LocalVsftpd::TLS::Required, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FTPServiceTest, AConnectionThatFailsToOpenCountsItsFileOnce) {
  // The connection never opens with an error here (a refusal ends it instead), so the failed
  // opening is announced by hand; the file's close must not count it again.
  QTcpServer closed;
  // With no port given, the system picks a free one. Once the number is read and the socket
  // closed, nothing listens there and a connection attempt is refused at once.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  service_->setServer(QStringLiteral("127.0.0.1:%1").arg(port));
  // With both documents switched off, start() queues nothing, so the upload made by hand is the
  // only one in the queue.
  agent_->setFtpSendXML(false);
  agent_->setFtpSendJSON(false);
  service_->start();
  service_->spinOffOperationForData("hello", QStringLiteral("hello.txt"), FTPServiceController::Substitution::None);
  const auto uploads = queuedUploads();
  ASSERT_EQ(uploads.size(), 1u);

  // Called directly, before the event loop has run. The failure is counted here already, and the
  // real transfer is still to end with an error of its own.
  service_->connectionDidOpen(*uploads[0], Error(QStringLiteral("test"), -1, QStringLiteral("no route")));
  EXPECT_EQ(service_->status(), QStringLiteral("Connection failed to open"));
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->progress(), 1.0);
  EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Orange"));

  // Waits on the upload itself. The transaction count already stands at 1, so it cannot tell when
  // the real transfer ends.
  ASSERT_TRUE(waitUntil([&] { return uploads[0]->isFinished(); }, 30s));
  ASSERT_TRUE(testing_support::waitForPostedWork());
  // curl's reason, as no server answered ("Failed to connect to 127.0.0.1 port ...").
  EXPECT_TRUE(
      service_->status().startsWith(QStringLiteral("Data not successfully sent: Failed to connect to 127.0.0.1")))
      << service_->status().toStdString();
  // Still 1 after the second error: the later report replaces the status text but does not add to
  // the count.
  EXPECT_EQ(service_->failedTransactions(), 1u);
}

// ---- cancellation ------------------------------------------------------------------------------

struct CancelCase {
  const char* name;
  // Stopping the service also changes its own status, progress and light. Cancelling the uploads
  // alone leaves those as they were at that moment.
  bool stopService;  // else the queue's uploads are cancelled while the service runs on
};
void PrintTo(const CancelCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceCancelTest : public FTPServiceTest, public ::testing::WithParamInterface<CancelCase> {};

// Cancels from inside the status callback, at the moment the first connection has opened. That is
// in the middle of an upload, a point that a cancel from the test body could not hit reliably.
TEST_P(FTPServiceCancelTest, ACancelledUploadIsNoFailureAndChangesNothingAfterwards) {
  const bool stopService = GetParam().stopService;
  QStringList statusesAfterCancel;
  bool cancelled = false;
  // A second listener beside the one from SetUp. Until the cancel it waits for the opened
  // connection; from then on it collects whatever is still reported.
  const QMetaObject::Connection watch =
      QObject::connect(service_, &ServiceController::statusChanged, service_, [&](const QString& status) {
    if (cancelled) {
      statusesAfterCancel << status;
      return;
    }
    if (status != QStringLiteral("Connection successfully opened")) return;
    // Set before the cancel, because stop() reports a status that comes back into this lambda
    // while the call is still running. What was collected during the call is dropped below, which
    // leaves only what comes later.
    cancelled = true;
    if (stopService)
      service_->stop();
    else
      service_->requestQueue()->cancelAllOperations();
    statusesAfterCancel.clear();  // the stop's own status
  });
  // The lambda holds references to locals of this test, and TearDown stops the service once more
  // after they are gone. The connection therefore has to end with the function, on an early return
  // too.
  const auto unwatch = qScopeGuard([&] { QObject::disconnect(watch); });

  service_->start();
  // Taken right after start(), while both uploads are still queued. The pointers remain usable
  // once the cancel has emptied the queue.
  const auto uploads = queuedUploads();
  ASSERT_EQ(uploads.size(), 2u);
  // Waits on the uploads because cancelled ones are not counted as transactions, so
  // waitForTransactions() would never reach its number.
  ASSERT_TRUE(waitUntil([&] { return uploads[0]->isFinished() && uploads[1]->isFinished(); }, 30s));
  ASSERT_TRUE(testing_support::waitForPostedWork());

  // Without this check, the test would pass through its "nothing happened" expectations even if
  // the connection had never opened.
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(RunLoopOperation::isCancelledError(uploads[0]->error()));
  EXPECT_EQ(service_->failedTransactions(), 0u);
  EXPECT_EQ(service_->successfulTransactions(), 0u);
  EXPECT_FALSE(service_->lastSuccessfulTransaction().has_value());
  EXPECT_TRUE(statusesAfterCancel.isEmpty()) << statusesAfterCancel.join(" | ").toStdString();
  EXPECT_FALSE(log_.contains(QStringLiteral("Data not successfully sent")));
  if (stopService) {
    EXPECT_EQ(service_->status(), QStringLiteral("Service stopped."));
    EXPECT_EQ(service_->progress(), 0.0);
    EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Red"));

    // Started again, the service uploads as if the cancelled cycle had never been.
    service_->start();
    // Two and not four: the cancelled pair added nothing to the total.
    ASSERT_TRUE(waitForTransactions(2));
    EXPECT_EQ(service_->successfulTransactions(), 2u);
    EXPECT_EQ(service_->failedTransactions(), 0u);
    EXPECT_EQ(remoteBytes(QString(), FTPServiceController::kJSONFileName), std::optional<QByteArray>(expectedJson()));
  } else {
    // The last status before the cancel stays in place, and the light stays green as no failure
    // was recorded.
    EXPECT_EQ(service_->status(), QStringLiteral("Connection successfully opened"));
    EXPECT_EQ(service_->ledStatus(), QStringLiteral("LED-Green")) << statuses_.join(QLatin1Char('|')).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Cancellations, FTPServiceCancelTest,
                         ::testing::Values(CancelCase{"StopDuringUpload", true},
                                           CancelCase{"UploadsCancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the skip rules ----------------------------------------------------------------------------

struct SkipCase {
  const char* name;
  // Seconds before fixedNow(), so the larger number is the earlier time. An unset value means that
  // there has been no success at all.
  std::optional<int> lastSuccessSecondsAgo;
  std::optional<int> lastPushSecondsAgo;
  bool skipped;
};
void PrintTo(const SkipCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceSkipTest : public FTPServiceTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(FTPServiceSkipTest, ACycleSkipsOnlyWhenNoReadingArrivedSinceTheLastSuccess) {
  const SkipCase& skip = GetParam();
  // Turns "n seconds ago" into a date and passes an unset value on as unset: 5 becomes 14:59:55 on
  // the fixed day.
  const auto ago = [](std::optional<int> seconds) {
    return seconds ? std::optional<QDateTime>(fixedNow().addSecs(-*seconds)) : std::nullopt;
  };
  service_->setLastSuccessfulTransaction(ago(skip.lastSuccessSecondsAgo));
  agent_->setLastPushTime(ago(skip.lastPushSecondsAgo));

  service_->start();

  // Read straight after start(), whose first cycle has already decided by then. The uploads never
  // need to reach the server for this test.
  EXPECT_EQ(queued(), skip.skipped ? 0 : 2);
  EXPECT_EQ(loggedCount(kNotChanged, QVLog::kDebug), skip.skipped ? 1 : 0);
}

// The last case is the boundary. With both times at 5 seconds ago the cycle still sends, so a
// reading has to be strictly older than the last success to count as uploaded already.
INSTANTIATE_TEST_SUITE_P(Dates, FTPServiceSkipTest,
                         ::testing::Values(SkipCase{"NoUploadYet", std::nullopt, 10, false},
                                           SkipCase{"NoReadingYet", 5, std::nullopt, false},
                                           SkipCase{"NoReadingSinceTheLastSuccess", 5, 10, true},
                                           SkipCase{"ReadingAfterTheLastSuccess", 10, 5, false},
                                           SkipCase{"ReadingAtTheLastSuccess", 5, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FTPServiceTest, ACycleWhileFilesAreQueuedQueuesNothing) {
  service_->start();
  // No turn of the event loop lies between start() and the second cycle, so the first two uploads
  // are certain to be still queued.
  ASSERT_EQ(queued(), 2);

  service_->sendToService();

  EXPECT_EQ(queued(), 2);
  EXPECT_EQ(loggedCount(kAlreadyQueued, QVLog::kDebug), 1);
}

TEST_F(FTPServiceTest, AReadingPushedDuringAnUploadGoesOutWithTheNextCycle) {
  service_->start();
  ASSERT_EQ(queued(), 2);
  // The documents are built; a reading arrives while they go out, and the uploads end later.
  agent_->setLastPushTime(fixedNow().addSecs(10));
  // Puts the end of the uploads at +20 s, after the reading of +10 s. Comparing the reading with
  // the time of success alone would then wrongly treat it as sent.
  Clock::setFixed(fixedNow().addSecs(20));
  ASSERT_TRUE(waitForTransactions(2));
  ASSERT_EQ(service_->lastSuccessfulTransaction(), std::optional<QDateTime>(fixedNow().addSecs(20)));

  service_->sendToService();
  EXPECT_EQ(queued(), 2) << "the reading of +10 s is in neither uploaded document";
  ASSERT_TRUE(waitForTransactions(4));

  // The reading of +10 s went out with the second cycle, so now there is nothing new and the cycle
  // is skipped for the first time in this test.
  service_->sendToService();
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(loggedCount(kNotChanged, QVLog::kDebug), 1);

  // A reading at +30 s makes uploads due again, which shows that the skip was not permanent.
  agent_->setLastPushTime(fixedNow().addSecs(30));
  service_->sendToService();
  EXPECT_EQ(queued(), 2);
  ASSERT_TRUE(waitForTransactions(6));
  EXPECT_EQ(service_->successfulTransactions(), 6u);
}

// ---- what a cycle sends ------------------------------------------------------------------------

struct SwitchCase {
  const char* name;
  bool xml;
  bool json;
  bool instruments;
  // The remote paths in the order they are queued, each made of the service's path and the file
  // name.
  QStringList paths;
};
void PrintTo(const SwitchCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceSwitchTest : public FTPServiceTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(FTPServiceSwitchTest, TheAgentsSwitchesChooseTheFiles) {
  const SwitchCase& switches = GetParam();
  agent_->setFtpSendXML(switches.xml);
  agent_->setFtpSendJSON(switches.json);
  agent_->setFtpSendInstruments(switches.instruments);
  service_->setPath(QStringLiteral("www/wx"));

  // Two runs of the service. The note about instruments is logged once in each, and the queue
  // afterwards holds the second run's files alone, so the stopped run leaves no uploads behind.
  service_->start();
  service_->stop();
  service_->start();

  QStringList paths;
  for (const auto& upload : queuedUploads()) paths << upload->path();
  EXPECT_EQ(paths, switches.paths);
  // Once per run of the service.
  const QString note = QStringLiteral(
      "The instruments image is not uploaded: instrument window snapshots are not available in this version. #FTP");
  EXPECT_EQ(loggedCount(note, QVLog::kInfo), switches.instruments ? 2 : 0);
}

// "WithInstruments" expects the same paths as "Documents": the switch adds a log line but no file.
INSTANTIATE_TEST_SUITE_P(
    Switches, FTPServiceSwitchTest,
    ::testing::Values(SwitchCase{"Documents", true, true, false, {"www/wx/weather.xml", "www/wx/weather.json"}},
                      SwitchCase{"XMLOnly", true, false, false, {"www/wx/weather.xml"}},
                      SwitchCase{"JSONOnly", false, true, false, {"www/wx/weather.json"}},
                      SwitchCase{"WithInstruments", true, true, true, {"www/wx/weather.xml", "www/wx/weather.json"}},
                      SwitchCase{"Nothing", false, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpinOffCase {
  const char* name;
  QByteArray data;
  QString file;
  // Selects how marker values are escaped for the target format; None is used for data that is not
  // to be filled in.
  FTPServiceController::Substitution substitution;
  // The expected queue length after the call: 1 when the data is accepted, 0 when it is turned
  // away.
  int queued;
};
void PrintTo(const SpinOffCase& param, std::ostream* out) { *out << param.name; }


class FTPServiceSpinOffTest : public FTPServiceTest, public ::testing::WithParamInterface<SpinOffCase> {};

TEST_P(FTPServiceSpinOffTest, AnUploadIsQueuedOnlyWithANameAndText) {
  const SpinOffCase& spinOff = GetParam();
  // The agent's own documents are switched off, so the queue length reflects the call under test
  // and nothing else.
  agent_->setFtpSendXML(false);
  agent_->setFtpSendJSON(false);
  service_->start();

  service_->spinOffOperationForData(spinOff.data, spinOff.file, spinOff.substitution);

  EXPECT_EQ(queued(), spinOff.queued);
  service_->stop();
  // The cancelled uploads end on posted turns, and everything posted so far has run.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  // Data that was turned away and an upload that was cancelled both leave the counts at zero.
  EXPECT_EQ(transactions(), 0u);
}

// The bytes ff and fe never occur in UTF-8, so that data cannot be read as text. "%%noSuchKey%%"
// is valid text, but filling an unknown key leaves it empty, and an empty result is not queued:
// the check applies after the substitution, not just before it.
INSTANTIATE_TEST_SUITE_P(
    Data, FTPServiceSpinOffTest,
    ::testing::Values(SpinOffCase{"NoData", "", "a.txt", FTPServiceController::Substitution::XMLText, 0},
                      SpinOffCase{"NoFileName", "abc", "", FTPServiceController::Substitution::None, 0},
                      SpinOffCase{"NotUTF8", "\xff\xfe", "a.txt", FTPServiceController::Substitution::XMLText, 0},
                      SpinOffCase{"NothingLeft", "%%noSuchKey%%", "a.txt", FTPServiceController::Substitution::JSONText,
                                  0},
                      SpinOffCase{"Text", "%%siteName%%", "a.txt", FTPServiceController::Substitution::XMLText, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
