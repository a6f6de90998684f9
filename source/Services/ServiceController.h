#pragma once
// Base of the upload services of a station agent: the upload interval and its repeating send
// timer, a request queue that keeps one request in flight, the activity state shown in the status
// panes (status text, progress, indicator) and the transaction statistics. The agent owns its
// services; a service keeps a guarded back reference to its agent (it reads as none once the agent
// is gone, as when a damaged document names an agent that nobody keeps).

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/UploadService.h"
#include "HTTPOperation.h"
#include "KeyedArchiver.h"
#include "TimerClock.h"

class CXProperty;
class WeatherAgent;
class ServiceRequestQueue;

// The address of one upload request of an HTTP service, built twice in step: the address sent,
// with the credential, and the address logged, with the service's mask in its place. Everything
// appended goes into both, so the logged address is the one sent with only the credential hidden.
//
// Each query value and each path segment is percent-encoded on its own (everything but letters,
// digits and "-._~"), so a value holding "&", "#", "%", "+", "/" or "=" reaches the service as
// typed and cannot end its field early or start another one. A path segment that is "." or ".."
// has its dots encoded too, so that no client or server takes it for a step in the path and drops
// it. The address goes out as built (encoded()); QUrl would turn "%2E" back into a dot.
class UploadAddress {
 public:
  // `prefix` is the scheme, host and path up to the first part appended ("http://host/path").
  explicit UploadAddress(const QString& prefix);

  // "?name=value" for the first query item, "&name=value" after it.
  void addQueryItem(const QString& name, const QString& value);
  // A value that is percent-encoded already (a time stamp whose "+" must stay a literal plus).
  void addEncodedQueryItem(const QString& name, const QByteArray& encodedValue);
  void addSecretQueryItem(const QString& name, const QString& secret, const QString& mask);
  // "/segment".
  void addPathSegment(const QString& segment);
  void addSecretPathSegment(const QString& secret, const QString& mask);

  QUrl url() const;
  // The address as it is sent.
  const QByteArray& encoded() const { return sent_; }
  QString loggable() const { return QString::fromLatin1(logged_); }

  static QByteArray percentEncoded(const QString& text);
  // A path segment percent-encoded, "." and ".." included.
  static QByteArray encodedPathSegment(const QString& segment);

 private:
  void appendQuerySeparator();

  QByteArray sent_;
  QByteArray logged_;
  bool hasQuery_ = false;
};

// One reading of an HTTP upload: the properties that may give it (the first key the agent has
// decides, valid or not), how it is read and how it is written.
struct UploadField {
  QString name;
  QStringList keys;
  // The reading in the unit the service wants (a unit reader, a conversion, a scale).
  std::function<double(const CXProperty&)> reader;
  // A printf format for one double ("%.1f").
  const char* format = "%.1f";
  // Sent as 0 when no key is present or the property is not valid, instead of being left out.
  bool alwaysSent = false;
};

class ServiceController : public UploadService, public HTTPOperationDelegate {
  Q_OBJECT
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
  Q_PROPERTY(QString ledStatus READ ledStatus WRITE setLedStatus NOTIFY ledStatusChanged)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(double updateInterval READ updateInterval WRITE setUpdateInterval NOTIFY updateIntervalChanged)
  Q_PROPERTY(quint64 successfulTransactions READ successfulTransactions WRITE setSuccessfulTransactions NOTIFY
                 successfulTransactionsChanged)
  Q_PROPERTY(
      quint64 failedTransactions READ failedTransactions WRITE setFailedTransactions NOTIFY failedTransactionsChanged)
  Q_PROPERTY(quint64 totalTransactions READ totalTransactions NOTIFY totalTransactionsChanged)
  Q_PROPERTY(double percentSuccessfulTransactions READ percentSuccessfulTransactions NOTIFY
                 percentSuccessfulTransactionsChanged)
  Q_PROPERTY(QString percentSuccessfulTransactionsFormatted READ percentSuccessfulTransactionsFormatted NOTIFY
                 percentSuccessfulTransactionsChanged)
  // An invalid date while there is none.
  Q_PROPERTY(QDateTime lastSuccessfulTransaction READ lastSuccessfulTransactionDate NOTIFY
                 lastSuccessfulTransactionChanged)
  Q_PROPERTY(QDateTime lastFailedTransaction READ lastFailedTransactionDate NOTIFY lastFailedTransactionChanged)

 public:
  ServiceController();
  ~ServiceController() override;

  // Keeps the agent (not owned), then runs initCommon().
  void initWithAgent(WeatherAgent* agent) override;
  // Interval 60 s, status "", counts 0, no dates.
  virtual void initCommon();

  WeatherAgent* agent() const override;
  void setAgent(WeatherAgent* agent) override;

  // Starts the send timer (3.0 s runs as 2.5 s) and fires it once at once; nothing when the
  // interval is 0 or less or the timer already runs.
  void start() override;
  // Timer gone, "Service stopped.", progress 0, "LED-Red", queued requests cancelled.
  void stop() override;
  bool isRunning() const;

