// Crash reports: the form body byte for byte, the crash log a dying process leaves behind, which
// logs are offered, and the upload to an https host with the user's consent.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>

#include "Clock.h"
#include "LocalHTTPServer.h"
#include "QVCrashHandler.h"
#include "QVCrashReporter.h"
#include "QVLog.h"
#include "QVMultipartFormData.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

using testing_support::waitUntil;

const QString kPrefix = QStringLiteral("Cirrolux 3_");
const QByteArray kBoundary = "---------------------------14737809831466499882746641449";

TEST(MultipartFormTest, CrashBodyIsExact) {
  const QByteArray expected =
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"email_address\"\r\n\r\n"
      "a@b.c\r\n"
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"full_name\"\r\n\r\n"
      "Ann\r\n"
      "--" + kBoundary + "\r\n"
      "Content-Disposition: form-data; name=\"crashreports\"\r\n"
      "Content-Type: application/base64\r\n\r\n"
      "UEs=\r\n"
      "--" + kBoundary + "--\r\n";
  EXPECT_EQ(QVCrashReporter::crashReportBody("PK", QStringLiteral("Ann"), QStringLiteral("a@b.c")), expected);
}

TEST(MultipartFormTest, Base64LinesOfSixtyFourCharacters) {
  QByteArray file(100, '\0');
  for (int i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + 3);
  const QByteArray lines = QVMultipartFormData::base64Lines(file);
  const QList<QByteArray> parts = lines.split('\n');
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0].size(), 65);  // 64 and the CR
  EXPECT_TRUE(parts[0].endsWith('\r'));
  EXPECT_EQ(parts[1].size(), 65);
  EXPECT_TRUE(parts[1].endsWith('\r'));
  EXPECT_EQ(parts[2].size(), 8);
  EXPECT_EQ(QByteArray(lines).replace("\r\n", "").size(), 136);
  EXPECT_EQ(QByteArray::fromBase64(QByteArray(lines).replace("\r\n", "")), file);
  // Exactly one line, no break, at 48 bytes; nothing at all for no bytes.
  EXPECT_EQ(QVMultipartFormData::base64Lines(QByteArray(48, 'x')).size(), 64);
  EXPECT_TRUE(QVMultipartFormData::base64Lines({}).isEmpty());
}

TEST(MultipartFormTest, UTF8TextsAndRequestHeaders) {
  QVMultipartFormData form;
  form.appendText(QStringLiteral("full_name"), QStringLiteral("Zoë"));
  const QByteArray body = form.finished();
  EXPECT_TRUE(body.contains("\r\n\r\nZo\xc3\xab\r\n--"));
  const QNetworkRequest request = QVMultipartFormData::request(QUrl(QStringLiteral("https://example.org/x")), body);
  EXPECT_EQ(request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
            "multipart/form-data; boundary=" + kBoundary);
  EXPECT_EQ(request.header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
}

TEST(CrashHandlerTest, FileNameCarriesPrefixDateProcessAndHost) {
  // 2024-02-29 23:59:58 UTC
  EXPECT_EQ(QVCrashHandler::crashLogFileName(kPrefix, 1709251198, 4321, QStringLiteral("wx")),
            QStringLiteral("Cirrolux 3_2024-02-29-235958-4321_wx.crash"));
  EXPECT_EQ(QVCrashHandler::crashLogFileName(kPrefix, 0, 1, QStringLiteral("h")),
            QStringLiteral("Cirrolux 3_1970-01-01-000000-1_h.crash"));
}

// Helper mode: run only when a test below starts this program for it; it dies of SIGSEGV.
TEST(CrashHandlerHelper, DISABLED_DieOfSegmentationFault) {
  const QString folder = qEnvironmentVariable("CIRROLUX_CRASH_LOG_DIR");
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QVCrashHandler::install(folder, kPrefix));
  std::raise(SIGSEGV);
}

