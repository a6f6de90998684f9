// Site documents as real packages in a temporary folder: a new site made through the chooser
// and saved, reopened, saved again, and the packages that must be refused.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMap>
#include <QScreen>
#include <sys/stat.h>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CXProperty.h"
#include "DBManager.h"
#include "HotJournal.h"
#include "Davis/DavisAgent.h"
#include "ShellTestSupport.h"
#include "SitePackageFiles.h"
#include "Site/CXSitePackage.h"
#include "UserDefaults.h"
#include "ui/SiteData/PlotWindowController.h"
#include "ChildProgramWait.h"

using namespace shell_test;

namespace {


qint64 rowCount(CXDocument& document, const QString& table) {
  qint64 count = -1;
  document.db()->executeSQL(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table), [&](const DBRowReader& row) {
    count = row.integerValue(0);
    return true;
  });
  return count;
}

class SiteDocumentTest : public SiteWindowsTest {
 protected:
  void SetUp() override {
    UserDefaults::standard().removeValue("IgnoreWindowPositions");
    SiteWindowsTest::SetUp();
  }

  // A saved Davis site with `rows` readings of outdoor temperature, closed again.
  QString savedSite(const QString& name, int rows = 0) {
    const QString path = dir.path() + "/" + name + ".cxsite";
    CXDocument* document = makeSite(panel, path);
    EXPECT_TRUE(document && document->agent());
    if (!document || !document->agent()) return path;
    document->db()->startTransaction();
    for (int i = 0; i < rows; ++i)
      document->db()->insertValue("outdoorTemperature", 1700000000 + i * 60, QString::number(50 + i % 20));
    document->db()->endTransaction();
    closeAndWait(document);
    return path;
  }

  CXDocument* open(const QString& path, OptionalError* error = nullptr) {
    OptionalError failure;
    CXDocument* document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
    if (error) *error = failure;
    return document;
  }

  // Opens a package that must be refused for its database; the error said, or none.
  OptionalError openRefusedDatabase(const QString& package) {
    OptionalError error;
    CXDocument* document = open(package, &error);
    EXPECT_FALSE(document);
    if (document) closeAndWait(document);
    if (error) { EXPECT_EQ(error->code, -100); }
    return error;
  }

};

TEST_F(SiteDocumentTest, ANewSitesFirstSaveWritesTheFourEntriesAndTheAgentRightAway) {
  const QString path = dir.path() + "/Backyard.cxsite";
  CXDocument* document = makeSite(panel, path, /*metric=*/true);
  ASSERT_TRUE(document && document->agent());
  EXPECT_EQ(panel.proposed, QStringList{"My Davis Weather Station"});
  EXPECT_TRUE(dynamic_cast<DavisAgent*>(document->agent()));
  EXPECT_EQ(document->fileName(), path);
  // The database lives in the package from the first save on, not in memory.
  EXPECT_EQ(document->db()->databaseName(), path + "/weather.db");
  // Metric units were chosen.
  CXProperty* temperature = document->agent()->propertyForKey("outdoorTemperature");
  ASSERT_TRUE(temperature);
  EXPECT_NE(temperature->unit(), QStringLiteral("Fahrenheit"));
  EXPECT_TRUE(document->agentWindowController()->isWindowVisible());
  document->db()->insertValue("outdoorTemperature", 1700000000, "61.5");
  closeAndWait(document);

  EXPECT_EQ(packageListing(path), (QStringList{"VersionInfo", "WindowFrames", "Windows", "weather.db"}));
  // The package already holds the agent: the save right after the agent was set up.
  const QByteArray windows = readFile(path + "/Windows");
  EXPECT_TRUE(windows.contains("\"AgentWindowController\""));
  EXPECT_TRUE(windows.contains("\"DavisAgent\""));
  EXPECT_EQ(CXSitePackage::decodeWindowFrames(readFile(path + "/WindowFrames"))->size(), 1);
  // A new site's package holds a version record of no object; an open fills it in.
  EXPECT_FALSE(CXSitePackage::decodeVersionInfo(readFile(path + "/VersionInfo")));

  CXDocument* reopened = open(path);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(reopened->versionInfo());
  EXPECT_TRUE(reopened->versionInfo()->contains("cxVersion"));
  EXPECT_TRUE(dynamic_cast<DavisAgent*>(reopened->agent()));
  EXPECT_EQ(reopened->agent()->db(), reopened->db());
  EXPECT_EQ(rowCount(*reopened, "outdoorTemperature"), 1);
  // The later saves keep the record.
  ASSERT_FALSE(reopened->saveDocument());
  EXPECT_TRUE(CXSitePackage::decodeVersionInfo(readFile(path + "/VersionInfo")));
}

TEST_F(SiteDocumentTest, BackingOutOrCancellingTheSaveClosesTheNewSiteAndWritesNothing) {
  // Next, Previous, Previous: no save panel.
  CXDocument* first = CXDocumentController::sharedDocumentController().newDocument();
  QPointer<CXDocument> guardFirst(first);
  NewDocumentViewController* chooser = first->docController()->viewController();
  EXPECT_EQ(chooser->selectedAgent(), QStringLiteral("Davis Weather Station"));
  EXPECT_EQ(chooser->selectedClass(), QStringLiteral("DavisAgent"));
  EXPECT_FALSE(chooser->sourceDescription().isEmpty());
  EXPECT_FALSE(chooser->sourceImage().isNull());
  EXPECT_FALSE(chooser->useMetric());
  first->docController()->nextButton()->click();
  EXPECT_EQ(chooser->currentView(), chooser->view2());
  first->docController()->previousButton()->click();
  EXPECT_EQ(chooser->currentView(), chooser->view1());
  first->docController()->previousButton()->click();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return guardFirst.isNull();
  }));
  EXPECT_TRUE(panel.proposed.isEmpty());

  // Next, Next, then the user cancels the save panel.
  panel.path.clear();
  CXDocument* second = CXDocumentController::sharedDocumentController().newDocument();
  QPointer<CXDocument> guardSecond(second);
  second->docController()->nextButton()->click();
  second->docController()->nextButton()->click();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return guardSecond.isNull();
  }));
  EXPECT_EQ(panel.proposed, QStringList{"My Davis Weather Station"});
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(SiteDocumentTest, ThreeWindowsWithOneClosedReopenAsTwoAndAllThreeStayArchived) {
  const QString path = dir.path() + "/Three.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document);
  document->showRadarWindow();
  document->showClockWindow();
  ASSERT_EQ(document->myWindowControllers().size(), 3);
  CXWindowController* radar = document->windowOfClass("RadarWindowController");
  ASSERT_TRUE(radar);
  radar->window()->close();
  ASSERT_TRUE(testing_support::waitUntil([&] { return document->windowControllers().size() == 2; }));
  // A disposable window that was closed leaves the document.
  CXWindowController* graph = document->showGraphWindow(std::nullopt, {document->agent()->properties().first()},
                                                        std::nullopt, std::nullopt);
  ASSERT_TRUE(graph);
  graph->window()->close();
  ASSERT_TRUE(testing_support::waitUntil([&] { return document->myWindowControllers().size() == 3; }));
  closeAndWait(document);

  EXPECT_EQ(CXSitePackage::decodeWindowFrames(readFile(path + "/WindowFrames"))->size(), 3);
  CXDocument* reopened = open(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->myWindowControllers().size(), 3);
  ASSERT_EQ(reopened->windowControllers().size(), 2);
  EXPECT_TRUE(reopened->windowControllers()[0]->isKindOfClass("AgentWindowController"));
  EXPECT_TRUE(reopened->windowControllers()[1]->isKindOfClass("ClockWindowController"));
  EXPECT_FALSE(reopened->windowOfClass("RadarWindowController")->isWindowVisible());
  EXPECT_TRUE(reopened->windowsOfClass("RadarWindowController").isEmpty());
  // Showing it again takes the registered controller; no second one is made.
  reopened->showRadarWindow();
  EXPECT_EQ(reopened->myWindowControllers().size(), 3);
  EXPECT_EQ(reopened->windowsOfClass("RadarWindowController").size(), 1);
}

