// An open instrument window follows its site's name: saved to another place, the site renames
// every kind of instrument window (the panel-controller windows, RainWise's own, the network
// stations', the USB stations'), and a reopened site's window is titled after the new name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScopeGuard>
#include <QScreen>

#include <QTemporaryDir>

#include "Agents/StationDriverDescriptor.h"
#include "ShellTestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXInstrumentWindowController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"

namespace {

using namespace shell_test;

class InstrumentWindowTitleTest : public SiteWindowsTest {};

// The site's one instrument window, shown.
CXWindowController* showInstruments(CXDocument& document) {
  document.showWeatherInstrumentWindow();
  CXWindowController* found = nullptr;
  for (CXWindowController* controller : document.myWindowControllers())
    if (controller->isKindOfClass(QStringLiteral("CXInstrumentWindowBase"))) found = controller;
  return found;
}

TEST_F(InstrumentWindowTitleTest, AnOpenInstrumentWindowTakesTheSitesNewName) {
  const char* const families[] = {"Davis Weather Station", "RainWise CC-3000",
                                  "Texas Weather Instruments NWS/RWS", "Fine Offset Weather Station"};
  for (const char* family : families) {
    SCOPED_TRACE(family);
    QTemporaryDir folder(dir.path() + "/siteXXXXXX");
    ASSERT_TRUE(folder.isValid());
    CXDocument* document = makeSiteOf(panel, QString::fromUtf8(family), folder.path() + "/Backyard.cxsite");
    ASSERT_TRUE(document && document->agent());
    CXWindowController* instruments = showInstruments(*document);
    ASSERT_TRUE(instruments);
    ASSERT_TRUE(instruments->isWindowVisible());
    EXPECT_EQ(instruments->window()->windowTitle(), QStringLiteral("Instruments - Backyard"));

    const QString moved = folder.path() + "/Roof <2>.cxsite";
    ASSERT_FALSE(document->writeSafelyToURL(moved).has_value());
    EXPECT_EQ(document->displayName(), QStringLiteral("Roof <2>"));
    EXPECT_EQ(instruments->window()->windowTitle(), QStringLiteral("Instruments - Roof <2>"));
    EXPECT_EQ(instruments->windowTitle(), QStringLiteral("Instruments - Roof <2>"));
    closeAndWait(document);

    OptionalError failure;
    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(moved, true, &failure);
    ASSERT_TRUE(reopened) << (failure ? failure->localizedDescription().toStdString() : std::string());
    CXWindowController* again = showInstruments(*reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->window()->windowTitle(), QStringLiteral("Instruments - Roof <2>"));
    closeAndWait(reopened);
  }
}

// A resizable instrument window saved at a frame of the user's (here smaller than its panel,
// which then scrolls) reopens at exactly that frame.
TEST_F(InstrumentWindowTitleTest, AResizableInstrumentWindowReopensAtItsSavedFrame) {
  for (const char* family : {"RainWise CC-3000", "Texas Weather Instruments NWS/RWS"}) {
    SCOPED_TRACE(family);
    QTemporaryDir folder(dir.path() + "/siteXXXXXX");
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + "/Backyard.cxsite";
    CXDocument* document = makeSiteOf(panel, QString::fromUtf8(family), path);
    ASSERT_TRUE(document && document->agent());
    CXWindowController* instruments = showInstruments(*document);
    ASSERT_TRUE(instruments && instruments->isResizable());
    const QRect area = instruments->window()->screen()->availableGeometry();
    const QRect frame(area.x() + 120, area.y() + 90, 300, 220);
    ASSERT_LT(frame.width(), instruments->window()->width()) << "smaller than the panel";
    instruments->window()->setGeometry(frame);
    ASSERT_FALSE(document->saveDocument().has_value());
    closeAndWait(document);

    OptionalError failure;
    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
    ASSERT_TRUE(reopened) << (failure ? failure->localizedDescription().toStdString() : std::string());
    CXWindowController* again = showInstruments(*reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->window()->geometry(), frame);
    closeAndWait(reopened);
  }
}

// Every family's instrument window, saved where the user left it on a screen of 1366 × 768,
// reopens there: at the same place, and at the same size where it can be resized (its panel is
// larger than the screen and scrolls; the Davis window saved at 500 × 350 at +850+400 is the case
// the users met).
TEST_F(InstrumentWindowTitleTest, EveryFamilysInstrumentWindowReopensWhereItWasSaved) {
  const QRect area(0, 28, 1366, 740);
  qApp->setProperty("cxInstrumentWindowArea", area);
  const auto restore = qScopeGuard([] { qApp->setProperty("cxInstrumentWindowArea", QRect(0, 0, 4096, 4096)); });
  const QList<const StationDriverDescriptor*> rows = StationDriverRegistry::instance().chooserDescriptors();
  for (const StationDriverDescriptor* row : rows)
    if (!row->offeredWhenSetting.isEmpty()) UserDefaults::standard().setValue(row->offeredWhenSetting, true);
  const auto offered = qScopeGuard([&] {
    for (const StationDriverDescriptor* row : rows)
      if (!row->offeredWhenSetting.isEmpty()) UserDefaults::standard().removeValue(row->offeredWhenSetting);
  });
  QStringList resizable;
  for (const StationDriverDescriptor* row : rows) {
    SCOPED_TRACE(row->className.toStdString());
    QTemporaryDir folder(dir.path() + "/siteXXXXXX");
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + "/Backyard.cxsite";
    CXDocument* document = makeSiteOf(panel, row->agentName, path);
    ASSERT_TRUE(document && document->agent());
    ASSERT_EQ(document->agent()->archiveClassName(), row->className);
    CXWindowController* instruments = showInstruments(*document);
    ASSERT_TRUE(instruments);
    QWidget* window = instruments->window();
    QRect frame(850, 400, 500, 350);
    if (instruments->isResizable()) {
      resizable << row->className;
      window->setGeometry(frame);
    } else {
      // A window of its panel's size, as far towards that place as the screen lets it be.
      frame = CXWindowController::frameWithin(QRect(frame.topLeft(), window->size()), area, window->size());
      window->setGeometry(frame);
    }
    ASSERT_EQ(window->geometry(), frame);
    ASSERT_FALSE(document->saveDocument().has_value());
    closeAndWait(document);

    OptionalError failure;
    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
    ASSERT_TRUE(reopened) << (failure ? failure->localizedDescription().toStdString() : std::string());
    CXWindowController* again = showInstruments(*reopened);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->window()->geometry(), frame);
    closeAndWait(reopened);
  }
  // The windows that take their own road to their size are among those that can be resized here.
  for (const char* family : {"DavisAgent", "OSWMR100Agent", "RainWiseCC3000Agent"})
    EXPECT_TRUE(resizable.contains(QString::fromLatin1(family))) << family << " " << resizable.join(' ').toStdString();
}

}  // namespace
