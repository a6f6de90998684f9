#pragma once
// The station agent for the Texas Weather Instruments Network Weather Station (NWS) and Remote
// Weather Station (RWS). These stations carry their own web server; on every poll the agent
// fetches "details.xml" from it, copies fourteen of its values into the properties and pushes
// the reading. The document itself is read by TWIProtocol.
//
// A poll that gets no readable document counts as a failed transaction with a status saying why;
// only a document with its data group counts as a success (TWIStationAgent shows the steps).

#include "TWIStationAgent.h"

class TWIAgent : public TWIStationAgent {
  Q_OBJECT

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kAgentImage;  // "TWIRWS"
  // The user-defaults key of a new site's address (the maker's demonstration station).
  static const QString kDefaultAddressKey;

  TWIAgent();
  ~TWIAgent() override;

  QString archiveClassName() const override { return QStringLiteral("TWIAgent"); }

  QStringList instrumentWindowClasses() const override { return {QStringLiteral("TWIInstrumentWindowController")}; }
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return kAgentImage; }
  QString viewControllerClass() const override { return QStringLiteral("TWIViewController"); }
  QString logComponent() const override { return QStringLiteral("Texas Weather Instruments Agent"); }

  // A new site's address: the setting, else the demonstration station (port 8080 when none is given).
  static QString defaultServerAddress();

 protected:
  std::span<const PropertyRow> propertySpecs() const override;
  QString newSiteServerAddress() const override { return defaultServerAddress(); }
  std::optional<PollRequest> pollRequest(QString& problem) const override;
  void handleReply(const QByteArray& body, const QByteArray& contentType) override;
};
