#pragma once
// The station agent for a WeatherHawk 600 Series station, read through the station's web
// server, which publishes its public data table as XML: one row per quantity, a name and a value
// in metric units (WeatherHawk600Protocol). On every poll the agent converts the values to the
// storage units, copies the station's position into the site fields (replacing what the user
// typed) and pushes the reading. The status steps of this agent take effect at once, so the
// success status and counters change before the push of the same poll.
//
// A request that fails, and an answer that is not a readable XML document, count as a failed
// transaction ("Unrecognized response received").
//
// WeatherHawkSignatureAgent is the same agent for the Signature Series.

#include <QString>

#include "Agents/HTTPStationAgent.h"
#include "WeatherHawk600WeatherReporter.h"

class WeatherHawk600Agent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString stationAddress READ stationAddress WRITE setStationAddress NOTIFY stationAddressChanged)

 public:
  const WeatherHawk600WeatherReporter& reporter() const override { return reporter_; }
  static const QString kDefaultAddressKey;

  WeatherHawk600Agent();
  ~WeatherHawk600Agent() override;

  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  // Also for the Signature agent.
  QString logComponent() const override { return QStringLiteral("WeatherHawk 600 Series"); }

  // host[:port]; port 80 when none is given.
  QString stationAddress() const { return stationAddress_; }
  void setStationAddress(const QString& address);
  // A new site's address for this class (a setting).
  virtual QString defaultStationAddress() const;

 signals:
  void stationAddressChanged(const QString& address);

 protected:
  std::span<const PropertyRow> propertySpecs() const override;
  std::optional<PollRequest> pollRequest(QString& problem) const override;
  void pollWillStart() override;
  void pollDidFail(const Error& error) override;
  void handleReply(const QByteArray& body, const QByteArray& contentType) override;

 private:
  void unrecognizedResponse();

  QString stationAddress_;
  WeatherHawk600WeatherReporter reporter_;
};
