#pragma once
// Once after every launch, the crash reporter sends the maker the crash logs that the crash
// handler (QVCrashHandler) has written since the last upload: the newest 20 whose names begin
// with the program's prefix, zipped, in Base64, inside a multipart form with the sender's name
// and e-mail address.
//
// Nothing leaves the machine without the user's consent. The first time there is something to
// send, the reporter asks through the consent presenter the application installed, and the
// answer is remembered ("QVCrashReporterSendReports"); without a presenter nothing is sent and
// nothing is remembered. Reports go only to an https address, over a connection whose
// certificate the system trusts; any other address is refused with a log line.
//
// A reporter owns itself: create it with new, call gatherCrashReportsForPrefix(prefix, url, name,
// email) and forget it. It deletes itself when the upload has ended, or at once when there is
// nothing to send (finished() is emitted just before).
//
// Everything runs on the main thread, the zip tool included (the application waits for it).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "HTTPOperation.h"

class QVCrashReportConsentPresenter {
 public:
  virtual ~QVCrashReportConsentPresenter() = default;
  // Asks the user once whether crash reports may be sent to `host`; calls `answer` (on the main
  // thread) with the choice, now or later.
  virtual void askForCrashReportConsent(const QString& host, std::function<void(bool)> answer) = 0;
};

class QVCrashReporter : public QObject, private HTTPOperationDelegate {
  Q_OBJECT

 public:
  static inline const QString kLastReportTimeKey = QStringLiteral("QVCrashReporterLastReportTime");
  // YES or NO once the user has answered; absent until then.
  static inline const QString kConsentKey = QStringLiteral("QVCrashReporterSendReports");
  static inline const QString kArchiveName = QStringLiteral("CirroluxCrashReports.zip");
  // The maker's crash-report form.
  static inline const QString kCrashReportURLKey = QStringLiteral("CrashReportURL");
  static inline const QString kZipTool = QStringLiteral("/usr/bin/zip");
  static constexpr int kReportLimit = 20;
  // Seconds from 1970 to the reference date of kLastReportTimeKey (1 January 2001, UTC).
  static constexpr double kReferenceDateOffsetSeconds = 978307200.0;

  // Registers the "CrashReportURL" default (done by sendNewCrashReports() too).
  static void registerDefaults();
  // What the application runs once after launch: a reporter that sends the crash handler's new
  // logs under `prefix` to the "CrashReportURL" endpoint from `name` and `email`.
  static void sendNewCrashReports(const QString& prefix, const QString& name, const QString& email);

  explicit QVCrashReporter(QObject* parent = nullptr);
  ~QVCrashReporter() override;

  // The folder the crash logs are read from: the crash handler's folder unless set.
  QString crashLogDirectory() const;
  void setCrashLogDirectory(const QString& folder) { crashLogDirectory_ = folder; }

  // Gathers and, with the user's consent, sends; ends at once when there is nothing to send.
  void gatherCrashReportsForPrefix(const QString& prefix, const QUrl& url, const QString& name, const QString& email);
  // The zip archive of the newest crash logs newer than the last upload, or none.
  std::optional<QByteArray> gatherCrashReportsForPrefix(const QString& prefix);
  // Full paths of the entries of `folder` whose names begin with `prefix` and that were modified
  // after the last upload, newest first, at most `limit`.
  static QStringList arrayOfLatestFilesInDirectory(const QString& folder, const QString& prefix, int limit);
  // Builds the crash report body and starts its upload (refused unless `url` is https).
  void sendData(const QByteArray& data, const QUrl& url, const QString& name, const QString& email);

  // The body sent for `data` from `name` and `email`.
  static QByteArray crashReportBody(const QByteArray& data, const QString& name, const QString& email);
  // Runs the zip tool on `files` (stored without their folders) into `archivePath`; the archive's
  // bytes, or none when it was not written.
  static std::optional<QByteArray> zipFiles(const QString& archivePath, const QStringList& files);

  // The presenter that asks for consent (not owned; nullptr removes it).
  static void setConsentPresenter(QVCrashReportConsentPresenter* presenter);
  static QVCrashReportConsentPresenter* consentPresenter();

  HTTPOperation* operation() const { return operation_.get(); }

 signals:
  void finished();

 private:
  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;
  void sendWithConsent(const QString& prefix, const QUrl& url, const QString& name, const QString& email);
  void end();

  std::shared_ptr<HTTPOperation> operation_;
  QString crashLogDirectory_;
  bool ended_ = false;
};
