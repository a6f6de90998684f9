#pragma once
// The transport base of the stations that are polled over HTTP: the Texas Weather Instruments
// stations, the Columbia Weather Systems MicroServer, the WeatherHawk stations and the Weather
// Underground data source. It holds the poll cycle they share and the rules every one of them
// applies to its settings and replies; the driver says what to ask for and reads the answer.
//
// Poll cycle: start() starts the base agent, then a repeating timer with the agent's poll
// interval, and polls once at once. A poll makes one GET request through the project's HTTP
// operation; while a request is in flight every further tick is skipped, never queued. The
// request has a time-out (10 s) and a bounded answer; a transport failure, a status outside
// 200-299, a time-out and an over-long answer reach the driver as pollDidFail(), a complete
// answer as handleReply(). stop() stops the timer and cancels the request in flight (no
// completion follows), then stops the base agent.
//
// Rules:
// - A station address is a host with an optional ":port" (the network-serial adapter's rule);
//   anything else fails the poll without a request. Every address is built with QUrl from its
//   parts, so a setting can never add a path, a query or another host.
// - A reply is read as the text its Content-Type names (charset), else, for XML, as its own
//   declaration or byte-order mark says, else as UTF-8. Bytes that are not text in that encoding
//   are no document.
//
// Everything runs on the main thread: the timer, the operation's completion and the status steps.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "HTTPOperation.h"
#include "WeatherAgent.h"

class ClockTimer;
class CXProperty;
class DBManager;

class HTTPStationAgent : public WeatherAgent, public HTTPOperationDelegate {
  Q_OBJECT

 public:
  static constexpr double kRequestTimeoutSeconds = 10.0;
  // Station documents are a few kilobytes; a larger answer is not the station's.
  static constexpr qint64 kMaximumDocumentBytes = 256 * 1024;

  // What a property measures; it decides the factory that makes it and the entries it adds to
  // the template dictionary.
  enum class PropertyKind { Temperature, Humidity, Pressure, Speed, Direction, Length, Radiation, Voltage, Text, Count };

  struct PropertyRow {
    const char* key;
    const char* name;
    PropertyKind kind;
    // The expected range of a Count.
    double minimum = 0.0;
    double maximum = 0.0;
  };

  HTTPStationAgent();
  ~HTTPStationAgent() override;

  OptionalError start() override;
  OptionalError stop() override;

  // One poll: the timer's action. Skipped while a request is in flight or the agent is stopped.
  void poll();
  bool isRequestInFlight() const { return operation_ != nullptr; }
  bool hasPollTimer() const { return pollTimer_ != nullptr; }

  // The request's time-out in seconds (kRequestTimeoutSeconds unless a test shortens it).
  double requestTimeout() const { return requestTimeout_; }
  void setRequestTimeout(double seconds) { requestTimeout_ = seconds; }
  qint64 maximumDocumentSize() const { return maximumDocumentSize_; }
  void setMaximumDocumentSize(qint64 bytes) { maximumDocumentSize_ = bytes; }

  // The address rule: "host" or "host:port" (also "[ipv6]" and "[ipv6]:port"), the host not
  // empty and free of characters a host name cannot hold. None for anything else.
  static std::optional<std::pair<QString, quint16>> parseStationAddress(const QString& address, quint16 defaultPort);
  // "http://host:port" + `encodedPath` (already percent-encoded, starting with "/") + the query
  // (already encoded, without "?"), or none when the address breaks the rule.
  static std::optional<QUrl> stationURL(const QString& address, quint16 defaultPort, const QString& encodedPath,
                                        const QString& encodedQuery = QString());
  // One path segment or query value, percent-encoded (everything but the unreserved characters).
  static QString encodedComponent(const QString& text);

  // The reply as text by the rule above; none when the bytes are not text in that encoding.
  static std::optional<QString> replyText(const QByteArray& body, const QByteArray& contentType, bool isXml);

  // The base's dictionary and the template entries of every property of propertySpecs().
  QVariantMap siteDictionary() const override;

  // HTTPOperationDelegate
  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;

