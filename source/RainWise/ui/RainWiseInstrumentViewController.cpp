/*
 * Builds the instrument panel at fixed positions and points each gauge and value field at a
 * property of the weather agent. initWithAgent() stores the agent, has view() build the panel,
 * then binds it in awakeFromNib(); decoding an archive takes the same path. setAgent() repeats
 * only the binding, so the widgets live on while their source changes. The gauges are children of
 * the panel, and the members merely refer to them.
 */
#include "RainWiseInstrumentViewController.h"

#include <QLabel>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

// The panel's size and its gauges' places, in points. The thermometers and the rain tube stand
// as tall as the panel allows, each under a caption; the dials carry their names on the face.
constexpr int kPanelWidth = 1070;
// The tubes start at 6 + 20 + 4 = 30 and are 420 - 30 - 10 = 380 high, which leaves 10 points
// below them.
constexpr int kPanelHeight = 420;
constexpr int kDial = 180;
constexpr int kTubeWidth = 90;
constexpr int kCaptionTop = 6;
constexpr int kCaptionHeight = 20;
constexpr int kTubeTop = kCaptionTop + kCaptionHeight + 4;
constexpr int kTubeHeight = kPanelHeight - kTubeTop - 10;
// Two tube columns, each 90 wide with a gap of 10 before it, and one more gap put the first dial
// at 2 * 100 + 10 = 210.
constexpr int kDialLeft = 2 * (10 + kTubeWidth) + 10;

// The panel becomes the gauge's parent and so its owner; callers keep the returned pointer but do
// not delete it.
template <typename Gauge>
Gauge* placedGauge(QWidget* panel, const char* name, const QRect& frame) {
  auto* gauge = new Gauge(panel);
  gauge->setObjectName(QString::fromLatin1(name));
  gauge->setGeometry(frame);
  return gauge;
}

}  // namespace

RainWiseInstrumentViewController::RainWiseInstrumentViewController() = default;

// Deleting the panel takes its gauges, captions and fields with it. If no panel was built the
// pointer is null and the delete does nothing.
RainWiseInstrumentViewController::~RainWiseInstrumentViewController() { delete view_.data(); }

// The order counts: awakeFromNib() reads agent_ and uses the gauges without testing them, so both
// must exist by then.
void RainWiseInstrumentViewController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  view();
  awakeFromNib();
}

void RainWiseInstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
}

void RainWiseInstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  initWithAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
}

// Before the panel exists the agent is only stored, since there is nothing to bind yet. A null
// agent is accepted and hands the gauges null properties.
void RainWiseInstrumentViewController::setAgent(WeatherAgent* agent) {
  if (agent_ == agent) return;
  agent_ = agent;
  if (view_) awakeFromNib();
}

// Builds the panel on first use but does not bind it. loadView() has to return a QVView: for any
// other widget the cast gives null, and the next call would build again.
QWidget* RainWiseInstrumentViewController::view() {
  if (!view_) view_ = qobject_cast<QVView*>(loadView());
  return view_;
}

