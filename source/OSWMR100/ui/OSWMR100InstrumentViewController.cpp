/*
 * Lays out the WMR100 panel as one column: the outdoor gauges and fields, the indoor box, the
 * disclosure button and the extra-sensor box it folds. One flag, viewExtraSensors_, carries the
 * fold state between the archive, the button and the window. buildView does not read that flag and
 * lays the sensor box out in full; setExtraSensorsView applies it afterwards, so it has to run
 * once the view exists. From then on each click writes the button's state back to the flag, which
 * encodeWithCoder saves.
 */
#include "OSWMR100InstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVView.h"
#include "Widgets/ui/CXInstrumentWindowController.h"

OSWMR100InstrumentViewController::OSWMR100InstrumentViewController() = default;
OSWMR100InstrumentViewController::~OSWMR100InstrumentViewController() = default;

void OSWMR100InstrumentViewController::initWithAgent(WeatherAgent* agent) {
  viewExtraSensors_ = true;
  USBInstrumentViewController::initWithAgent(agent);
}

void OSWMR100InstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  USBInstrumentViewController::encodeWithCoder(coder);
  coder.encodeBool(QStringLiteral("viewExtraSensors"), viewExtraSensors_);
}

void OSWMR100InstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  // Read first but stored after the base call, so the archived value wins over anything that call
  // leaves in the flag; initWithAgent, being virtual, would set it to true.
  const bool shown = coder.decodeBool(QStringLiteral("viewExtraSensors"), false);
  USBInstrumentViewController::initWithCoder(coder);
  viewExtraSensors_ = shown;
}

QVView* OSWMR100InstrumentViewController::buildView() {
  auto* panel = new QVView;
  panel->setObjectName(QStringLiteral("OSWMR100InstrumentView"));
  panel->setStyleSheet(QString::fromLatin1(panelStyle()));
  auto* panelLayout = new QVBoxLayout(panel);
  // The panel is held at its layout's size hint, so it shrinks or grows by itself when a child is
  // hidden or shown.
  panelLayout->setSizeConstraint(QLayout::SetFixedSize);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  // Hiding the extra-sensor panel takes its height and the spacing above it out of the column.
  panelLayout->setSpacing(kSensorsSpacing);

  QVView* outdoor = addBox(panel, QStringLiteral("outdoorWeatherHostView"));
  auto* outdoorLayout = new QVBoxLayout(outdoor);
  outdoorLayout->addWidget(caption(tr("Outdoor"), outdoor, "header"));
  auto* gaugeRow = new QHBoxLayout;
  addGauge<CXThermometerGaugeView>(*gaugeRow, outdoor, QStringLiteral("outdoorTemperature"), tr("Temperature"), QSize(80, 240));
  addGauge<CXHumidityGaugeView>(*gaugeRow, outdoor, QStringLiteral("outdoorHumidity"), tr("Humidity"), QSize(170, 170));
  addGauge<CXBarometerGaugeView>(*gaugeRow, outdoor, QStringLiteral("relativeBarometricPressure"), tr("Barometer"),
                                 QSize(170, 170));
  addGauge<CXWindSpeedGaugeView>(*gaugeRow, outdoor, QStringLiteral("windSpeed"), tr("Wind Speed"), QSize(170, 170));
  addGauge<CXWindDirectionGaugeView>(*gaugeRow, outdoor, QStringLiteral("windDirection"), tr("Wind Direction"),
                                     QSize(170, 170));
  outdoorLayout->addLayout(gaugeRow);
  // The captioned fields go in rows 0 and 2, leaving row 1 free; the uncaptioned sensor fields
  // further down use consecutive rows.
  auto* outdoorFields = new QGridLayout;
  outdoorFields->setVerticalSpacing(2);
  addField(*outdoorFields, 0, 0, outdoor, QStringLiteral("outdoorHeatIndex"), tr("Heat Index"));
  addField(*outdoorFields, 0, 1, outdoor, QStringLiteral("outdoorDewPoint"), tr("Dew Point"));
  addField(*outdoorFields, 0, 2, outdoor, QStringLiteral("windChill"), tr("Wind Chill"));
  addField(*outdoorFields, 2, 0, outdoor, QStringLiteral("hourRain"), tr("Hour Rain"));
  addField(*outdoorFields, 2, 1, outdoor, QStringLiteral("dayRain"), tr("Day Rain"));
  addField(*outdoorFields, 2, 2, outdoor, QStringLiteral("totalRain"), tr("Total Rain"));
  outdoorLayout->addLayout(outdoorFields);
  panelLayout->addWidget(outdoor);

  addIndoorBox(*panel, *panelLayout);

  disclosureButton_ = CXInstrumentWindowBase::addDisclosureButton(*panel, *panelLayout, tr("Extra Sensors"));

  auto* sensors = addBox(panel, QStringLiteral("sensorsView"));
  sensorsView_ = sensors;
  auto* grid = new QGridLayout(sensors);
  grid->setVerticalSpacing(3);
  for (int half = 0; half < 2; ++half) {
    grid->addWidget(caption(tr("Sensor"), sensors, "header"), 0, half * 3);
    grid->addWidget(caption(tr("Temperature"), sensors, "header"), 0, half * 3 + 1);
    grid->addWidget(caption(tr("Humidity"), sensors, "header"), 0, half * 3 + 2);
  }
  // Sensors 1 to 5 fill rows 1 to 5 of columns 0-2, and 6 to 10 the same rows of columns 3-5.
  // Sensor 7 gets row 1 + 6 % 5 = 2 and column 6 / 5 * 3 = 3; the integer division has to come
  // before the multiplication.
  for (int i = 1; i <= kExtraSensorCount; ++i) {
    const int row = 1 + (i - 1) % 5;
    const int column = (i - 1) / 5 * 3;
    grid->addWidget(caption(QString::number(i), sensors), row, column, Qt::AlignHCenter);
    addField(*grid, row, column + 1, sensors, QStringLiteral("extraTemperature%1").arg(i));
    addField(*grid, row, column + 2, sensors, QStringLiteral("extraHumidity%1").arg(i));
  }
  // Row 6 is the first one below the five sensor rows; more rows per half would run into it.
  grid->addWidget(caption(tr("UV Index"), sensors), 6, 0);
  addField(*grid, 6, 1, sensors, QStringLiteral("uvIndex"));
  panelLayout->addWidget(sensors);

  // clicked is not emitted by setChecked, so setting the button's state from code does not by
  // itself run this slot.
  connect(disclosureButton_, &QToolButton::clicked, this, &OSWMR100InstrumentViewController::disclosureButtonClicked);
  panelLayout->activate();
  // Needs the finished grid, since the hint counts its rows. Fixing the height also sets
  // minimumHeight, which disclosureButtonClicked reads back as the distance to fold.
  sensors->setFixedHeight(sensors->sizeHint().height());
  return panel;
}

void OSWMR100InstrumentViewController::disclosureButtonClicked() {
  // Both pointers are null until buildView has run, and again once the widgets are destroyed.
  if (!disclosureButton_ || !sensorsView_) return;
  viewExtraSensors_ = disclosureButton_->isChecked();
  // The panel's frame height: fixed by the form, whether it shows or not.
  CXInstrumentWindowBase::foldPart(*disclosureButton_, *sensorsView_, view(),
                                   sensorsView_->minimumHeight() + kSensorsSpacing);
}

void OSWMR100InstrumentViewController::setExtraSensorsView() {
  if (disclosureButton_) CXInstrumentWindowBase::openFolded(*disclosureButton_, viewExtraSensors_);
}
