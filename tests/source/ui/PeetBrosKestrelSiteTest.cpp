// The ULTIMETER and Kestrel families in the new-site chooser and as real site packages: their
// rows with name, picture and description, a site made as each that keeps its class and its
// instrument window across save and reopen.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "CXProperty.h"
#include "Kestrel/KestrelAgent.h"
#include "Kestrel/ui/KestrelInstrumentViewController.h"
#include "PeetBros/PeetBrosAgent.h"
#include "PeetBros/ui/PeetBrosInstrumentViewController.h"
#include "QVLog.h"
#include "ShellTestSupport.h"
#include "Widgets/ui/CXInstrumentWindowController.h"
#include "Widgets/ui/CirroluxSegView.h"

using namespace shell_test;

namespace {

class PeetBrosKestrelSiteTest : public SiteWindowsTest {
 protected:
  // The base class's SetUp is replaced by this override, so it has to be called by hand. Logging
  // to standard error is turned off first, which keeps the base setup quiet as well.
  void SetUp() override {
    QVLog::setLogStandardError(false);
    SiteWindowsTest::SetUp();
  }
};

struct Family {
  QString className;
  QString agentName;
  QString descriptionStart;
  QString instrumentWindowClass;
  // The key serves twice: the agent looks its property up by it, and fieldShowing compares it with
  // the name of the property each field is bound to.
  QString fieldKey;  // a property shown in a value field of the instrument window
};

// The picture comparison reads entries 0 and 1 by index, so the table needs at least two families,
// with different pictures.
const Family kFamilies[] = {
    {"PeetBrosAgent", "Peet Bros. ULTIMETER", "Peet Bros. manufactures", "PeetBrosInstrumentWindowController",
     "outdoorDewPoint"},
    {"KestrelAgent", "Kestrel 4000 Family", "The Kestrel 4000 series", "KestrelInstrumentWindowController",
     "dewPoint"},
};

// The value field bound to `key` in an instrument window's panel.
CirroluxSegView* fieldShowing(CXWindowController* window, const QString& key) {
  // Gives null for a window of another kind, for one with no view controller yet and when no field
  // carries the key. Fields bound to no property are skipped, and the first match wins.
  auto* instruments = qobject_cast<CXInstrumentWindowController*>(window);
  if (!instruments || !instruments->viewController()) return nullptr;
  for (CirroluxSegView* field : instruments->viewController()->view()->findChildren<CirroluxSegView*>())
    if (field->property() && field->property()->propertyName() == key) return field;
  return nullptr;
}

TEST_F(PeetBrosKestrelSiteTest, TheChooserOffersBothFamiliesWithPictureAndDescription) {
  const QStringList offered = CXDocument::stationClassNames();
  // The Kestrel comes directly after the ULTIMETER. indexOf gives -1 for a missing name, so a list
  // without PeetBrosAgent but with KestrelAgent at 0 would pass here (-1 + 1 = 0); the contains
  // check in the loop catches that.
  EXPECT_EQ(offered.indexOf("KestrelAgent"), offered.indexOf("PeetBrosAgent") + 1);
  NewDocumentViewController chooser;
  chooser.initWithStations(offered);
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.className.toStdString());
    ASSERT_TRUE(offered.contains(family.className));
    EXPECT_TRUE(chooser.availableAgents().contains(family.agentName));
    chooser.setSelectedAgent(family.agentName);
    EXPECT_EQ(chooser.selectedClass(), family.className);
    EXPECT_TRUE(chooser.sourceDescription().startsWith(family.descriptionStart));
    EXPECT_FALSE(chooser.sourceImage().isNull());
  }
  // Each family shows its own picture.
  chooser.setSelectedAgent(kFamilies[0].agentName);
  // Compared as images because QImage compares pixels, while QPixmap has no such comparison.
  const QImage peet = chooser.sourceImage().toImage();
  chooser.setSelectedAgent(kFamilies[1].agentName);
  EXPECT_NE(peet, chooser.sourceImage().toImage());
}

TEST_F(PeetBrosKestrelSiteTest, ASiteOfEachFamilyKeepsItsClassAndItsInstrumentWindow) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.className.toStdString());
    const QString path = dir.path() + "/" + family.className + ".cxsite";
    CXDocument* document = makeSiteOf(panel, family.agentName, path);
    ASSERT_TRUE(document && document->agent());
    EXPECT_EQ(document->agent()->archiveClassName(), family.className);

    document->showWeatherInstrumentWindow();
    CXWindowController* instruments = document->windowOfClass(family.instrumentWindowClass);
    ASSERT_TRUE(instruments);
    EXPECT_EQ(instruments->windowTitle(), QStringLiteral("Instruments - %1").arg(family.className));
    // Set on the agent's property, not on the field, so the text read below shows that the value
    // reaches the open window.
    document->agent()->propertyForKey(family.fieldKey)->setValue(47.2);
    CirroluxSegView* field = fieldShowing(instruments, family.fieldKey);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("47.2 °F"));
    // An empty result means the save succeeded. The instrument window is still open at this point,
    // so the package can record it.
    ASSERT_FALSE(document->saveDocument().has_value());
    closeAndWait(document);

    OptionalError failure;
    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
    ASSERT_TRUE(reopened) << (failure ? failure->localizedDescription().toStdString() : std::string());
    ASSERT_TRUE(reopened->agent());
    EXPECT_EQ(reopened->agent()->archiveClassName(), family.className);
    // Nothing asks for the instrument window after reopening: it has to come back with the site.
    CXWindowController* restored = reopened->windowOfClass(family.instrumentWindowClass);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->agent(), reopened->agent());
    CirroluxSegView* restoredField = fieldShowing(restored, family.fieldKey);
    ASSERT_TRUE(restoredField);
    // The same object, not just the same name: the restored field follows the reopened agent's own
    // property.
    EXPECT_EQ(restoredField->property(), reopened->agent()->propertyForKey(family.fieldKey));
    restored->window();
    EXPECT_EQ(restored->windowTitle(), QStringLiteral("Instruments - %1").arg(family.className));
    closeAndWait(reopened);
  }
}

}  // namespace
