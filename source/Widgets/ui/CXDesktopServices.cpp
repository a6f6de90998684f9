/*
 * Opens an address by running a program on it as a child process, and answers a failure with a log
 * line and an alert. openPageBelowSetting() builds and checks a web address, then goes through
 * openURL() as direct callers do. openURL() does not wait: the process object belongs to the
 * application, so it outlives the call, and one of two signal handlers reports the outcome and
 * deletes it. The two test hooks are process-wide and are read anew at each openURL().
 */
#include "CXDesktopServices.h"

#include <QCoreApplication>
#include <QProcess>

#include "CXAlert.h"
#include "QVLog.h"
#include "UserDefaults.h"

namespace {

const char kComponent[] = "CXDesktopServices";

std::function<void(const QUrl&)>& opener() {
  static std::function<void(const QUrl&)> hook;
  return hook;
}

QString& openerProgram() {
  static QString program;
  return program;
}

void tellCannotOpen(const QUrl& url, const QString& why) {
  // The log gets the technical reason, the user only the address and advice. toDisplayString()
  // leaves out a password held in the address.
  QVLog::log(QVLog::kError, QStringLiteral("Cannot open %1: %2").arg(url.toDisplayString(), why), kComponent);
  CXAlert::inform(CXDesktopServices::cannotOpenTitle(), CXDesktopServices::cannotOpenText(url));
}

}  // namespace

QString CXDesktopServices::cannotOpenTitle() { return QCoreApplication::translate("CXDesktopServices", "Cannot Open Page"); }

QString CXDesktopServices::cannotOpenText(const QUrl& url) {
  // A file is named by its plain path, which the user can paste into a file manager, rather than
  // as a file: address.
  const QString address = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
  return QCoreApplication::translate("CXDesktopServices",
                                     "No application on this computer opens %1.\n\nInstall a web browser (or a "
                                     "program for this kind of file), or open the address yourself.")
      .arg(address);
}

void CXDesktopServices::openURL(const QUrl& url) {
  // The hook comes before the validity check, so tests also see addresses that would be refused
  // below.
  if (opener()) {
    opener()(url);
    return;
  }
  if (!url.isValid() || url.isEmpty()) {
    tellCannotOpen(url, QStringLiteral("not a valid address"));
    return;
  }
  const QString program = openerProgram().isEmpty() ? QStringLiteral("xdg-open") : openerProgram();
  // An argument list, never a shell: the address is one argument whatever it holds.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(program);
  // toEncoded() yields pure ASCII (a space becomes %20), so fromLatin1() loses nothing. A local
  // file goes as a plain path, unencoded.
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : QString::fromLatin1(url.toEncoded())});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // After a failed start QProcess emits no finished(), so this handler must delete the object.
  // Other errors, such as a crash, are left to finished(); reporting them here too would alert
  // twice.
  QObject::connect(process, &QProcess::errorOccurred, process, [process, url, program](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    tellCannotOpen(url, QStringLiteral("%1 could not be run (%2)").arg(program, process->errorString()));
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process, [process, url, program](int code, QProcess::ExitStatus status) {
    // xdg-open ends with 0 once the application took the address, 3 when no application for it
    // is installed and 4 when the one it chose failed.
    if (status != QProcess::NormalExit || code != 0) {
      const QString detail = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
      tellCannotOpen(url, QStringLiteral("%1 ended with code %2%3")
                              .arg(program)
                              .arg(code)
                              .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    }
    process->deleteLater();
  });
  // Started only after both handlers are connected, since a failure may be signalled from within
  // start().
  process->start();
}

void CXDesktopServices::setOpenerForTesting(std::function<void(const QUrl&)> hook) { opener() = std::move(hook); }

void CXDesktopServices::setOpenerProgramForTesting(const QString& program) { openerProgram() = program; }

void CXDesktopServices::openPageBelowSetting(const QString& baseKey, const QString& pathAndQuery,
                                             const char* component) {
  // Slashes are cut so that a setting ending in "guide//" joined with "/page" gives "guide/page".
  // An unset key leaves just pathAndQuery, which has no scheme or host and is refused below.
  QString base = UserDefaults::standard().stringForKey(baseKey).trimmed();
  while (base.endsWith(u'/')) base.chop(1);
  // Strict parsing makes a malformed address invalid instead of quietly repairing it; the caller's
  // encoding stays as given.
  const QUrl url(base + pathAndQuery, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    QVLog::log(QVLog::kNotice,
               QStringLiteral("The setting %1 holds no web address (http or https); no page opened").arg(baseKey),
               component);
    return;
  }
  openURL(url);
}
