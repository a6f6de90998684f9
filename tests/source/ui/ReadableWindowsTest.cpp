// Lists and windows a user reads: the new-site chooser and the welcome window show names whole
// where there is room (the full name as tool tip), an instrument window fits a 1366 × 768 screen
// with its panel whole, the compass readout stays readable at every angle, every column gauge of
// the RainWise and TWI panels is captioned and as tall as the panel's gauges. Each window touched
// is pictured into the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolButton>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/GaugeTestSupport.h"
#include "Kestrel/KestrelAgent.h"
#include "Kestrel/ui/KestrelViewController.h"
#include "NetworkStationUITestSupport.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/ui/RainWiseCC3000InstrumentViewController.h"
#include "RainWise/ui/RainWiseCC3000InstrumentWindowController.h"
#include "ShellTestSupport.h"
#include "StationUITestSupport.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/ui/TWIInstrumentWindowController.h"
#include "UserDefaults.h"
#include "ui/CXAppController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CXInstrumentWindowController.h"
#include "ui/CXTableView.h"
#include "ui/NewDocumentWindowController.h"
#include "ui/NewIntroWindowController.h"

using namespace shell_test;
using station_ui_test::AgentOnDisk;
using station_ui_test::grabbed;
using station_ui_test::screenshotPath;

namespace {

// Writes the picture of `window` (shown) into the build folder and checks what it shows: every
// text of its controls and every gauge it holds drawn in its place.
void expectPictured(QWidget& window, const QString& name) {
  window.show();
  QApplication::processEvents();
  const QImage picture = grabbed(window);
  EXPECT_TRUE(picture.save(screenshotPath(name))) << name.toStdString();
  EXPECT_TRUE(showsTexts(picture, window)) << name.toStdString();
  for (const CXGaugeView* gauge : window.findChildren<CXGaugeView*>()) {
    const QRect shown = placeInView(window, *gauge);
    if (!gauge->isVisibleTo(&window) || shown.height() < 16) continue;  // folded away or scrolled out of view
    EXPECT_GE(coloursIn(picture, shown), 16) << name.toStdString() << " " << gauge->objectName().toStdString();
  }
}

// Every row of a list drawn whole, measured as the row is drawn at the list's present width.
QStringList cutShortRows(const CXTableView& list) {
  QStringList cut;
  const QFont font = NewDocumentViewCell::titleFont(list.font());
  for (int row = 0; row < list.model()->rowCount(); ++row) {
    const QModelIndex index = list.model()->index(row, 0);
    const QString title = index.data().toString();
    const QRect box =
        NewDocumentViewCell::titleRect(list.visualRect(index), NewDocumentViewCell::titleSize(title, font, list.viewport()));
    if (NewDocumentViewCell::displayedTitle(title, font, box.width(), list.viewport()) != title) cut << title;
  }
  return cut;
}

TEST(ReadableWindowsTest, TheChooserShowsEveryStationNameWholeAtItsDefaultSize) {
  SavePanel panel;
  CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
  ASSERT_TRUE(document);
  NewDocumentWindowController* chooser = document->docController();
  ASSERT_TRUE(chooser);
  auto* list = chooser->window()->findChild<CXTableView*>(QStringLiteral("stationList"));
  ASSERT_TRUE(list);
  QApplication::processEvents();
  ASSERT_GE(list->model()->rowCount(), 10);
  // The one column spans the list.
  EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
  EXPECT_EQ(cutShortRows(*list), QStringList());
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    EXPECT_EQ(list->toolTipForIndex(index), index.data().toString());
  }
  expectPictured(*chooser->window(), QStringLiteral("new_site_chooser"));
  {
    const QImage picture = grabbed(*chooser->window());
    EXPECT_TRUE(showsDrawn(picture, *chooser->window(), *list->viewport()));
  }

  // Only a list too narrow for a name cuts it short, and that row's tool tip still names it.
  list->setMinimumWidth(0);
  list->setFixedWidth(120);
  QApplication::processEvents();
  const QStringList cut = cutShortRows(*list);
  EXPECT_FALSE(cut.isEmpty());
  chooser->previousButton()->click();
  closeAndWait(document);
}

