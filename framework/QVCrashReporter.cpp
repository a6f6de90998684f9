#include "QVCrashReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "Clock.h"
#include "QVCrashHandler.h"
#include "QVLog.h"
#include "QVMultipartFormData.h"
#include "UserDefaults.h"

namespace {

constexpr const char* kComponent = "QVCrashReporter";
// The zip tool gets a generous bound; crash logs are small, a hung tool must not hold the
// application forever.
constexpr int kZipTimeoutMs = 120 * 1000;

QVCrashReportConsentPresenter* gPresenter = nullptr;

bool isSecureAddress(const QUrl& url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

QString shownAddress(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

}  // namespace

void QVCrashReporter::registerDefaults() {
  UserDefaults::standard().registerDefaults(
      {{kCrashReportURLKey, QStringLiteral("https://www.cirrolux.org/php/newcrashreportform.php")}});
}

void QVCrashReporter::sendNewCrashReports(const QString& prefix, const QString& name, const QString& email) {
  registerDefaults();
  auto* reporter = new QVCrashReporter;
  reporter->gatherCrashReportsForPrefix(prefix, QUrl(UserDefaults::standard().stringForKey(kCrashReportURLKey)), name,
                                        email);
}

QVCrashReporter::QVCrashReporter(QObject* parent) : QObject(parent) {}

QVCrashReporter::~QVCrashReporter() {
  if (operation_) {
    operation_->setDelegate(nullptr);
    operation_->cancel();
  }
}

QString QVCrashReporter::crashLogDirectory() const {
  return crashLogDirectory_.isEmpty() ? QVCrashHandler::crashLogDirectory() : crashLogDirectory_;
}

void QVCrashReporter::setConsentPresenter(QVCrashReportConsentPresenter* presenter) { gPresenter = presenter; }

QVCrashReportConsentPresenter* QVCrashReporter::consentPresenter() { return gPresenter; }

QStringList QVCrashReporter::arrayOfLatestFilesInDirectory(const QString& folder, const QString& prefix, int limit) {
  if (folder.isEmpty() || limit <= 0) return {};
  const double lastReport =
      UserDefaults::standard().doubleForKey(kLastReportTimeKey) + kReferenceDateOffsetSeconds;
  QDir dir(folder);
  // Plain files only: a folder or a link with the prefix is nothing the handler wrote.
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
  QFileInfoList newer;
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().startsWith(prefix)) continue;
    const double modified = entry.lastModified().toMSecsSinceEpoch() / 1000.0;
    if (modified > lastReport) newer << entry;
  }
  std::sort(newer.begin(), newer.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const QDateTime ma = a.lastModified();
    const QDateTime mb = b.lastModified();
    if (ma != mb) return ma > mb;
    return a.fileName() > b.fileName();
  });
  QStringList paths;
  for (const QFileInfo& entry : std::as_const(newer)) {
    if (paths.size() >= limit) break;
    paths << entry.absoluteFilePath();
  }
  return paths;
}

