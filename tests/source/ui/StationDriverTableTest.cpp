// The drivers' rows are the one list of drivers: the keyed archive decodes each row's class, the
// agent answers its identity from its own row (a brand from its row, not from the driver it
// derives from), the row's pane and windows exist by those names, and the new-site chooser
// offers exactly the rows that have a place in it, in their order. The program links its libraries
// as they are (no object kept only for a static registration), and every class of its class
// tables decodes under the one name it gives itself.

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "Agents/StationDriverDescriptor.h"
#include "Agents/WeatherAgent.h"
#include "DBManager.h"
#include "KeyedArchiver.h"
#include "Services/CWOPServiceController.h"
#include "Services/CredentialStore.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"
#include "ui/CXDocument.h"
#include "ui/InterfaceClasses.h"
#include "ui/NewDocumentWindowController.h"

namespace {

QList<const StationDriverDescriptor*> rows() { return StationDriverRegistry::instance().descriptors(); }

QStringList classNames(const QList<const StationDriverDescriptor*>& list) {
  QStringList names;
  for (const StationDriverDescriptor* row : list) names.append(row->className);
  return names;
}

class StationDriverTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir.filePath(QStringLiteral("credentials.json"))));
    UserDefaults::standard().removeValue(QStringLiteral("WMR100"));
  }
  void TearDown() override {
    UserDefaults::standard().removeValue(QStringLiteral("WMR100"));
    CredentialStore::setShared(nullptr);
  }
  QTemporaryDir dir;
};

TEST_F(StationDriverTableTest, EveryDriverOfTheProgramHasOneCompleteRow) {
  const QList<const StationDriverDescriptor*> all = rows();
  // The seventeen families of the chooser and the Fine Offset driver that five of them build on
  // are all there; a driver added since is held to the same rules below.
  for (const char* name : {"AmbientWeatherAgent", "CWSMicroServerAgent", "DavisAgent", "FineOffsetAgent",
                           "KestrelAgent", "MaplinAgent", "NG256NCAgent", "OSWMR100Agent", "PeetBrosAgent",
                           "RainWiseCC3000Agent", "RainWiseWS2000Agent", "TWIAgent", "TWIWRLWLSAgent", "TyconAgent",
                           "WUAgent", "WeatherHawk600Agent", "WeatherHawkSignatureAgent", "WeatherwiseAgent"})
    EXPECT_TRUE(StationDriverRegistry::instance().descriptorForClass(QLatin1String(name))) << name;
  ASSERT_GE(all.size(), 18);
  QSet<QString> names;
  QSet<int> places;
  for (const StationDriverDescriptor* row : all) {
    SCOPED_TRACE(row->className.toStdString());
    EXPECT_FALSE(names.contains(row->className));
    names.insert(row->className);
    EXPECT_FALSE(row->agentName.isEmpty());
    EXPECT_FALSE(row->agentDescription.isEmpty());
    EXPECT_FALSE(row->agentImage.isEmpty());
    EXPECT_FALSE(row->cwopStationCode.isEmpty());
    ASSERT_TRUE(row->factory);
    if (row->chooserPosition) {
      EXPECT_FALSE(places.contains(*row->chooserPosition)) << "two rows share a place in the chooser";
      places.insert(*row->chooserPosition);
    }
    // What the row names exists by that name: the class for the archive, the pane, the windows.
    EXPECT_TRUE(ClassRegistry::instance().isRegistered(row->className));
    EXPECT_TRUE(AgentViewControllerRegistry::instance().isRegistered(row->viewControllerClass))
        << row->viewControllerClass.toStdString();
    ASSERT_FALSE(row->instrumentWindowClasses.isEmpty());
    for (const QString& window : row->instrumentWindowClasses)
      EXPECT_TRUE(ClassRegistry::instance().isRegistered(window)) << window.toStdString();
    EXPECT_EQ(StationDriverRegistry::instance().descriptorForClass(row->className), row);
  }
  EXPECT_FALSE(StationDriverRegistry::instance().descriptorForClass(QStringLiteral("FineOffsetAgent"))->chooserPosition);
}