TEST(ReadableWindowsTest, TheWelcomeWindowShowsSiteNamesWhole) {
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  QTemporaryDir dir;
  const QStringList names{QStringLiteral("Kestrel"), QStringLiteral("WH600"), QStringLiteral("WS2000"),
                          QStringLiteral("My Weatherwise Solar Pro")};
  for (const QString& name : names) {
    const QString path = dir.filePath(name + QStringLiteral(".cxsite"));
    QDir().mkpath(path);
    documents.noteNewRecentDocument(path);
  }
  UserDefaults::standard().setValue("OpenDocuments", QStringList{});
  CXAppController controller;
  controller.showWelcomeWindow();
  NewIntroWindowController* intro = controller.introWindowController();
  ASSERT_TRUE(intro);
  auto* list = qobject_cast<CXTableView*>(intro->fileTable());
  ASSERT_TRUE(list);
  QApplication::processEvents();
  QStringList listed;
  for (int row = 0; row < list->model()->rowCount(); ++row) listed << list->model()->index(row, 0).data().toString();
  for (const QString& name : names) EXPECT_TRUE(listed.contains(name)) << name.toStdString();
  EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
  EXPECT_EQ(cutShortRows(*list), QStringList());
  expectPictured(*intro->window(), QStringLiteral("welcome_window"));
  {
    const QImage picture = grabbed(*intro->window());
    EXPECT_TRUE(showsDrawn(picture, *intro->window(), *list->viewport()));
  }
  intro->cancelButton();
}

// A screen of 1366 × 768 with a desktop panel of 28 points at its top.
struct SmallScreen {
  SmallScreen() { qApp->setProperty("cxInstrumentWindowArea", area); }
  ~SmallScreen() { qApp->setProperty("cxInstrumentWindowArea", QRect(0, 0, 4096, 4096)); }
  const QRect area{0, 28, 1366, 740};
};

// The panel is whole on its background, and every part of the background can be brought into view.
void expectWhole(QMainWindow& window, QWidget& background, QWidget& panel, const QRect& area) {
  window.show();
  QApplication::processEvents();
  EXPECT_LE(window.width(), area.width());
  EXPECT_LE(window.height() + 32, area.height());  // with the title bar
  EXPECT_TRUE(background.rect().contains(panel.geometry()))
      << panel.geometry().x() << "," << panel.geometry().y() << " " << panel.width() << "x" << panel.height();
  auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
  if (!scroll) {
    EXPECT_EQ(window.centralWidget(), &background);
    EXPECT_LE(background.height(), window.height());
    return;
  }
  EXPECT_EQ(scroll->widget(), &background);
  EXPECT_GE(scroll->verticalScrollBar()->maximum() + scroll->viewport()->height(), background.height());
  EXPECT_GE(scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width(), background.width());
}

TEST(ReadableWindowsTest, TheDavisWindowFitsA1366By768Screen) {
  SmallScreen screen;
  DavisAgent agent;
  agent.initWithDB(nullptr);
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent);
  auto* window = qobject_cast<QMainWindow*>(controller.window());
  ASSERT_TRUE(window);
  DavisInstrumentViewController& panel = *controller.viewController();
  // The extra sensors unfolded: the tallest the panel gets.
  if (!panel.sensorsView()->isVisibleTo(panel.view())) panel.disclosureButton()->click();
  const QSize natural = controller.backgroundView()->size();
  ASSERT_GT(natural.height(), screen.area.height()) << "the panel should be taller than this screen";
  expectWhole(*window, *controller.backgroundView(), *panel.view(), screen.area);
  // The window can be made larger again, up to the whole panel.
  EXPECT_GE(window->maximumSize().height(), natural.height());
  EXPECT_GE(window->maximumSize().width(), natural.width());
  EXPECT_LT(window->minimumSize().height(), window->height());
  expectPictured(*window, QStringLiteral("davis_instruments_1366x768"));

  // Folded and unfolded again, it still fits.
  panel.disclosureButton()->click();
  expectWhole(*window, *controller.backgroundView(), *panel.view(), screen.area);
  panel.disclosureButton()->click();
  expectWhole(*window, *controller.backgroundView(), *panel.view(), screen.area);
  agent.stop();
}