  // One upload cycle; the base does nothing.
  virtual void sendToService();

  // The service's tag in log lines ("Weather Underground", "CWOP", ...).
  virtual QString logTag() const = 0;

  double updateInterval() const { return updateInterval_; }
  void setUpdateInterval(double seconds);

  QString status() const { return status_; }
  void setStatus(const QString& status) override;
  QString ledStatus() const { return ledStatus_; }
  void setLedStatus(const QString& imageName) override;
  double progress() const { return progress_; }
  void setProgress(double progress);

  quint64 successfulTransactions() const { return successfulTransactions_; }
  quint64 failedTransactions() const { return failedTransactions_; }
  quint64 totalTransactions() const { return totalTransactions_; }
  double percentSuccessfulTransactions() const { return percentSuccessfulTransactions_; }
  void setSuccessfulTransactions(quint64 count);
  void setFailedTransactions(quint64 count);
  QString percentSuccessfulTransactionsFormatted() const;
  std::optional<QDateTime> lastSuccessfulTransaction() const { return lastSuccessfulTransaction_; }
  std::optional<QDateTime> lastFailedTransaction() const { return lastFailedTransaction_; }
  // The same as dates, invalid for none (the form the status panes bind to).
  QDateTime lastSuccessfulTransactionDate() const { return lastSuccessfulTransaction_.value_or(QDateTime()); }
  QDateTime lastFailedTransactionDate() const { return lastFailedTransaction_.value_or(QDateTime()); }
  void setLastSuccessfulTransaction(const std::optional<QDateTime>& when);
  void setLastFailedTransaction(const std::optional<QDateTime>& when);

  // How long an upload request may go unanswered before it fails with a time-out; 10 s. Tests
  // shorten it.
  double uploadTimeout() const { return uploadTimeoutSeconds_; }
  void setUploadTimeout(double seconds) { uploadTimeoutSeconds_ = seconds; }

  // The queue of in-flight requests; exists only while the service runs.
  ServiceRequestQueue* requestQueue() const { return requestQueue_.get(); }

  // Archiving: "agent" (by reference) and "updateInterval"; subclasses add their keys after
  // calling these.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // Logs "message #tag" through the framework log. The service's credential never reaches the
  // log: where `message` quotes the upload address, the credential's field shows the mask.
  void logMessage(int level, const QString& message) const;

  // ---- the HTTP upload cycle -----------------------------------------------------------------
  // The completion of this service's request: a failure goes to processFailedResponse(), a reply
  // to processSuccessfulResponse(). A completion that no longer belongs to the running service
  // (it was stopped, or restarted since) changes nothing.
  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;