TEST_F(SiteDocumentTest, FramesRestoreUnlessIgnoredAndOnlySizesWhereWindowsCannotBePlaced) {
  const QString path = dir.path() + "/Frames.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document);
  const QRect frame(140, 90, 610, 380);
  document->agentWindowController()->window()->setGeometry(frame);
  closeAndWait(document);
  const QStringList stored = *CXSitePackage::decodeWindowFrames(readFile(path + "/WindowFrames"));
  const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
  EXPECT_EQ(stored.first(),
            QStringLiteral("{{140, %1}, {610, 380}}").arg(screenHeight - 90 - 380));

  CXDocument* restored = open(path);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->agentWindowController()->frame(), frame);
  closeAndWait(restored);

  UserDefaults::standard().setValue("IgnoreWindowPositions", true);
  CXDocument* ignoring = open(path);
  ASSERT_TRUE(ignoring);
  EXPECT_NE(ignoring->agentWindowController()->frame().size(), frame.size());
  closeAndWait(ignoring);
  UserDefaults::standard().removeValue("IgnoreWindowPositions");

  // The window was saved by the last close at its default frame; place it once more.
  CXDocument* again = open(path);
  again->agentWindowController()->window()->setGeometry(frame);
  closeAndWait(again);
  CXDocument::setWindowSystemPlacesWindowsForTesting(false);
  CXDocument* sized = open(path);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->agentWindowController()->frame().size(), frame.size());
  EXPECT_NE(sized->agentWindowController()->frame().topLeft(), frame.topLeft());
}

// A window comes back to the place it had on the screen it was placed on: a session on a smaller
// screen (a larger scale) that only fitted it in keeps its frame, and a frame stored against
// another screen's height (the stored form counts from the bottom edge) is read against that
// height; a site stored before the height was kept reads as it always did.
TEST_F(SiteDocumentTest, AWindowComesBackToItsPlaceOnTheScreenItWasPlacedOn) {
  QCoreApplication* app = QCoreApplication::instance();
  const QVariant testArea = app->property("cxInstrumentWindowArea");
  const auto restoreArea = qScopeGuard([&] { app->setProperty("cxInstrumentWindowArea", testArea); });
  const QString path = dir.path() + "/Places.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document);
  const QRect placed(300, 60, 920, 654);
  document->agentWindowController()->window()->setGeometry(placed);
  closeAndWait(document);

  // At scale 2 the screen is half as large: the window is fitted in, left where it was fitted and
  // the site closed.
  app->setProperty("cxInstrumentWindowArea", QRect(0, 0, 683, 384));
  CXDocument* small = open(path);
  ASSERT_TRUE(small);
  small->showWindows();
  ASSERT_NE(small->agentWindowController()->window()->geometry(), placed);
  closeAndWait(small);
  app->setProperty("cxInstrumentWindowArea", testArea);
  CXDocument* back = open(path);
  ASSERT_TRUE(back);
  back->showWindows();
  EXPECT_EQ(back->agentWindowController()->window()->geometry(), placed);
  // Moved by the user on the small screen, it keeps the new place.
  app->setProperty("cxInstrumentWindowArea", QRect(0, 0, 683, 384));
  closeAndWait(back);
  CXDocument* moved = open(path);
  moved->showWindows();
  const QRect movedTo(20, 40, 500, 300);
  moved->agentWindowController()->window()->setGeometry(movedTo);
  closeAndWait(moved);
  app->setProperty("cxInstrumentWindowArea", testArea);
  CXDocument* again = open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->agentWindowController()->frame(), movedTo);
  closeAndWait(again);

  // Stored against a screen of another height, and by an older program that kept no height.
  const int height = QGuiApplication::primaryScreen()->geometry().height();
  const QRect frame(40, 80, 640, 400);
  struct Case {
    const char* what;
    std::optional<int> screenHeight;
  };
  for (const Case& c : {Case{"a screen half as high", height / 2}, Case{"a screen twice as high", height * 2},
                        Case{"an older site", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    QJsonObject archive = QJsonDocument::fromJson(readFile(path + "/Windows")).object();
    QJsonArray objects = archive.value("$objects").toArray();
    for (qsizetype i = 0; i < objects.size(); ++i) {
      QJsonObject object = objects[i].toObject();
      if (!object.contains("showing")) continue;
      object.remove("frameScreenHeight");
      if (c.screenHeight) object.insert("frameScreenHeight", *c.screenHeight);
      objects[i] = object;
    }
    archive.insert("$objects", objects);
    writeFile(path + "/Windows", QJsonDocument(archive).toJson());
    QStringList frames = *CXSitePackage::decodeWindowFrames(readFile(path + "/WindowFrames"));
    frames[0] = CXSitePackage::stringFromRect(CXSitePackage::storedRectFromWindowRect(frame, c.screenHeight.value_or(height)));
    writeFile(path + "/WindowFrames", CXSitePackage::windowFramesArchive(frames));
    CXDocument* reopened = open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->agentWindowController()->frame(), frame);
    closeAndWait(reopened);
  }
}

// A site saved on a larger screen (frames past this one's edges, one above its top as a screen
// taller than this one leaves it) opens with every window within this screen's available area,
// moved in and shrunk where it can be: the agent window's toolbar stays within reach.
TEST_F(SiteDocumentTest, ASiteSavedOnALargerScreenOpensWithEveryWindowWithinASmallerOne) {
  // An 800x600 screen, as the program's windows see the screen's available area.
  QCoreApplication* app = QCoreApplication::instance();
  const QVariant testArea = app->property("cxInstrumentWindowArea");
  const QRect area(0, 0, 800, 600);
  app->setProperty("cxInstrumentWindowArea", area);

  const QString path = dir.path() + "/SmallerScreen.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document);
  const QList<CXWindowController*> controllers = document->myWindowControllers();
  ASSERT_FALSE(controllers.isEmpty());
  closeAndWait(document);
  // As larger screens saved them: the agent window 148 px above this screen's top and past its
  // right edge (a taller, wider screen), then left of its left edge (a screen that stood left of
  // this one); the others past its right and bottom edges; each larger than this screen.
  const int height = QGuiApplication::primaryScreen()->geometry().height();
  for (const QRect& agentFrame : {QRect(300, -148, 900, 700), QRect(-1240, 90, 1000, 500)}) {
    SCOPED_TRACE(
        QStringLiteral("the agent window saved at %1,%2").arg(agentFrame.x()).arg(agentFrame.y()).toStdString());
    QStringList frames;
    for (qsizetype i = 0; i < controllers.size(); ++i) {
      const QRect saved = i == 0 ? agentFrame : QRect(700 + int(i) * 20, 500, 1000, 720);
      frames.append(QStringLiteral("{{%1, %2}, {%3, %4}}")
                        .arg(saved.x())
                        .arg(height - saved.y() - saved.height())
                        .arg(saved.width())
                        .arg(saved.height()));
    }
    writeFile(path + "/WindowFrames", CXSitePackage::windowFramesArchive(frames));

    CXDocument* reopened = open(path);
    ASSERT_TRUE(reopened);
    reopened->showWindows();
    int shown = 0;
    for (CXWindowController* controller : reopened->myWindowControllers()) {
      if (!controller->isWindowVisible()) continue;
      ++shown;
      const QRect frame = controller->window()->geometry();
      SCOPED_TRACE(controller->metaObject()->className());
      EXPECT_TRUE(area.adjusted(0, CXWindowController::kTitleBarAllowance, 0, 0).contains(frame))
          << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
      // The window system's frame too, its borders beside the window included.
      const QRect outside = controller->window()->frameGeometry();
      EXPECT_TRUE(area.contains(outside))
          << outside.x() << "," << outside.y() << " " << outside.width() << "x" << outside.height();
    }
    EXPECT_GE(shown, 1);
    // The agent window was shrunk where it was larger than the screen, not only moved.
    const QWidget* agentWindow = reopened->agentWindowController()->window();
    EXPECT_LE(agentWindow->width(), area.width());
    if (agentFrame.height() > area.height()) {
      EXPECT_LE(agentWindow->height(), area.height() - CXWindowController::kTitleBarAllowance);
    }
    closeAndWait(reopened);
  }
  app->setProperty("cxInstrumentWindowArea", testArea);
}

