#include "HTTPOperation.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <optional>

#include "HTTPOperationExchange.h"

namespace {

// As many redirects as a moved service or feed plausibly chains; more is a loop.
constexpr int kMaximumRedirects = 10;

bool isWebScheme(const QString& scheme) {
  return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
         scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isWebAddress(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() && isWebScheme(url.scheme());
}

int defaultPort(const QUrl& url) {
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// Whether `next` names the host and port of `first`; the scheme's own port counts as named, so
// http on port 80 moving to https on 443 stays on the host.
bool onSameHost(const QUrl& first, const QUrl& next) {
  if (first.host().compare(next.host(), Qt::CaseInsensitive) != 0) return false;
  const int firstPort = first.port(defaultPort(first));
  const int nextPort = next.port(defaultPort(next));
  return firstPort == nextPort || (firstPort == defaultPort(first) && nextPort == defaultPort(next));
}

// The path and query of an encoded address ("http://host:port/path?query#fragment"), or none
// when it has no authority to cut off.
std::optional<QByteArray> targetOf(const QByteArray& address) {
  const qsizetype scheme = address.indexOf("://");
  if (scheme <= 0) return std::nullopt;
  qsizetype start = address.size();
  for (const char delimiter : {'/', '?', '#'}) {
    const qsizetype found = address.indexOf(delimiter, scheme + 3);
    if (found >= 0) start = std::min(start, found);
  }
  QByteArray target = address.mid(start);
  const qsizetype fragment = target.indexOf('#');
  if (fragment >= 0) target.truncate(fragment);
  if (!target.startsWith('/')) target.prepend('/');
  // What goes into the request line must be printable ASCII without blanks.
  if (!std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  return target;
}

}  // namespace

HTTPOperation::HTTPOperation(const QUrl& url, QObject* parent) : HTTPOperation(QNetworkRequest(url), parent) {}

HTTPOperation::HTTPOperation(const QNetworkRequest& request, QObject* parent)
    : RunLoopOperation(parent), request_(request) {
  timeout_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; a request is owed its whole time.
  timeout_.setTimerType(Qt::PreciseTimer);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    fail(TimedOut, QStringLiteral("The request timed out."),
         QStringLiteral("%1 did not answer completely within %2 seconds.")
             .arg(loggableURL(), QString::number(timeoutSeconds_)));
  });
}

HTTPOperation::~HTTPOperation() {
  releaseExchange();
}

void HTTPOperation::setEncodedURL(const QByteArray& address) {
  request_.setUrl(QUrl::fromEncoded(address, QUrl::StrictMode));
  const std::optional<QByteArray> target = targetOf(address);
  encodedURLInvalid_ = !target;
  encodedTarget_ = target.value_or(QByteArray());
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

void HTTPOperation::operationDidStart() {
  const QUrl url = request_.url();
  if (encodedURLInvalid_ || !isWebAddress(url)) {
    fail(BadURL, QStringLiteral("The address is not a web address."),
         QStringLiteral("\"%1\" is not an http or https address.").arg(loggableURL()));
    return;
  }
  currentIsPost_ = post_;
  redirects_ = 0;
  if (timeoutSeconds_ > 0) timeout_.start(static_cast<int>(std::ceil(timeoutSeconds_ * 1000.0)));
  startExchange(url, encodedTarget_.isEmpty() ? HTTPOperationExchange::requestTarget(url) : encodedTarget_);
}

void HTTPOperation::startExchange(const QUrl& url, const QByteArray& target) {
  releaseExchange();
  currentURL_ = url;
  HTTPOperationExchange::Headers headers;
  for (const QByteArray& name : request_.rawHeaderList()) {
    // A redirected POST that turned into a GET carries no body to describe.
    if (!currentIsPost_ && name.compare("Content-Type", Qt::CaseInsensitive) == 0) continue;
    headers.append({name, request_.rawHeader(name)});
  }
  exchange_ = new HTTPOperationExchange(url, target, currentIsPost_ ? QByteArray("POST") : QByteArray("GET"), headers,
                                        currentIsPost_ ? postBody_ : QByteArray(), maximumResponseSize_, this);
  connect(exchange_, &HTTPOperationExchange::finished, this, &HTTPOperation::exchangeFinished);
  exchange_->start();
}

void HTTPOperation::exchangeFinished() {
  HTTPOperationExchange* exchange = exchange_;
  if (!exchange || !isExecuting()) return;
  switch (exchange->failure()) {
    case HTTPOperationExchange::Failure::TooLarge:
      responseBody_.clear();
      fail(ResponseTooLarge, QStringLiteral("The server's answer was too long."),
           QStringLiteral("%1 sent more than %2 bytes.").arg(loggableURL(), QString::number(maximumResponseSize_)));
      return;
    case HTTPOperationExchange::Failure::Transport:
      fail(TransportFailure, masked(exchange->failureText()),
           QStringLiteral("The request to %1 did not complete.").arg(loggableURL()));
      return;
    case HTTPOperationExchange::Failure::None:
      break;
  }

  statusCode_ = exchange->statusCode();
  if (followRedirect()) return;
  responseBody_ = exchange->body();
  responseContentType_ = exchange->header("Content-Type");
  if (statusCode_ < 200 || statusCode_ > 299) {
    // One substitution for both: the address's own escapes ("%2B") must not take the status.
    fail(BadStatus, QStringLiteral("The server answered with HTTP status %1.").arg(statusCode_),
         QStringLiteral("%1 answered with status %2 instead of a success.")
             .arg(loggableURL(), QString::number(statusCode_)));
    return;
  }
  releaseExchange();
  finishWithError(std::nullopt);
}

bool HTTPOperation::followRedirect() {
  const int status = statusCode_;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  const QByteArray location = exchange_->header("Location");
  if (location.isEmpty() || redirects_ >= kMaximumRedirects) return false;
  const QUrl next = currentURL_.resolved(QUrl::fromEncoded(location));
  const bool downgrade = currentURL_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                         next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
  if (!isWebAddress(next) || downgrade) return false;
  if (!followsRedirectsToOtherHosts_ && !onSameHost(request_.url(), next)) return false;
  ++redirects_;
  // As browsers do: a 303, and a 301 or 302 answering a POST, fetch the new address with a GET.
  if (status == 303 || (currentIsPost_ && (status == 301 || status == 302))) currentIsPost_ = false;
  statusCode_ = 0;
  startExchange(next, HTTPOperationExchange::requestTarget(next));
  return true;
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

void HTTPOperation::releaseExchange() {
  if (!exchange_) return;
  HTTPOperationExchange* exchange = exchange_;
  exchange_ = nullptr;
  disconnect(exchange, nullptr, this, nullptr);
  exchange->abort();
  // We may be inside its finished() signal, itself inside a signal of its socket; an operation
  // released from its completion must not take the exchange and its socket down with it there.
  exchange->setParent(nullptr);
  exchange->deleteLater();
}

void HTTPOperation::operationWillFinish() {
  timeout_.stop();
  releaseExchange();
  if (isCancelled() || !delegate_) return;
  // A copy: the delegate may release the operation while it handles the outcome.
  const OptionalError outcome = error();
  delegate_->connectionDidComplete(*this, outcome);
}
