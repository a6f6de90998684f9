#pragma once
// One HTTP request (GET, or POST with a body) as a run-loop operation: the upload services, the
// HTTP-polled stations, the radar, the support form, the crash reports and the update check all
// send their requests through it, usually from a RunLoopOperationQueue.
//
// Outcome rules the callers rely on:
// - Success means a reply with an HTTP status from 200 to 299 whose body fits within
//   maximumResponseSize(). A transport failure (no connection, a connection dropped before the
//   reply was complete, a reply that is not HTTP), any other status, a body that grows beyond the
//   limit (never cut off silently) and a request that has not completed within timeoutInterval()
//   of its start are failures, each with its own code in kErrorDomain.
// - The request is sent once. A failed exchange is never repeated behind the caller's back (Qt's
//   network access resends a request whose connection drops before the reply, so an upload could
//   reach its service several times); a redirect (301, 302, 303, 307, 308) is followed as a new
//   request to the new address, never from https to http, and only to the same host when the
//   caller says so (setFollowsRedirectsToOtherHosts(false)).
// - connectionDidComplete() reaches the delegate once, on the operation's thread (the main
//   thread), after the connection has been let go. It is not sent for a cancelled operation.
// - Only http and https addresses are requested; anything else fails with BadURL without a
//   request. https uses the system's certificate checks.
// - Error texts never show the request's address as it was sent, since upload addresses carry
//   credentials in their query or path. They show loggableURL() instead: by default the address
//   without its query and user information; a caller whose path holds a secret, or who wants the
//   query shown masked, sets its own masked text with setLoggableURL().

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "RunLoopOperation.h"

class HTTPOperation;
class HTTPOperationExchange;

class HTTPOperationDelegate {
 public:
  virtual ~HTTPOperationDelegate() = default;
  // `error` is none on success; the body is operation.responseBody() either way.
  virtual void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) = 0;
};

class HTTPOperation : public RunLoopOperation {
  Q_OBJECT

 public:
  static inline const QString kErrorDomain = QStringLiteral("HTTPOperationErrorDomain");
  enum ErrorCode : int {
    BadURL = -1,            // no address, or not http/https
    TransportFailure = -2,  // no complete reply: refused, closed, unresolvable host, TLS failure...
    TimedOut = -3,          // no complete reply within the time-out
    BadStatus = -4,         // an HTTP status outside 200-299; see statusCode()
    ResponseTooLarge = -5,  // the body grew beyond maximumResponseSize()
  };

  static constexpr double kDefaultTimeoutSeconds = 10.0;
  // Far more than any service, station or feed answers, small enough that a wrong address cannot
  // fill the memory.
  static constexpr qint64 kDefaultMaximumResponseSize = 1024 * 1024;

  explicit HTTPOperation(const QUrl& url, QObject* parent = nullptr);
  // For requests with headers of their own (content type, user agent).
  explicit HTTPOperation(const QNetworkRequest& request, QObject* parent = nullptr);
  ~HTTPOperation() override;

  // Settings; change them before the start.
  const QNetworkRequest& request() const { return request_; }
  QUrl url() const { return request_.url(); }
  // The address as it is to go out: its path and query are sent byte for byte, escapes included
  // that QUrl would turn back into the characters they stand for ("%2E" in a path segment). An
  // address that does not start with "http://" or "https://" and a host fails with BadURL.
  void setEncodedURL(const QByteArray& address);
  // Turns the request into a POST of `body`; `contentType` goes into the Content-Type header.
  void setPostBody(const QByteArray& body, const QByteArray& contentType);
  bool isPost() const { return post_; }
  // Seconds from the start until the whole reply must be in; 0 or less waits as long as the
  // server takes.
  void setTimeoutInterval(double seconds) { timeoutSeconds_ = seconds; }
  double timeoutInterval() const { return timeoutSeconds_; }
  void setMaximumResponseSize(qint64 bytes) { maximumResponseSize_ = bytes; }
  qint64 maximumResponseSize() const { return maximumResponseSize_; }
  void setLoggableURL(const QString& maskedAddress) { loggableURL_ = maskedAddress; }
  // Whether a redirect to another host is followed (it is by default). Off, only a redirect to
  // the host and port of the address requested is followed (http on port 80 may move to https on
  // 443); any other fails as the redirect's status, without a request to that host.
  void setFollowsRedirectsToOtherHosts(bool follows) { followsRedirectsToOtherHosts_ = follows; }
  bool followsRedirectsToOtherHosts() const { return followsRedirectsToOtherHosts_; }
  QString loggableURL() const;

  // Not owned; it must outlive the operation or be cleared with setDelegate(nullptr) first.
  void setDelegate(HTTPOperationDelegate* delegate) { delegate_ = delegate; }
  HTTPOperationDelegate* delegate() const { return delegate_; }

  // The reply; complete once the operation has finished. statusCode() is 0 when no status came.
  int statusCode() const { return statusCode_; }
  const QByteArray& responseBody() const { return responseBody_; }
  // The reply's Content-Type header as sent (empty when none came), for the charset it names.
  const QByteArray& responseContentType() const { return responseContentType_; }

 protected:
  void operationDidStart() override;
  void operationWillFinish() override;

 private:
  // Sends the request to `url` (its path and query as `target`) over a new exchange.
  void startExchange(const QUrl& url, const QByteArray& target);
  void exchangeFinished();
  // Follows the redirect the exchange answered with; false when it is not one to follow.
  bool followRedirect();
  void fail(ErrorCode code, const QString& description, const QString& failureReason = {});
  // `text` with every spelling of the real address replaced by loggableURL(); a generic text when
  // a part of the address that may be secret would still show.
  QString masked(const QString& text) const;
  void releaseExchange();

  QNetworkRequest request_;
  // The path and query of the first request as setEncodedURL() gave them; empty: from the URL.
  QByteArray encodedTarget_;
  bool encodedURLInvalid_ = false;
  QByteArray postBody_;
  bool post_ = false;
  double timeoutSeconds_ = kDefaultTimeoutSeconds;
  qint64 maximumResponseSize_ = kDefaultMaximumResponseSize;
  QString loggableURL_;
  bool followsRedirectsToOtherHosts_ = true;
  HTTPOperationDelegate* delegate_ = nullptr;

  HTTPOperationExchange* exchange_ = nullptr;
  // The address of the request out now, after any redirects.
  QUrl currentURL_;
  bool currentIsPost_ = false;
  int redirects_ = 0;
  // A child of the operation, so that whoever holds the operation can see how it is timed.
  QTimer timeout_{this};
  int statusCode_ = 0;
  QByteArray responseBody_;
  QByteArray responseContentType_;
};
