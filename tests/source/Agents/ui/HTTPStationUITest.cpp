// The panes and instrument windows every network station shares, family by family: the pane made
// by its agent's class name switches its connection view with the agent's state and writes the
// address setting; the window opened from the agent's first instrument window class is titled
// after the site, centres its panel on the background and binds every gauge and value field to
// the agent's property of the station's table; panes and windows come back from their archive
// bound to the same agent.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

#include "Agents/ui/HTTPStationUI.h"
#include "CXProperty.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "KeyedArchiver.h"
#include "QVView.h"
#include "ui/AgentViewControllerRegistry.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/NetworkStationUITestSupport.h"

namespace {

using namespace network_ui_test;

// One row of test data. The classes are given by name because agent, pane and window are all
// created from their names, so a wrong name shows up only when the test runs.
struct Family {
  // Ends up in the test's name, so it must be unique among the rows and made of letters, digits
  // and underscores, as GoogleTest requires.
  const char* test;
  const char* agentClass;
  const char* paneClass;
  const char* windowClass;
  const char* panelClass;
  // Outlet to property key, "key+gust" for a wind dial with its gust needle.
  std::vector<std::pair<const char*, const char*>> bindings;
};

// Keeps failure messages to the short name instead of a dump of the whole row.
void PrintTo(const Family& family, std::ostream* out) { *out << family.test; }

// The order of the entries counts, in this table and the ones below: the binding test compares the
// list of outlets with the panel's own list, in sequence. windGust is used twice here, as the
// second needle of the wind dial and as a value field.
const std::vector<std::pair<const char*, const char*>> kNWSBindings{
    {"temperature1Gauge", "temperature1"}, {"temperature2Gauge", "temperature2"},
    {"temperature3Gauge", "temperature3"}, {"humidityGauge", "humidity"},
    {"barometerGauge", "relativeBarometricPressure"}, {"windSpeedGauge", "windSpeed+windGust"},
    {"windDirectionGauge", "windDirection"}, {"rainGauge", "dayRain"},
    {"heatIndexSegView", "heatIndex"}, {"dewPointSegView", "dewPoint"},
    {"windChillSegView", "windChill"}, {"windGustSegView", "windGust"},
    {"rainRateSegView", "rainRate"}, {"dayRainSegView", "dayRain"},
    {"monthRainSegView", "monthRain"}, {"solarRadiationSegView", "solarRadiation"}};
// windSpeed has no "+windGust" here, which makes the test demand that the dial has no gust
// property at all.
const std::vector<std::pair<const char*, const char*>> kWRLBindings{
    {"temperature1Gauge", "temperature1"}, {"temperature2Gauge", "temperature2"},
    {"temperature3Gauge", "temperature3"}, {"humidityGauge", "humidity"},
    {"barometerGauge", "relativeBarometricPressure"}, {"windSpeedGauge", "windSpeed"},
    {"windDirectionGauge", "windDirection"}, {"heatIndexSegView", "heatIndex"},
    {"dewPointSegView", "dewPoint"}, {"windChillSegView", "windChill"},
    {"rainRateSegView", "rainRate"}, {"dayRainSegView", "dayRain"},
    {"monthRainSegView", "monthRain"}, {"totalRainSegView", "totalRain"},
    {"solarRadiationSegView", "solarRadiation"}, {"lightningSegView", "lightning"}};
const std::vector<std::pair<const char*, const char*>> kCWSBindings{
    {"temperatureGauge", "temperature"}, {"humidityGauge", "humidity"},
    {"barometerGauge", "relativeBarometricPressure"}, {"windSpeedGauge", "windSpeed"},
    {"windDirectionGauge", "windDirection"}, {"heatIndexSegView", "heatIndex"},
    {"dewPointSegView", "dewPoint"}, {"windChillSegView", "windChill"},
    {"rainRateSegView", "rainRate"}, {"hourRainSegView", "hourRain"},
    {"dayRainSegView", "dayRain"}, {"weekRainSegView", "weekRain"},
    {"monthRainSegView", "monthRain"}, {"yearRainSegView", "yearRain"}};
// Used by two rows of kFamilies. The tests also reach for humidityGauge, dewPointSegView and
// windChillSegView by name, so any table added here needs those three.
const std::vector<std::pair<const char*, const char*>> kWeatherHawkBindings{
    {"temperatureGauge", "temperature"}, {"humidityGauge", "humidity"},
    {"barometerGauge", "relativeBarometricPressure"}, {"windSpeedGauge", "windSpeed+windGust"},
    {"windDirectionGauge", "windDirection"}, {"dewPointSegView", "dewPoint"},
    {"windChillSegView", "windChill"}, {"windGustSegView", "windGust"},
    {"yearRainSegView", "yearRain"}, {"yearSnowSegView", "yearSnow"}};
// An outlet's name need not match its key: hourRainSegView shows rainOneHour.
const std::vector<std::pair<const char*, const char*>> kWUBindings{
    {"temperatureGauge", "temperature"}, {"humidityGauge", "humidity"},
    {"barometerGauge", "relativeBarometricPressure"}, {"windSpeedGauge", "windSpeed+windGust"},
    {"windDirectionGauge", "windDirection"}, {"rainGauge", "dayRain"},
    {"heatIndexSegView", "heatIndex"}, {"dewPointSegView", "dewPoint"},
    {"windChillSegView", "windChill"}, {"hourRainSegView", "rainOneHour"},
    {"solarRadiationSegView", "solarRadiation"}, {"uvIndexSegView", "uvIndex"}};

// Must come after the tables above, which are copied into the rows while this array is
// initialised. The two WeatherHawk rows differ in their agent class alone and share pane, window,
// panel and bindings.
const Family kFamilies[] = {
    {"NWSRWS", "TWIAgent", "TWIViewController", "TWIInstrumentWindowController", "TWIInstrumentViewController",
     kNWSBindings},
    {"WRLWLS", "TWIWRLWLSAgent", "TWIWRLWLSViewController", "TWIWRLWLSInstrumentWindowController",
     "TWIWRLWLSInstrumentViewController", kWRLBindings},
    {"MicroServer", "CWSMicroServerAgent", "CWSMicroServerViewController", "CWSMicroServerInstrumentWindowController",
     "CWSMicroServerInstrumentViewController", kCWSBindings},
    {"WeatherHawk600", "WeatherHawk600Agent", "WeatherHawk600ViewController",
     "WeatherHawk600InstrumentWindowController", "WeatherHawk600InstrumentViewController", kWeatherHawkBindings},
    {"WeatherHawkSignature", "WeatherHawkSignatureAgent", "WeatherHawk600ViewController",
     "WeatherHawk600InstrumentWindowController", "WeatherHawk600InstrumentViewController", kWeatherHawkBindings},
    {"WeatherUnderground", "WUAgent", "WUViewController", "WUInstrumentWindowController", "WUInstrumentViewController",
     kWUBindings},
};

// Which sub-pane the connection view shows.
QString shown(const AgentViewController& pane) {
  // Compares by identity, since the sub-panes are plain view pointers. The words make a failed
  // comparison readable, and "other" catches a view that is neither of the two known ones.
  if (!pane.shownSubPane()) return QStringLiteral("none");
  if (pane.shownSubPane() == pane.agentStoppedView()) return QStringLiteral("stopped");
  if (pane.shownSubPane() == pane.stationNotConnectedView()) return QStringLiteral("reading");
  return QStringLiteral("other");
}

// Holds an agent and one of its panes or windows, as the site document's archive does.
struct Site : Archivable {
  // Must be the same name as in kSiteRegistration below, which lets the decoder turn the name in
  // the archive back into a Site.
  QString archiveClassName() const override { return QStringLiteral("NetworkUITestSite"); }
  // Writes the agent next to the pane or window that refers to it. The tests then check that after
  // decoding both sides still mean one and the same agent object.
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject(QStringLiteral("agent"), agent.get());
    coder.encodeObject(QStringLiteral("window"), window.get());
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    agent = coder.decodeOwnedObject<WeatherAgent>(QStringLiteral("agent"));
    window = coder.decodeOwnedObject<Archivable>(QStringLiteral("window"));
  }
  // Declared before the window and so destroyed after it, which means the window never outlives
  // the agent it points to.
  std::unique_ptr<WeatherAgent> agent;
  std::unique_ptr<Archivable> window;
};
const ArchivableRegistration<Site> kSiteRegistration(QStringLiteral("NetworkUITestSite"));

