#include "CXSupportRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>

#include "QVCrashReporter.h"
#include "QVMultipartFormData.h"
#include "QVSysInfo.h"
#include "UserDefaults.h"

namespace CXSupportRequest {

void registerDefaults() {
  UserDefaults::standard().registerDefaults(
      {{kSupportFormURLKey, QStringLiteral("https://www.cirrolux.org/php/supportform.php")}, {kSendLogsKey, false}});
}

MachineFacts currentMachine() {
  const QVSysInfo& info = QVSysInfo::sharedObject();
  MachineFacts facts;
  facts.shortVersion = QCoreApplication::applicationVersion();
  facts.build = QCoreApplication::applicationVersion();
  facts.systemVersion = info.systemVersionString();
  facts.machineName = info.machineName().value_or(QStringLiteral("Unknown"));
  facts.cores = info.numberOfCores();
  facts.clockSpeedMHz = info.clockSpeed();
  return facts;
}

QString machineDescription(const MachineFacts& facts) {
  const QString cores = facts.cores == 1 ? QString() : QStringLiteral("%1 core").arg(facts.cores);
  return QStringLiteral("%1 %2 (Build %3)\n%4\nModel: %5\nCPU: %6 %7 GHz\n\n")
      .arg(kProductName, facts.shortVersion, facts.build, facts.systemVersion, facts.machineName, cores,
           QString::number(double(facts.clockSpeedMHz) / 1000.0, 'f', 2));
}

QString issueDescription(const QString& name, const QString& email, const QString& machine, const QString& issue) {
  return QStringLiteral("From %1 (%2)\r\n\r\n").arg(name, email) + machine + QStringLiteral("\r\n") +
         QStringLiteral("ISSUE DESCRIPTION: ") + issue + QStringLiteral("\r\n\r\n");
}

QByteArray body(const QString& name, const QString& email, const QString& issueDescriptionText,
                const std::optional<QByteArray>& logs) {
  QVMultipartFormData form;
  form.appendText(QStringLiteral("email_address"), email);
  form.appendText(QStringLiteral("full_name"), name);
  form.appendText(QStringLiteral("issue_description"), issueDescriptionText);
  if (logs && !logs->isEmpty()) form.appendFile(QStringLiteral("logs"), *logs);
  return form.finished();
}

QStringList latestFileNames(const QString& folder, int limit) {
  if (folder.isEmpty() || limit <= 0) return {};
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
  std::sort(names.begin(), names.end(), std::greater<QString>());
  return names.mid(0, limit);
}

std::optional<QByteArray> zipLatestLogs(const QString& folder) {
  const QStringList names = latestFileNames(folder, kLogFileLimit);
  if (names.isEmpty()) return std::nullopt;
  QStringList paths;
  for (const QString& name : names) paths << QStringLiteral("%1/%2").arg(folder, name);
  // A private folder of our own, never a fixed name in the shared temporary folder.
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/cirrolux-support-XXXXXX"));
  if (!scratch.isValid()) return std::nullopt;
  return QVCrashReporter::zipFiles(scratch.filePath(kLogsArchiveName), paths);
}

bool isSecureEndpoint(const QUrl& url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

}  // namespace CXSupportRequest