TEST_F(StationDriverTableTest, EachAgentAnswersFromTheRowOfItsOwnClassAndDecodesFromAStoredSite) {
  for (const StationDriverDescriptor* row : rows()) {
    SCOPED_TRACE(row->className.toStdString());
    const QString folder = dir.filePath(row->className);
    ASSERT_TRUE(QDir().mkpath(folder));
    DBManager db;
    ASSERT_EQ(db.writeToPath(folder + QStringLiteral("/weather.db")), 0);
    {
      // Made by the archive's registry, as a stored site's agent is.
      std::unique_ptr<Archivable> made(ClassRegistry::instance().create(row->className));
      ASSERT_TRUE(dynamic_cast<WeatherAgent*>(made.get()));
      std::unique_ptr<WeatherAgent> agent(dynamic_cast<WeatherAgent*>(made.release()));
      ASSERT_TRUE(agent->initWithDB(&db));
      EXPECT_EQ(&agent->driverDescriptor(), row);
      EXPECT_EQ(agent->archiveClassName(), row->className);
      EXPECT_EQ(agent->agentName(), row->agentName);
      // The Weather Underground's text names the example station of a setting in its place.
      EXPECT_EQ(agent->agentDescription(),
                QString(row->agentDescription).replace(QStringLiteral("%1"), QStringLiteral("KORD")));
      EXPECT_EQ(agent->agentImage(), row->agentImage);
      EXPECT_EQ(agent->viewControllerClass(), row->viewControllerClass);
      EXPECT_EQ(agent->instrumentWindowClasses(), row->instrumentWindowClasses);
      EXPECT_EQ(agent->cwopStationCode(), row->cwopStationCode);
      // The code ends every report its CWOP service sends.
      const QByteArray reportEnd = "cx" + row->cwopStationCode.toLatin1() + "\r\n";
      ASSERT_TRUE(agent->service<CWOPServiceController>());
      EXPECT_TRUE(agent->service<CWOPServiceController>()->weatherPacket().endsWith(reportEnd));
      EXPECT_EQ(agent->stationName(), row->agentName);

      const QByteArray archive = KeyedArchiver::archivedData(*agent);
      KeyedUnarchiver reader(archive);
      std::unique_ptr<WeatherAgent> reopened = reader.decodeRoot<WeatherAgent>();
      ASSERT_TRUE(reopened);
      EXPECT_EQ(reopened->archiveClassName(), row->className);
      EXPECT_EQ(&reopened->driverDescriptor(), row);
      EXPECT_EQ(reopened->cwopStationCode(), row->cwopStationCode);
      ASSERT_TRUE(reopened->service<CWOPServiceController>());
      EXPECT_TRUE(reopened->service<CWOPServiceController>()->weatherPacket().endsWith(reportEnd));
      EXPECT_EQ(reopened->uuid(), agent->uuid());
      reopened->stop();
      agent->stop();
    }
  }
}

TEST_F(StationDriverTableTest, TheChooserOffersExactlyTheRowsWithAPlaceInTheirOrder) {
  QList<const StationDriverDescriptor*> placed = rows();
  placed.removeIf([](const StationDriverDescriptor* row) { return !row->chooserPosition; });
  std::sort(placed.begin(), placed.end(), [](const StationDriverDescriptor* a, const StationDriverDescriptor* b) {
    return *a->chooserPosition < *b->chooserPosition;
  });
  EXPECT_EQ(CXDocument::allStationClassNames(true), classNames(placed));

  QList<const StationDriverDescriptor*> alwaysOffered = placed;
  alwaysOffered.removeIf([](const StationDriverDescriptor* row) { return !row->offeredWhenSetting.isEmpty(); });
  EXPECT_EQ(CXDocument::allStationClassNames(false), classNames(alwaysOffered));
  EXPECT_EQ(CXDocument::stationClassNames(), classNames(alwaysOffered));
  UserDefaults::standard().setValue(QStringLiteral("WMR100"), true);
  EXPECT_EQ(CXDocument::stationClassNames(), classNames(placed));

  // The chooser shows each family by its row's name, picture and description.
  NewDocumentViewController chooser;
  chooser.initWithStations(CXDocument::stationClassNames());
  QStringList shownNames;
  for (const StationDriverDescriptor* row : placed) shownNames.append(row->agentName);
  EXPECT_EQ(chooser.availableAgents(), shownNames);
  for (const StationDriverDescriptor* row : placed) {
    SCOPED_TRACE(row->className.toStdString());
    const StationFamily family = NewDocumentViewController::familyOfClass(row->className);
    EXPECT_EQ(family.className, row->className);
    EXPECT_EQ(family.agentName, row->agentName);
    EXPECT_EQ(family.agentImage, row->agentImage);
    chooser.setSelectedAgent(row->agentName);
    EXPECT_EQ(chooser.selectedClass(), row->className);
    EXPECT_EQ(chooser.sourceDescription(), family.agentDescription);
  }
}

TEST_F(StationDriverTableTest, EveryClassOfTheTablesIsMadeUnderTheNameItArchivesItselfAs) {
  // The test program registers the tables as the program does; a second registration changes
  // nothing.
  const QStringList before = ClassRegistry::instance().registeredNames();
  registerInterfaceClasses();
  EXPECT_EQ(ClassRegistry::instance().registeredNames(), before);
  int made = 0;
  for (const QString& name : before) {
    SCOPED_TRACE(name.toStdString());
    std::unique_ptr<Archivable> object(ClassRegistry::instance().create(name));
    ASSERT_TRUE(object);
    // A class made under another's name would be stored under that name and open as the other.
    EXPECT_EQ(object->archiveClassName(), name);
    if (auto* agent = dynamic_cast<WeatherAgent*>(object.get())) agent->stop();
    ++made;
  }
  // The eighteen drivers, the seven upload services, the plug-in manager, the site package's
  // three records and the interface's panes, windows and views, at the least.
  EXPECT_GE(made, 18 + 7 + 1 + 3 + 17 + 51);
  for (const AgentViewControllerClass& row : agentViewControllerClasses()) {
    SCOPED_TRACE(row.name.toStdString());
    std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(row.name);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->archiveClassName(), row.name);
    EXPECT_TRUE(ClassRegistry::instance().isRegistered(row.name));
  }
  // The names older sites give the WRL-WLS's classes still decode, as today's classes.
  EXPECT_EQ(ClassRegistry::instance().resolvedName(QStringLiteral("TWIWRLNWSAgent")), QStringLiteral("TWIWRLWLSAgent"));
  EXPECT_TRUE(ClassRegistry::instance().isRegistered(QStringLiteral("TWIWRLNWSInstrumentWindowController")));
}

}  // namespace