class HTTPStationUITest : public NetworkStationUIFixture, public ::testing::WithParamInterface<Family> {
 protected:
  // The base fixture has to be set up before an agent is requested. A failed ASSERT in SetUp makes
  // GoogleTest skip the test body, so the tests can use `agent` without checking it.
  void SetUp() override {
    NetworkStationUIFixture::SetUp();
    agent = makeAgent(QString::fromLatin1(GetParam().agentClass));
    ASSERT_TRUE(agent);
  }
  CXProperty* property(const char* key) const { return agent->propertyForKey(QString::fromLatin1(key)); }

  // The window the site document opens for the agent: the first instrument window class, by name.
  std::unique_ptr<HTTPStationInstrumentWindowController> openWindow() {
    // EXPECT and a null result are used because the ASSERT macros work only in functions returning
    // void. Callers therefore have to check the returned window first.
    const QStringList classes = agent->instrumentWindowClasses();
    EXPECT_EQ(classes, QStringList{QString::fromLatin1(GetParam().windowClass)});
    if (classes.isEmpty()) return nullptr;
    std::unique_ptr<Archivable> made(ClassRegistry::instance().create(classes.first()));
    // For a moment two owners hold the same object. If the cast gives null, `made` still deletes
    // what was created; if it succeeds, the release below leaves the new pointer as the sole
    // owner.
    std::unique_ptr<HTTPStationInstrumentWindowController> window(
        dynamic_cast<HTTPStationInstrumentWindowController*>(made.get()));
    if (!window) return nullptr;
    made.release();
    // Objects made by name start without an agent, so this step has to come before the window is
    // used.
    window->initWithAgent(agent);
    return window;
  }

