// The WMR100 instrument window: seven gauges and 29 value fields bound to the agent's properties,
// the extra-sensor panel that folds the window at its bottom edge (its top edge stays), and the
// panel's state across the archive: a new window shows it, a folded one reopens folded, and one
// stored before the state was kept reopens folded.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>

#include "CXProperty.h"
#include "Gauges/ui/CXGaugeView.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "OSWMR100/ui/OSWMR100InstrumentWindowController.h"
#include "USB/ui/USBUiTestSupport.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

// Each test gets a fresh agent from SetUp and opens a controller on it through newWindow, so the
// agent is the state both sides share: a test writes to its properties and reads the result from
// the gauges, fields and window geometry. SetUp has to run first, because newWindow dereferences
// the agent.
class OSWMR100InstrumentWindowTest : public USBStationUiFixture {
 protected:
  void SetUp() override {
    USBStationUiFixture::SetUp();
    agent_ = makeAgent<OSWMR100Agent>("OSWMR100Agent");
    ASSERT_TRUE(agent_);
  }

  // Creates the controller by the class name the agent reports, through the registry, and returns
  // null if the object is of another type. Failures here are EXPECTs, since ASSERT cannot return
  // from a function with a result; callers therefore assert the pointer themselves.
  std::unique_ptr<OSWMR100InstrumentWindowController> newWindow() {
    const QStringList classes = agent_->instrumentWindowClasses();
    EXPECT_EQ(classes, QStringList{"OSWMR100InstrumentWindowController"});
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(classes.value(0)));
    auto* controller = dynamic_cast<OSWMR100InstrumentWindowController*>(made.get());
    EXPECT_TRUE(controller);
    if (!controller) return nullptr;
    // Ownership moves only after the cast has succeeded. On the early return above, the first
    // pointer still deletes the object; without this release both pointers would delete it.
    made.release();
    std::unique_ptr<OSWMR100InstrumentWindowController> owned(controller);
    owned->initWithAgent(agent_);
    return owned;
  }

  // The folded height difference: the panel's frame height plus the room above it.
  static int foldHeight(OSWMR100InstrumentViewController& panel) {
    return panel.sensorsView()->height() + OSWMR100InstrumentViewController::kSensorsSpacing;
  }

  // Null until SetUp assigns it; this class never deletes it.
  OSWMR100Agent* agent_ = nullptr;
};

TEST_F(OSWMR100InstrumentWindowTest, SevenGaugesAndTwentyNineFieldsShowTheirProperties) {
  auto controller = newWindow();
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->window()->windowTitle(), "Instruments - Untitled");
  OSWMR100InstrumentViewController* panel = controller->viewController();
  QStringList gaugeKeys;
  for (const auto& [key, gauge] : panel->gauges()) {
    gaugeKeys << key;
    // Equality alone would also hold with null on both sides, so the next check demands a real
    // property.
    EXPECT_EQ(gauge->property(), agent_->propertyForKey(key)) << key.toStdString();
    EXPECT_TRUE(gauge->property()) << key.toStdString();
  }
  // The gauge keys are compared unsorted, so their order counts too; the field keys below are
  // sorted first.
  EXPECT_EQ(gaugeKeys, (QStringList{"outdoorTemperature", "outdoorHumidity", "relativeBarometricPressure", "windSpeed",
                                    "windDirection", "indoorTemperature", "indoorHumidity"}));
  EXPECT_FALSE(panel->gauge("dayRain"));  // the console's rain shows in fields only
  EXPECT_EQ(panel->windSpeedGauge()->windGustProperty(), agent_->propertyForKey("windGust"));

  QStringList expected{"outdoorHeatIndex", "outdoorDewPoint", "windChill", "hourRain",   "dayRain",
                       "totalRain",        "indoorHeatIndex", "indoorDewPoint", "uvIndex"};
  // Nine single fields plus ten pairs of temperature and humidity make the 29.
  for (int i = 1; i <= 10; ++i)
    expected << QStringLiteral("extraTemperature%1").arg(i) << QStringLiteral("extraHumidity%1").arg(i);
  QStringList fieldKeys;
  for (const auto& [key, field] : panel->valueFields()) {
    fieldKeys << key;
    EXPECT_EQ(field->property(), agent_->propertyForKey(key)) << key.toStdString();
    EXPECT_TRUE(field->property()) << key.toStdString();
  }
  EXPECT_EQ(fieldKeys.size(), 29);
  fieldKeys.sort();
  expected.sort();
  EXPECT_EQ(fieldKeys, expected);
  // The extra sensors and the UV index lie on the foldable panel.
  for (const char* key : {"extraTemperature1", "extraHumidity10", "uvIndex"})
    EXPECT_TRUE(panel->sensorsView()->isAncestorOf(panel->valueField(key))) << key;
  EXPECT_FALSE(panel->sensorsView()->isAncestorOf(panel->valueField("dayRain")));

  panel->gauge("outdoorHumidity")->setInstantMovement(true);
  // No event loop runs between these writes and the reads below, so the views must follow a
  // property within setValue itself. The values also pin the formatting: -0.4 keeps its sign and
  // one decimal, 0.05 keeps two.
  agent_->propertyForKey("extraTemperature7")->setValue(-0.4);
  agent_->propertyForKey("hourRain")->setValue(0.05);
  agent_->propertyForKey("outdoorHumidity")->setValue(87);
  EXPECT_EQ(panel->valueField("extraTemperature7")->text(), "-0.4 °F");
  EXPECT_EQ(panel->valueField("hourRain")->text(), "0.05 in");
  EXPECT_DOUBLE_EQ(panel->gauge("outdoorHumidity")->motion().targetValue, 87.0);
}