TEST_F(SiteDocumentTest, PackagesWithRenamedOrUnknownClasses) {
  const QString path = savedSite("Renamed");
  // Add an instrument window under its older class name and one of a class this build lacks.
  QJsonObject archive = QJsonDocument::fromJson(readFile(path + "/Windows")).object();
  QJsonArray objects = archive.value("$objects").toArray();
  QJsonObject list = objects[0].toObject();
  QJsonArray controllers = list.value("windowControllers").toArray();
  for (const char* name : {"TWIWRLNWSInstrumentWindowController", "NoSuchWindowController"}) {
    objects.append(QJsonObject{{"$class", name}, {"showing", true}});
    controllers.append(QJsonObject{{"$ref", objects.size() - 1}});
  }
  list.insert("windowControllers", controllers);
  objects[0] = list;
  archive.insert("$objects", objects);
  writeFile(path + "/Windows", QJsonDocument(archive).toJson());

  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  ASSERT_EQ(document->myWindowControllers().size(), 2);
  EXPECT_EQ(document->myWindowControllers()[1]->archiveClassName(), QStringLiteral("TWIWRLWLSInstrumentWindowController"));
  EXPECT_TRUE(document->agent());
  closeAndWait(document);

  // Only classes this build lacks: refused, not opened with no window.
  writeFile(path + "/Windows",
            R"({"$archiver":"CirroluxKeyedArchive","$version":1,"$top":{"root":{"$ref":0}},"$objects":[)"
            R"({"$class":"CXWindowList","windowControllers":[{"$ref":1}]},{"$class":"NoSuchWindowController"}]})");
  OptionalError error;
  EXPECT_FALSE(open(path, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -106);
}

TEST_F(SiteDocumentTest, OpenErrors) {
  const QString good = savedSite("Good");
  struct Case {
    const char* what;
    std::function<QString()> make;
    int code;
  };
  const std::vector<Case> cases{
      {"missing package", [&] { return dir.path() + "/Nowhere.cxsite"; }, -25},
      {"database not SQLite",
       [&] {
         const QString p = dir.path() + "/Garbage.cxsite";
         QDir().mkdir(p);
         QFile::copy(good + "/Windows", p + "/Windows");
         writeFile(p + "/weather.db", QByteArray(4096, 'x'));
         return p;
       },
       -100},
      {"no database",
       [&] {
         const QString p = dir.path() + "/NoDatabase.cxsite";
         QDir().mkdir(p);
         QFile::copy(good + "/Windows", p + "/Windows");
         return p;
       },
       -100},
      // The database is said first, though the windows are read while it opens.
      {"database not SQLite and damaged Windows",
       [&] {
         const QString p = dir.path() + "/GarbageAndDamaged.cxsite";
         QDir().mkdir(p);
         writeFile(p + "/Windows", "{\"$objects\": [");
         writeFile(p + "/weather.db", QByteArray(4096, 'x'));
         return p;
       },
       -100},
      {"no Windows",
       [&] {
         const QString p = dir.path() + "/NoWindows.cxsite";
         QDir().mkdir(p);
         QFile::copy(good + "/weather.db", p + "/weather.db");
         return p;
       },
       -106},
      {"damaged Windows",
       [&] {
         const QString p = dir.path() + "/Damaged.cxsite";
         QDir().mkdir(p);
         QFile::copy(good + "/weather.db", p + "/weather.db");
         writeFile(p + "/Windows", "{\"$objects\": [");
         return p;
       },
       -106},
      {"empty Windows",
       [&] {
         const QString p = dir.path() + "/Empty.cxsite";
         QDir().mkdir(p);
         QFile::copy(good + "/weather.db", p + "/weather.db");
         writeFile(p + "/Windows", CXSitePackage::windowsArchive({}));
         return p;
       },
       -106},
  };
  for (const Case& c : cases) {
    OptionalError error;
    EXPECT_FALSE(open(c.make(), &error)) << c.what;
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->code, c.code) << c.what;
  }
  EXPECT_TRUE(open(good));
}

