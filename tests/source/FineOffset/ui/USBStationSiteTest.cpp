// The USB stations in the new-site flow: their rows in the station list (in order, the WMR100 only
// when the "WMR100" setting is on) with each family's name, description and built-in picture; a
// site made as a brand keeps its class through save and reopen, with its pane class and the Fine
// Offset instrument window, titled after the site.

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>

#include "FineOffset/ui/FineOffsetInstrumentWindowController.h"
#include "Maplin/MaplinAgent.h"
#include "USB/ui/USBStationViewController.h"
#include "USB/ui/USBUiTestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentViewControllerRegistry.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "ui/NewDocumentWindowController.h"
#include "ui/ShellTestSupport.h"

namespace {

using namespace shell_test;

// Runs the document shell on top of the USB fixture. Documents, the window placement override and
// the "WMR100" setting outlive a single test unless TearDown puts them back.
class USBStationSiteTest : public USBStationUiFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the documents live entirely within
    // it.
    USBStationUiFixture::SetUp();
    CXDocument::setWindowSystemPlacesWindowsForTesting(true);
  }
  void TearDown() override {
    // Open documents are closed while the fixture they were made under is still whole.
    closeEveryDocument();
    CXDocument::setWindowSystemPlacesWindowsForTesting(std::nullopt);
    // Removed even if the test failed halfway, since a setting left on would change the station
    // list for later tests.
    UserDefaults::standard().removeValue("WMR100");
    USBStationUiFixture::TearDown();
  }

  // The new-site flow with the family named `family`.
  CXDocument* makeSiteOf(const QString& family, const QString& path) {
    // The save panel's answer has to be in place before the flow reaches it.
    panel_.path = path;
    CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
    NewDocumentWindowController* chooser = document->docController();
    if (!chooser) return nullptr;
    // Families are chosen by their display name and not by class name; the check that follows
    // shows that the name was found in the list.
    chooser->viewController()->setSelectedAgent(family);
    EXPECT_EQ(chooser->viewController()->selectedAgent(), family);
    chooser->nextButton()->click();
    chooser->nextButton()->click();
    // The result of the wait is dropped, so a document without an agent can be returned if time
    // runs out. Callers must check the agent as well as the document.
    testing_support::waitUntil([&] { return document->agent() != nullptr; });
    return document;
  }

  AlertRecorder alerts_;
  // Stands in for the save dialog: path is the answer it gives, and proposed collects the names it
  // was offered.
  SavePanel panel_;
};

// The expected class, display name and picture name of one family in the station list.
struct Row {
  const char* className;
  const char* name;
  const char* image;
};
// Holds the five brands and the one family that depends on a setting. The table is used with that
// setting switched on.
const Row kRows[] = {
    {"AmbientWeatherAgent", "Ambient Weather Station Family", "FineOffset"},
    {"WeatherwiseAgent", "Weatherwise Solar Pro", "FineOffset"},
    {"MaplinAgent", "Maplin N96GY/N96FY", "FineOffset"},
    {"TyconAgent", "Tycon TP1080WC", "FineOffset"},
    {"NG256NCAgent", "National Geographic 256NC", "NG256NC"},
    {"OSWMR100Agent", "Oregon Scientific WMR100", "WMR100"},
};