  // Not owned here: the base fixture deletes it. A test that lends it to a Site must take it back
  // before the Site is destroyed.
  HTTPStationAgent* agent = nullptr;
};

// Follows one pane through its life: stopped, address edited, agent started, agent stopped. A
// second pane is then made while the agent is running.
TEST_P(HTTPStationUITest, ThePaneFollowsTheAgentAndWritesTheAddress) {
  const QString paneClass = agent->viewControllerClass();
  ASSERT_EQ(paneClass, QString::fromLatin1(GetParam().paneClass));
  std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(paneClass);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->archiveClassName(), paneClass);
  pane->initWithAgent(agent);
  auto* network = dynamic_cast<HTTPStationViewController*>(pane.get());
  ASSERT_TRUE(network);
  EXPECT_EQ(shown(*pane), QStringLiteral("stopped"));

  // The name of the Qt property that holds the address. It differs between the families, one kind
  // being "stationID", so the test reads and writes it by name.
  const QByteArray setting = addressPropertyOf(*agent);
  QLineEdit* field = network->addressField();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), agent->property(setting.constData()).toString());

  // Typing an address and leaving the field writes it; the agent's own change shows.
  const QString typed = setting == "stationID" ? QStringLiteral("KILFRANK2") : QStringLiteral("192.0.2.7:8080");
  field->setText(QStringLiteral("  %1 ").arg(typed));
  // setText() doesn't emit this signal, so it is sent by hand, as if the user had left the field.
  // The typed text had spaces around it, and the setting is expected without them.
  emit field->editingFinished();
  EXPECT_EQ(agent->property(setting.constData()).toString(), typed);
  // isHidden() tells whether the label itself was hidden. isVisible() would be false here in any
  // case, because the pane is never shown on screen.
  EXPECT_TRUE(network->addressProblemLabel()->isHidden());
  // A station ID isn't a host name, so the checks for host and port don't apply to it.
  if (setting != "stationID") {
    // A text that is no host[:port] is shown as a problem and never reaches the station.
    for (const char* bad : {"station/path?x", "host:99999", "", "http://192.0.2.8"}) {
      // The four texts are a path with a query, a port above 65535, nothing at all, and a URL with
      // its scheme. After each one the setting must still hold the address typed earlier.
      field->setText(QString::fromLatin1(bad));
      emit field->editingFinished();
      EXPECT_EQ(agent->property(setting.constData()).toString(), typed) << bad;
      EXPECT_FALSE(network->addressProblemLabel()->isHidden()) << bad;
    }
  }
  // Changes the setting on the agent's side and not through the field. The field has to follow,
  // and this is also the address in force when the agent starts below.
  agent->metaObject()->property(agent->metaObject()->indexOfProperty(setting)).write(agent, closedAddress_);
  EXPECT_EQ(field->text(), closedAddress_);

  // start() returns an optional, and an empty one counts as success. The pane is checked straight
  // after it, so it must switch within the call, without waiting for the event loop.
  ASSERT_FALSE(agent->start().has_value());
  EXPECT_EQ(shown(*pane), QStringLiteral("reading"));
  // One sub-pane in the connection view at a time.
  EXPECT_EQ(pane->shownSubPane()->parentWidget(), pane->connectionView());
  // The sub-pane not in use is taken out of the connection view and not merely hidden there.
  EXPECT_NE(pane->agentStoppedView()->parentWidget(), pane->connectionView());
  agent->stop();
  EXPECT_EQ(shown(*pane), QStringLiteral("stopped"));

  // A pane made while the agent runs shows it at once.
  ASSERT_FALSE(agent->start().has_value());
  // It can't have seen the start, so its initWithAgent() must read the agent's present state. The
  // first pane is still attached to the same agent.
  std::unique_ptr<AgentViewController> late = AgentViewControllerRegistry::instance().create(paneClass);
  late->initWithAgent(agent);
  EXPECT_EQ(shown(*late), QStringLiteral("reading"));
}

