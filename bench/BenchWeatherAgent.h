/*
 * Answers the WeatherAgent overrides with fixed values, so the archive class name is the one thing
 * that differs between instances.
 */
#pragma once
// A station agent with no transport behind it: the benchmarks give it properties and set their
// readings themselves.

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

#include "Agents/WeatherAgent.h"

// The lists below hold pointers to it, so the declaration alone is enough here.
class CXProperty;

class BenchWeatherAgent : public WeatherAgent {
 public:
  explicit BenchWeatherAgent(QString archiveClassName = QStringLiteral("BenchAgent"))
      : archiveClassName_(std::move(archiveClassName)) {}
  QString archiveClassName() const override { return archiveClassName_; }
  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return QStringLiteral("Bench"); }
  QString agentDescription() const override { return QString(); }
  QString agentImage() const override { return QString(); }
  QString viewControllerClass() const override { return QString(); }
  // This list and the three after it stay empty even once a benchmark has set properties on the
  // agent, so code that walks them finds nothing.
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }

 private:
  QString archiveClassName_;
};
