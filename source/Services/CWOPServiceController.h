#pragma once
// CWOP upload: the station's readings go to the Citizen Weather Observer Program as APRS weather
// reports over a TCP connection to an APRS-IS server (port 14580), one connection per cycle.
// Settings: the station's CWOP number (its APRS call sign), and the station code that ends every
// report: the code of the station kind, which the driver sets as the agent's cwopStationCode.
// There is no credential: APRS-IS takes CWOP reports with the pass -1.
//
// One connection per cycle, every step on the main thread:
//   connect (10 s)  ->  "user <number> pass -1 vers cirrolux <version>\r\n"   (write tag 11)
//   read the server's answer, 3 s                                             (read tag 12)
//   3 s later: the weather report                                             (write tag 10)
//     <number>>APRS,TCPIP*:@ddHHmmz DDMM.hhN/DDDMM.hhW _ddd/sssgggtTTT [Prrr hHH bBBBBB Lsss|lsss] cx<code>\r\n
//   read whatever follows, 10 s (unused)                                      (read tag 13)
//   3 s later: disconnect.
// An ordinary end after the report has gone out is one success; a connection that fails on the
// way, or ends before the report went out, is one failure. A number that is no APRS source call
// (Services/APRSCallSign.h) opens no connection: the cycle is one failure whose status says why.

#include <memory>

#include "AsyncSocket.h"
#include "ServiceController.h"
#include "TimerClock.h"

class CWOPServiceController : public ServiceController, public AsyncSocketDelegate {
  Q_OBJECT
  Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
  Q_PROPERTY(QString number READ number WRITE setNumber NOTIFY numberChanged)
  Q_PROPERTY(QString stationCode READ stationCode WRITE setStationCode NOTIFY stationCodeChanged)

 public:
  static constexpr double kUpdateIntervalSeconds = 600.0;
  static constexpr quint16 kPort = 14580;
  // The APRS-IS server used unless the user default "CWOPServer" names another. A server given
  // as "host:port" is reached on that port instead of kPort.
  static const QString kDefaultServer;
  static constexpr double kConnectTimeoutSeconds = 10.0;
  // How long the server has to answer the login, and the pauses after the login answer and
  // after the report.
  static constexpr double kResponseSeconds = 3.0;

  CWOPServiceController();
  ~CWOPServiceController() override;

  // The login answer's time limit and the two pauses, kResponseSeconds unless changed (tests
  // shorten them).
  double responseSeconds() const { return responseSeconds_; }
  void setResponseSeconds(double seconds) { responseSeconds_ = seconds; }

  // The base's creation, then this service's set-up and its 600 s interval.
  void initWithAgent(WeatherAgent* agent) override;
  // Replaces the base's set-up: the default server, status "", both counts 0. It leaves the
  // interval alone, which decoding has read by the time it runs again.
  void initCommon() override;

  CX_ARCHIVED_AS("CWOPServiceController")
  QString logTag() const override { return QStringLiteral("CWOP"); }

  QString server() const { return server_; }
  void setServer(const QString& server);
  QString number() const { return number_; }
  void setNumber(const QString& number);
  // The station-kind code ("31" for Davis stations), the agent's cwopStationCode; not archived.
  QString stationCode() const { return stationCode_; }
  void setStationCode(const QString& code);

  // Creates the socket and starts the base's timer, unless a socket exists already.
  void start() override;
  // The base's stop, then the socket goes.
  void stop() override;
  void sendToService() override;

  // The steps of one connection.
  void sendCredentialsToCWOP();
  void sendDataToCWOP();
  void disconnectFromCWOP();

  // The login line and the weather report for the current readings, as sent.
  QByteArray loginLine() const;
  QByteArray weatherPacket() const;

  // AsyncSocketDelegate
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void willDisconnectWithError(AsyncSocket& sock, const Error& error) override;
  void didDisconnect(AsyncSocket& sock) override;

  // "number" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;
  // stationCode() is the agent's cwopStationCode.
  QList<AgentProperty> agentProperties() const override { return {{"cwopStationCode", "stationCode"}}; }

 signals:
  void serverChanged(const QString& server);
  void numberChanged(const QString& number);
  void stationCodeChanged(const QString& code);

 protected:
  // ---- the APRS-IS socket ----
  // The socket lives from start() to stop(); each cycle opens one connection on it.
  bool hasSocket() const { return socket_ != nullptr; }
  virtual void createSocket();
  // Silences the socket first, so that nothing of the ending connection reaches the service.
  virtual void releaseSocket();

 private:
  enum Tag : long {
    kWeatherDataWriteTag = 10,
    kLoginWriteTag = 11,
    kLoginAnswerReadTag = 12,
    kTrailingReadTag = 13,
  };

  // The number as it goes on the wire: a line break or blank in it would end or split the APRS-IS
  // line, so only visible ASCII characters are kept.
  QByteArray callSign() const;
  // Runs `step` on a later turn of the main loop, unless the service has been stopped by then.
  void queueStatusStep(std::function<void()> step);
  void recordConnectionFailure();
  void startResponseTimer(void (CWOPServiceController::*action)());

  QString server_;
  QString number_;
  QString stationCode_;
  std::unique_ptr<AsyncSocket> socket_;
  // The pauses of the exchange; on the timers' clock, so tests move them.
  ClockTimer responseTimer_;
  double responseSeconds_ = kResponseSeconds;
  // Counts stops, so that steps queued before a stop change nothing after it.
  quint64 runGeneration_ = 0;
  bool connectionOpen_ = false;
  bool connectionFailed_ = false;
  bool reportWritten_ = false;
};