// A received package whose entries lead elsewhere: nothing is read or written through them.
TEST_F(SiteDocumentTest, APackageWithASymbolicLinkEntryIsRefusedAndItsTargetsStayUnchanged) {
  const QString good = savedSite("Honest", 3);
  const QString other = savedSite("Other", 7);
  const QString victims = dir.path() + "/victim";
  ASSERT_TRUE(QDir().mkpath(victims));
  writeFile(victims + "/precious.txt", "precious words");
  const QByteArray precious = readFile(victims + "/precious.txt");
  const QByteArray otherDatabase = readFile(other + "/weather.db");

  struct Case {
    const char* entry;
    QString target;  // relative to the package, as a crafted package carries it
    int code;
  };
  const std::vector<Case> cases{
      {"VersionInfo", "../victim/precious.txt", -106},
      {"Windows", "../victim/precious.txt", -106},
      {"WindowFrames", "../victim/precious.txt", -106},
      {"weather.db", "../Other.cxsite/weather.db", -100},
      {"weather.db-wal", "../victim/precious.txt", -100},
      {"weather.db-journal", "../victim/missing", -100},  // a dangling link too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const QString package = dir.path() + "/Crafted-" + QString::fromLatin1(c.entry) + ".cxsite";
    ASSERT_TRUE(QDir().mkpath(package));
    for (const char* entry : {"VersionInfo", "Windows", "WindowFrames", "weather.db"})
      ASSERT_TRUE(QFile::copy(good + "/" + entry, package + "/" + QString::fromLatin1(entry)));
    QFile::remove(package + "/" + c.entry);
    ASSERT_TRUE(QFile::link(c.target, package + "/" + c.entry));

    OptionalError error;
    CXDocument* document = open(package, &error);
    EXPECT_FALSE(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.entry))) << error->failureReason.toStdString();
    if (document) closeAndWait(document);
    EXPECT_EQ(readFile(victims + "/precious.txt"), precious);
    EXPECT_EQ(readFile(other + "/weather.db"), otherDatabase);
    EXPECT_FALSE(QFileInfo::exists(victims + "/missing"));
  }
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());

  // A link that appears in an open site before its save: the save fails naming the entry, and
  // neither that save nor the one at closing writes through it.
  CXDocument* document = open(good);
  ASSERT_TRUE(document);
  for (const QString entry : {"VersionInfo", "Windows", "WindowFrames"}) {
    SCOPED_TRACE(entry.toStdString());
    const QString moved = good + "/" + entry + ".kept";
    ASSERT_TRUE(QFile::rename(good + "/" + entry, moved));
    ASSERT_TRUE(QFile::link("../victim/precious.txt", good + "/" + entry));
    OptionalError error = document->saveDocument();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->failureReason.contains(entry)) << error->failureReason.toStdString();
    EXPECT_EQ(readFile(victims + "/precious.txt"), precious);
    ASSERT_TRUE(QFile::remove(good + "/" + entry));
    ASSERT_TRUE(QFile::rename(moved, good + "/" + entry));
  }
  ASSERT_TRUE(QFile::link("../victim/precious.txt", good + "/WindowFrames.link"));
  ASSERT_TRUE(QFile::remove(good + "/WindowFrames"));
  ASSERT_TRUE(QFile::rename(good + "/WindowFrames.link", good + "/WindowFrames"));
  closeAndWait(document);
  EXPECT_EQ(readFile(victims + "/precious.txt"), precious);

  // Saved over a crafted package, a site replaces the package whole: the links go, not what
  // they lead to.
  const QString crafted = dir.path() + "/Crafted-VersionInfo.cxsite";
  CXDocument* saver = open(other);
  ASSERT_TRUE(saver);
  ASSERT_FALSE(saver->writeSafelyToURL(crafted));
  closeAndWait(saver);
  EXPECT_FALSE(QFileInfo(crafted + "/VersionInfo").isSymLink());
  EXPECT_EQ(readFile(victims + "/precious.txt"), precious);
  CXDocument reopened;
  ASSERT_FALSE(reopened.readFromURL(crafted));
  EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 7);
}

TEST_F(SiteDocumentTest, ASaveThatCannotWriteAnEntryFailsAndTheOldPackageOpensWithAllItsRows) {
  const QString path = savedSite("Kept", 500);
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  const QByteArray windowsBefore = readFile(path + "/Windows");
  document->showClockWindow();

  // In place: an entry that cannot be replaced (a folder that is not empty, which no rename
  // may overwrite, also for root).
  ASSERT_TRUE(QFile::remove(path + "/WindowFrames"));
  ASSERT_TRUE(QDir().mkpath(path + "/WindowFrames/blocked"));
  OptionalError error = document->saveDocument();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->failureReason.contains("WindowFrames")) << error->failureReason.toStdString();
  EXPECT_EQ(readFile(path + "/Windows"), windowsBefore);

  // Elsewhere: a place whose parent is a file.
  writeFile(dir.path() + "/plain", "x");
  error = document->writeSafelyToURL(dir.path() + "/plain/Moved.cxsite");
  ASSERT_TRUE(error);
  EXPECT_EQ(document->fileName(), path);
  EXPECT_EQ(document->db()->databaseName(), path + "/weather.db");
  // The database goes on working where it was.
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1800000000, "70").isOK());

  // The folder in the frames' place refuses the package until it is taken away.
  {
    CXDocument refused;
    ASSERT_TRUE(refused.readFromURL(path));
  }
  ASSERT_TRUE(QDir(path + "/WindowFrames").removeRecursively());
  CXDocument second;
  ASSERT_FALSE(second.readFromURL(path));
  EXPECT_EQ(rowCount(second, "outdoorTemperature"), 501);
  EXPECT_EQ(second.myWindowControllers().size(), 1);
}

TEST_F(SiteDocumentTest, SavingInPlaceKeepsTheDatabaseFileAndSaveAsCarriesTheHistory) {
  const QString path = savedSite("InPlace", 100);
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  const QString databasePath = path + "/weather.db";
  const auto inodeBefore = QFileInfo(databasePath).fileTime(QFileDevice::FileBirthTime);
  ino_t inode = 0;
  {
    struct stat st {};
    ::stat(QFile::encodeName(databasePath).constData(), &st);
    inode = st.st_ino;
  }
  ASSERT_FALSE(document->saveDocument());
  struct stat st {};
  ::stat(QFile::encodeName(databasePath).constData(), &st);
  EXPECT_EQ(st.st_ino, inode);  // never moved out and back
  Q_UNUSED(inodeBefore);

  const QString copy = dir.path() + "/Copy.cxsite";
  ASSERT_FALSE(document->writeSafelyToURL(copy));
  EXPECT_EQ(document->fileName(), copy);
  EXPECT_EQ(rowCount(*document, "outdoorTemperature"), 100);

  // Saving over an existing package replaces it whole.
  ASSERT_FALSE(document->writeSafelyToURL(path));
  EXPECT_EQ(document->fileName(), path);
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1900000000, "1").isOK());
  closeAndWait(document);
  EXPECT_EQ(packageListing(path), (QStringList{"VersionInfo", "WindowFrames", "Windows", "weather.db"}));
  EXPECT_EQ(packageListing(dir.path()).filter(".saving-").size() + packageListing(dir.path()).filter(".old-").size(), 0);
  CXDocument reopened;
  ASSERT_FALSE(reopened.readFromURL(path));
  EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 101);
}

