#pragma once
// A station driver with no station behind it, for the agent's tests: a handful of properties of
// different kinds, the driver's initialisation and archive, and counts of the calls the base
// makes into the driver. Registered with the class registry as "TestAgent".

#include <memory>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"

class TestAgent : public WeatherAgent {
  Q_OBJECT

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kCwopStationCode;

  // Which properties initWithDB() creates: the handful below, or none.
  enum class Properties { Standard, None };

  TestAgent() = default;
  explicit TestAgent(Properties properties) : properties_(properties) {}

  QString archiveClassName() const override { return QStringLiteral("TestAgent"); }

  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  OptionalError start() override;
  OptionalError stop() override;

  QStringList instrumentWindowClasses() const override { return {QStringLiteral("TestInstrumentWindowController")}; }
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return QStringLiteral("TestStation"); }
  QString viewControllerClass() const override { return QStringLiteral("TestViewController"); }
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;

  // The standard properties.
  CXProperty* outdoorTemperature() const { return propertyForKey(QStringLiteral("outdoorTemperature")); }
  CXProperty* outdoorHumidity() const { return propertyForKey(QStringLiteral("outdoorHumidity")); }
  CXProperty* barometer() const { return propertyForKey(QStringLiteral("barometer")); }
  CXProperty* windSpeed() const { return propertyForKey(QStringLiteral("windSpeed")); }
  CXProperty* dayRain() const { return propertyForKey(QStringLiteral("dayRain")); }
  CXProperty* forecast() const { return propertyForKey(QStringLiteral("forecast")); }

  // Adds numbered temperature properties "extra0", "extra1", ... with their tables.
  QList<CXProperty*> addExtraProperties(int count);

  int initCommonCalls = 0;
  int startCalls = 0;
  int stopCalls = 0;

 private:
  // The standard properties, each the archived one when `coder` holds it.
  void createProperties(KeyedUnarchiver* coder);

  Properties properties_ = Properties::Standard;
};
