/*
 * Builds a grid of gauges over a set of properties the panel owns, and flips those properties
 * between two fixed values. The constructor creates and fills the properties first, then places
 * the gauges and binds each to its property by index. From then on a timer tick only sets property
 * values, and the gauges follow by observing them.
 */
#include "GaugeDemoPanel.h"

#include <QGridLayout>

#include "CXProperty.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"

namespace {
// Positions in properties_ and rows of kValues alike, so the enum, the table and the push_back
// calls in the constructor must keep one order.
enum Index { kOutdoor, kOutdoorHumidity, kPressure, kSpeed, kGust, kDirection, kRain, kIndoor, kIndoorHumidity };
// Two values per property; the panel alternates between them.
constexpr double kValues[][2] = {{38, 86}, {22, 91}, {29.1, 30.6}, {4, 58}, {12, 66},
                                 {30, 300}, {0.2, 2.9}, {64, 75}, {30, 55}};
}  // namespace

GaugeDemoPanel::GaugeDemoPanel(QWidget* parent) : QWidget(parent) {
  properties_.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside")));
  properties_.push_back(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity")));
  properties_.push_back(
      CXProperty::pressurePropertyNamed(QStringLiteral("relativeBarometricPressure"), QStringLiteral("Barometer")));
  properties_.push_back(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed")));
  properties_.push_back(CXProperty::velocityPropertyNamed(QStringLiteral("tenMinuteWindGust"), QStringLiteral("Gust")));
  properties_.push_back(CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction")));
  properties_.push_back(CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Rain")));
  properties_.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Inside")));
  properties_.push_back(CXProperty::humidityPropertyNamed(QStringLiteral("indoorHumidity"), QStringLiteral("Indoor")));
  // Gives every property its first value before a gauge is bound to it.
  changeValues();

  // Without this the widget would not paint the palette's window colour set below.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor(0x3a, 0x4a, 0x5a));
  setPalette(background);
  auto* grid = new QGridLayout(this);
  // The gauges are created without a parent; adding them to the panel's layout makes them its
  // children. The order of the calls fixes the indices in gauges_.
  auto place = [&](CXGaugeView* gauge, QSize size, int row, int column, int rowSpan = 1) {
    gauge->setFixedSize(size);
    grid->addWidget(gauge, row, column, rowSpan, 1);
    gauges_.push_back(gauge);
  };
  const QSize dial(160, 160);
  const QSize tube(56, 256);
  place(new CXThermometerGaugeView, tube, 0, 0, 2);
  place(new CXHumidityGaugeView, dial, 0, 1);
  place(new CXBarometerGaugeView, dial, 0, 2);
  place(new CXWindSpeedGaugeView, dial, 1, 1);
  place(new CXWindDirectionGaugeView, dial, 1, 2);
  place(new CXRainGaugeView, QSize(49, 256), 0, 3, 2);
  place(new CXThermometerGaugeView, tube, 0, 4, 2);
  place(new CXHumidityGaugeView, dial, 0, 5);
  // One entry per gauge in the order placed: gauges_[5] is the rain gauge and takes kRain, which
  // is properties_[6]. kGust has no entry because it shares the wind speed dial.
  const Index bindings[] = {kOutdoor, kOutdoorHumidity, kPressure, kSpeed, kDirection, kRain, kIndoor, kIndoorHumidity};
  for (size_t i = 0; i < gauges_.size(); ++i) gauges_[i]->setProperty(properties_[bindings[i]].get());
  // Index 3 is the fourth gauge placed; the cast is unchecked, so moving that call means changing
  // the index.
  static_cast<CXWindSpeedGaugeView*>(gauges_[3])->setWindGustProperty(properties_[kGust].get());

  QObject::connect(&driver_, &QTimer::timeout, this, [this] { changeValues(); });
}

// Left to QWidget's own destructor, the child gauges would outlive properties_, since members are
// destroyed before the base class.
GaugeDemoPanel::~GaugeDemoPanel() {
  // The gauges go first, while the properties they observe still exist.
  for (CXGaugeView* gauge : gauges_) delete gauge;
  gauges_.clear();
}

void GaugeDemoPanel::startMoving(int intervalMs) { driver_.start(intervalMs); }

void GaugeDemoPanel::stopMoving() { driver_.stop(); }

void GaugeDemoPanel::changeValues() {
  // The first call gives side 0 and the next side 1, so the outdoor temperature goes 38, 86, 38.
  const int side = round_++ % 2;
  for (size_t i = 0; i < properties_.size(); ++i) properties_[i]->setValue(kValues[i][side]);
}
