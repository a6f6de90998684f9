#include "QVUpdateController.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <limits>

#include "QVLog.h"
#include "UserDefaults.h"

namespace {

constexpr const char* kLogTag = "QVUpdateController";

// The only download addresses we offer to open.
bool isOfferable(const QUrl& url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

}  // namespace

QVUpdateController& QVUpdateController::sharedController() {
  static QPointer<QVUpdateController> shared;
  if (!shared) shared = new QVUpdateController(QCoreApplication::instance());
  return *shared;
}

void QVUpdateController::checkServerVersion() {
  sharedController().startCheck();
}

QVUpdateController::QVUpdateController(QObject* parent)
    : QObject(parent), productName_(QCoreApplication::applicationName()) {}

QVUpdateController::~QVUpdateController() {
  if (connection_) connection_->setDelegate(nullptr);
}

QString QVUpdateController::runningBuild() const {
  return runningBuild_.isNull() ? QCoreApplication::applicationVersion() : runningBuild_;
}

quint64 QVUpdateController::buildNumber(const QString& build) {
  qsizetype i = 0;
  while (i < build.size() && build.at(i).isSpace()) ++i;
  if (i < build.size() && build.at(i) == QLatin1Char('+')) ++i;
  constexpr quint64 kMax = std::numeric_limits<quint64>::max();
  quint64 number = 0;
  for (; i < build.size() && build.at(i) >= QLatin1Char('0') && build.at(i) <= QLatin1Char('9'); ++i) {
    const quint64 digit = static_cast<quint64>(build.at(i).unicode() - u'0');
    number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
  }
  return number;
}

void QVUpdateController::startCheck() {
  if (connection_) {
    // The old download reports nothing: a cancelled request sends no completion, and it is no
    // longer ours to hear from.
    connection_->setDelegate(nullptr);
    connection_->cancel();
    connection_.reset();
  }
  version_.clear();
  build_.clear();
  url_.clear();

  const QString feed = UserDefaults::standard().stringForKey(kFeedURLKey);
  connection_ = std::make_shared<HTTPOperation>(QUrl(feed));
  connection_->setDelegate(this);
  connection_->start();
}

void QVUpdateController::connectionDidComplete(HTTPOperation& operation, const OptionalError& error) {
  if (&operation != connection_.get()) return;
  if (error)
    serverFailure(*error);
  else
    feedLoaded(operation.responseBody());
}

void QVUpdateController::feedLoaded(const QByteArray& feed) {
  QXmlStreamReader xml(feed);
  // Appcasts do not always declare the prefix of their version attributes; read the names as
  // written.
  xml.setNamespaceProcessing(false);
  auto enterChild = [&xml](QLatin1String name) {
    while (xml.readNextStartElement()) {
      if (xml.qualifiedName() == name) return true;
      xml.skipCurrentElement();
    }
    return false;
  };
  bool found = xml.readNextStartElement() && xml.qualifiedName() == QLatin1String("rss") &&
               enterChild(QLatin1String("channel")) && enterChild(QLatin1String("item")) &&
               enterChild(QLatin1String("enclosure"));
  if (found) {
    const QXmlStreamAttributes attributes = xml.attributes();
    url_ = attributes.value(QLatin1String("url")).toString();
    version_ = attributes.value(QLatin1String("sparkle:shortVersionString")).toString();
    build_ = attributes.value(QLatin1String("sparkle:version")).toString();
  }
  // A feed that breaks off later is not a feed to trust either.
  while (!xml.atEnd()) xml.readNext();

  if (xml.hasError() || url_.isEmpty() || version_.isEmpty() || build_.isEmpty()) {
    QVLog::log(QVLog::kDebug, QStringLiteral("The update feed lacks the newest release's address or versions"),
               kLogTag);
    alertUserOfError();
    return;
  }
  if (!isOfferable(QUrl(url_, QUrl::StrictMode))) {
    QVLog::log(QVLog::kDebug,
               QStringLiteral("The update feed names a download address that is not https: %1").arg(url_), kLogTag);
    alertUserOfError();
    return;
  }
  processUpdate();
}

void QVUpdateController::processUpdate() {
  if (buildNumber(build_) > buildNumber(runningBuild())) {
    present({QStringLiteral("New Version Available"),
             QStringLiteral("A new version of %1 (%2 build %3) is available. Click the Download button to obtain it.")
                 .arg(productName_, version_, build_),
             {QStringLiteral("Download"), QStringLiteral("Cancel")},
             kNewVersionContext});
  } else {
    present({QStringLiteral("You're Up-To-Date!"),
             QStringLiteral("You are running the latest version of %1. There are no updates available at this time.")
                 .arg(productName_),
             {QStringLiteral("OK")},
             0});
  }
}

void QVUpdateController::alertUserOfError() {
  present({QStringLiteral("There's a Problem!"),
           QStringLiteral("An unexpected response was received from the update server."),
           {QStringLiteral("OK")},
           0});
}

void QVUpdateController::serverFailure(const Error& error) {
  QVLog::log(QVLog::kDebug, QStringLiteral("The update feed could not be read: %1").arg(error.description), kLogTag);
  const QString text = error.recoverySuggestion.isEmpty() ? error.failureReason : error.recoverySuggestion;
  present({error.description, text, {QStringLiteral("OK")}, 0});
}

void QVUpdateController::present(const QVUpdateAlert& alert) {
  if (presenter_) {
    presenter_->presentAlert(*this, alert);
  } else {
    QVLog::log(QVLog::kInfo, QStringLiteral("%1 %2").arg(alert.title, alert.text), kLogTag);
  }
}

void QVUpdateController::alertDidEnd(int returnCode, int context) {
  if (context != kNewVersionContext || returnCode != kDefaultButton || !presenter_) return;
  const QUrl download(url_, QUrl::StrictMode);
  if (isOfferable(download)) presenter_->openURL(download);
}