QWidget* RainWiseInstrumentViewController::loadView() {
  auto* panel = new QVView;
  panel->setObjectName(QStringLiteral("RainWiseInstrumentView"));
  panel->setFixedSize(kPanelWidth, kPanelHeight);

  const auto tubeCaption = [panel](const char* name, const QString& text, int x) {
    auto* caption = new QLabel(text, panel);
    caption->setObjectName(QString::fromLatin1(name));
    caption->setGeometry(x, kCaptionTop, kTubeWidth, kCaptionHeight);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    return caption;
  };
  // 1070 - 10 - 90 = 970. The fourth dial starts at 210 + 570 = 780 and ends at 960, so the usual
  // gap of 10 remains before the indoor tube.
  const int indoorLeft = kPanelWidth - 10 - kTubeWidth;
  tubeCaption("temperatureCaption", tr("Outdoor"), 10);
  tubeCaption("rainCaption", tr("Rain"), 20 + kTubeWidth);
  tubeCaption("indoorTemperatureCaption", tr("Indoor"), indoorLeft);
  temperatureGauge_ = placedGauge<CXThermometerGaugeView>(panel, "temperatureGauge",
                                                           QRect(10, kTubeTop, kTubeWidth, kTubeHeight));
  rainGauge_ =
      placedGauge<CXRainGaugeView>(panel, "rainGauge", QRect(20 + kTubeWidth, kTubeTop, kTubeWidth, kTubeHeight));
  humidityGauge_ = placedGauge<CXHumidityGaugeView>(panel, "humidityGauge", QRect(kDialLeft, 10, kDial, kDial));
  // Dials follow each other in steps of 190, the 180 of a dial and a gap of 10.
  barometerGauge_ =
      placedGauge<CXBarometerGaugeView>(panel, "barometerGauge", QRect(kDialLeft + 190, 10, kDial, kDial));
  windSpeedGauge_ =
      placedGauge<CXWindSpeedGaugeView>(panel, "windSpeedGauge", QRect(kDialLeft + 380, 10, kDial, kDial));
  windDirectionGauge_ =
      placedGauge<CXWindDirectionGaugeView>(panel, "windDirectionGauge", QRect(kDialLeft + 570, 10, kDial, kDial));
  indoorTemperatureGauge_ = placedGauge<CXThermometerGaugeView>(panel, "indoorTemperatureGauge",
                                                                 QRect(indoorLeft, kTubeTop, kTubeWidth, kTubeHeight));

  // The value fields: a caption above each, in two rows beside the rain gauge.
  const struct {
    // Address of the member that the loop fills, so a new field needs just a member, a row here
    // and its binding in awakeFromNib().
    QPointer<CirroluxSegView>* field;
    const char* name;
    const char* caption;
  } fields[] = {
      {&dewPointSegView_, "dewPointSegView", QT_TR_NOOP("Dew Point")},
      {&heatIndexSegView_, "heatIndexSegView", QT_TR_NOOP("Heat Index")},
      {&windChillSegView_, "windChillSegView", QT_TR_NOOP("Wind Chill")},
      {&windGustSegView_, "windGustSegView", QT_TR_NOOP("Wind Gust")},
      {&stationBatterySegView_, "stationBatterySegView", QT_TR_NOOP("Battery")},
  };
  constexpr int kFieldWidth = 190;
  constexpr int kFieldHeight = 34;
  int index = 0;
  for (const auto& entry : fields) {
    // Places follow the order of the table, three to a row. The battery field, index 4, gets
    // column 1 and row 1: x = 210 + 80 + 205 = 495 and y = 225 + 79 = 304, with the field itself
    // 20 lower, under its caption.
    const int column = index % 3;
    const int row = index / 3;
    const int x = kDialLeft + 80 + column * (kFieldWidth + 15);
    const int y = 225 + row * (kCaptionHeight + kFieldHeight + 25);
    // QT_TR_NOOP in the table only marks the text for the translators; the translation is looked
    // up here.
    auto* caption = new QLabel(tr(entry.caption), panel);
    caption->setGeometry(x, y, kFieldWidth, kCaptionHeight);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    auto* field = new CirroluxSegView(panel);
    field->setObjectName(QString::fromLatin1(entry.name));
    field->setGeometry(x, y + kCaptionHeight, kFieldWidth, kFieldHeight);
    field->setAlignment(Qt::AlignCenter);
    field->setStyleSheet(QStringLiteral(
        "background-color: rgb(12, 24, 36); color: rgb(120, 230, 140); border-radius: 6px; "
        "font-family: 'Liberation Mono'; font-size: 18px;"));
    *entry.field = field;
    ++index;
  }
  return panel;
}

// Without an agent each lookup gives nullptr, so awakeFromNib() can run unchanged for a panel that
// has no source.
CXProperty* RainWiseInstrumentViewController::propertyOf(const char* key) const {
  return agent_ ? agent_->propertyForKey(QString::fromLatin1(key)) : nullptr;
}

void RainWiseInstrumentViewController::awakeFromNib() {
  // A right click on the panel's own empty parts opens the background's menu.
  if (view_) view_->setIgnoreRightClick(true);
  temperatureGauge_->setProperty(propertyOf("temperature"));
  humidityGauge_->setProperty(propertyOf("humidity"));
  barometerGauge_->setProperty(propertyOf("relativeBarometricPressure"));
  windSpeedGauge_->setProperty(propertyOf("windSpeed"));
  // The gust is shown twice, on this dial beside the wind speed and as a number in
  // windGustSegView_, both from the same property.
  windSpeedGauge_->setWindGustProperty(propertyOf("windGust"));
  windDirectionGauge_->setProperty(propertyOf("windDirection"));
  rainGauge_->setProperty(propertyOf("dayRain"));
  indoorTemperatureGauge_->setProperty(propertyOf("indoorTemperature"));
  dewPointSegView_->setProperty(propertyOf("dewPoint"));
  heatIndexSegView_->setProperty(propertyOf("heatIndex"));
  windChillSegView_->setProperty(propertyOf("windChill"));
  windGustSegView_->setProperty(propertyOf("windGust"));
  stationBatterySegView_->setProperty(propertyOf("stationBattery"));
}
