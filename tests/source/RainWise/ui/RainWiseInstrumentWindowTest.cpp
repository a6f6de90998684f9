// The RainWise instrument windows and the families' rows in the new-site chooser, on real site
// packages in a temporary folder: a site made as either logger opens its instrument window with
// its title, background, gauges and value fields bound to the agent (values set, gauge values
// and field texts and pixels probed), and keeps its agent's class, its window and its
// background through save and reopen.

#include <gtest/gtest.h>

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>

#include "CXProperty.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWise/ui/RainWiseCC3000InstrumentViewController.h"
#include "RainWise/ui/RainWiseCC3000InstrumentWindowController.h"
#include "RainWise/ui/RainWiseWS2000InstrumentViewController.h"
#include "RainWise/ui/RainWiseWS2000InstrumentWindowController.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/ShellTestSupport.h"

namespace {

using namespace shell_test;
using testing_support::waitUntil;

// The agent's name is its row in the chooser. The three class names are what the archives and the
// window lookup go by.
struct Family {
  const char* agentName;
  const char* agentClass;
  const char* windowClass;
  const char* panelClass;
};

const Family kFamilies[] = {
    {"RainWise CC-3000", "RainWiseCC3000Agent", "RainWiseCC3000InstrumentWindowController",
     "RainWiseCC3000InstrumentViewController"},
    {"RainWise WS-2000", "RainWiseWS2000Agent", "RainWiseWS2000InstrumentWindowController",
     "RainWiseWS2000InstrumentViewController"},
};

// A file that cannot be opened reads as empty, so the content checks that follow fail instead of
// crashing.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every gauge and field of the panel with the key of the property it must show.
QList<QPair<QObject*, QString>> bindings(const RainWiseInstrumentViewController& panel) {
  // The keys do not always follow the widget's name: the barometer shows the relative pressure and
  // the rain gauge the day's rain. The list holds plain QObject pointers because gauges and text
  // fields are mixed, and boundProperty sorts them out again.
  return {{panel.temperatureGauge(), "temperature"},
          {panel.humidityGauge(), "humidity"},
          {panel.barometerGauge(), "relativeBarometricPressure"},
          {panel.windSpeedGauge(), "windSpeed"},
          {panel.windDirectionGauge(), "windDirection"},
          {panel.rainGauge(), "dayRain"},
          {panel.indoorTemperatureGauge(), "indoorTemperature"},
          {panel.dewPointSegView(), "dewPoint"},
          {panel.heatIndexSegView(), "heatIndex"},
          {panel.windChillSegView(), "windChill"},
          {panel.windGustSegView(), "windGust"},
          {panel.stationBatterySegView(), "stationBattery"}};
}

// Gauges and text fields are cast to separately to reach their property. Null can mean an unbound
// widget or one of another kind, so a caller that compares the result must also check that it is
// set.
CXProperty* boundProperty(QObject* view) {
  if (auto* gauge = qobject_cast<CXGaugeView*>(view)) return gauge->property();
  if (auto* field = qobject_cast<CirroluxSegView*>(view)) return field->property();
  return nullptr;
}

// Each test gets its own temporary folder, alert recorder and save panel, while the document
// controller is shared by the process. TearDown therefore closes whatever a failed assertion left
// open and resets the window placement override.
class RainWiseInstrumentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    CXDocument::setWindowSystemPlacesWindowsForTesting(true);
  }
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXDocument::setWindowSystemPlacesWindowsForTesting(std::nullopt);
  }

  // A site made through the chooser as the family, saved at <name>.cxsite.
  CXDocument* makeFamilySite(const Family& family, const QString& name) {
    // The save panel's answer has to be in place before the clicks, because saving happens while
    // the chooser is being worked through.
    panel.path = dir.path() + "/" + name + ".cxsite";
    CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
    NewDocumentWindowController* chooser = document ? document->docController() : nullptr;
    if (!chooser) return nullptr;
    chooser->viewController()->setSelectedAgent(QString::fromLatin1(family.agentName));
    chooser->nextButton()->click();
    chooser->nextButton()->click();
    // The agent may appear only after the clicks return. The result of the wait is not passed on,
    // so callers must check both the document and its agent.
    waitUntil([&] { return document->agent() != nullptr; });
    return document;
  }

  // Gives null when no such window is open or when it is of another type, so callers assert on the
  // result before using it.
  static RainWiseInstrumentWindowController* instrumentWindow(CXDocument& document, const Family& family) {
    return dynamic_cast<RainWiseInstrumentWindowController*>(
        document.windowOfClass(QString::fromLatin1(family.windowClass)));
  }

  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
};