// Archives an agent with its pane, destroys the pane, decodes both and checks that the copies
// belong together.
TEST_P(HTTPStationUITest, ThePaneComesBackFromItsArchiveWithItsAgent) {
  Site site;
  std::unique_ptr<AgentViewController> pane = AgentViewControllerRegistry::instance().create(agent->viewControllerClass());
  ASSERT_TRUE(pane);
  pane->initWithAgent(agent);
  // The agent is only lent to the Site. Nothing that could leave the test early, such as an
  // ASSERT, may stand between this line and the release below, or the agent would be deleted
  // twice.
  site.agent.reset(agent);
  site.window.reset(pane.release());
  const QByteArray archive = KeyedArchiver::archivedData(site);
  // The old pane goes while its agent is still alive, and nothing later can be read from it by
  // mistake.
  site.window.reset();
  (void)site.agent.release();  // the fixture owns the agent

  KeyedUnarchiver coder(archive);
  std::unique_ptr<Site> decoded = coder.decodeRoot<Site>();
  ASSERT_TRUE(decoded && decoded->agent);
  // Site keeps the pane as a bare Archivable, so it has to be cast back. A wrong class in the
  // archive ends up as null here.
  auto* decodedPane = dynamic_cast<HTTPStationViewController*>(decoded->window.get());
  ASSERT_TRUE(decodedPane);
  EXPECT_EQ(decodedPane->archiveClassName(), QString::fromLatin1(GetParam().paneClass));
  // Compares addresses: the pane must point to the very agent the decoded Site owns, neither the
  // original nor a second copy.
  EXPECT_EQ(decodedPane->agent(), decoded->agent.get());
  EXPECT_EQ(decodedPane->addressField()->text(),
            decoded->agent->property(addressPropertyOf(*decoded->agent).constData()).toString());
  // The decoded agent has not been started, so the pane shows the stopped view.
  EXPECT_EQ(shown(*decodedPane), QStringLiteral("stopped"));
}

