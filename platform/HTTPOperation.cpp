#include "HTTPOperation.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// What the reply may buffer before we read it; we drain it on every readyRead, so this bounds the
// memory an over-long answer takes before it is refused.
constexpr qint64 kReadBufferBytes = 64 * 1024;

}  // namespace

HTTPOperation::HTTPOperation(const QUrl& url, QObject* parent) : HTTPOperation(QNetworkRequest(url), parent) {}

HTTPOperation::HTTPOperation(const QNetworkRequest& request, QObject* parent)
    : RunLoopOperation(parent), request_(request) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    fail(TimedOut, QStringLiteral("The request timed out."),
         QStringLiteral("%1 did not answer completely within %2 seconds.").arg(loggableURL()).arg(timeoutSeconds_));
  });
}

HTTPOperation::~HTTPOperation() {
  releaseReply();
}

void HTTPOperation::setPostBody(const QByteArray& body, const QByteArray& contentType) {
  postBody_ = body;
  post_ = true;
  request_.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
}

QString HTTPOperation::loggableURL() const {
  if (!loggableURL_.isEmpty()) return loggableURL_;
  return request_.url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QNetworkAccessManager* HTTPOperation::sharedManager() {
  // One manager for every request of the main thread, so that connections and TLS sessions are
  // shared; it goes with the application object.
  static QPointer<QNetworkAccessManager> manager;
  if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
  return manager;
}

void HTTPOperation::operationDidStart() {
  const QUrl url = request_.url();
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    fail(BadURL, QStringLiteral("The address is not a web address."),
         QStringLiteral("\"%1\" is not an http or https address.").arg(loggableURL()));
    return;
  }

  QNetworkAccessManager* manager = sharedManager();
  reply_ = post_ ? manager->post(request_, postBody_) : manager->get(request_);
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_, &QNetworkReply::readyRead, this, &HTTPOperation::readAvailable);
  connect(reply_, &QNetworkReply::finished, this, &HTTPOperation::replyFinished);
  if (timeoutSeconds_ > 0) timeout_.start(static_cast<int>(std::ceil(timeoutSeconds_ * 1000.0)));
}

void HTTPOperation::readAvailable() {
  if (!reply_) return;
  const QByteArray chunk = reply_->readAll();
  if (chunk.size() > maximumResponseSize_ - responseBody_.size()) {
    responseBody_.clear();
    fail(ResponseTooLarge, QStringLiteral("The server's answer was too long."),
         QStringLiteral("%1 sent more than %2 bytes.").arg(loggableURL()).arg(maximumResponseSize_));
    return;
  }
  responseBody_.append(chunk);
}

void HTTPOperation::replyFinished() {
  QPointer<HTTPOperation> alive(this);
  readAvailable();
  if (!alive || !reply_) return;

  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  statusCode_ = status.isValid() ? status.toInt() : 0;
  if (statusCode_ != 0 && (statusCode_ < 200 || statusCode_ > 299)) {
    fail(BadStatus, QStringLiteral("The server answered with HTTP status %1.").arg(statusCode_),
         QStringLiteral("%1 answered with status %2 instead of a success.").arg(loggableURL()).arg(statusCode_));
  } else if (reply_->error() != QNetworkReply::NoError) {
    fail(TransportFailure, masked(reply_->errorString()),
         QStringLiteral("The request to %1 did not complete.").arg(loggableURL()));
  } else if (statusCode_ == 0) {
    fail(TransportFailure, QStringLiteral("The server sent no HTTP status."),
         QStringLiteral("The request to %1 did not complete.").arg(loggableURL()));
  } else {
    finishWithError(std::nullopt);
  }
}

void HTTPOperation::fail(ErrorCode code, const QString& description, const QString& failureReason) {
  finishWithError(Error(kErrorDomain, code, description, failureReason));
}

QString HTTPOperation::masked(const QString& text) const {
  const QUrl url = request_.url();
  const QString shown = loggableURL();

  QStringList spellings = {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()};
  spellings.removeAll(QString());
  spellings.removeDuplicates();
  // Longest first, so that replacing a shorter spelling cannot leave the rest of a longer one.
  std::sort(spellings.begin(), spellings.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QString result = text;
  for (const QString& spelling : spellings) result.replace(spelling, shown);

  // The network stack may also write parts of the address on their own. The parts that can carry a
  // credential must not show unless the caller's own loggable text shows them as well.
  QStringList secrets = {url.password(QUrl::FullyEncoded), url.password(QUrl::FullyDecoded),
                         url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded)};
  if (url.path().size() > 1) secrets << url.path(QUrl::FullyEncoded) << url.path(QUrl::FullyDecoded);
  for (const QString& secret : std::as_const(secrets)) {
    if (!secret.isEmpty() && result.contains(secret) && !shown.contains(secret))
      return QStringLiteral("The request to %1 failed.").arg(shown);
  }
  return result;
}

void HTTPOperation::releaseReply() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  disconnect(reply, nullptr, this, nullptr);
  if (reply->isRunning()) reply->abort();
  // We may be inside one of its signals.
  reply->deleteLater();
}

void HTTPOperation::operationWillFinish() {
  timeout_.stop();
  releaseReply();
  if (isCancelled() || !delegate_) return;
  // A copy: the delegate may release the operation while it handles the outcome.
  const OptionalError outcome = error();
  delegate_->connectionDidComplete(*this, outcome);
}
