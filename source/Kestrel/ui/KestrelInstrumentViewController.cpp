/*
 * Builds the panel of five gauges over a grid of captioned value fields, then ties each of them to
 * an agent property by key. kFields drives the grid: the same row gives a field its caption in
 * loadView() and its key in awakeFromNib(), so the two stay paired. loadView() has to run first,
 * because awakeFromNib() uses the gauges and fields it created without a null check.
 */
#include "KestrelInstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

constexpr int kDialSize = 168;
constexpr QSize kColumnSize(44, 200);
constexpr int kFieldColumns = 5;

struct FieldRow {
  const char* key;
  const char* caption;
};

// In the order of KestrelInstrumentViewController::Field.
constexpr FieldRow kFields[] = {
    {"crosswind", "Crosswind"},
    {"headwind", "Headwind"},
    {"heatIndex", "Heat Index"},
    {"dewPoint", "Dew Point"},
    {"windChill", "Wind Chill"},
    {"wetBulb", "Wet Bulb"},
    {"concreteTemperature", "Concrete Temperature"},
    {"compassMagneticDirection", "Direction (Magnetic)"},
    {"compassTrueDirection", "Direction (True)"},
    {"airVelocity", "Air Velocity"},
    {"airFlow", "Air Flow"},
    {"airDensity", "Air Density"},
    {"relativeAirDensity", "Relative Air Density"},
    {"altitude", "Altitude"},
    {"densityAltitude", "Density Altitude"},
};
// Checks only the number of rows, not their order. With the first two rows swapped the file would
// still compile, and crosswindSegView() would show the headwind.
static_assert(std::size(kFields) == KestrelInstrumentViewController::kFieldCount);

// The parent owns the gauge. Its size is fixed, so the layout cannot stretch it.
template <typename Gauge>
Gauge* gauge(QSize size, QWidget* parent) {
  auto* view = new Gauge(parent);
  view->setFixedSize(size);
  return view;
}

}  // namespace

QString KestrelInstrumentViewController::fieldPropertyKey(Field field) {
  // Indexes the table unchecked, so field must be below kFieldCount.
  return QString::fromLatin1(kFields[field].key);
}

QVView* KestrelInstrumentViewController::loadView() {
  QVView* panel = makePanel();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(12);

  auto* dials = new QHBoxLayout;
  dials->setSpacing(10);
  temperatureGauge_ = gauge<CXThermometerGaugeView>(kColumnSize, panel);
  humidityGauge_ = gauge<CXHumidityGaugeView>(QSize(kDialSize, kDialSize), panel);
  barometerGauge_ = gauge<CXBarometerGaugeView>(QSize(kDialSize, kDialSize), panel);
  windSpeedGauge_ = gauge<CXWindSpeedGaugeView>(QSize(kDialSize, kDialSize), panel);
  windDirectionGauge_ = gauge<CXWindDirectionGaugeView>(QSize(kDialSize, kDialSize), panel);
  dials->addWidget(temperatureGauge_);
  dials->addWidget(humidityGauge_);
  dials->addWidget(barometerGauge_);
  dials->addWidget(windSpeedGauge_);
  dials->addWidget(windDirectionGauge_);
  layout->addLayout(dials);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  for (int i = 0; i < kFieldCount; ++i) {
    fields_[i] = makeValueField(panel);
    // Field 7 goes to row 7 / 5 = 1, column 7 % 5 = 2; the fifteen fields fill three rows.
    grid->addWidget(captioned(tr(kFields[i].caption), fields_[i], panel), i / kFieldColumns, i % kFieldColumns);
  }
  layout->addLayout(grid);

  // Has to come after both layouts are filled, since the size hint is worked out from their
  // contents.
  panel->setFixedSize(panel->sizeHint());
  return panel;
}

void KestrelInstrumentViewController::awakeFromNib() {
  CXInstrumentViewController::awakeFromNib();
  temperatureGauge_->setProperty(agentProperty(QStringLiteral("temperature")));
  humidityGauge_->setProperty(agentProperty(QStringLiteral("humidity")));
  barometerGauge_->setProperty(agentProperty(QStringLiteral("relativeBarometricPressure")));
  windSpeedGauge_->setProperty(agentProperty(QStringLiteral("windSpeed")));
  // This gauge and the magnetic direction field share one property.
  windDirectionGauge_->setProperty(agentProperty(QStringLiteral("compassMagneticDirection")));
  for (int i = 0; i < kFieldCount; ++i) fields_[i]->setProperty(agentProperty(fieldPropertyKey(Field(i))));
}