TEST(CrashHandlerTest, ACrashedProcessLeavesAReadableLog) {
  QTemporaryDir logs;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CIRROLUX_CRASH_LOG_DIR"), logs.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=CrashHandlerHelper.DISABLED_DieOfSegmentationFault")});
  ASSERT_TRUE(child.waitForStarted());
  const qint64 pid = child.processId();
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

  const QStringList names = QDir(logs.path()).entryList(QDir::Files);
  ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
  EXPECT_TRUE(names[0].startsWith(kPrefix));
  EXPECT_TRUE(names[0].endsWith(QStringLiteral(".crash")));
  QFile log(logs.filePath(names[0]));
  EXPECT_EQ(log.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("Exception Type:  SIGSEGV"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[") + QString::number(pid) + u']')) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Date/Time:       ")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nBacktrace:\n")));
  EXPECT_GT(text.section(QStringLiteral("Backtrace:\n"), 1).count(u'\n'), 2) << "no frames";

  // The reporter offers exactly that log.
  EXPECT_EQ(QVCrashReporter::arrayOfLatestFilesInDirectory(logs.path(), kPrefix, 20),
            QStringList{logs.filePath(names[0])});
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    UserDefaults::standard().removeValue(QVCrashReporter::kLastReportTimeKey);
    UserDefaults::standard().removeValue(QVCrashReporter::kConsentKey);
    QVCrashReporter::setConsentPresenter(nullptr);
  }
  void TearDown() override {
    UserDefaults::standard().removeValue(QVCrashReporter::kLastReportTimeKey);
    UserDefaults::standard().removeValue(QVCrashReporter::kConsentKey);
    QVCrashReporter::setConsentPresenter(nullptr);
    Clock::reset();
  }

  // A crash log named `name`, last modified `minutesAgo` minutes before now.
  QString writeLog(const QString& name, int minutesAgo) {
    const QString path = logs_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Exception Type:  SIGSEGV\n" + name.toUtf8());
    file.close();
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo),
                                 QFileDevice::FileModificationTime));
    return path;
  }
  // Logs 0..count-1; log i is i minutes old, so log 0 is the newest.
  QStringList writeLogs(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) paths << writeLog(QStringLiteral("%1log-%2.crash").arg(kPrefix).arg(i, 2, 10, QChar('0')), i);
    return paths;
  }

  // Runs a reporter to its end; answers whether it ended.
  bool runReporter(const QUrl& url) {
    auto* reporter = new QVCrashReporter;
    reporter->setCrashLogDirectory(logs_.path());
    bool ended = false;
    QObject::connect(reporter, &QVCrashReporter::finished, [&] { ended = true; });
    reporter->gatherCrashReportsForPrefix(kPrefix, url, QStringLiteral("Ann"), QStringLiteral("a@b.c"));
    const bool done = waitUntil([&] { return ended; }, std::chrono::seconds(30));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done;
  }

  QTemporaryDir logs_;
};

TEST_F(CrashReporterTest, OffersTheTwentyNewestOfItsOwnLogsNewerThanTheLastReport) {
  const QStringList paths = writeLogs(25);
  writeLog(QStringLiteral("OtherApp_2024.crash"), 0);
  QDir(logs_.path()).mkdir(kPrefix + QStringLiteral("folder"));
  EXPECT_EQ(QVCrashReporter::arrayOfLatestFilesInDirectory(logs_.path(), kPrefix, 20), paths.mid(0, 20));

  // Logs modified before the last report are not offered again. The report falls between the
  // tenth and the eleventh newest log, by the times the files carry (a time taken from the clock
  // now would move with however long the machine took since the logs were written).
  const auto modified = [&paths](int log) { return QFileInfo(paths[log]).lastModified().toMSecsSinceEpoch() / 1000.0; };
  const double lastReport = (modified(9) + modified(10)) / 2 - QVCrashReporter::kReferenceDateOffsetSeconds;
  UserDefaults::standard().setValue(QVCrashReporter::kLastReportTimeKey, lastReport);
  EXPECT_EQ(QVCrashReporter::arrayOfLatestFilesInDirectory(logs_.path(), kPrefix, 20), paths.mid(0, 10));
}

TEST_F(CrashReporterTest, ZipsTheNewestTwentyWithoutTheirFolders) {
  writeLogs(25);
  QVCrashReporter reporter;
  reporter.setCrashLogDirectory(logs_.path());
  const std::optional<QByteArray> zip = reporter.gatherCrashReportsForPrefix(kPrefix);
  ASSERT_TRUE(zip.has_value());
  EXPECT_TRUE(zip->startsWith("PK"));

  QTemporaryDir out;
  QFile archive(out.filePath(QStringLiteral("a.zip")));
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
  archive.write(*zip);
  archive.close();
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive.fileName()});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  names.sort();
  QStringList expected;
  for (int i = 0; i < 20; ++i) expected << QStringLiteral("%1log-%2.crash").arg(kPrefix).arg(i, 2, 10, QChar('0'));
  EXPECT_EQ(names, expected);

  // Nothing to offer: no archive.
  QTemporaryDir empty;
  reporter.setCrashLogDirectory(empty.path());
  EXPECT_FALSE(reporter.gatherCrashReportsForPrefix(kPrefix).has_value());
}