TEST(ReadableWindowsTest, TheRainWiseWindowFitsAndGrows) {
  AgentOnDisk<RainWiseCC3000Agent> site;
  {
    SmallScreen screen;
    RainWiseCC3000InstrumentWindowController controller;
    controller.initWithAgent(site.agent.get());
    auto* window = qobject_cast<QMainWindow*>(controller.window());
    ASSERT_TRUE(window);
    QWidget* panel = controller.viewController()->view();
    expectWhole(*window, *controller.backgroundView(), *panel, screen.area);
    expectPictured(*window, QStringLiteral("rainwise_instruments_1366x768"));
  }
  // On a screen narrower than the panel it scrolls, and the window can still be enlarged.
  qApp->setProperty("cxInstrumentWindowArea", QRect(0, 0, 800, 600));
  RainWiseCC3000InstrumentWindowController controller;
  controller.initWithAgent(site.agent.get());
  auto* window = qobject_cast<QMainWindow*>(controller.window());
  ASSERT_TRUE(window);
  QWidget* panel = controller.viewController()->view();
  expectWhole(*window, *controller.backgroundView(), *panel, QRect(0, 0, 800, 600));
  ASSERT_TRUE(qobject_cast<QScrollArea*>(window->centralWidget()));
  EXPECT_GE(window->maximumSize().width(), panel->width() * 2);
  qApp->setProperty("cxInstrumentWindowArea", QRect(0, 0, 4096, 4096));
}

// A window that fits its screen opens whole, its background as its content; made smaller than
// its panel (by the user, or fitted into a smaller screen when shown) it scrolls to every part.
TEST(ReadableWindowsTest, AnInstrumentWindowSmallerThanItsPanelScrolls) {
  AgentOnDisk<RainWiseCC3000Agent> site;
  RainWiseCC3000InstrumentWindowController controller;
  controller.initWithAgent(site.agent.get());
  auto* window = qobject_cast<QMainWindow*>(controller.window());
  ASSERT_TRUE(window);
  QWidget& background = *controller.backgroundView();
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(window->centralWidget(), &background);
  const QSize natural = background.size();

  const struct {
    const char* name;
    QSize size;
    bool across, down;
  } cases[] = {
      {"narrower", QSize(natural.width() / 2, natural.height() + 40), true, false},
      {"lower", QSize(natural.width() + 40, natural.height() / 2), false, true},
      {"both", natural / 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->resize(c.size);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), c.size);
    auto* scroll = qobject_cast<QScrollArea*>(window->centralWidget());
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->widget(), &background);
    EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), c.across);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.down);
    // The whole background can be brought into view, and the panel is never squeezed.
    EXPECT_GE(background.width(), natural.width());
    EXPECT_GE(background.height(), natural.height());
    EXPECT_GE(scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width(), background.width());
    EXPECT_GE(scroll->verticalScrollBar()->maximum() + scroll->viewport()->height(), background.height());
  }
  // Larger than the panel again: the background is the window's content once more, filling it.
  window->resize(natural + QSize(120, 80));
  QApplication::processEvents();
  EXPECT_EQ(window->centralWidget(), &background);
  EXPECT_EQ(background.size(), window->size());
  window->hide();
}

// The compass needle passes under its readout, so the readout keeps its white panel and its
// black text at every angle.
TEST(ReadableWindowsTest, TheCompassReadoutIsReadableAtEveryAngle) {
  auto direction = CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction"));
  CXWindDirectionGaugeView gauge;
  gauge.resize(512, 512);
  FakeMotionTimer* timer = useFakeTimer(gauge);
  gauge.setProperty(direction.get());
  // The readout's panel in the view's points (native units, y up, at scale 1).
  const QRectF lcd(191, 512 - 118 - 60, 130, 60);
  const QRect inside = lcd.toRect().adjusted(8, 8, -8, -8);
  for (int degrees = 0; degrees < 360; degrees += 15) {
    SCOPED_TRACE(degrees);
    direction->setValue(degrees);
    runToRest(*timer);
    const QImage image = grabImage(gauge);
    int needle = 0;
    int text = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (isRed(c) || isOrange(c)) ++needle;
        if (c.lightness() < 80) ++text;
      }
    EXPECT_EQ(needle, 0);
    EXPECT_GT(text, 20);
    // The picture kept is the one probed above.
    if (degrees == 180) {
      EXPECT_TRUE(image.save(screenshotPath(QStringLiteral("compass_readout_south"))));
    }
  }
}

// The column gauges stand as tall as the panel allows: the face fills the frame's height.
void expectFullHeight(const CXGaugeView& gauge, int height) {
  EXPECT_EQ(gauge.height(), height) << gauge.objectName().toStdString();
  EXPECT_NEAR(gauge.scale() * 512.0, gauge.height(), 1.0) << gauge.objectName().toStdString();
}