  // The request's own failure (transport, HTTP status, time-out, over-long reply): status
  // "Error: <the error's localized description>" and the common failure bookkeeping.
  virtual void processFailedResponse(HTTPOperation& operation, const Error& error);
  // A reply of status 2xx; the service's reply rule decides. The base does nothing.
  virtual void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response);

  // ---- credential ----------------------------------------------------------------------------
  // The account the service's credential is filed under in the credential store: the agent's
  // uuid. The agent calls setAccount() once its uuid is known (after decoding it, or after
  // generating it for a new site); a credential set before that is kept in memory and stored
  // then. Setting the account reads the stored credential once, unless one is waiting to be
  // stored.
  QString account() const { return account_; }
  void setAccount(const QString& account) override;
  // The archive key under which older site documents kept the credential in the clear ("password",
  // "PIN"); empty for a service without one. Such a value is read once, moved into the store and
  // never archived again.
  virtual QString credentialArchiveKey() const { return {}; }
  // What logged addresses and texts show in place of the credential.
  virtual QString credentialMask() const { return QStringLiteral("XXXXX"); }
  // Where the credential travels in the service's upload address: as the value of a query item,
  // or as the path segment that follows a fixed one. Only that occurrence is ever masked in
  // status texts and log lines; the same characters elsewhere are no secret (a one-character
  // password must not turn every matching letter of a status into the mask, and so give itself
  // away).
  struct CredentialPlacement {
    enum class Kind { None, QueryValue, PathSegmentAfter };
    Kind kind = Kind::None;
    // The query item's name, or the path segment the credential follows.
    QString name;
  };
  virtual CredentialPlacement credentialPlacement() const { return {}; }
  // Whether a stored credential is still being read.
  bool isReadingCredential() const { return credentialReadsPending_ > 0; }

 signals:
  void statusChanged(const QString& status);
  void ledStatusChanged(const QString& imageName);
  void progressChanged(double progress);
  void updateIntervalChanged(double seconds);
  // Either count changed (with the total and the percentage); sent by every count setter.
  void transactionsChanged();
  // Either date changed.
  void lastTransactionDatesChanged();
  // Each observable field on its own, sent when its value changes.
  void successfulTransactionsChanged(quint64 count);
  void failedTransactionsChanged(quint64 count);
  void totalTransactionsChanged(quint64 count);
  void percentSuccessfulTransactionsChanged(double percent);
  void lastSuccessfulTransactionChanged(const QDateTime& when);
  void lastFailedTransactionChanged(const QDateTime& when);
  // The credential changed, in memory (set, or read from the store).
  void credentialChanged();

 protected:
  ClockTimer* sendTimer() const { return sendTimer_.get(); }

  // The credential as the services' own accessors (password(), PIN()) answer and set it: from
  // memory; setting it stores it (an empty one removes it) asynchronously.
  QString credential() const { return credential_; }
  void setCredential(const QString& secret);

  // The two skip rules an HTTP upload cycle applies before anything else: true while a request of
  // the previous cycle is still queued (silently), and true, with a debug line, while the agent's
  // last push is more than an hour old. With no push yet the cycle goes on.
  bool shouldSkipHTTPCycle();
  // For takeLegacySettings(): a text an older agent archive kept under `key` is set and becomes an
  // empty text when the archive held none there; an integer there is an interval in seconds.
  // Nothing happens where the key is absent.
  static void takeLegacyText(KeyedUnarchiver& agentCoder, const char* key, const std::function<void(const QString&)>& set,
                             const std::function<QString()>& get);
  void takeLegacyInterval(KeyedUnarchiver& agentCoder, const char* key);
  // The agent's lastPushTime (none without an agent).
  virtual std::optional<QDateTime> agentLastPushTime() const;

  // The outcome bookkeeping of one cycle.
  // A request that failed: status "Error: <description>" logged at 7, one more failure, the
  // failure's date, progress 1.0, "LED-Orange".
  void recordFailedRequest(const QString& errorDescription);
  // A reply that the service's rule rejects: `status`, one more failure, the failure's date,
  // "LED-Orange", the status logged at 6, progress 1.0.
  void recordRejectedReply(const QString& status);
  // A success: `status`, one more success, the success's date, "LED-Green", the status logged at
  // 6, progress 1.0.
  void recordSuccess(const QString& status);

  // `text` with the credential's field masked wherever the text quotes it as the upload address
  // carries it (percent-encoded as sent, or plain): "PASSWORD=<secret>" bounded by the query's
  // delimiters, or "/key/<secret>" bounded by the path's.
  QString maskedText(const QString& text) const;

  // The last steps of an HTTP cycle: status `sendingStatus`, progress 0.5, "LED-Green", the status
  // logged at 6 and the masked address at 7; then a GET with a time-out of 10 s joins the request
  // queue, with this service as its delegate. Nothing happens while the service has no queue
  // (it is not running).
  void queueUploadRequest(const UploadAddress& address, const QString& sendingStatus);
  // Whether an HTTP cycle may build its request: the skip rules pass and the service runs for an
  // agent.
  bool mayRunHTTPCycle();
  // The text of a reply as the services read it: ASCII with every line feed removed.
  static QString replyText(const QByteArray& response);
  // An error in full: domain, code, description and, when there is one, the failure reason.
  static QString fullDescription(const Error& error);
  // The host of an upload service: the user default `defaultsKey` when it holds one, else
  // `fallback`. It may carry a port ("host:8080").
  static QString configuredHost(const QString& defaultsKey, const QString& fallback);
  // A field's text for the current readings in `properties`, or none when it is left out.
  static std::optional<QString> formattedField(const QHash<QString, CXProperty*>& properties, const UploadField& field);
  // The text of each of `fields` that is not left out, as a query item under the field's name, in
  // the order of `fields`.
  static void addQueryFields(UploadAddress& address, const QHash<QString, CXProperty*>& properties,
                             const std::vector<UploadField>& fields);
  // "softwaretype=Cirrolux<version>": the program as the HTTP services know it.
  static void addSoftwareTypeItem(UploadAddress& address);
  // The current time in UTC as "yyyy-MM-dd+HH:mm:ss", percent-encoded apart from the plus that
  // stands for the blank between date and time.
  static QByteArray plusSeparatedTimeStamp();

 private:
  QPointer<WeatherAgent> agent_;
  std::unique_ptr<ClockTimer> sendTimer_;
  std::unique_ptr<ServiceRequestQueue> requestQueue_;
  // The HTTP request this service waits for; its completion alone may change the service's state.
  std::weak_ptr<HTTPOperation> currentRequest_;
  double updateInterval_ = 0.0;
  double uploadTimeoutSeconds_ = 10.0;
  QString status_;
  QString ledStatus_;
  double progress_ = 0.0;
  quint64 successfulTransactions_ = 0;
  quint64 failedTransactions_ = 0;
  quint64 totalTransactions_ = 0;
  double percentSuccessfulTransactions_ = 0.0;
  std::optional<QDateTime> lastSuccessfulTransaction_;
  std::optional<QDateTime> lastFailedTransaction_;

  void storeCredential();
  void readCredential();
  // Stores the counts, then the total and the percentage, and tells who observes them.
  void updateCounts(quint64 successes, quint64 failures);

  QString account_;
  QString credential_;
  // Set while a credential waits for an account to be stored under.
  bool credentialUnstored_ = false;
  // Counts local changes, so that a read issued before one does not overwrite it.
  quint64 credentialGeneration_ = 0;
  int credentialReadsPending_ = 0;
};