 protected:
  // What a poll asks for, or none (with the reason in `problem`) when the settings give no
  // request; the poll then fails at once.
  struct PollRequest {
    QUrl url;
    QNetworkRequest request;  // headers of the driver's own; its address is replaced by `url`
    QString loggableURL;      // the address as logs and errors may show it
  };
  virtual std::optional<PollRequest> pollRequest(QString& problem) const = 0;
  // The requesting step, before the request goes out.
  virtual void pollWillStart() = 0;
  // The settings gave no request (`problem` says why); nothing was sent. Unless the driver says
  // otherwise: logged, and pollDidFail() with a bad-address error.
  virtual void pollCannotBegin(const QString& problem);
  // No document: the transport, the status, the time-out or the size failed, or the settings
  // gave no request.
  virtual void pollDidFail(const Error& error) = 0;
  // A complete answer with a success status.
  virtual void handleReply(const QByteArray& body, const QByteArray& contentType) = 0;

  // Runs after the base agent started and before the first poll.
  virtual void pollCycleWillStart() {}

  // ---- site set-up ---------------------------------------------------------------------------
  static const QString kLedGreen;
  static const QString kLedOrange;

  // The station's properties, in the archive's order (none unless the driver names them).
  virtual std::span<const PropertyRow> propertySpecs() const { return {}; }
  // The properties of propertySpecs() (see createProperties); a driver that adjusts them after
  // they exist adds its own steps.
  virtual void initializeProperties(KeyedUnarchiver* coder);
  // The agent's name and picture as the station's own.
  void initStationIdentity();
  // The rest of a new site, once its settings hold their defaults: the properties, their
  // database tables and the plug-in manager.
  void completeNewSite(DBManager* db);
  // The rest of a decoded site, once its settings are read: the properties and the plug-in manager.
  void completeDecodedSite(KeyedUnarchiver& coder);
  // The user-defaults setting `key` (trimmed), else `fallback`: a new site's address.
  static QString configuredSetting(const QString& key, const QString& fallback);

  // ---- poll helpers ----------------------------------------------------------------------------
  // GET `encodedPath` (and `encodedQuery`) from the station at `address`, or none with the reason
  // in `problem` when the address breaks the address rule.
  static std::optional<PollRequest> stationRequest(const QString& address, quint16 defaultPort,
                                                   const QString& encodedPath, QString& problem,
                                                   const QString& encodedQuery = QString());
  // Logs at debug level that a reply is no readable `document` and why, with its first bytes in hex.
  void logUnreadableDocument(const QString& document, const QString& reason, const QByteArray& body) const;

  // ---- status steps ----------------------------------------------------------------------------
  enum class Count { None, Success, Failure };
  struct StatusStep {
    QString status;
    std::optional<QString> led;  // none: unchanged
    double progress;
    int logLevel;  // -1: not logged
    Count count;
    QString logText = {};  // what is logged; empty: the status
  };
  // Applies a step at once.
  void performStep(const StatusStep& step);
  // Applies a step on a later turn of the main loop (dropped when the agent has stopped by then).
  void queueStep(const StatusStep& step);

  // ---- properties ----------------------------------------------------------------------------
  // In `rows` order: the property the archive holds under each key (with `coder`), else a new
  // visible one. Then the scripting set-up.
  void createProperties(std::span<const PropertyRow> rows, KeyedUnarchiver* coder);
  CXProperty* live(const char* key) const;
  // Sets a numeric property from a station's number, stamped `time` when there is one. A value
  // that is not finite is no reading and changes nothing.
  static void setReading(CXProperty* property, double value, const std::optional<QDateTime>& time = std::nullopt);
  // The template entries of every property of `rows`, by its kind: "_Name", "_Unit" where the
  // kind has units, "_Time", and the value in each of the kind's units (a text or count under its
  // bare key). An entry the property cannot give (no time, no valid value) is left out.
  void addTemplateEntries(QVariantMap& dictionary, std::span<const PropertyRow> rows) const;

  // Station texts for the logs: the decoded document at debug level.
  void logDocument(const QString& text) const;

 private:
  void clearOperation(bool cancel);

  ClockTimer* pollTimer_ = nullptr;  // owned (child)
  std::shared_ptr<HTTPOperation> operation_;
  double requestTimeout_ = kRequestTimeoutSeconds;
  qint64 maximumDocumentSize_ = kMaximumDocumentBytes;
};
