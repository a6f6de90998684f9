#pragma once
// What the station agent needs of an upload service: its back reference, the account its
// credential is filed under, starting and stopping, the status and indicator the agent sets
// while it starts or downloads its station's archive, the settings that older sites kept in the
// agent's own archive, and the settings the agent still answers by names of its own. The
// services themselves (ServiceController and its subclasses) live above the agent; the agent
// knows them only through this interface and the table of uploadServices()
// (UploadServiceDescriptor.h).

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "KeyedArchiver.h"

class WeatherAgent;

class UploadService : public QObject, public Archivable {
  Q_OBJECT
 public:
  ~UploadService() override = default;

  // Keeps the agent (not owned) and sets the service up for a new site.
  virtual void initWithAgent(WeatherAgent* agent) = 0;
  virtual WeatherAgent* agent() const = 0;
  virtual void setAgent(WeatherAgent* agent) = 0;
  // The agent's uuid, under which the service files its credential.
  virtual void setAccount(const QString& account) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setStatus(const QString& status) = 0;
  virtual void setLedStatus(const QString& imageName) = 0;

  // The settings an earlier version kept under keys of the agent's archive (`agentCoder`); each
  // is moved into the service only where its key is present. The agent never writes them.
  virtual void takeLegacySettings(KeyedUnarchiver& agentCoder) { (void)agentCoder; }
  // Settings of the service that the agent answers by names of its own (the FTP upload's choices,
  // the CWOP station code its driver sets): the agent's Qt property `agentName` reads and writes
  // the service's property `serviceName`, and the agent's change signal of that name fires with
  // the service's. `sharing`: a choice of what is shared, so the agent's grouped sharingChanged
  // fires too.
  struct AgentProperty {
    const char* agentName;
    const char* serviceName;
    bool sharing = false;
  };
  virtual QList<AgentProperty> agentProperties() const { return {}; }
  // The same settings where the agent's archive keeps them, under keys of the agent's own. The
  // agent calls encodeAgentKeys() for every service after the services and their switches, and
  // decodeAgentKeys() for every service once all of them are decoded; the service writes and
  // reads its keys itself (a key missing from an older archive decodes as the service says).
  virtual void encodeAgentKeys(KeyedArchiver& agentCoder) const { (void)agentCoder; }
  virtual void decodeAgentKeys(KeyedUnarchiver& agentCoder) { (void)agentCoder; }
  // The service's entries of the agent's site dictionary (Weather Underground's station ID).
  virtual void addSiteDictionaryEntries(QVariantMap& dictionary) const { (void)dictionary; }
};
