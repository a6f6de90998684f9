// Pictures of the USB stations' panes and instrument windows with readings, for judging their
// look by eye; written into the build folder's "screenshots" folder. The probes check that the
// pictures show what they should: the brand's logo on the pane, the background picture around the
// instrument panel, and a shorter WMR100 window once folded.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>

#include "CXProperty.h"
#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/ui/FineOffsetInstrumentWindowController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "OSWMR100/ui/OSWMR100InstrumentWindowController.h"
#include "USB/ui/USBStationViewController.h"
#include "USBUiTestSupport.h"
#include "UiTestSupport.h"
#include "ui/AgentViewControllerRegistry.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

// Renders each pane and instrument window to a PNG and probes the same image in memory. Panes are
// created through the registry from their agent; instrument windows get fixed readings by
// setReadings, then a controller, then settle, and only then are shown and saved. That order
// matters, because settle works on gauges that initWithAgent has already bound, and a picture
// taken earlier could catch needles in motion.
class USBStationsScreenshotTest : public USBStationUiFixture {
 protected:
  // Uses EXPECT, so a picture that cannot be written fails the test but is still returned for the
  // pixel probes.
  static QImage save(QWidget& widget, const QString& name) {
    const QString path = screenshotPath(name);
    const QImage image = grabImage(widget);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
    return image;
  }

  // The instrument window's picture: the background around the panel, every gauge drawn in its
  // place and the readings' texts.
  template <typename Controller>
  static void expectInstruments(const QImage& picture, Controller& controller) {
    QWidget& window = *controller.window();
    // A point 4 pixels in from the left and 4 up from the bottom edge, outside the panel. Black or
    // fully transparent there would mean that no background was painted.
    const QColor corner = picture.pixelColor(4, picture.height() - 4);
    EXPECT_NE(corner, QColor(Qt::black));
    EXPECT_NE(corner.alpha(), 0);
    for (const auto& [key, gauge] : controller.viewController()->gauges())
      EXPECT_TRUE(showsDrawn(picture, window, *gauge, 32)) << key.toStdString();
    EXPECT_TRUE(showsTexts(picture, window));
  }

  // A key the agent does not know ends only this function, as ASSERT returns from the function it
  // stands in. The test is marked failed but goes on, with the remaining readings unset.
  static void setReadings(WeatherAgent& agent, std::initializer_list<std::pair<const char*, double>> readings) {
    for (const auto& [key, value] : readings) {
      CXProperty* property = agent.propertyForKey(key);
      ASSERT_TRUE(property) << key;
      property->setValue(value);
    }
  }

  // The needles at their values rather than on their way.
  template <typename Controller>
  static void settle(Controller& controller) {
    for (const auto& [key, gauge] : controller.viewController()->gauges()) {
      // Must come before setValue, or the needle would still travel to the new value.
      gauge->setInstantMovement(true);
      gauge->setValue(gauge->property());
    }
  }
};

TEST_F(USBStationsScreenshotTest, Panes) {
  const std::pair<const char*, const char*> panes[] = {
      {"FineOffsetAgent", "fineoffset-pane.png"}, {"AmbientWeatherAgent", "ambientweather-pane.png"},
      {"WeatherwiseAgent", "weatherwise-pane.png"}, {"MaplinAgent", "maplin-pane.png"},
      {"TyconAgent", "tycon-pane.png"}, {"NG256NCAgent", "ng256nc-pane.png"}, {"OSWMR100Agent", "oswmr100-pane.png"},
  };
  for (const auto& [className, file] : panes) {
    SCOPED_TRACE(className);
    WeatherAgent* agent = makeAgent(className);
    ASSERT_TRUE(agent);
    // The agent names its own pane class, so this also checks that the name is registered.
    std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(agent->viewControllerClass());
    ASSERT_TRUE(pane);
    pane->initWithAgent(agent);
    QWidget* view = pane->view();
    view->resize(560, 380);
    // Needed before the logo checks: isVisible() is false for a child as long as its window is not
    // shown.
    view->show();
    const QImage picture = save(*view, file);
    EXPECT_TRUE(showsTexts(picture, *view));
    if (auto* usbPane = dynamic_cast<USBStationViewController*>(pane.get()); usbPane && usbPane->logoButton()->isVisible()) {
      EXPECT_TRUE(showsDrawn(picture, *view, *usbPane->logoButton(), 16)) << "the logo";
    }
    if (QLatin1String(className) == QLatin1String("AmbientWeatherAgent")) {
      // The lettering sits inside the logo's light ground, with room on both sides: the picture
      // is not cut at its right.
      auto* usbPane = dynamic_cast<USBStationViewController*>(pane.get());
      ASSERT_TRUE(usbPane);
      // The button's rectangle in the view's coordinates, which are used directly as pixel
      // positions in the picture.
      const QRect button(usbPane->logoButton()->mapTo(view, QPoint(0, 0)), usbPane->logoButton()->size());
      // Both start null, and uniting a null rectangle with a pixel gives just that pixel, so each
      // grows into the bounding box of its matches.
      QRect ground, ink;
      // The bounds are inclusive because QRect's bottom() and right() are the last row and column
      // inside it.
      for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x) {
          const QColor c = picture.pixelColor(x, y);
          // The channel differences are added up: (247, 249, 253) is 2 + 1 + 1 = 4 away and counts
          // as ground, while (243, 246, 250) is 6 away and does not.
          if (std::abs(c.red() - 245) + std::abs(c.green() - 248) + std::abs(c.blue() - 252) < 6) ground |= QRect(x, y, 1, 1);
          // The ground colour has a grey value of 247, far above 150, so no pixel can count as
          // both ground and ink.
          if (qGray(c.rgb()) < 150) ink |= QRect(x, y, 1, 1);
        }
      ASSERT_FALSE(ground.isEmpty());
      // Without this an empty ink box, whose right() is -1, would pass the right-hand check below.
      ASSERT_FALSE(ink.isEmpty());
      // With the ground starting at x = 20, the lettering may start at 28 at the earliest.
      EXPECT_GE(ink.left(), ground.left() + 8) << "ink from " << ink.left() << ", ground from " << ground.left();
      // Lettering cut off at the right would run up to the ground's edge and break this margin.
      EXPECT_LE(ink.right(), ground.right() - 8) << "ink to " << ink.right() << ", ground to " << ground.right();
    }
    if (QLatin1String(className) == QLatin1String("MaplinAgent")) {
      // The logo's blue ground, left of its lettering.
      auto* usbPane = dynamic_cast<USBStationViewController*>(pane.get());
      ASSERT_TRUE(usbPane);
      // 20 pixels in from the button's left edge at half its height, converted to the view's
      // coordinates.
      const QPoint logo = usbPane->logoButton()->mapTo(view, QPoint(20, usbPane->logoButton()->height() / 2));
      EXPECT_TRUE(colorNear(picture, logo.x(), logo.y(), QColor(0, 82, 160), 12));
    }
    view->hide();
  }
}

