// The Fine Offset instrument window (also the five brands'): made by the class the agent names,
// titled, every gauge and value field bound to its property (values set on the agent show in the
// fields and drive the gauges), day rain on the gauge and in its field, the panel centred on the
// background, and the archive with and without its keys.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAction>
#include <QMainWindow>

#include "CXProperty.h"
#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/ui/FineOffsetInstrumentWindowController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "QVView.h"
#include "USB/ui/USBUiTestSupport.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

// Builds the instrument window by class name, so the tests also cover the registration of that
// class and the name the agent gives for it.
class FineOffsetInstrumentWindowTest : public USBStationUiFixture {
 protected:
  // Returns a window controller already given its agent, or null when the agent names no class or
  // the registry makes something of another type. Callers must check for null before using it.
  std::unique_ptr<FineOffsetInstrumentWindowController> windowFor(WeatherAgent& agent) {
    const QStringList classes = agent.instrumentWindowClasses();
    // EXPECT is used here because the ASSERT macros return nothing and so cannot stand in a
    // function with a result. The plain ifs below do the early return instead.
    EXPECT_EQ(classes, QStringList{"FineOffsetInstrumentWindowController"});
    if (classes.isEmpty()) return nullptr;
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(classes.first()));
    auto* controller = dynamic_cast<FineOffsetInstrumentWindowController*>(made.get());
    EXPECT_TRUE(controller);
    if (!controller) return nullptr;
    // Ownership is let go only once the cast has succeeded; on the failing path made still deletes
    // the object. Without the release, both smart pointers would delete the same controller.
    made.release();
    std::unique_ptr<FineOffsetInstrumentWindowController> owned(controller);
    owned->initWithAgent(&agent);
    return owned;
  }
};

// Property key and expected gauge class, in the order the panel lists its gauges. The test
// compares by index, so reordering the panel's list means reordering this table.
const std::pair<const char*, const char*> kGauges[] = {
    {"outdoorTemperature", "CXThermometerGaugeView"}, {"outdoorHumidity", "CXHumidityGaugeView"},
    {"relativeBarometricPressure", "CXBarometerGaugeView"}, {"windSpeed", "CXWindSpeedGaugeView"},
    {"windDirection", "CXWindDirectionGaugeView"}, {"dayRain", "CXRainGaugeView"},
    {"indoorTemperature", "CXThermometerGaugeView"}, {"indoorHumidity", "CXHumidityGaugeView"},
};
// Keys of the value fields, again in the panel's order. The day rain key is in both tables because
// the panel shows it twice.
const char* const kFields[] = {"outdoorHeatIndex", "outdoorDewPoint", "windChill",     "dayRain",
                               "totalRain",        "indoorHeatIndex", "indoorDewPoint"};