TEST_F(CrashReporterTest, UploadsOnceWithConsentAndNotAgainOnTheNextLaunch) {
  testing_support::LocalHTTPServer server;
  const QString why = server.useTls();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  server.trustCertificate();
  UserDefaults::standard().setValue(QVCrashReporter::kConsentKey, true);
  writeLogs(25);

  ASSERT_TRUE(runReporter(server.url(QStringLiteral("/php/newcrashreportform.php"))));
  ASSERT_EQ(server.requests.size(), 1u);
  const auto& request = server.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/php/newcrashreportform.php");
  EXPECT_EQ(request.headers.value("content-type"), "multipart/form-data; boundary=" + kBoundary);
  EXPECT_EQ(request.headers.value("content-length").toLongLong(), request.body.size());
  const QByteArray head = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"email_address\"\r\n\r\na@b.c\r\n";
  EXPECT_TRUE(request.body.startsWith(head));
  const QByteArray filePart = "name=\"crashreports\"\r\nContent-Type: application/base64\r\n\r\n";
  const qsizetype at = request.body.indexOf(filePart);
  ASSERT_GT(at, 0);
  const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
  ASSERT_TRUE(request.body.endsWith(tail));
  const QByteArray base64 = request.body.mid(at + filePart.size(), request.body.size() - tail.size() - at - filePart.size());
  EXPECT_TRUE(QByteArray::fromBase64(QByteArray(base64).replace("\r\n", "")).startsWith("PK"));
  EXPECT_GT(UserDefaults::standard().doubleForKey(QVCrashReporter::kLastReportTimeKey), 0.0);

  // The next launch finds nothing new and sends nothing.
  ASSERT_TRUE(runReporter(server.url(QStringLiteral("/php/newcrashreportform.php"))));
  EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(CrashReporterTest, AnUntrustedCertificateStopsTheUploadAndTheLogsAreNotOfferedAgain) {
  testing_support::LocalHTTPServer server;
  const QString why = server.useTls();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  UserDefaults::standard().setValue(QVCrashReporter::kConsentKey, true);
  writeLogs(2);
  ASSERT_TRUE(runReporter(server.url(QStringLiteral("/php/newcrashreportform.php"))));
  EXPECT_TRUE(server.requests.empty());
  EXPECT_GT(UserDefaults::standard().doubleForKey(QVCrashReporter::kLastReportTimeKey), 0.0);
}

// Answers the consent question as told, counting the questions.
class ScriptedConsent : public QVCrashReportConsentPresenter {
 public:
  explicit ScriptedConsent(bool yes) : yes_(yes) {}
  void askForCrashReportConsent(const QString& host, std::function<void(bool)> answer) override {
    ++questions;
    lastHost = host;
    QMetaObject::invokeMethod(qApp, [answer, yes = yes_] { answer(yes); }, Qt::QueuedConnection);
  }
  int questions = 0;
  QString lastHost;

 private:
  bool yes_;
};

TEST_F(CrashReporterTest, NothingLeavesWithoutConsentAndARefusalIsRemembered) {
  // A plain listener: a connection to it would mean something was sent.
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
  const QUrl https(QStringLiteral("https://127.0.0.1:%1/php/newcrashreportform.php").arg(listener.serverPort()));
  writeLogs(3);

  // No one to ask: nothing sent, nothing remembered.
  ASSERT_TRUE(runReporter(https));
  EXPECT_FALSE(UserDefaults::standard().contains(QVCrashReporter::kConsentKey));

  // The user says no: remembered, and never asked again.
  ScriptedConsent no(false);
  QVCrashReporter::setConsentPresenter(&no);
  ASSERT_TRUE(runReporter(https));
  ASSERT_TRUE(runReporter(https));
  EXPECT_EQ(no.questions, 1);
  EXPECT_EQ(no.lastHost, QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(UserDefaults::standard().contains(QVCrashReporter::kConsentKey));
  EXPECT_FALSE(UserDefaults::standard().boolForKey(QVCrashReporter::kConsentKey));

  // A plain-http address is refused even with consent.
  UserDefaults::standard().setValue(QVCrashReporter::kConsentKey, true);
  ASSERT_TRUE(runReporter(QUrl(QStringLiteral("http://127.0.0.1:%1/php/newcrashreportform.php").arg(listener.serverPort()))));
  // No connection to the plain-http address: a bounded wait for one that must not come.
  testing_support::spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(UserDefaults::standard().contains(QVCrashReporter::kLastReportTimeKey));
}

TEST_F(CrashReporterTest, ConsentGivenOnceSendsThisTime) {
  testing_support::LocalHTTPServer server;
  const QString why = server.useTls();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  server.trustCertificate();
  writeLogs(1);
  ScriptedConsent yes(true);
  QVCrashReporter::setConsentPresenter(&yes);
  ASSERT_TRUE(runReporter(server.url(QStringLiteral("/php/newcrashreportform.php"))));
  EXPECT_EQ(yes.questions, 1);
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_TRUE(UserDefaults::standard().boolForKey(QVCrashReporter::kConsentKey));
}

}  // namespace
