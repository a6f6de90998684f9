// The network stations in the new-site chooser: each family's row with its name, description and
// picture; a site made as one of them keeps its class after save and reopen, and its
// "Instruments" window is the family's, titled after the site.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>

#include "HTTPTestClient.h"
#include "ShellTestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXWindowController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/NewDocumentWindowController.h"

namespace {

using namespace shell_test;

struct Row {
  const char* agentClass;
  const char* name;
  const char* windowClass;
};

const Row kRows[] = {
    {"WeatherHawk600Agent", "WeatherHawk 600 Series", "WeatherHawk600InstrumentWindowController"},
    {"WeatherHawkSignatureAgent", "WeatherHawk Signature Series", "WeatherHawk600InstrumentWindowController"},
    {"CWSMicroServerAgent", "Columbia Weather Systems MicroServer", "CWSMicroServerInstrumentWindowController"},
    {"TWIAgent", "Texas Weather Instruments NWS/RWS", "TWIInstrumentWindowController"},
    {"TWIWRLWLSAgent", "Texas Weather Instruments WRL-WLS", "TWIWRLWLSInstrumentWindowController"},
    {"WUAgent", "Weather Underground", "WUInstrumentWindowController"},
};

using NetworkStationRowsTest = SiteWindowsTest;

TEST_F(NetworkStationRowsTest, EachFamilyHasItsRowWithNameDescriptionAndPicture) {
  const QStringList offered = CXDocument::stationClassNames();
  for (const Row& row : kRows) {
    EXPECT_TRUE(offered.contains(QString::fromLatin1(row.agentClass))) << row.agentClass;
    const StationFamily family = NewDocumentViewController::familyOfClass(QString::fromLatin1(row.agentClass));
    EXPECT_EQ(family.agentName, QString::fromUtf8(row.name));
    EXPECT_GT(family.agentDescription.size(), 40) << row.agentClass;
    EXPECT_FALSE(family.agentImage.isEmpty()) << row.agentClass;
    const QPixmap picture = NewDocumentViewController::imageNamed(family.agentImage, family.agentName);
    EXPECT_FALSE(picture.isNull()) << row.agentClass;
  }
  // The chooser shows the family's description and picture when its row is chosen.
  NewDocumentViewController chooser;
  chooser.initWithStations(offered);
  chooser.setSelectedAgent(QStringLiteral("Weather Underground"));
  EXPECT_EQ(chooser.selectedClass(), QStringLiteral("WUAgent"));
  EXPECT_TRUE(chooser.sourceDescription().startsWith(QStringLiteral("Weather Underground can act as a data source")));
  EXPECT_FALSE(chooser.sourceImage().isNull());
}

TEST_F(NetworkStationRowsTest, ASiteMadeAsEachFamilyKeepsItsClassAndOpensItsInstruments) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.agentClass);
    const QString path = dir.path() + "/" + QString::fromLatin1(row.agentClass) + ".cxsite";
    panel.path = path;
    CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
    ASSERT_TRUE(document && document->docController());
    NewDocumentWindowController* chooser = document->docController();
    chooser->viewController()->setSelectedAgent(QString::fromUtf8(row.name));
    chooser->nextButton()->click();
    chooser->nextButton()->click();
    ASSERT_TRUE(http_test::eventually([&] { return document->agent() != nullptr; }));
    EXPECT_EQ(document->agent()->archiveClassName(), QString::fromLatin1(row.agentClass));
    closeAndWait(document);

    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
    ASSERT_TRUE(reopened && reopened->agent());
    EXPECT_EQ(reopened->agent()->archiveClassName(), QString::fromLatin1(row.agentClass));
    reopened->showWeatherInstrumentWindow();
    CXWindowController* instruments = nullptr;
    for (CXWindowController* controller : reopened->myWindowControllers())
      if (controller->archiveClassName() == QString::fromLatin1(row.windowClass)) instruments = controller;
    ASSERT_TRUE(instruments);
    EXPECT_TRUE(instruments->isWindowVisible());
    EXPECT_EQ(instruments->agent(), reopened->agent());
    EXPECT_EQ(instruments->windowTitle(), QStringLiteral("Instruments - %1").arg(reopened->displayName()));
    ASSERT_FALSE(reopened->saveDocument());
    closeAndWait(reopened);

    // The window is in the site's archive and comes back with it.
    CXDocument* again = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
    ASSERT_TRUE(again);
    bool found = false;
    for (CXWindowController* controller : again->myWindowControllers())
      found = found || (controller->archiveClassName() == QString::fromLatin1(row.windowClass) &&
                        controller->agent() == again->agent());
    EXPECT_TRUE(found);
    closeAndWait(again);
  }
}

}  // namespace