TEST_F(RainWiseInstrumentWindowTest, TheChooserOffersBothFamiliesWithTheirPictureAndDescription) {
  NewDocumentViewController chooser;
  // The chooser runs on its own here, without a document, and is given the same station list the
  // application registers.
  chooser.initWithStations(CXDocument::stationClassNames());
  const QStringList names = chooser.availableAgents();
  // The expected descriptions come from newly made agents, so the rows test that the chooser
  // passes on the agent's own text.
  const struct {
    QString name;
    QString className;
    QString description;
  } rows[] = {{"RainWise CC-3000", "RainWiseCC3000Agent", RainWiseCC3000Agent().agentDescription()},
              {"RainWise WS-2000", "RainWiseWS2000Agent", RainWiseWS2000Agent().agentDescription()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    EXPECT_TRUE(names.contains(row.name));
    chooser.setSelectedAgent(row.name);
    EXPECT_EQ(chooser.selectedClass(), row.className);
    EXPECT_EQ(chooser.sourceDescription(), row.description);
    EXPECT_FALSE(chooser.sourceImage().isNull());
  }
  // The loop would also pass if both sides were empty or the two families shared one text. The
  // opening words rule that out.
  EXPECT_TRUE(rows[0].description.startsWith("The CC-3000 is RainWise's next generation"));
  EXPECT_TRUE(rows[1].description.startsWith("The WS-2000 is RainWise's original"));
}

TEST_F(RainWiseInstrumentWindowTest, TheInstrumentWindowOpensTitledAndBoundToTheAgent) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.agentName);
    CXDocument* document = makeFamilySite(family, "Backyard");
    ASSERT_TRUE(document && document->agent());
    // The chooser proposes a name made from the family, such as "My RainWise CC-3000". The site is
    // still saved as Backyard, because the save panel answers with its own path.
    EXPECT_EQ(panel.proposed.last(), QStringLiteral("My %1").arg(family.agentName));
    WeatherAgent* agent = document->agent();
    EXPECT_EQ(agent->archiveClassName(), QString::fromLatin1(family.agentClass));

    document->showWeatherInstrumentWindow();
    RainWiseInstrumentWindowController* controller = instrumentWindow(*document, family);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isWindowVisible());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Instruments - Backyard"));

    // The background is the window's content and the panel sits centred on it, at its own size.
    auto* window = qobject_cast<QMainWindow*>(controller->window());
    ASSERT_TRUE(window);
    // The background has to be the central widget itself, so that it fills the window and the
    // panel can lie on top as its child.
    EXPECT_EQ(window->centralWidget(), controller->backgroundView());
    RainWiseInstrumentViewController* instruments = controller->viewController();
    ASSERT_TRUE(instruments);
    EXPECT_EQ(instruments->archiveClassName(), QString::fromLatin1(family.panelClass));
    QWidget* view = instruments->view();
    EXPECT_EQ(view->parentWidget(), controller->backgroundView());
    EXPECT_EQ(view->size(), QSize(1070, 420));
    // Rectangle centres are whole pixels: a panel 1070 wide spans 0 to 1069 and has its centre at
    // 534, not 534.5. Rounding on both axes can shift the result slightly, so a total offset of 2
    // is allowed.
    const QPoint centreOffset = controller->backgroundView()->rect().center() - view->geometry().center();
    EXPECT_LE(centreOffset.manhattanLength(), 2);

    for (const auto& [widget, key] : bindings(*instruments)) {
      SCOPED_TRACE(key.toStdString());
      ASSERT_TRUE(widget);
      // The pointers are compared, so the widget must hold the agent's own property. Two nulls
      // would also be equal, which is why the next check asks for a property at all.
      EXPECT_EQ(boundProperty(widget), agent->propertyForKey(key));
      EXPECT_TRUE(boundProperty(widget));
    }
    // The wind speed gauge is bound to two properties. The pairs above cover only its main one, so
    // the gust is checked apart.
    EXPECT_EQ(instruments->windSpeedGauge()->windGustProperty(), agent->propertyForKey("windGust"));

    // Values reach the gauges and the fields.
    EXPECT_EQ(instruments->dewPointSegView()->text(), QStringLiteral("N/A"));
    agent->propertyForKey("temperature")->setValue(72.5);
    agent->propertyForKey("relativeBarometricPressure")->setValue(30.02);
    agent->propertyForKey("dewPoint")->setValue(55.25);
    agent->propertyForKey("stationBattery")->setValue(13.1);
    // The target value is checked at once after the setting, with no wait for the dial to be
    // drawn.
    EXPECT_DOUBLE_EQ(instruments->temperatureGauge()->targetValue(), 72.5);
    EXPECT_DOUBLE_EQ(instruments->barometerGauge()->targetValue(), 30.02);
    const QString dewPointText = instruments->dewPointSegView()->text();
    // The field must show exactly what the property formats, unit included. The prefix check then
    // confirms that this is the value set; it stops at "55" because how 55.25 is rounded is left
    // to the property.
    EXPECT_EQ(dewPointText, agent->propertyForKey("dewPoint")->unitStringValueWithUnitShort());
    EXPECT_TRUE(dewPointText.startsWith("55")) << dewPointText.toStdString();
    EXPECT_TRUE(instruments->stationBatterySegView()->text().startsWith("13.1"));

    // Pixels: the dew point field's panel colour beside its text, and a drawn humidity dial.
    const QImage shot = controller->window()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    CirroluxSegView* field = instruments->dewPointSegView();
    // The probe lies 4 pixels in from the field's left edge at half its height, clear of the text,
    // and is mapped to window coordinates because the whole window was grabbed.
    const QPoint probe = field->mapTo(controller->window(), QPoint(4, field->height() / 2));
    // The grabbed image is in device pixels while the probe is in logical ones. On a display with
    // ratio 2, point (100, 50) is pixel (200, 100) of the image.
    EXPECT_EQ(shot.pixelColor(probe * shot.devicePixelRatio()), QColor(12, 24, 36));
    const QImage dial = instruments->humidityGauge()->bitmapRepresentation();
    // The point lies on the dial's vertical axis, a quarter of the way down. An alpha above 0
    // means something was painted there.
    EXPECT_GT(dial.pixelColor(dial.width() / 2, dial.height() / 4).alpha(), 0);
    closeAndWait(document);
  }
}

