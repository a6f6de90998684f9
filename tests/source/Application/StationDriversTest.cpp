// The drivers the program is built with, as the new-site chooser lists them: each can be made from
// its class name, and what it says of itself speaks of "the computer", never of one make of it.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>

#include "Agents/StationDriverDescriptor.h"
#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "KeyedArchiver.h"

TEST(StationDriversTest, EveryBuiltDriverIsMadeFromItsNameAndSpeaksOfTheComputer) {
  QStringList drivers;
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().descriptors()) drivers.append(row->className);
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

// A new site's properties each take a graph colour of their own while the default colours last:
// the first twelve rows of every driver's properties show twelve colours, whatever kind of
// reading (number or text) stands among them.
TEST(StationDriversTest, ANewSitesPropertiesTakeDistinctGraphColoursWhileTheDefaultsLast) {
  constexpr qsizetype kDefaultColours = 12;
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().descriptors()) {
    SCOPED_TRACE(row->className.toStdString());
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(row->className));
    auto* agent = dynamic_cast<WeatherAgent*>(made.get());
    ASSERT_NE(agent, nullptr);
    DBManager db;
    ASSERT_TRUE(agent->initWithDB(&db));
    QStringList colours;
    for (const CXProperty* property : agent->properties()) {
      if (colours.size() == kDefaultColours) break;
      EXPECT_FALSE(colours.contains(property->graphColorName()))
          << property->propertyName().toStdString() << " repeats " << property->graphColorName().toStdString()
          << " after " << colours.join(QStringLiteral(", ")).toStdString();
      colours.append(property->graphColorName());
    }
  }
}
