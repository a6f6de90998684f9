#include "FineOffsetInstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVView.h"

FineOffsetInstrumentViewController::FineOffsetInstrumentViewController() = default;
FineOffsetInstrumentViewController::~FineOffsetInstrumentViewController() = default;

QVView* FineOffsetInstrumentViewController::buildView() {
  auto* panel = new QVView;
  panel->setObjectName(QStringLiteral("FineOffsetInstrumentView"));
  panel->setStyleSheet(QString::fromLatin1(panelStyle()));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setSizeConstraint(QLayout::SetFixedSize);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(8);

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
  addGauge<CXRainGaugeView>(*gaugeRow, outdoor, QStringLiteral("dayRain"), tr("Day Rain"), QSize(80, 240));
  outdoorLayout->addLayout(gaugeRow);
  auto* outdoorFields = new QGridLayout;
  outdoorFields->setVerticalSpacing(2);
  addField(*outdoorFields, 0, 0, outdoor, QStringLiteral("outdoorHeatIndex"), tr("Heat Index"));
  addField(*outdoorFields, 0, 1, outdoor, QStringLiteral("outdoorDewPoint"), tr("Dew Point"));
  addField(*outdoorFields, 0, 2, outdoor, QStringLiteral("windChill"), tr("Wind Chill"));
  addField(*outdoorFields, 0, 3, outdoor, QStringLiteral("dayRain"), tr("Day Rain"));
  addField(*outdoorFields, 0, 4, outdoor, QStringLiteral("totalRain"), tr("Total Rain"));
  outdoorLayout->addLayout(outdoorFields);
  panelLayout->addWidget(outdoor);

  addIndoorBox(*panel, *panelLayout);

  panelLayout->activate();
  return panel;
}