TEST_F(RainWiseInstrumentWindowTest, ASavedSiteReopensWithItsAgentClassWindowAndBackground) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.agentName);
    // The agent's class is part of the name, so the two families are saved under different paths
    // in the shared folder.
    CXDocument* document = makeFamilySite(family, QStringLiteral("Roof %1").arg(family.agentClass));
    ASSERT_TRUE(document && document->agent());
    // The path is copied now because the document is closed before it is needed.
    const QString path = document->fileName();
    document->showWeatherInstrumentWindow();
    RainWiseInstrumentWindowController* controller = instrumentWindow(*document, family);
    ASSERT_TRUE(controller);
    // The background view goes by the action's text, so this stands for picking Dusk in the
    // scenery menu.
    QAction dusk(QStringLiteral("Dusk"));
    controller->backgroundView()->setSceneryBackground(&dusk);
    const QUrl background = controller->backgroundView()->backgroundImageURL();
    // Asserted before closing: if the choice had not taken effect, the comparison after reopening
    // could pass with an unchanged background.
    ASSERT_EQ(background, CXImageView::galleryPictureURL("Scenery", "Dusk"));
    closeAndWait(document);

    // Closing the site has written its windows. Both class names are looked for in quotes, so a
    // longer name that merely contains one does not match.
    const QByteArray windows = readFile(path + "/Windows");
    EXPECT_TRUE(windows.contains(QByteArray("\"") + family.windowClass + "\""));
    EXPECT_TRUE(windows.contains(QByteArray("\"") + family.panelClass + "\""));

    OptionalError error;
    CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, &error);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().toStdString() : std::string());
    ASSERT_TRUE(reopened->agent());
    EXPECT_EQ(reopened->agent()->archiveClassName(), QString::fromLatin1(family.agentClass));
    RainWiseInstrumentWindowController* restored = instrumentWindow(*reopened, family);
    ASSERT_TRUE(restored);
    // No call has asked for the window this time: it is open because the saved site had it open.
    EXPECT_TRUE(restored->isWindowVisible());
    EXPECT_EQ(restored->window()->windowTitle(), QStringLiteral("Instruments - Roof %1").arg(family.agentClass));
    EXPECT_EQ(restored->backgroundView()->backgroundImageURL(), background);
    ASSERT_TRUE(restored->viewController());
    EXPECT_EQ(restored->viewController()->archiveClassName(), QString::fromLatin1(family.panelClass));
    // The restored panel must refer to the reopened document's agent, and its gauges to that
    // agent's properties, not to separate copies out of the windows archive.
    EXPECT_EQ(restored->viewController()->agent(), reopened->agent());
    EXPECT_EQ(restored->viewController()->rainGauge()->property(), reopened->agent()->propertyForKey("dayRain"));
    closeAndWait(reopened);
  }
}

