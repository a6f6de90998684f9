#pragma once
// The station agent for a Columbia Weather Systems Weather MicroServer, the network interface
// of the maker's weather stations. On every poll the agent fetches "latestsampledata.xml",
// matches each measurement by its tag against 28 tags (CWSMicroServerProtocol) and pushes the
// reading. The status steps of a poll are shown on the next turn of the main loop, so the
// success status follows the push of the same poll.
//
// A request that fails, and an answer that is not a readable XML document, count as a failed
// transaction ("Unrecognized response received").

#include <QString>

#include "Agents/HTTPStationAgent.h"
#include "CWSMicroServerWeatherReporter.h"

class CWSMicroServerAgent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString stationAddress READ stationAddress WRITE setStationAddress NOTIFY stationAddressChanged)

 public:
  static const QString kDefaultAddressKey;

  CWSMicroServerAgent();
  ~CWSMicroServerAgent() override;

  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("CWS MicroServer"); }

  // host[:port]; port 2051 when none is given.
  QString stationAddress() const { return stationAddress_; }
  void setStationAddress(const QString& address);
  static QString defaultStationAddress();
  const CWSMicroServerWeatherReporter& reporter() const override { return reporter_; }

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
  CWSMicroServerWeatherReporter reporter_;
};