// A caption sits above the gauge and names it.
void expectCaptionAbove(const QWidget& panel, const QString& captionName, const QWidget& gauge) {
  auto* caption = panel.findChild<QLabel*>(captionName);
  ASSERT_TRUE(caption) << captionName.toStdString();
  EXPECT_FALSE(caption->text().isEmpty());
  const QRect captionFrame(caption->mapTo(&panel, QPoint()), caption->size());
  const QRect gaugeFrame(gauge.mapTo(&panel, QPoint()), gauge.size());
  EXPECT_LE(captionFrame.bottom(), gaugeFrame.top()) << captionName.toStdString();
  EXPECT_LT(captionFrame.left(), gaugeFrame.right());
  EXPECT_GT(captionFrame.right(), gaugeFrame.left());
}

TEST(ReadableWindowsTest, RainWiseColumnsAreCaptionedAndFullHeight) {
  AgentOnDisk<RainWiseCC3000Agent> site;
  RainWiseCC3000InstrumentWindowController controller;
  controller.initWithAgent(site.agent.get());
  controller.window();
  auto& panel = *controller.viewController();
  QWidget& view = *panel.view();
  const int height = panel.temperatureGauge()->height();
  EXPECT_GT(height, view.height() * 8 / 10);
  for (const CXGaugeView* gauge : {static_cast<const CXGaugeView*>(panel.temperatureGauge()),
                                   static_cast<const CXGaugeView*>(panel.rainGauge()),
                                   static_cast<const CXGaugeView*>(panel.indoorTemperatureGauge())})
    expectFullHeight(*gauge, height);
  expectCaptionAbove(view, QStringLiteral("temperatureCaption"), *panel.temperatureGauge());
  expectCaptionAbove(view, QStringLiteral("rainCaption"), *panel.rainGauge());
  expectCaptionAbove(view, QStringLiteral("indoorTemperatureCaption"), *panel.indoorTemperatureGauge());
  // No gauge or caption leaves the panel or covers another.
  const QList<QWidget*> parts = view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* part : parts) EXPECT_TRUE(view.rect().contains(part->geometry())) << part->objectName().toStdString();
  for (int i = 0; i < parts.size(); ++i)
    for (int j = i + 1; j < parts.size(); ++j)
      EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
          << parts[i]->objectName().toStdString() << " / " << parts[j]->objectName().toStdString();
  expectPictured(*controller.window(), QStringLiteral("rainwise_instruments_captions"));
}

class TWIPanelTest : public network_ui_test::NetworkStationUIFixture {};

TEST_F(TWIPanelTest, ColumnsAreCaptionedAndFullHeight) {
  auto* agent = make<TWIAgent>(QStringLiteral("TWIAgent"));
  ASSERT_TRUE(agent);
  TWIInstrumentWindowController window;
  window.initWithAgent(agent);
  window.window();
  HTTPStationInstrumentViewController* panel = window.viewController();
  QWidget& view = *panel->view();
  const int height = panel->gauge(QStringLiteral("temperature1Gauge"))->height();
  for (const char* outlet : {"temperature1Gauge", "temperature2Gauge", "temperature3Gauge", "rainGauge"}) {
    const CXGaugeView* gauge = panel->gauge(QString::fromLatin1(outlet));
    ASSERT_TRUE(gauge) << outlet;
    expectFullHeight(*gauge, height);
    expectCaptionAbove(view, QString::fromLatin1(outlet) + QStringLiteral("Caption"), *gauge);
  }
  // The captions carry the station's names for what the columns show.
  auto* first = view.findChild<QLabel*>(QStringLiteral("temperature1GaugeCaption"));
  EXPECT_EQ(first->text(), agent->propertyForKey(QStringLiteral("temperature1"))->name());
  expectPictured(*window.window(), QStringLiteral("twi_instruments_captions"));
}

TEST(ReadableWindowsTest, KestrelClockCheckBoxSaysWhatItSets) {
  AgentOnDisk<KestrelAgent> site;
  KestrelViewController pane;
  pane.initWithAgent(site.agent.get());
  ASSERT_TRUE(pane.syncTimeCheckBox());
  EXPECT_EQ(pane.syncTimeCheckBox()->text(), QStringLiteral("Set the meter's clock to this computer's time"));
}

}  // namespace
