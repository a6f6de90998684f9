// The drivers the program is built with, as the new-site chooser lists them: each can be made from
// its class name, and what it says of itself speaks of "the computer", never of one make of it.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "Application/CXStationDrivers.h"
#include "KeyedArchiver.h"

TEST(StationDriversTest, EveryBuiltDriverIsMadeFromItsNameAndSpeaksOfTheComputer) {
  const QStringList drivers = CXStationDrivers::builtAgentClasses();
  ASSERT_GE(drivers.size(), 17);
  const QRegularExpression oneMake(QStringLiteral("\\bMac\\b"));
  for (const QString& name : drivers) {
    SCOPED_TRACE(name.toStdString());
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(name));
    auto* agent = dynamic_cast<WeatherAgent*>(made.get());
    ASSERT_NE(agent, nullptr);
    EXPECT_FALSE(agent->agentName().isEmpty());
    EXPECT_FALSE(agent->agentDescription().contains(oneMake)) << agent->agentDescription().toStdString();
    EXPECT_FALSE(agent->agentName().contains(oneMake));
  }
}
