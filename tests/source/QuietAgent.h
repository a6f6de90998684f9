#pragma once
// The smallest station for the services' tests: no properties, no transport. A test station that
// needs readings derives from it and adds them.

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/WeatherAgent.h"

class CXProperty;

class QuietAgent : public WeatherAgent {
 public:
  QString archiveClassName() const override { return QStringLiteral("QuietAgent"); }
  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return QStringLiteral("Quiet"); }
  QString agentDescription() const override { return QStringLiteral("No station"); }
  QString agentImage() const override { return QString(); }
  QString viewControllerClass() const override { return QString(); }
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }
};