TEST_F(SiteDocumentTest, GraphTitlesExtremaNumbersAndTheGraphMenu) {
  CXDocument* document = makeSite(panel, dir.path() + "/Graphs.cxsite");
  ASSERT_TRUE(document);
  const QList<CXProperty*>& properties = document->agent()->properties();
  ASSERT_GE(properties.size(), 3);
  EXPECT_EQ(CXDocument::graphTitleForProperties({}), QString());
  EXPECT_EQ(CXDocument::graphTitleForProperties({properties[0]}), properties[0]->name());
  EXPECT_EQ(CXDocument::graphTitleForProperties({properties[0], properties[1]}),
            properties[0]->name() + ", " + properties[1]->name());
  EXPECT_EQ(CXDocument::graphTitleForProperties({properties[0], properties[1], properties[2]}),
            properties[0]->name() + ", " + properties[1]->name() + ", ...");

  auto* first = static_cast<PlotWindowController*>(document->showGraphWindow(std::nullopt, {properties[0]}, std::nullopt, std::nullopt));
  auto* second = document->showGraphWindow(std::nullopt, {properties[0]}, std::nullopt, std::nullopt);
  auto* third = document->showGraphWindow(std::nullopt, {properties[0]}, std::nullopt, std::nullopt);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->windowTitle(), properties[0]->name());
  EXPECT_EQ(second->windowTitle(), properties[0]->name() + " (1)");
  EXPECT_EQ(third->windowTitle(), properties[0]->name() + " (2)");
  EXPECT_EQ(first->viewController()->tables(), QStringList{properties[0]->propertyName()});

  document->graphTodaysTemperatures();
  auto* today = static_cast<PlotWindowController*>(document->windowsOfClass("PlotWindowController").last());
  EXPECT_EQ(today->windowTitle(), QStringLiteral("Today's Temperatures"));
  const std::optional<QDateTime> from = today->viewController()->fromDate();
  const std::optional<QDateTime> to = today->viewController()->toDate();
  ASSERT_TRUE(from && to);
  EXPECT_EQ(from->time(), QTime(0, 0));
  EXPECT_EQ(from->daysTo(*to), 1);

  // Extrema windows are numbered across documents and numbers are not reused.
  CXDocument::resetExtremaCounterForTesting();
  CXWindowController* e1 = document->showExtremaReportWindow();
  CXWindowController* e2 = document->showExtremaReportWindow();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->windowTitle(), QStringLiteral("Extrema Report 1"));
  EXPECT_EQ(e2->windowTitle(), QStringLiteral("Extrema Report 2"));
  e2->window()->close();
  ASSERT_TRUE(testing_support::waitUntil([&] { return document->windowsOfClass("ExtremaReportWindowController").size() == 1; }));
  CXDocument other;
  EXPECT_EQ(other.showExtremaReportWindow()->windowTitle(), QStringLiteral("Extrema Report 3"));

  std::unique_ptr<QMenu> menu(document->createGraphMenu());
  EXPECT_EQ(menu->title(), QStringLiteral("Graph Window Menu"));
  // Its items are there once it opens, and stay the same items at its next opening.
  menu->popup(QPoint(0, 0));
  menu->hide();
  const QList<QAction*> items = menu->actions();
  menu->popup(QPoint(0, 0));
  menu->hide();
  EXPECT_EQ(menu->actions(), items);
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Today's Temperatures"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("Yesterday's Temperatures"));
  EXPECT_TRUE(items[2]->isSeparator());
  qsizetype numbers = 0;
  for (CXProperty* property : properties)
    if (property->type() != kCXStringPropertyType) ++numbers;
  EXPECT_EQ(items.size() - 3, numbers);
  const int before = int(document->windowsOfClass("PlotWindowController").size());
  items[3]->trigger();
  EXPECT_EQ(document->windowsOfClass("PlotWindowController").size(), before + 1);
  EXPECT_EQ(document->windowsOfClass("PlotWindowController").last()->windowTitle().left(items[3]->text().size()),
            items[3]->text());

  // Cascade: each window a step below and right of the one before.
  document->agentWindowController()->window()->move(100, 100);
  document->cascade();
  QPoint previous = document->agentWindowController()->frame().topLeft();
  for (CXWindowController* controller : document->windowControllers()) {
    if (controller == document->agentWindowController()) continue;
    EXPECT_GT(controller->frame().left(), previous.x());
    previous = controller->frame().topLeft();
  }
}

TEST_F(SiteDocumentTest, DescriptionsNameTheEscapedPath) {
  CXDocument* document = makeSite(panel, dir.path() + "/Tom & Jerry \"Site\".cxsite");
  ASSERT_TRUE(document);
  const QString xml = document->xmlDescription();
  EXPECT_TRUE(xml.startsWith("<document><name>" + dir.path() + "/Tom &amp; Jerry \"Site\".cxsite</name>"))
      << xml.left(200).toStdString();
  EXPECT_TRUE(xml.endsWith("</document>"));
  EXPECT_TRUE(xml.contains(document->agent()->xmlDescription()));
  const QString json = document->jsonDescription();
  EXPECT_TRUE(json.startsWith("\"document\": {\"name\": \"" + dir.path() + "/Tom & Jerry \\\"Site\\\".cxsite\","));
  EXPECT_TRUE(json.endsWith("}"));
}

TEST_F(SiteDocumentTest, StationListHoldsTheBuiltFamiliesInOrder) {
  const QStringList all = CXDocument::allStationClassNames(false);
  EXPECT_EQ(all.size(), 16);
  EXPECT_EQ(all.indexOf("KestrelAgent"), all.indexOf("PeetBrosAgent") + 1);
  const QStringList withWMR = CXDocument::allStationClassNames(true);
  EXPECT_EQ(withWMR.size(), 17);
  EXPECT_EQ(withWMR.indexOf("OSWMR100Agent"), withWMR.indexOf("PeetBrosAgent") + 1);
  EXPECT_EQ(CXDocument::stationClassNames(),
            (QStringList{"DavisAgent", "AmbientWeatherAgent", "WeatherwiseAgent", "MaplinAgent", "TyconAgent",
                         "NG256NCAgent", "RainWiseWS2000Agent", "RainWiseCC3000Agent", "PeetBrosAgent", "KestrelAgent",
                         "WeatherHawk600Agent", "WeatherHawkSignatureAgent", "CWSMicroServerAgent", "TWIAgent",
                         "TWIWRLWLSAgent", "WUAgent"}));
}

}  // namespace

namespace {

// This test program again, as a second program that saves `source` as `target` and stays in the
// middle of its copy (SiteDocumentTest.DISABLED_SavesAsUntilKilled), until the test kills it.
void startSaveThatStaysMidway(QProcess& child, const QString& source, const QString& target) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("CIRROLUX_TEST_SAVE_FROM", source);
  environment.insert("CIRROLUX_TEST_SAVE_TO", target);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=SiteDocumentTest.DISABLED_SavesAsUntilKilled")});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray said;
  while (!said.contains("copying") && child.state() == QProcess::Running)
    if (child.waitForReadyRead(60000)) said += child.readAllStandardOutput();
  ASSERT_TRUE(said.contains("copying")) << said.toStdString();
}

// Turns a closed site's database into one that keeps its changes in a rollback journal, as
// other SQLite programs do.
void switchToRollbackJournal(const QString& database) {
  runOnFile(database, "PRAGMA journal_mode=DELETE");
  ASSERT_EQ(readFile(database).mid(18, 2), QByteArray("\x01\x01", 2));
}

}  // namespace

// A received package that carries the journal of an unfinished change: SQLite would roll it
// back at the first read and then delete the super-journal it names, whatever file that is. The
// package is refused before SQLite opens anything, naming the entry, the named file survives,
// and the package keeps every byte. An empty journal is no change and opens.
TEST_F(SiteDocumentTest, APackageWithAJournalOfAnUnfinishedChangeIsRefusedAndTheFileItNamesSurvives) {
  const QString good = savedSite("Honest", 30);
  const QString other = savedSite("Other", 7);
  writeFile(dir.path() + "/letter.txt", "Dear diary");
  const QString working = dir.path() + "/home";
  ASSERT_TRUE(QDir().mkpath(working + "/.ssh"));
  writeFile(working + "/.ssh/authorized_keys", "ssh-ed25519 AAAA me@here");
  const QString previousWorking = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(working));
  const auto back = qScopeGuard([&] { QDir::setCurrent(previousWorking); });

  struct Case {
    const char* what;
    QByteArray named;  // as the journal names it
    QString victim;
  };
  const std::vector<Case> cases{
      {"a document by its absolute path", QFile::encodeName(dir.path() + "/letter.txt"), dir.path() + "/letter.txt"},
      {"a file relative to the working folder", ".ssh/authorized_keys", working + "/.ssh/authorized_keys"},
      {"another site's database", QFile::encodeName(other + "/weather.db"), other + "/weather.db"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString package = copyPackage(good, dir.path() + QStringLiteral("/Journal-%1.cxsite").arg(++n));
    switchToRollbackJournal(package + "/weather.db");
    test_support::writeHotJournal(package + "/weather.db", "outdoorTemperature", c.named);
    const QByteArray victim = readFile(c.victim);
    ASSERT_FALSE(victim.isEmpty());
    const QMap<QString, QByteArray> received = packageBytes(package);

    const OptionalError error = openRefusedDatabase(package);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->failureReason.contains("\"weather.db-journal\"")) << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains("not empty")) << error->failureReason.toStdString();
    EXPECT_EQ(readFile(c.victim), victim);
    EXPECT_EQ(packageBytes(package), received);
  }
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());

  // The same package with an empty journal opens with its rows, and runs in the log from then on.
  const QString empty = copyPackage(good, dir.path() + "/EmptyJournal.cxsite");
  switchToRollbackJournal(empty + "/weather.db");
  writeFile(empty + "/weather.db-journal", {});
  CXDocument* document = open(empty);
  ASSERT_TRUE(document);
  EXPECT_EQ(rowCount(*document, "outdoorTemperature"), 30);
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1800000000, "61.5").isOK());
  closeAndWait(document);
  EXPECT_EQ(readFile(empty + "/weather.db").mid(18, 2), QByteArray("\x02\x02", 2));
}

