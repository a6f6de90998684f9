#pragma once
// CWOP upload: the station's readings go to the Citizen Weather Observer Program as APRS weather
// reports over a TCP connection to an APRS-IS server (port 14580), one connection per cycle.
// Settings: the station's CWOP number (its APRS call sign); the agent passes its station code,
// which ends every report. There is no credential: APRS-IS takes CWOP reports with the pass -1.

#include "ServiceController.h"

class CWOPServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
  Q_PROPERTY(QString number READ number WRITE setNumber NOTIFY numberChanged)
  Q_PROPERTY(QString stationCode READ stationCode WRITE setStationCode NOTIFY stationCodeChanged)

 public:
  static constexpr double kUpdateIntervalSeconds = 600.0;
  static constexpr quint16 kPort = 14580;
  // The APRS-IS server used unless the user default "CWOPServer" names another.
  static const QString kDefaultServer;

  CWOPServiceController();
  ~CWOPServiceController() override;

  // The base's creation, then this service's set-up and its 600 s interval.
  void initWithAgent(WeatherAgent* agent) override;
  // Replaces the base's set-up: the default server, status "", both counts 0. It leaves the
  // interval alone, which decoding has read by the time it runs again.
  void initCommon() override;

  QString archiveClassName() const override { return QStringLiteral("CWOPServiceController"); }
  QString logTag() const override { return QStringLiteral("CWOP"); }

  QString server() const { return server_; }
  void setServer(const QString& server);
  QString number() const { return number_; }
  void setNumber(const QString& number);
  // The agent's station-kind code ("31" for Davis stations); not archived.
  QString stationCode() const { return stationCode_; }
  void setStationCode(const QString& code);

  // Creates the socket and starts the base's timer, unless a socket exists already.
  void start() override;
  // The base's stop, then the socket goes.
  void stop() override;
  void sendToService() override;

  // "number" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void serverChanged(const QString& server);
  void numberChanged(const QString& number);
  void stationCodeChanged(const QString& code);

 protected:
  // ---- the APRS-IS socket ----
  // TODO: an AsyncSocket with this service as its delegate, opened per cycle. Until the exchange
  // is built the socket is only a placeholder whose life follows start() and stop().
  bool hasSocket() const { return hasSocket_; }
  virtual void createSocket();
  virtual void releaseSocket();

 private:
  QString server_;
  QString number_;
  QString stationCode_;
  bool hasSocket_ = false;
};