TEST_F(OSWMR100InstrumentWindowTest, FoldingMovesOnlyTheBottomEdgeAndTwiceRestoresTheFrame) {
  auto controller = newWindow();
  ASSERT_TRUE(controller);
  QWidget* window = controller->window();
  // isVisible is true only when the ancestors are shown as well, so the window must be on screen
  // for the checks below.
  window->show();
  OSWMR100InstrumentViewController* panel = controller->viewController();
  EXPECT_TRUE(panel->viewExtraSensors());
  EXPECT_TRUE(panel->sensorsView()->isVisible());
  const QRect open = window->geometry();
  const QPoint panelPlace = panel->view()->pos();
  const int h = foldHeight(*panel);
  // A sensors view of zero height would leave only the spacing, and the fold would then prove
  // little.
  ASSERT_GT(h, OSWMR100InstrumentViewController::kSensorsSpacing);

  // click() runs the connected handlers before it returns, so the geometry can be read straight
  // away.
  panel->disclosureButton()->click();
  EXPECT_FALSE(panel->viewExtraSensors());
  EXPECT_FALSE(panel->sensorsView()->isVisible());
  const QRect folded = window->geometry();
  EXPECT_EQ(folded.top(), open.top());
  EXPECT_EQ(folded.left(), open.left());
  EXPECT_EQ(folded.width(), open.width());
  EXPECT_EQ(folded.height(), open.height() - h);
  // The panel stays where it was, centred in the shorter background.
  EXPECT_EQ(panel->view()->pos(), panelPlace);
  // Staying centred at an unchanged place requires the panel's view to lose as much height as the
  // background. If only the background shrank by h, the centre would move up by h / 2.
  const QSize room = controller->backgroundView()->size() - panel->view()->size();
  EXPECT_EQ(panel->view()->pos(), QPoint(room.width() / 2, room.height() / 2));

  panel->disclosureButton()->click();
  EXPECT_TRUE(panel->viewExtraSensors());
  EXPECT_TRUE(panel->sensorsView()->isVisible());
  EXPECT_EQ(window->geometry(), open);
  window->hide();
}

TEST_F(OSWMR100InstrumentWindowTest, TheFoldSurvivesTheArchiveAndAnOlderArchiveOpensFolded) {
  auto controller = newWindow();
  ASSERT_TRUE(controller);
  QWidget* window = controller->window();
  const int openHeight = window->height();
  const int h = foldHeight(*controller->viewController());
  // Both archives come from the same controller, so this one must be taken before the click that
  // folds it.
  const QByteArray shown = KeyedArchiver::archivedData(*controller);
  controller->viewController()->disclosureButton()->click();
  const QByteArray folded = KeyedArchiver::archivedData(*controller);

  const auto reopen = [](const QByteArray& archive, const char* what) {
    SCOPED_TRACE(what);
    auto reader = std::make_unique<KeyedUnarchiver>(archive);
    auto restored = reader->decodeRoot<OSWMR100InstrumentWindowController>();
    EXPECT_TRUE(restored) << reader->errorString().toStdString();
    // The reader is handed back with the window so that it outlives it: a pair destroys its second
    // member first, so the window goes before the reader.
    return std::make_pair(std::move(reader), std::move(restored));
  };
  {
    auto [reader, restored] = reopen(shown, "shown");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->viewController()->agent()->archiveClassName(), "OSWMR100Agent");
    EXPECT_EQ(restored->window()->height(), openHeight);
    EXPECT_TRUE(restored->viewController()->viewExtraSensors());
    // The restored window is never shown, so isVisible would be false in either state. isVisibleTo
    // asks whether the sensors would appear if the panel's view were shown.
    EXPECT_TRUE(restored->viewController()->sensorsView()->isVisibleTo(restored->viewController()->view()));
  }
  {
    auto [reader, restored] = reopen(folded, "folded");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->window()->height(), openHeight - h);
    EXPECT_FALSE(restored->viewController()->viewExtraSensors());
    EXPECT_FALSE(restored->viewController()->disclosureButton()->isChecked());
    EXPECT_FALSE(restored->viewController()->sensorsView()->isVisibleTo(restored->viewController()->view()));
  }
  // Before the panel's state was kept, the panel archive had no "viewExtraSensors".
  QJsonObject document = QJsonDocument::fromJson(shown).object();
  QJsonArray objects = document.value("$objects").toArray();
  int stripped = 0;
  for (int i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects[i].toObject();
    if (!object.contains("viewExtraSensors")) continue;
    object.remove("viewExtraSensors");
    // toObject and toArray return copies, so the edited object goes back into the array here, and
    // the array into the document below.
    objects[i] = object;
    ++stripped;
  }
  // With no key removed, the archive would still be the open one; exactly one object is expected
  // to hold the state.
  ASSERT_EQ(stripped, 1);
  document.insert("$objects", objects);
  auto [reader, older] = reopen(QJsonDocument(document).toJson(), "older");
  ASSERT_TRUE(older);
  // The height must shrink as well: hiding the sensors alone would leave the window at the open
  // height.
  EXPECT_EQ(older->window()->height(), openHeight - h);
  EXPECT_FALSE(older->viewController()->viewExtraSensors());
}

}  // namespace