// A received package whose database or a companion of it is another name of a file outside
// (a hard link) or no file at all: refused before SQLite opens anything, naming the entry, and
// the user's file is left as it was, by the open and by a save.
TEST_F(SiteDocumentTest, DatabaseEntriesThatAreHardLinksOrNoFilesAreRefusedAndTheUsersFilesStayUnchanged) {
  const QString good = savedSite("Honest", 3);
  const QString victims = dir.path() + "/victim";
  ASSERT_TRUE(QDir().mkpath(victims));
  // The user's own files: words, and a database of another site (which SQLite would rewrite).
  writeFile(victims + "/words.txt", QByteArray("precious words\n").repeated(3000));
  ASSERT_TRUE(QFile::copy(savedSite("Mine", 5) + "/weather.db", victims + "/mine.db"));
  const QByteArray words = readFile(victims + "/words.txt");
  const QByteArray mine = readFile(victims + "/mine.db");

  struct Case {
    const char* entry;
    const char* linkedTo;  // a file of the victim's folder, or none for a named pipe
    const char* why;
  };
  const std::vector<Case> cases{
      {"weather.db-wal", "words.txt", "hard link"},
      {"weather.db-shm", "words.txt", "hard link"},
      {"weather.db-journal", "words.txt", "hard link"},
      {"weather.db", "mine.db", "hard link"},
      {"weather.db-wal", nullptr, "not a regular file"},
      {"weather.db-shm", nullptr, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.linkedTo ? " linked" : " pipe"));
    const QString package =
        copyPackage(good, dir.path() + QStringLiteral("/Crafted-%1-%2.cxsite").arg(c.entry).arg(c.linkedTo ? 1 : 2));
    const QByteArray path = QFile::encodeName(package + "/" + c.entry);
    ::unlink(path.constData());
    if (c.linkedTo)
      ASSERT_EQ(::link(QFile::encodeName(victims + "/" + c.linkedTo).constData(), path.constData()), 0);
    else
      ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);

    OptionalError error;
    CXDocument* document = open(package, &error);
    EXPECT_FALSE(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -100);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.entry))) << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains(c.why)) << error->failureReason.toStdString();
    if (document) closeAndWait(document);
    EXPECT_EQ(readFile(victims + "/words.txt"), words);
    EXPECT_EQ(readFile(victims + "/mine.db"), mine);
  }
  EXPECT_TRUE(CXDocumentController::sharedDocumentController().documents().isEmpty());

  // A name that turns into a hard link while the site is open: the save refuses to go on,
  // naming it, and neither it nor the save at closing changes the user's file.
  for (const char* entry : {"weather.db-wal", "weather.db-shm"}) {
    SCOPED_TRACE(entry);
    CXDocument* document = open(good);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->db()->insertValue("outdoorTemperature", 1750000000, "66.5").isOK());
    const QByteArray path = QFile::encodeName(good + "/" + entry);
    ASSERT_TRUE(QFileInfo::exists(good + "/" + entry));
    ASSERT_EQ(::unlink(path.constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(victims + "/words.txt").constData(), path.constData()), 0);
    OptionalError error = document->saveDocument();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(entry))) << error->failureReason.toStdString();
    EXPECT_EQ(readFile(victims + "/words.txt"), words);
    closeAndWait(document);
    EXPECT_EQ(readFile(victims + "/words.txt"), words);
    ::unlink(path.constData());
  }
}

// Archive entries far larger than any site writes (sparse files of 10 GB) are refused from
// their size, naming the entry, without being read.
TEST_F(SiteDocumentTest, AnArchiveEntryLargerThanItsBoundIsRefusedBeforeItIsRead) {
  const QString good = savedSite("Modest");
  for (const char* entry : {"VersionInfo", "Windows", "WindowFrames"}) {
    SCOPED_TRACE(entry);
    const QString package = copyPackage(good, dir.path() + "/Huge-" + QString::fromLatin1(entry) + ".cxsite");
    QFile file(package + "/" + entry);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(qint64(10) * 1024 * 1024 * 1024));
    file.close();

    OptionalError error;
    CXDocument* document = open(package, &error);
    EXPECT_FALSE(document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -106);
    EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(entry))) << error->failureReason.toStdString();
    EXPECT_TRUE(error->failureReason.contains("10240.0 MB")) << error->failureReason.toStdString();
    if (document) closeAndWait(document);
  }
}

// A received database with a table that no statement of the program may touch would open and
// then fail every store of that property: it is refused at open, naming the table and why, and
// the file is left as it came (no table is added to it).
TEST_F(SiteDocumentTest, ADatabaseWithRefusedTablesIsRefusedNamingTheTableAndWhy) {
  const QString good = savedSite("Plain", 4);
  struct Case {
    const char* what;
    const char* sql;
    const char* table;
    const char* why;
  };
  const std::vector<Case> cases{
      {"trigger",
       "CREATE TRIGGER wipe AFTER INSERT ON outdoorTemperature BEGIN DELETE FROM outdoorHumidity; END",
       "outdoorTemperature", "trigger \"wipe\""},
      {"view", "DROP TABLE outdoorHumidity; CREATE VIEW outdoorHumidity AS SELECT time, value FROM outdoorTemperature",
       "outdoorHumidity", "view"},
      {"virtual table",
       "DROP TABLE outdoorHumidity; CREATE VIRTUAL TABLE outdoorHumidity USING fts5(time, value)", "outdoorHumidity",
       "virtual table"},
      {"extra column",
       "DROP TABLE outdoorHumidity; CREATE TABLE outdoorHumidity (time INTEGER, value NUMERIC, note TEXT NOT NULL)",
       "outdoorHumidity", "columns are time, value, note"},
      {"missing column", "DROP TABLE indoorHumidity; CREATE TABLE indoorHumidity (time INTEGER)", "indoorHumidity", "columns are time,"},
  };
  // In the log, as the program writes its sites, and in a rollback journal, as other programs
  // do: a refused package keeps every byte (its header says which of the two it uses).
  for (const bool rollback : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (rollback ? " (rollback journal)" : " (log)"));
      const QString package = copyPackage(
          good, dir.path() + "/Refused-" + QString::fromLatin1(c.what) + (rollback ? "-rollback" : "") + ".cxsite");
      if (rollback) switchToRollbackJournal(package + "/weather.db");
      runOnFile(package + "/weather.db", c.sql);
      const QMap<QString, QByteArray> received = packageBytes(package);

      const OptionalError error = openRefusedDatabase(package);
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->failureReason.contains(QStringLiteral("\"%1\"").arg(c.table)))
          << error->failureReason.toStdString();
      EXPECT_TRUE(error->failureReason.contains(c.why)) << error->failureReason.toStdString();
      EXPECT_EQ(packageBytes(package), received);
    }
  }
  EXPECT_TRUE(open(good));
}