// Checks the bindings first and then their effect: values are set on the agent alone, and the
// fields and gauges must follow.
TEST_F(FineOffsetInstrumentWindowTest, EveryGaugeAndFieldShowsItsPropertyOfTheBrandsAgent) {
  auto* agent = makeAgent<FineOffsetAgent>("MaplinAgent");
  ASSERT_TRUE(agent);
  auto controller = windowFor(*agent);
  ASSERT_TRUE(controller);
  QWidget* window = controller->window();
  // No document name has been given to this window, so the title ends in the placeholder. The
  // static helper on the next line shows the same pattern with a name.
  EXPECT_EQ(window->windowTitle(), "Instruments - Untitled");
  EXPECT_EQ(FineOffsetInstrumentWindowController::windowTitleForDocumentDisplayName("Backyard"), "Instruments - Backyard");
  FineOffsetInstrumentViewController* panel = controller->viewController();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->agent(), agent);

  const auto gauges = panel->gauges();
  // This must be fatal: the loop indexes kGauges by the panel's count, and a longer list would
  // read past the end of the table.
  ASSERT_EQ(gauges.size(), int(std::size(kGauges)));
  for (int i = 0; i < gauges.size(); ++i) {
    SCOPED_TRACE(kGauges[i].first);
    EXPECT_EQ(gauges[i].first, kGauges[i].first);
    ASSERT_TRUE(gauges[i].second);
    // inherits() goes by the meta-object's class name and also accepts subclasses of the named
    // gauge.
    EXPECT_TRUE(gauges[i].second->inherits(kGauges[i].second));
    EXPECT_EQ(gauges[i].second->property(), agent->propertyForKey(kGauges[i].first));
    // Two null pointers would satisfy the comparison above, so the property must also be shown to
    // exist.
    EXPECT_TRUE(gauges[i].second->property());
  }
  ASSERT_TRUE(panel->windSpeedGauge());
  // This gauge carries a second property for the gust besides the speed checked in the loop.
  EXPECT_EQ(panel->windSpeedGauge()->windGustProperty(), agent->propertyForKey("windGust"));
  const auto fields = panel->valueFields();
  ASSERT_EQ(fields.size(), int(std::size(kFields)));
  for (int i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(kFields[i]);
    EXPECT_EQ(fields[i].first, kFields[i]);
    EXPECT_EQ(fields[i].second->property(), agent->propertyForKey(kFields[i]));
    EXPECT_EQ(fields[i].second->text(), "N/A");  // nothing read yet
  }

  // Day rain shows twice: on the rain gauge and in its value field.
  for (const auto& [key, gauge] : gauges) gauge->setInstantMovement(true);
  // Nothing is called on the panel from here to the checks, so any change it shows has come
  // through the bound properties.
  agent->propertyForKey("dayRain")->setValue(0.42);
  agent->propertyForKey("outdoorTemperature")->setValue(-4.5);
  agent->propertyForKey("windChill")->setValue(-12.0);
  // Rain is written with two decimals and temperature with one, each with its unit: 0.42 gives
  // "0.42 in" and -12.0 gives "-12.0 °F".
  EXPECT_EQ(panel->valueField("dayRain")->text(), "0.42 in");
  EXPECT_EQ(panel->valueField("windChill")->text(), "-12.0 °F");
  // The target is the value the needle is heading for, so the check does not depend on how far the
  // drawing has got.
  EXPECT_DOUBLE_EQ(panel->gauge("dayRain")->motion().targetValue, 0.42);
  EXPECT_DOUBLE_EQ(panel->gauge("outdoorTemperature")->motion().targetValue, -4.5);
  // A value the station marks as missing shows as such.
  agent->propertyForKey("windChill")->invalidate();
  EXPECT_EQ(panel->valueField("windChill")->text(), "N/A");
}

// Checks the layout through real widget geometry: who is whose parent, the panel's position, and
// the bounds of each gauge.
TEST_F(FineOffsetInstrumentWindowTest, ThePanelSitsCentredOnTheBackgroundAndPassesRightClicksOn) {
  auto* agent = makeAgent<FineOffsetAgent>("FineOffsetAgent");
  ASSERT_TRUE(agent);
  auto controller = windowFor(*agent);
  ASSERT_TRUE(controller);
  auto* window = qobject_cast<QMainWindow*>(controller->window());
  ASSERT_TRUE(window);
  CXImageView* background = controller->backgroundView();
  ASSERT_TRUE(background);
  EXPECT_EQ(window->centralWidget(), background);
  QWidget* panel = controller->viewController()->view();
  EXPECT_EQ(panel->parentWidget(), background);
  // The space left over around the panel. Half of it on each axis is the expected offset, in whole
  // pixels: 101 spare pixels would give 50.
  const QSize room = background->size() - panel->size();
  EXPECT_GT(room.width(), 0);
  EXPECT_EQ(panel->pos(), QPoint(room.width() / 2, room.height() / 2));
  auto* view = qobject_cast<QVView*>(panel);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->ignoreRightClick());
  // No gauge hangs off the panel's edges.
  for (const auto& [key, gauge] : controller->viewController()->gauges()) {
    // A gauge's own position is relative to its direct parent, so its top-left corner is mapped
    // into the panel's coordinates before the bounds are compared.
    const QRect inPanel(gauge->mapTo(panel, QPoint(0, 0)), gauge->size());
    EXPECT_TRUE(panel->rect().contains(inPanel)) << key.toStdString();
  }
}

