#pragma once
// One HTTP request (GET, or POST with a body) as a run-loop operation over QNetworkAccessManager:
// the upload services, the HTTP-polled stations, the radar, the support form and the crash
// reports all send their requests through it, usually from a RunLoopOperationQueue.
//
// Outcome rules the callers rely on:
// - Success means a reply with an HTTP status from 200 to 299 whose body fits within
//   maximumResponseSize(). A transport failure, any other status, a body that grows beyond the
//   limit (never cut off silently) and a request that has not completed within timeoutInterval()
//   of its start are failures, each with its own code in kErrorDomain.
// - connectionDidComplete() reaches the delegate once, on the operation's thread (the main
//   thread), after the reply has been let go. It is not sent for a cancelled operation.
// - Only http and https addresses are requested; anything else fails with BadURL without a
//   request.
// - Error texts never show the request's address as it was sent, since upload addresses carry
//   credentials in their query or path. They show loggableURL() instead: by default the address
//   without its query and user information; a caller whose path holds a secret, or who wants the
//   query shown masked, sets its own masked text with setLoggableURL().

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "RunLoopOperation.h"

class HTTPOperation;
class QNetworkAccessManager;
class QNetworkReply;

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
  QString loggableURL() const;

  // Not owned; it must outlive the operation or be cleared with setDelegate(nullptr) first.
  void setDelegate(HTTPOperationDelegate* delegate) { delegate_ = delegate; }
  HTTPOperationDelegate* delegate() const { return delegate_; }

  // The reply; complete once the operation has finished. statusCode() is 0 when no status came.
  int statusCode() const { return statusCode_; }
  const QByteArray& responseBody() const { return responseBody_; }

 protected:
  void operationDidStart() override;
  void operationWillFinish() override;

 private:
  void readAvailable();
  void replyFinished();
  void fail(ErrorCode code, const QString& description, const QString& failureReason = {});
  // `text` with every spelling of the real address replaced by loggableURL(); a generic text when
  // a part of the address that may be secret would still show.
  QString masked(const QString& text) const;
  void releaseReply();
  static QNetworkAccessManager* sharedManager();

  QNetworkRequest request_;
  QByteArray postBody_;
  bool post_ = false;
  double timeoutSeconds_ = kDefaultTimeoutSeconds;
  qint64 maximumResponseSize_ = kDefaultMaximumResponseSize;
  QString loggableURL_;
  HTTPOperationDelegate* delegate_ = nullptr;

  QPointer<QNetworkReply> reply_;
  QTimer timeout_;
  int statusCode_ = 0;
  QByteArray responseBody_;
};