// Save As onto a name that something has already, once the user confirmed "Replace": the thing
// itself is replaced (a link goes, never what it leads to), nothing of it is left behind under a
// hidden name, and the site opens from the new package with its rows.
TEST_F(SiteDocumentTest, SaveAsReplacesWhatHasTheNameItselfNeverWhatALinkLeadsTo) {
  const QString path = savedSite("Source", 12);
  const QString photos = dir.path() + "/Photos";
  ASSERT_TRUE(QDir().mkpath(photos + "/2025"));
  writeFile(photos + "/beach.jpg", "JFIF beach");
  writeFile(photos + "/2025/hill.jpg", "JFIF hill");
  writeFile(dir.path() + "/notes.txt", "my notes");
  const QString places = dir.path() + "/places";
  ASSERT_TRUE(QDir().mkpath(places));

  struct Case {
    const char* what;
    std::function<void(const QByteArray& name)> make;
  };
  const std::vector<Case> cases{
      {"a link to a folder of the user's", [&](const QByteArray& name) { ASSERT_EQ(::symlink(QFile::encodeName(photos).constData(), name.constData()), 0); }},
      {"a link to a file of the user's", [&](const QByteArray& name) { ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/notes.txt").constData(), name.constData()), 0); }},
      {"a dangling link", [&](const QByteArray& name) { ASSERT_EQ(::symlink("nowhere/at/all", name.constData()), 0); }},
      {"a plain file", [&](const QByteArray& name) { writeFile(QFile::decodeName(name), "plain"); }},
      {"a named pipe", [&](const QByteArray& name) { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }},
      {"another package", [&](const QByteArray& name) { copyPackage(savedSite("Older", 3), QFile::decodeName(name)); }},
  };
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = places + QStringLiteral("/%1").arg(++n);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/Taken.cxsite";
    c.make(QFile::encodeName(target));

    ASSERT_FALSE(document->writeSafelyToURL(target));
    EXPECT_EQ(document->fileName(), target);
    const QFileInfo info(target);
    EXPECT_FALSE(info.isSymLink());
    EXPECT_TRUE(info.isDir());
    QStringList entries = packageListing(target);
    entries.removeAll("weather.db-wal");  // the open database's own
    entries.removeAll("weather.db-shm");
    EXPECT_EQ(entries, (QStringList{"VersionInfo", "WindowFrames", "Windows", "weather.db"}));
    EXPECT_EQ(packageListing(folder), QStringList{"Taken.cxsite"});
    EXPECT_EQ(readFile(photos + "/beach.jpg"), "JFIF beach");
    EXPECT_EQ(readFile(photos + "/2025/hill.jpg"), "JFIF hill");
    EXPECT_EQ(packageListing(photos), (QStringList{"2025", "beach.jpg"}));
    EXPECT_EQ(readFile(dir.path() + "/notes.txt"), "my notes");
    EXPECT_EQ(rowCount(*document, "outdoorTemperature"), 12);
  }
  closeAndWait(document);
  CXDocument reopened;
  ASSERT_FALSE(reopened.readFromURL(places + "/1/Taken.cxsite"));
  EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 12);
}

// While Save As copies the database, the name chosen shows nothing (or the package it had),
// never the new package in the making: a program killed midway leaves no package with part of
// a database at the name.
TEST_F(SiteDocumentTest, APackageAppearsAtItsNameOnlyWhenItIsWhole) {
  const QString path = savedSite("Large", 40000);
  const QString older = savedSite("Older", 3);
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  CXDocument::setSaveProgressDelayForTesting(0);
  const auto restore = qScopeGuard([] { CXDocument::setSaveProgressDelayForTesting(1000); });
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over a package" : "at a free name");
    const QString target = replacing ? older : dir.path() + "/Fresh.cxsite";
    const QMap<QString, QByteArray> before = packageBytes(target);
    int looks = 0;
    const QMetaObject::Connection watching =
        QObject::connect(document, &CXDocument::saveProgressChanged, [&](qint64, qint64) {
          // Every report, the last one too, comes before the package is put at its name (a copy
          // that a warm cache ends before the first report still gives that one).
          ++looks;
          EXPECT_EQ(packageBytes(target), before);
        });
    ASSERT_FALSE(document->writeSafelyToURL(target));
    QObject::disconnect(watching);
    EXPECT_GT(looks, 0);
    EXPECT_EQ(document->fileName(), target);
  }
  closeAndWait(document);
  CXDocument reopened;
  ASSERT_FALSE(reopened.readFromURL(older));
  EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 40000);
}

// Save As killed midway, as by a power cut or the system: the name chosen has no package or a
// whole one, never one with part of a database. The save runs in a child of this program (the
// disabled test below, run by name) that is killed as soon as it says the copy has begun.
TEST_F(SiteDocumentTest, ASaveAsKilledWhileItCopiesLeavesNoPartOfAPackageAtTheName) {
  const QString source = savedSite("Heavy", 50);
  // Room for the copy to take a while: a table of blobs the program does not read (in the form of
  // a property's table, as a site keeps one of a property its station no longer has).
  runOnFile(source + "/weather.db",
            "CREATE TABLE padding (time INTEGER, value TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM n WHERE i < 300) INSERT INTO padding SELECT i, randomblob(1000000) FROM n");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const QString target = dir.path() + QStringLiteral("/Killed-%1.cxsite").arg(round);
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(startSaveThatStaysMidway(child, source, target));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    if (!QFileInfo::exists(target)) continue;
    CXDocument reopened;
    ASSERT_FALSE(reopened.readFromURL(target));
    EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 50);
  }
}

