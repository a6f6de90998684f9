#pragma once
// The Davis agent's data model: its 62 live properties (key, display name, kind and so storage
// unit, whether shown at creation, the site-dictionary entries each adds) in the order of the
// agent's `properties`, and the 35 archived twins the log download fills, in their declaration
// and archive order. The agent owns one; the property objects themselves are the agent's (the
// live ones in its `properties`, the twins here).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "Agents/ArchivedTwins.h"

class CXProperty;
class DavisAgent;
class KeyedArchiver;
class KeyedUnarchiver;

class DavisProperties {
 public:
  explicit DavisProperties(DavisAgent& agent);
  DavisProperties(const DavisProperties&) = delete;
  DavisProperties& operator=(const DavisProperties&) = delete;

  // Adds the live properties to the agent in their order, each the one `coder`'s document holds
  // (the solar switch it holds applies to them), else a fresh one as at creation; then the twins
  // (the document's, or copies of their live properties).
  void make(KeyedUnarchiver* coder);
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
  // Each live property's entries of the site dictionary.
  void addSiteEntries(QVariantMap& dictionary) const;

  QList<CXProperty*> temperatureProperties() const;
  QList<CXProperty*> rainProperties() const;
  QList<CXProperty*> windProperties() const;
  QList<CXProperty*> humidityProperties() const;

  // The live keys that have a twin, in the twins' order.
  static QStringList twinnedKeys();

 private:
  DavisAgent& agent_;
  ArchivedTwins twins_;
};