// Takes each row of the family's table, finds the outlet on the panel and checks the property
// behind it. Afterwards it sets two readings to see them arrive on the panel.
TEST_P(HTTPStationUITest, TheWindowBindsEveryOutletOfTheStationsTable) {
  std::unique_ptr<HTTPStationInstrumentWindowController> window = openWindow();
  ASSERT_TRUE(window);
  HTTPStationInstrumentViewController* panel = window->viewController();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->archiveClassName(), QString::fromLatin1(GetParam().panelClass));
  QStringList expectedOutlets;
  for (const auto& [outlet, binding] : GetParam().bindings) {
    expectedOutlets << QString::fromLatin1(outlet);
    // "windSpeed+windGust" gives two keys, the second for the gust needle; an entry without "+"
    // gives one.
    const QStringList keys = QString::fromLatin1(binding).split(u'+');
    CXProperty* bound = property(keys[0].toLatin1().constData());
    ASSERT_TRUE(bound) << binding;
    // The table doesn't say whether an outlet is a value field or a gauge. The value fields are
    // asked first, and a null answer sends the test on to the gauges.
    if (CirroluxSegView* field = panel->valueField(QString::fromLatin1(outlet))) {
      EXPECT_EQ(field->property(), bound) << outlet;
    } else {
      CXGaugeView* gauge = panel->gauge(QString::fromLatin1(outlet));
      ASSERT_TRUE(gauge) << outlet;
      EXPECT_EQ(gauge->property(), bound) << outlet;
      // Only a wind dial has a gust needle. With a single key the expected gust property is null,
      // so a needle bound by mistake fails too.
      if (auto* wind = qobject_cast<CXWindSpeedGaugeView*>(gauge)) {
        EXPECT_EQ(wind->windGustProperty(), keys.size() > 1 ? property(keys[1].toLatin1().constData()) : nullptr);
      }
    }
  }
  // Catches outlets the panel has beyond the table, which the loop above can't notice, and a
  // different order as well.
  EXPECT_EQ(panel->outlets(), expectedOutlets);

  // A reading reaches the fields and the dials.
  property("humidity")->setValue(63.0);
  // Set on the agent's property and not on the view. The field is expected to show it at once,
  // without a run of the event loop.
  property("dewPoint")->setValue(41.0);
  CirroluxSegView* dewPoint = panel->valueField(QStringLiteral("dewPointSegView"));
  ASSERT_TRUE(dewPoint);
  // The value with its short unit.
  EXPECT_EQ(dewPoint->text(), QStringLiteral("41.0 \u00B0F"));
  CXGaugeView* humidity = panel->gauge(QStringLiteral("humidityGauge"));
  // Compares the value the gauge is heading for, so the result doesn't depend on how far the
  // needle has moved.
  EXPECT_DOUBLE_EQ(humidity->targetValue(), 63.0);
  // A field whose property has no value yet says so.
  CirroluxSegView* windChill = panel->valueField(QStringLiteral("windChillSegView"));
  // No test step gave windChill a value, so the field must show this text and not a number such as
  // 0.
  EXPECT_EQ(windChill->text(), QStringLiteral("N/A"));
}

TEST_P(HTTPStationUITest, TheWindowIsTitledAfterTheSiteAndCentresThePanel) {
  std::unique_ptr<HTTPStationInstrumentWindowController> window = openWindow();
  ASSERT_TRUE(window);
  auto* main = qobject_cast<QMainWindow*>(window->window());
  ASSERT_TRUE(main);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Instruments - Untitled"));
  EXPECT_EQ(main->centralWidget(), window->backgroundView());
  QVView* panel = window->viewController()->view();
  // With the background as parent, the panel's position is measured from the background's corner,
  // which is what the centring sums below rely on.
  EXPECT_EQ(panel->parentWidget(), window->backgroundView());
  EXPECT_TRUE(panel->ignoreRightClick());
  main->show();
  // Sizes are read only once the window is up.
  ASSERT_TRUE(testing_support::waitUntil([&] { return main->isVisible(); }));
  const QSize content = window->backgroundView()->size();
  // Whole-number division: a content 501 wide with a panel 400 wide puts the panel at 101 / 2 =
  // 50.
  EXPECT_EQ(panel->pos(), QPoint((content.width() - panel->width()) / 2, (content.height() - panel->height()) / 2));

  // The grab: the picture around the panel, the panel's dark face inside it.
  const QImage grab = main->grab().toImage();
  // A point 4 pixels in from the panel's left and bottom edges, translated to window coordinates
  // because the grabbed image covers the whole window.
  const QPoint inside = panel->mapTo(main, QPoint(4, panel->height() - 4));
  const QColor face = grab.pixelColor(inside);
  // Lightness runs from 0 to 255, so this asks for the dark half without fixing an exact colour.
  EXPECT_LT(face.lightness(), 110) << face.name().toStdString();
  // Six pixels beyond the top left corner, where the background shows. This needs a content larger
  // than the panel, so it has to happen before the window is shrunk.
  const QPoint outside = panel->mapTo(main, QPoint(-6, -6));
  EXPECT_NE(grab.pixelColor(outside), face);

  // A content smaller than the panel places it at a negative origin, centred.
  main->resize(panel->width() - 40, panel->height() - 20);
  // Waits until the background has really become narrower; only then are its size and the panel's
  // new place worth reading.
  ASSERT_TRUE(testing_support::waitUntil([&] { return window->backgroundView()->width() < panel->width(); }));
  const QSize small = window->backgroundView()->size();
  EXPECT_EQ(panel->pos(), QPoint((small.width() - panel->width()) / 2, (small.height() - panel->height()) / 2));
  // A content 360 wide and a panel 400 wide give -20. The origin must not be held at 0, or the
  // panel would be cut off on one side only.
  EXPECT_LT(panel->x(), 0);
  main->close();
}