// What a killed Save As left beside its target (its hidden staging folder, as large as the site's
// history) goes at the next open of a site in that folder or the next save into it; a staging
// folder of a save still running elsewhere stays, and so does every other name, a link too.
TEST_F(SiteDocumentTest, AKilledSavesStagingFolderGoesAtTheNextOpenOrSaveAndALiveOneStays) {
  const QString source = savedSite("Heavy", 50);
  // Room for the copy to be under way when the child says so, in a table of the program's own form.
  runOnFile(source + "/weather.db",
            "CREATE TABLE padding (time INTEGER, value TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM n WHERE i < 150) INSERT INTO padding SELECT i, randomblob(1000000) FROM n");
  const QString other = savedSite("Other", 5);
  // Names like a staging folder's that no save of this program left: kept, whatever they are.
  const QString linked = dir.path() + "/linked";
  QDir().mkpath(linked);
  writeFile(linked + "/mine.txt", "my own words");
  const QStringList decoys{".Heavy.cxsite.saving-zzzzzzzz",   ".Notes.txt.saving-0123abcd",
                           ".Heavy.cxsite.saving-0123abcd.x", ".Link.cxsite.saving-0123abcd",
                           ".File.cxsite.saving-89abcdef",    "Heavy.cxsite.saving-0123abcd"};
  QDir().mkpath(dir.path() + "/" + decoys[0]);
  QDir().mkpath(dir.path() + "/" + decoys[1]);
  QDir().mkpath(dir.path() + "/" + decoys[2]);
  ASSERT_TRUE(QFile::link(linked, dir.path() + "/" + decoys[3]));
  writeFile(dir.path() + "/" + decoys[4], "a file");
  QDir().mkpath(dir.path() + "/" + decoys[5]);
  QTemporaryDir elsewhere;
  const QString away = elsewhere.path() + "/Away.cxsite";
  {
    CXDocument* document = open(other);
    ASSERT_TRUE(document);
    ASSERT_FALSE(document->writeSafelyToURL(away));
    closeAndWait(document);
  }
  const auto stagings = [&] {
    return QDir(dir.path())
        .entryList(QStringList{".Killed.cxsite.saving-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
  };
  for (const char* road : {"open", "save"}) {
    SCOPED_TRACE(road);
    QProcess child;
    ASSERT_NO_FATAL_FAILURE(startSaveThatStaysMidway(child, source, dir.path() + "/Killed.cxsite"));
    ASSERT_EQ(stagings().size(), 1);

    // While the save lives, neither an open nor a save in the folder takes its folder.
    CXDocument* opened = open(other);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->writeSafelyToURL(dir.path() + "/Copy.cxsite"));
    EXPECT_EQ(stagings().size(), 1);
    closeAndWait(opened);

    child.kill();
    ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs));
    ASSERT_EQ(stagings().size(), 1);  // nothing has looked since
    CXDocument* next = nullptr;
    if (std::string(road) == "open") {
      next = open(other);
      ASSERT_TRUE(next);
    } else {
      // An open elsewhere does not look into this folder; the save into it does.
      next = open(away);
      ASSERT_TRUE(next);
      EXPECT_EQ(stagings().size(), 1);
      EXPECT_FALSE(next->writeSafelyToURL(dir.path() + "/Copy.cxsite"));
    }
    EXPECT_TRUE(stagings().isEmpty()) << stagings().join(' ').toStdString();
    closeAndWait(next);
    for (const QString& decoy : decoys)
      EXPECT_TRUE(QFileInfo(dir.path() + "/" + decoy).exists() || QFileInfo(dir.path() + "/" + decoy).isSymLink())
          << decoy.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path() + "/" + decoys[3]).isSymLink());
    EXPECT_EQ(readFile(linked + "/mine.txt"), "my own words");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Killed.cxsite"));
    CXDocument reopened;
    ASSERT_FALSE(reopened.readFromURL(source));
    EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 50);
  }
}

TEST_F(SiteDocumentTest, DISABLED_SavesAsUntilKilled) {
  CXDocument* document = open(qEnvironmentVariable("CIRROLUX_TEST_SAVE_FROM"));
  ASSERT_TRUE(document);
  CXDocument::setSaveProgressDelayForTesting(0);
  // The copy stops after its first piece, however soon the rest would follow, and says so: the
  // test kills this program with part of the database copied, the rest never.
  CXDocument::setCopyProgressHookForTesting([](qint64 done, qint64 total) {
    if (done >= total) return;
    std::fputs("copying\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause();
  });
  // The window's loop waits too (its progress shows no more than the first piece), until the end comes.
  QObject::connect(document, &CXDocument::saveProgressChanged, [](qint64 done, qint64 total) {
    if (done >= total) return;
    for (;;) ::pause();
  });
  document->writeSafelyToURL(qEnvironmentVariable("CIRROLUX_TEST_SAVE_TO"));
}

// A save to a new place while the station's readings keep being stored: the copy holds every
// row stored before and during the save, and so does the site it was saved from.
TEST_F(SiteDocumentTest, SaveAsWhileReadingsAreStoredCarriesEveryRowAndShowsItsProgress) {
  constexpr int kBefore = 20000;
  const QString path = savedSite("Busy", kBefore);
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  CXDocument::setSaveProgressDelayForTesting(0);
  const auto restore = qScopeGuard([] { CXDocument::setSaveProgressDelayForTesting(1000); });

  // Readings arrive on the main thread while the file is copied, as a station's do: one at once
  // as the progress first shows, and one at each turn of the event loop after.
  int stored = 0;
  bool sawDialog = false;
  qint64 lastDone = -1, lastTotal = 0;
  const auto store = [&] {
    ASSERT_TRUE(document->db()
                    ->insertValue("outdoorTemperature", 1800000000 + stored * 60, QString::number(40.25 + stored))
                    .isOK());
    ++stored;
  };
  QTimer station;
  QObject::connect(&station, &QTimer::timeout, store);
  QObject::connect(document, &CXDocument::saveProgressChanged, [&](qint64 done, qint64 total) {
    if (lastDone < 0) {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
          sawDialog = dialog->labelText().contains("Copy");
      for (int i = 0; i < 50; ++i) store();
      station.start(0);
    }
    lastDone = done;
    lastTotal = total;
  });
  const QString copy = dir.path() + "/Copy.cxsite";
  ASSERT_FALSE(document->writeSafelyToURL(copy));
  station.stop();
  EXPECT_TRUE(sawDialog);
  EXPECT_GT(lastTotal, 0);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_GE(stored, 50);
  EXPECT_EQ(document->fileName(), copy);
  EXPECT_EQ(document->db()->databaseName(), copy + "/weather.db");
  EXPECT_EQ(rowCount(*document, "outdoorTemperature"), kBefore + stored);
  closeAndWait(document);

  for (const QString& site : {copy, path}) {
    SCOPED_TRACE(site.toStdString());
    CXDocument reopened;
    ASSERT_FALSE(reopened.readFromURL(site));
    EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), kBefore + stored);
    double last = 0;
    reopened.db()->executeSQL("SELECT value FROM outdoorTemperature ORDER BY time DESC LIMIT 1",
                              [&](const DBRowReader& row) {
                                last = row.doubleValue(0);
                                return true;
                              });
    EXPECT_DOUBLE_EQ(last, 40.25 + stored - 1);
  }
}

// A save to a new place that runs out of room (a file size limit stands for a full disk) says
// so, leaves nothing at the target and keeps the site working where it was, with every row.
TEST_F(SiteDocumentTest, ASaveAsThatRunsOutOfRoomSaysSoAndLosesNothing) {
  const QString path = savedSite("Cramped", 20000);
  CXDocument* document = open(path);
  ASSERT_TRUE(document);
  const qint64 databaseSize = QFileInfo(path + "/weather.db").size();
  ASSERT_GT(databaseSize, 256 * 1024);
  int stored = 0;
  QObject::connect(document, &CXDocument::saveProgressChanged, [&](qint64, qint64) {
    if (stored == 0)
      for (; stored < 10; ++stored) document->db()->insertValue("outdoorTemperature", 1900000000 + stored, "12.5");
  });
  CXDocument::setSaveProgressDelayForTesting(0);
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto restore = qScopeGuard([&] {
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    CXDocument::setSaveProgressDelayForTesting(1000);
  });
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit cramped = before;
  cramped.rlim_cur = rlim_t(databaseSize / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cramped), 0);
  const QString target = dir.path() + "/Elsewhere.cxsite";
  OptionalError error = document->writeSafelyToURL(target);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->description.contains("could not be saved")) << error->description.toStdString();
  EXPECT_TRUE(error->failureReason.contains("File too large")) << error->failureReason.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_EQ(document->fileName(), path);
  EXPECT_EQ(document->db()->databaseName(), path + "/weather.db");
  EXPECT_EQ(stored, 10);
  EXPECT_TRUE(document->db()->insertValue("outdoorTemperature", 1950000000, "70").isOK());
  closeAndWait(document);

  CXDocument reopened;
  ASSERT_FALSE(reopened.readFromURL(path));
  EXPECT_EQ(rowCount(reopened, "outdoorTemperature"), 20000 + 10 + 1);
}