TEST_F(USBStationsScreenshotTest, FineOffsetInstrumentWindow) {
  // The agent is created under the brand's class name but used as a FineOffsetAgent; makeAgent
  // returns null if the cast does not hold.
  auto* agent = makeAgent<FineOffsetAgent>("AmbientWeatherAgent");
  ASSERT_TRUE(agent);
  setReadings(*agent, {{"relativeBarometricPressure", 30.02}, {"absoluteBarometricPressure", 29.41},
                       {"indoorTemperature", 71.6}, {"indoorHumidity", 44}, {"indoorDewPoint", 48.6},
                       {"indoorHeatIndex", 71.0}, {"outdoorTemperature", 28.4}, {"outdoorHumidity", 81},
                       {"outdoorDewPoint", 23.4}, {"outdoorHeatIndex", 28.4}, {"windSpeed", 6.7}, {"windGust", 12.3},
                       {"windDirection", 292}, {"windChill", 19.8}, {"dayRain", 0.21}, {"totalRain", 14.37}});
  FineOffsetInstrumentWindowController controller;
  controller.initWithAgent(agent);
  QWidget* window = controller.window();
  settle(controller);
  window->show();
  const QImage picture = save(*window, "fineoffset-instruments.png");
  expectInstruments(picture, controller);
  // Compares the full text, so the two decimals and the unit are checked as well as the value.
  EXPECT_EQ(controller.viewController()->valueField("totalRain")->text(), "14.37 in");
  window->hide();
}

TEST_F(USBStationsScreenshotTest, WMR100InstrumentWindowShownAndFolded) {
  auto* agent = makeAgent<OSWMR100Agent>("OSWMR100Agent");
  ASSERT_TRUE(agent);
  setReadings(*agent, {{"relativeBarometricPressure", 29.87}, {"indoorTemperature", 70.3}, {"indoorHumidity", 39},
                       {"indoorDewPoint", 44.2}, {"indoorHeatIndex", 69.5}, {"outdoorTemperature", 55.9},
                       {"outdoorHumidity", 66}, {"outdoorDewPoint", 44.8}, {"outdoorHeatIndex", 55.9},
                       {"windSpeed", 4.5}, {"windGust", 9.8}, {"windDirection", 135}, {"windChill", 54.1},
                       {"hourRain", 0.02}, {"dayRain", 0.11}, {"totalRain", 3.65}, {"uvIndex", 3},
                       {"extraTemperature1", 61.2}, {"extraHumidity1", 52}, {"extraTemperature2", 38.5},
                       {"extraHumidity2", 70}});
  OSWMR100InstrumentWindowController controller;
  controller.initWithAgent(agent);
  QWidget* window = controller.window();
  settle(controller);
  window->show();
  const QImage shown = save(*window, "oswmr100-instruments.png");
  expectInstruments(shown, controller);
  // The click folds the window, so the picture taken next has to be grabbed anew; the earlier one
  // is kept for comparing heights.
  controller.viewController()->disclosureButton()->click();
  const QImage folded = save(*window, "oswmr100-instruments-folded.png");
  EXPECT_LT(folded.height(), shown.height());
  // Only the texts are probed here, since expectInstruments asks for every gauge to be drawn,
  // which a folded window need not meet.
  EXPECT_TRUE(showsTexts(folded, *window));
  window->hide();
}

}  // namespace
