#pragma once
// The Davis agent's data model: its 62 live properties (key, display name, kind and so storage
// unit, whether shown at creation, the site-dictionary entries each adds) in the order of the
// agent's `properties`, and the 35 archived twins the log download fills, in their declaration
// and archive order. The agent owns one, and the live properties it makes (in its `properties`);
// the twins are kept here.

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Agents/ArchivedTwins.h"
#include "Agents/ReadingProperties.h"

class CXProperty;
class KeyedArchiver;
class KeyedUnarchiver;
class WeatherAgent;

class DavisProperties {
 public:
  // Looks the live properties up in `agent`, which owns them once makeLive() has made them.
  explicit DavisProperties(const WeatherAgent& agent);
  DavisProperties(const DavisProperties&) = delete;
  DavisProperties& operator=(const DavisProperties&) = delete;

  // The live keys in the order of `properties`.
  static QStringList liveKeys();
  // The live properties in their order: each the one `decoded` (a document's objects by key)
  // holds, the solar ones among them shown as `haveSolarSensor` says, else a fresh one as at
  // creation.
  static std::vector<std::unique_ptr<CXProperty>> makeLive(std::map<QString, std::unique_ptr<CXProperty>> decoded,
                                                           bool haveSolarSensor);
  // Once the agent holds the live properties: the twins, the document's or copies of their live
  // properties.
  void makeTwins(KeyedUnarchiver* coder);
  // Every twin under its archive key.
  void encodeTwins(KeyedArchiver& coder) const;

  // The agent's live property of `key`; nullptr when it has none.
  CXProperty* live(const QString& key) const;
  // The twin of a live property (same key, kind and name); nullptr for a live property without
  // one.
  CXProperty* twin(const QString& liveKey) const { return twins_.twin(liveKey); }
  const ArchivedTwins& twins() const { return twins_; }

  // The solar, UV and evapotranspiration properties, measured only with the solar sensors.
  void showSolarProperties(bool on) const;
  // The properties only LOOP2 fills.
  void showLoop2Properties(bool on) const;
  // Soil moisture is held in inHg and shown in centibars, whatever the other units.
  void setSoilMoistureUnits() const;
  // Each live property with the entries it adds to the site dictionary.
  QList<std::pair<const CXProperty*, SiteEntries>> siteEntries() const;

  QList<CXProperty*> temperatureProperties() const;
  QList<CXProperty*> rainProperties() const;
  QList<CXProperty*> windProperties() const;
  QList<CXProperty*> humidityProperties() const;

  // The live keys that have a twin, in the twins' order.
  static QStringList twinnedKeys();

 private:
  const WeatherAgent& agent_;
  ArchivedTwins twins_;
};
