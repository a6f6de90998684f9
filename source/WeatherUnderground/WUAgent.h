#pragma once
// The station agent that reads another station's current conditions from Weather Underground
// instead of from hardware: a personal weather station by its station ID, or an airport by its
// ICAO code. On every poll it asks the service's XML interface (WUProtocol) for the station's
// current observation, copies sixteen quantities and the station's site fields into the agent
// and pushes the reading.
//
// The service has retired this interface; the agent reads any server that answers the same way.
// Its address (the API host), the API key and a new site's station ID are settings
// (UserDefaults); the key is sent in the request path and never written to the log.
//
// Statuses: "Connecting to server." while the request is out; then "Received data for <ID>", or
// "HTTP connection failure" (no answer, a status outside 200-299, a time-out, an answer too
// long), "XML parsing issue: ..." (not XML, or no current observation with a reading in it) or
// the service's own "Error: ..."; every one but the first counts a transaction. Settings that
// give no request (no API key, a server that is no host name) say so at once and count a
// failure; nothing is sent. The operation delivers the answer
// whole, so there is no separate step for the first bytes of it.

#include <QString>

#include "Agents/HTTPStationAgent.h"
#include "WUWeatherReporter.h"

class WUAgent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString stationID READ stationID WRITE setStationID NOTIFY stationIDChanged)
  Q_PROPERTY(QString iconURL READ iconURL NOTIFY iconURLChanged)

 public:
  // Settings (UserDefaults keys) and what they are when unset.
  static const QString kAPIHostKey;  // "WUDataSourceServer", default "api.wunderground.com"
  static const QString kAPIKeyKey;   // "WUDataSourceAPIKey", no default
  static const QString kDefaultStationIDKey;  // "WUDataSourceStationID", default "KORD"
  static const QString kDefaultAPIHost;
  static const QString kFallbackStationID;
  // The status of a poll without an API key: "The Weather Underground API key is missing."
  static const QString kMissingAPIKeyStatus;

  WUAgent();
  ~WUAgent() override;

  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The row's text, naming the station of the WUDataSourceStationID setting as the example.
  QString agentDescription() const override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Weather Underground Agent"); }

  QString stationID() const { return stationID_; }
  void setStationID(const QString& stationID);
  static QString defaultStationID();
  static QString apiHost();
  // The address of the condition icon the last reply named (as sent; not checked here).
  QString iconURL() const { return iconURL_; }
  const WUWeatherReporter& reporter() const override { return reporter_; }

 signals:
  void stationIDChanged(const QString& stationID);
  void iconURLChanged(const QString& address);

 protected:
  std::span<const PropertyRow> propertySpecs() const override;
  void initializeProperties(KeyedUnarchiver* coder) override;
  void pollCycleWillStart() override;
  std::optional<PollRequest> pollRequest(QString& problem) const override;
  void pollWillStart() override;
  void pollCannotBegin(const QString& problem) override;
  void pollDidFail(const Error& error) override;
  void handleReply(const QByteArray& body, const QByteArray& contentType) override;

 private:
  void setIconURL(const QString& address);

  QString stationID_;
  QString iconURL_;
  WUWeatherReporter reporter_;
};
