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

#include "TWIStationAgent.h"

class TWIWRLWLSAgent : public TWIStationAgent {
  Q_OBJECT

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kAgentImage;  // "TWIRWS"
  static const QString kDefaultAddressKey;

  TWIWRLWLSAgent();
  ~TWIWRLWLSAgent() override;

  QString archiveClassName() const override { return QStringLiteral("TWIWRLWLSAgent"); }

  QStringList instrumentWindowClasses() const override {
    return {QStringLiteral("TWIWRLWLSInstrumentWindowController")};
  }
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return kAgentImage; }
  QString viewControllerClass() const override { return QStringLiteral("TWIWRLWLSViewController"); }
  QString logComponent() const override { return QStringLiteral("Texas Weather Instruments WRL-WRS Agent"); }

  // A new site's address: the setting, else the demonstration station (port 8070 when none is given).
  static QString defaultServerAddress();

 protected:
  std::span<const PropertyRow> propertySpecs() const override;
  QString newSiteServerAddress() const override { return defaultServerAddress(); }
  std::optional<PollRequest> pollRequest(QString& problem) const override;
  void handleReply(const QByteArray& body, const QByteArray& contentType) override;

 private:
  void unreadable(const QString& reason, const QByteArray& body);
};
