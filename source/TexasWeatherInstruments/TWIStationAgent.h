#pragma once
// What the two Texas Weather Instruments agents share: the address of the station's own web
// server, the CWOP code, the property lists the windows read, the requesting and failure steps
// and the success step. Each agent says which document it fetches and reads it.
//
// The status steps of a poll are shown on the next turn of the main loop, so a successful poll
// pushes and renews the report before it shows "Data received".

#include <QString>

#include "Agents/HTTPStationAgent.h"
#include "TWIWeatherReporter.h"

class TWIStationAgent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY serverAddressChanged)

 public:
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;

  // host[:port]; the station's own port when none is given.
  QString serverAddress() const { return serverAddress_; }
  void setServerAddress(const QString& address);

  const TWIWeatherReporter& reporter() const override { return reporter_; }

 signals:
  void serverAddressChanged(const QString& address);

 protected:
  // A new site's address for this station (a setting).
  virtual QString newSiteServerAddress() const = 0;

  void pollWillStart() override;
  void pollDidFail(const Error& error) override;

  // The failed transaction of an answer that is no station document.
  void reportUnreadableDocument();
  // A document read into the properties: logged, then the success step, the push and the report.
  void completeReading(const QString& text);

 private:
  QString serverAddress_;
  TWIWeatherReporter reporter_;
};