std::optional<QByteArray> QVCrashReporter::zipFiles(const QString& archivePath, const QStringList& files) {
  if (files.isEmpty()) return std::nullopt;
  QFile::remove(archivePath);
  QProcess zip;
  zip.setProgram(kZipTool);
  // Full paths only, so no name can be taken for an option of the tool.
  QStringList arguments = {archivePath, QStringLiteral("-rj")};
  for (const QString& file : files) arguments << QFileInfo(file).absoluteFilePath();
  zip.setArguments(arguments);
  zip.setProcessChannelMode(QProcess::MergedChannels);
  zip.start();
  if (!zip.waitForStarted()) {
    QVLog::log(QVLog::kError, QStringLiteral("Could not run %1: %2").arg(kZipTool, zip.errorString()), kComponent);
    return std::nullopt;
  }
  if (!zip.waitForFinished(kZipTimeoutMs)) {
    zip.kill();
    zip.waitForFinished();
    QVLog::log(QVLog::kError, QStringLiteral("%1 did not finish; nothing is sent").arg(kZipTool), kComponent);
    return std::nullopt;
  }
  QFile archive(archivePath);
  if (!archive.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = archive.readAll();
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> QVCrashReporter::gatherCrashReportsForPrefix(const QString& prefix) {
  const QStringList files = arrayOfLatestFilesInDirectory(crashLogDirectory(), prefix, kReportLimit);
  if (files.isEmpty()) return std::nullopt;
  // A private folder of our own: nobody else can place or swap the archive we read back.
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/cirrolux-crash-XXXXXX"));
  if (!scratch.isValid()) {
    QVLog::log(QVLog::kError, QStringLiteral("No private temporary folder for the crash reports"), kComponent);
    return std::nullopt;
  }
  return zipFiles(scratch.filePath(kArchiveName), files);
}

QByteArray QVCrashReporter::crashReportBody(const QByteArray& data, const QString& name, const QString& email) {
  QVMultipartFormData form;
  form.appendText(QStringLiteral("email_address"), email);
  form.appendText(QStringLiteral("full_name"), name);
  form.appendFile(QStringLiteral("crashreports"), data);
  return form.finished();
}

void QVCrashReporter::gatherCrashReportsForPrefix(const QString& prefix, const QUrl& url, const QString& name,
                                                  const QString& email) {
  if (arrayOfLatestFilesInDirectory(crashLogDirectory(), prefix, kReportLimit).isEmpty()) {
    end();
    return;
  }
  if (!isSecureAddress(url)) {
    QVLog::log(QVLog::kError,
               QStringLiteral("Crash reports are sent only to an https address, not to \"%1\"").arg(shownAddress(url)),
               kComponent);
    end();
    return;
  }
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.contains(kConsentKey)) {
    if (defaults.boolForKey(kConsentKey))
      sendWithConsent(prefix, url, name, email);
    else
      end();
    return;
  }
  if (!gPresenter) {
    QVLog::log(QVLog::kInfo, QStringLiteral("Crash reports wait for the user's consent"), kComponent);
    end();
    return;
  }
  QPointer<QVCrashReporter> self(this);
  gPresenter->askForCrashReportConsent(url.host(), [self, prefix, url, name, email](bool yes) {
    if (!self) return;
    UserDefaults::standard().setValue(kConsentKey, yes);
    UserDefaults::standard().synchronize();
    if (yes)
      self->sendWithConsent(prefix, url, name, email);
    else
      self->end();
  });
}

void QVCrashReporter::sendWithConsent(const QString& prefix, const QUrl& url, const QString& name,
                                      const QString& email) {
  const std::optional<QByteArray> data = gatherCrashReportsForPrefix(prefix);
  if (!data) {
    end();
    return;
  }
  sendData(*data, url, name, email);
}

void QVCrashReporter::sendData(const QByteArray& data, const QUrl& url, const QString& name, const QString& email) {
  if (!isSecureAddress(url)) {
    QVLog::log(QVLog::kError,
               QStringLiteral("Crash reports are sent only to an https address, not to \"%1\"").arg(shownAddress(url)),
               kComponent);
    end();
    return;
  }
  const QByteArray body = crashReportBody(data, name, email);
  operation_ = std::make_shared<HTTPOperation>(QVMultipartFormData::request(url, body));
  operation_->setPostBody(body, QVMultipartFormData::contentType());
  operation_->setTimeoutInterval(QVMultipartFormData::kTimeoutSeconds);
  operation_->setDelegate(this);
  operation_->start();
}

void QVCrashReporter::connectionDidComplete(HTTPOperation& /*operation*/, const OptionalError& error) {
  // Recorded whatever the outcome: these logs are not offered again.
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setValue(kLastReportTimeKey, Clock::nowSeconds() - kReferenceDateOffsetSeconds);
  defaults.synchronize();
  if (error)
    QVLog::log(QVLog::kWarning, QStringLiteral("Sending the crash reports failed: %1").arg(error->description),
               kComponent);
  else
    QVLog::log(QVLog::kInfo, QStringLiteral("Crash reports sent"), kComponent);
  end();
}

void QVCrashReporter::end() {
  if (ended_) return;
  ended_ = true;
  if (operation_) operation_->setDelegate(nullptr);
  emit finished();
  deleteLater();
}