// Like the pane's round trip, with a chosen background picture added, which has to survive
// together with the bindings.
TEST_P(HTTPStationUITest, TheWindowComesBackFromItsArchiveBoundToItsAgent) {
  Site site;
  std::unique_ptr<HTTPStationInstrumentWindowController> window = openWindow();
  ASSERT_TRUE(window);
  // value(0) returns an empty string for an empty list, so a missing gallery stops the test at the
  // next line.
  const QString birdName = CXImageView::galleryPictures(QStringLiteral("Birds")).value(0);
  ASSERT_FALSE(birdName.isEmpty());
  // Stands in for the menu entry the user would pick; its text is the name of the picture.
  QAction bird(birdName);
  window->backgroundView()->setBirdsBackground(&bird);
  const QUrl picture = CXImageView::galleryPictureURL(QStringLiteral("Birds"), birdName);
  // Makes sure the picture was really set. Otherwise the comparison after decoding could succeed
  // with a background nobody chose.
  ASSERT_EQ(window->backgroundView()->backgroundImageURL(), picture);
  // Lent again, as in the pane's test, and released below before the Site can delete it.
  site.agent.reset(agent);
  site.window = std::move(window);
  const QByteArray archive = KeyedArchiver::archivedData(site);
  // The local `window` is empty after the move, so the window is reached through the Site. The URL
  // is copied now because the window is destroyed next.
  const QUrl backgroundURL = dynamic_cast<HTTPStationInstrumentWindowController*>(site.window.get())
                                 ->backgroundView()->backgroundImageURL();
  site.window.reset();
  (void)site.agent.release();

  KeyedUnarchiver coder(archive);
  std::unique_ptr<Site> decoded = coder.decodeRoot<Site>();
  ASSERT_TRUE(decoded && decoded->agent);
  auto* reopened = dynamic_cast<HTTPStationInstrumentWindowController*>(decoded->window.get());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->archiveClassName(), QString::fromLatin1(GetParam().windowClass));
  EXPECT_EQ(reopened->agent(), decoded->agent.get());
  ASSERT_TRUE(reopened->viewController());
  EXPECT_EQ(reopened->viewController()->archiveClassName(), QString::fromLatin1(GetParam().panelClass));
  // The panel keeps an agent pointer of its own, which has to lead to the same decoded agent as
  // the window's.
  EXPECT_EQ(reopened->viewController()->agent(), decoded->agent.get());
  ASSERT_TRUE(reopened->backgroundView());
  EXPECT_EQ(reopened->backgroundView()->backgroundImageURL(), backgroundURL);
  EXPECT_EQ(backgroundURL, picture);
  CXProperty* humidity = decoded->agent->propertyForKey(QStringLiteral("humidity"));
  // The gauge must be bound to the decoded agent's property; a binding to the original agent's
  // would be a different object.
  EXPECT_EQ(reopened->viewController()->gauge(QStringLiteral("humidityGauge"))->property(), humidity);
  reopened->window();
  EXPECT_EQ(qobject_cast<QMainWindow*>(reopened->window())->centralWidget(), reopened->backgroundView());

  // An archive without the panel and the background gives new ones (the panel without an agent).
  const QByteArray bare = R"({"$archiver":"CirroluxKeyedArchive","$version":1,"$top":{"root":{"$ref":0}},)"
                          R"("$objects":[{"$class":")" +
                          QByteArray(GetParam().windowClass) + R"(","showing":true}]})";
  // The text above names one object of the window's class and gives it neither agent nor panel nor
  // background, so decoding has to do without all three.
  KeyedUnarchiver bareCoder(bare);
  std::unique_ptr<HTTPStationInstrumentWindowController> empty = bareCoder.decodeRoot<HTTPStationInstrumentWindowController>();
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->viewController());
  // The replacement panel has its gauges, but with no agent to take properties from, the humidity
  // gauge stays unbound, as the last check shows.
  EXPECT_FALSE(empty->viewController()->agent());
  EXPECT_TRUE(empty->backgroundView());
  EXPECT_FALSE(empty->viewController()->gauge(QStringLiteral("humidityGauge"))->property());
}

// Runs the five tests above once for each of the six rows, 30 in all. The lambda puts the row's
// short name at the end of the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Families, HTTPStationUITest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.test); });

}  // namespace
