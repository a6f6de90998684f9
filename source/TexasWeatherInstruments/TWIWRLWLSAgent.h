#pragma once
// The station agent for the Texas Weather Instruments WRL-WLS station. Its web server publishes
// the current reading as the fixed-layout text "twidata.txt"; on every poll the agent reads it
// by line and field (TWIProtocol), stamps the values with the sample time the text carries and
// pushes the reading. One field carries either the first temperature or the solar radiation; the
// property it does not carry is hidden and holds no value until the station switches back.
//
// Site documents of older versions name these classes "TWIWRLNWS..."; the class registry decodes
// those names as the TWIWRLWLS classes.
//
// A text without the station's 19 or 20 lines, or in which none of the four lines that are read
// has its field count, counts as a failed transaction with a status saying so; nothing is pushed.

#include <QString>

#include "HTTPStationAgent.h"
#include "TexasWeatherInstruments/TWIWeatherReporter.h"

class TWIWRLWLSAgent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY serverAddressChanged)

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kAgentImage;  // "TWIRWS"
  static const QString kDefaultAddressKey;

  TWIWRLWLSAgent();
  ~TWIWRLWLSAgent() override;

  QString archiveClassName() const override { return QStringLiteral("TWIWRLWLSAgent"); }
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QStringList instrumentWindowClasses() const override {
    return {QStringLiteral("TWIWRLWLSInstrumentWindowController")};
  }
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return kAgentImage; }
  QString viewControllerClass() const override { return QStringLiteral("TWIWRLWLSViewController"); }
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Texas Weather Instruments WRL-WRS Agent"); }
  QVariantMap siteDictionary() const override;

  // host[:port]; port 8070 when none is given.
  QString serverAddress() const { return serverAddress_; }
  void setServerAddress(const QString& address);
  static QString defaultServerAddress();

  const TWIWeatherReporter& reporter() const { return reporter_; }

 signals:
  void serverAddressChanged(const QString& address);

 protected:
  std::optional<PollRequest> pollRequest(QString& problem) const override;
  void pollWillStart() override;
  void pollDidFail(const Error& error) override;
  void handleReply(const QByteArray& body, const QByteArray& contentType) override;

 private:
  void initializeProperties(KeyedUnarchiver* coder);
  void unreadable(const QString& reason, const QByteArray& body);

  QString serverAddress_;
  TWIWeatherReporter reporter_;
};