TEST_F(RainWiseInstrumentWindowTest, AWindowArchivedWithoutPanelOrBackgroundGetsFreshOnes) {
  RainWiseWS2000InstrumentWindowController original;
  // Without an agent the window still builds its panel and background, so the archive has both
  // entries to take out.
  original.initWithAgent(nullptr);
  QJsonDocument json = QJsonDocument::fromJson(KeyedArchiver::archivedData(original));
  QJsonObject top = json.object();
  QJsonArray objects = top.value("$objects").toArray();
  ASSERT_FALSE(objects.isEmpty());
  QJsonObject root = objects[0].toObject();
  // The root is the first entry of the object list. The class is asserted so that the removals
  // below are known to hit the window's own entry.
  ASSERT_EQ(root.value("$class").toString(), QStringLiteral("RainWiseWS2000InstrumentWindowController"));
  // Removing a key that is not there does nothing, so these checks make sure the removals really
  // change the archive.
  EXPECT_TRUE(root.contains("backgroundView"));
  EXPECT_TRUE(root.contains("viewController"));
  root.remove("backgroundView");
  root.remove("viewController");
  // Qt's JSON objects and arrays are values, and root is a copy. The edit reaches the archive only
  // once root is put back in the array and the array back in the top object.
  objects[0] = root;
  top.insert("$objects", objects);

  KeyedUnarchiver reader(QJsonDocument(top).toJson());
  // Decoding is asked for the base type; the class named in the archive decides what is made. The
  // WS-2000 window must in turn supply its own kind of panel.
  std::unique_ptr<RainWiseInstrumentWindowController> decoded = reader.decodeRoot<RainWiseInstrumentWindowController>();
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->viewController());
  EXPECT_EQ(decoded->viewController()->archiveClassName(), QStringLiteral("RainWiseWS2000InstrumentViewController"));
  // The window was archived without an agent, so the fresh panel has none either and its gauges
  // and fields stay unbound.
  EXPECT_FALSE(decoded->viewController()->agent());
  EXPECT_FALSE(decoded->viewController()->temperatureGauge()->property());
  EXPECT_FALSE(decoded->viewController()->dewPointSegView()->property());
  ASSERT_TRUE(decoded->backgroundView());
  EXPECT_EQ(decoded->backgroundView()->backgroundImageURL(), CXImageView::defaultBackgroundURL());
  // It still opens.
  decoded->showWindow();
  // Showing the window puts the replacement background in place as its content, just as for a
  // window archived whole.
  EXPECT_EQ(qobject_cast<QMainWindow*>(decoded->window())->centralWidget(), decoded->backgroundView());
  decoded->closeWindow();
}

}  // namespace