// Reads the list before and after the setting is switched on, then checks what the chooser would
// show for each family.
TEST_F(USBStationSiteTest, TheStationListOffersTheBrandsAfterDavisAndTheWMR100OnlyWhenSetTo) {
  QStringList offered = CXDocument::stationClassNames();
  // The first six places are fixed, order included. Families after them are not compared here.
  EXPECT_EQ(offered.mid(0, 6), (QStringList{"DavisAgent", "AmbientWeatherAgent", "WeatherwiseAgent", "MaplinAgent",
                                            "TyconAgent", "NG256NCAgent"}));
  EXPECT_FALSE(offered.contains("OSWMR100Agent"));
  // The plain console class is not offered under its own name; users reach it through a brand.
  EXPECT_FALSE(offered.contains("FineOffsetAgent"));
  UserDefaults::standard().setValue("WMR100", true);
  offered = CXDocument::stationClassNames();
  // Fatal, because the loop below cuts the list at this entry's index. An index of -1 would make
  // mid() return the whole list.
  ASSERT_TRUE(offered.contains("OSWMR100Agent"));
  // After every family listed before it in the full list.
  const QStringList all = CXDocument::allStationClassNames(true);
  // The offered list can be shorter than the full one, so order is judged by positions in the full
  // list and not by the offered indexes.
  for (const QString& name : offered.mid(0, offered.indexOf("OSWMR100Agent")))
    EXPECT_LT(all.indexOf(name), all.indexOf("OSWMR100Agent")) << name.toStdString();

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.className);
    const StationFamily family = NewDocumentViewController::familyOfClass(row.className);
    EXPECT_EQ(family.agentName, row.name);
    EXPECT_EQ(family.agentImage, row.image);
    EXPECT_FALSE(family.agentDescription.isEmpty());
    EXPECT_FALSE(family.agentDescription.contains("Mac"));
    // The family's own built-in picture, not the drawn stand-in.
    const QImage builtIn(USBStationViewController::stationPicturePath(row.image));
    // Two null images compare equal, so the built-in picture must be shown to load before it is
    // compared.
    ASSERT_FALSE(builtIn.isNull());
    const QImage shown = NewDocumentViewController::imageNamed(family.agentImage, family.agentName).toImage();
    // Compared premultiplied, as a pixmap holds a picture: the colour of a fully transparent
    // pixel is not part of what is shown.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              builtIn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

// Takes one brand through the whole life of a site: made in the chooser, its pane and instrument
// window opened, saved, closed, and opened again from the file.
TEST_F(USBStationSiteTest, ASiteMadeAsABrandKeepsItsClassPaneAndInstrumentWindowAfterReopening) {
  const QString path = dir_.path() + "/Shed.cxsite";
  CXDocument* document = makeSiteOf("Maplin N96GY/N96FY", path);
  ASSERT_TRUE(document && document->agent());
  // The proposed name is "My " followed by the family's display name, with its slash kept. The
  // name shown in window titles comes from the path chosen instead, so Shed.cxsite gives "Shed".
  EXPECT_EQ(panel_.proposed, QStringList{"My Maplin N96GY/N96FY"});
  EXPECT_TRUE(dynamic_cast<MaplinAgent*>(document->agent()));
  std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(document->agent()->viewControllerClass());
  ASSERT_TRUE(pane);
  pane->initWithAgent(document->agent());
  auto* brandPane = dynamic_cast<USBStationViewController*>(pane.get());
  ASSERT_TRUE(brandPane);
  EXPECT_EQ(brandPane->stationNameBanner()->text(), "Maplin N96GY/N96FY");
  // The pane was given the document's agent, so it is destroyed well before the document is
  // closed.
  pane.reset();

  document->showWeatherInstrumentWindow();
  auto* instruments =
      qobject_cast<FineOffsetInstrumentWindowController*>(document->windowOfClass("FineOffsetInstrumentWindowController"));
  ASSERT_TRUE(instruments);
  EXPECT_TRUE(instruments->isWindowVisible());
  EXPECT_EQ(instruments->window()->windowTitle(), "Instruments - Shed");
  EXPECT_EQ(instruments->viewController()->agent(), document->agent());
  // A false result means that the save went through. The instrument window is still open at this
  // moment, so it is saved as part of the site.
  ASSERT_FALSE(document->saveDocument());
  // After this the first document must not be touched; what follows works on what was read from
  // the file.
  closeAndWait(document);

  // QPointer turns null if the document is deleted, so the checks cannot follow a dangling
  // pointer.
  QPointer<CXDocument> reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(reopened->agent());
  EXPECT_EQ(reopened->agent()->archiveClassName(), "MaplinAgent");
  EXPECT_EQ(reopened->agent()->viewControllerClass(), "MaplinViewController");
  // No call to show the instrument window is made after reopening, so finding one here means that
  // it came back with the site.
  auto* again =
      qobject_cast<FineOffsetInstrumentWindowController*>(reopened->windowOfClass("FineOffsetInstrumentWindowController"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->viewController()->agent(), reopened->agent());
  // Pointer equality with the reopened agent's property shows that the gauge is bound to live data
  // and not to a separate decoded copy.
  EXPECT_EQ(again->viewController()->gauge("dayRain")->property(), reopened->agent()->propertyForKey("dayRain"));
  EXPECT_EQ(again->window()->windowTitle(), "Instruments - Shed");
}

}  // namespace
