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
// the first twelve numbers the properties window shows of every driver show twelve colours,
// whatever stands among them; a text draws no curve and takes no colour.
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
      if (property->isStringProperty()) {
        EXPECT_EQ(property->graphColorName(), QString()) << property->propertyName().toStdString();
        continue;
      }
      if (!property->visible()) continue;  // no row in the window
      EXPECT_FALSE(colours.contains(property->graphColorName()))
          << property->propertyName().toStdString() << " repeats " << property->graphColorName().toStdString()
          << " after " << colours.join(QStringLiteral(", ")).toStdString();
      colours.append(property->graphColorName());
    }
  }
}