// Runs in two parts on one archive: first it is decoded as stored, then again after two keys have
// been cut out of its JSON.
TEST_F(FineOffsetInstrumentWindowTest, TheArchiveKeepsTheAgentAndTheBackgroundAndFillsInWhatIsMissing) {
  auto* agent = makeAgent<FineOffsetAgent>("TyconAgent");
  ASSERT_TRUE(agent);
  auto controller = windowFor(*agent);
  ASSERT_TRUE(controller);
  const QStringList birds = CXImageView::galleryPictures("Birds");
  ASSERT_FALSE(birds.isEmpty());
  // Stands in for a menu entry: the action's text is the name of the gallery picture.
  const QAction choice(birds.first());
  controller->backgroundView()->setBirdsBackground(&choice);
  const QUrl picture = controller->backgroundView()->backgroundImageURL();
  // If the picture were still the default one, finding it again after decoding would not show that
  // it had been stored.
  ASSERT_NE(picture, CXImageView::defaultBackgroundURL());
  const QByteArray archive = KeyedArchiver::archivedData(*controller);
  {
    // The inner scope destroys the restored window and its reader before the cut-down archive is
    // decoded.
    KeyedUnarchiver reader(archive);
    auto restored = reader.decodeRoot<FineOffsetInstrumentWindowController>();
    ASSERT_TRUE(restored) << reader.errorString().toStdString();
    ASSERT_TRUE(restored->viewController());
    WeatherAgent* decoded = restored->viewController()->agent();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->archiveClassName(), "TyconAgent");
    // Pointer equality: the window and its panel must share one decoded agent and not hold a copy
    // each.
    EXPECT_EQ(restored->agent(), decoded);
    ASSERT_TRUE(restored->backgroundView());
    EXPECT_EQ(restored->backgroundView()->backgroundImageURL(), picture);
    // Called for its effect, with the result dropped; the gauge and field bindings are read only
    // after it.
    restored->window();
    EXPECT_EQ(restored->viewController()->gauge("windSpeed")->property(), decoded->propertyForKey("windSpeed"));
    EXPECT_EQ(restored->viewController()->valueField("totalRain")->property(), decoded->propertyForKey("totalRain"));
  }

  // A window stored without its panel and background gets new ones.
  QJsonObject document = QJsonDocument::fromJson(archive).object();
  QJsonArray objects = document.value("$objects").toArray();
  for (int i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects[i].toObject();
    if (object.value("$class").toString() != "FineOffsetInstrumentWindowController") continue;
    object.remove("viewController");
    object.remove("backgroundView");
    // Qt's JSON values are copies, so the changed object has to be written back into the array,
    // and the array into the document further down. Without either step the decoder would see the
    // original keys.
    objects[i] = object;
  }
  document.insert("$objects", objects);
  KeyedUnarchiver bare(QJsonDocument(document).toJson());
  auto empty = bare.decodeRoot<FineOffsetInstrumentWindowController>();
  ASSERT_TRUE(empty) << bare.errorString().toStdString();
  ASSERT_TRUE(empty->viewController());
  // The new panel was not decoded from anything, so it has no agent, and the gauge checked at the
  // end exists but is bound to no property.
  EXPECT_FALSE(empty->viewController()->agent());
  ASSERT_TRUE(empty->backgroundView());
  auto* window = qobject_cast<QMainWindow*>(empty->window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->centralWidget(), empty->backgroundView());
  EXPECT_FALSE(empty->viewController()->gauge("outdoorTemperature")->property());
}

}  // namespace
