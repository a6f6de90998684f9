#pragma once
// The station agent for the Texas Weather Instruments Network Weather Station (NWS) and Remote
// Weather Station (RWS). These stations carry their own web server; on every poll the agent
// fetches "details.xml" from it, copies fourteen of its values into the properties and pushes
// the reading. The document itself is read by TWIProtocol.
//
// A poll that gets no readable document counts as a failed transaction with a status saying why;
// only a document with its data group counts as a success. The status steps of a poll are shown
// on the next turn of the main loop, so a successful poll pushes and renews the report before it
// shows "Data received".

#include <QString>

#include "HTTPStationAgent.h"
#include "TexasWeatherInstruments/TWIWeatherReporter.h"

class TWIAgent : public HTTPStationAgent {
  Q_OBJECT
  Q_PROPERTY(QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY serverAddressChanged)

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kAgentImage;  // "TWIRWS"
  // The user-defaults key of a new site's address (the maker's demonstration station).
  static const QString kDefaultAddressKey;

  TWIAgent();
  ~TWIAgent() override;

  QString archiveClassName() const override { return QStringLiteral("TWIAgent"); }
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QStringList instrumentWindowClasses() const override { return {QStringLiteral("TWIInstrumentWindowController")}; }
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return kAgentImage; }
  QString viewControllerClass() const override { return QStringLiteral("TWIViewController"); }
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Texas Weather Instruments Agent"); }
  QVariantMap siteDictionary() const override;

  // host[:port]; port 8080 when none is given.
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

  QString serverAddress_;
  TWIWeatherReporter reporter_;
};
