#include "PeetBrosInstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVBox.h"
#include "QVView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

constexpr int kDialSize = 168;
constexpr QSize kColumnSize(44, 200);
constexpr QSize kIndoorColumnSize(36, 150);
constexpr int kIndoorDialSize = 140;

QVBox* hostBox(const QString& title, QWidget* parent) {
  auto* box = new QVBox(parent);
  box->setObjectName(QStringLiteral("hostBox"));
  box->setStyleSheet(QStringLiteral("QFrame#hostBox { background: rgba(255, 255, 255, 28); border: 1px solid rgba(255, 255, 255, 60);"
                                    " border-radius: 10px; }"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(12, 8, 12, 12);
  auto* label = new QLabel(title, box);
  label->setStyleSheet(QStringLiteral("color: #ffffff; font-weight: bold; font-size: 13px;"));
  layout->addWidget(label);
  return box;
}

template <typename Gauge>
Gauge* gauge(QSize size, QWidget* parent) {
  auto* view = new Gauge(parent);
  view->setFixedSize(size);
  return view;
}

}  // namespace

QVView* PeetBrosInstrumentViewController::loadView() {
  QVView* panel = makePanel();
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(14);

  outdoorWeatherHostView_ = hostBox(tr("Outdoor"), panel);
  auto* outdoor = qobject_cast<QVBoxLayout*>(outdoorWeatherHostView_->layout());
  auto* dials = new QGridLayout;
  dials->setSpacing(8);
  outdoorTemperatureGauge_ = gauge<CXThermometerGaugeView>(kColumnSize, outdoorWeatherHostView_);
  outdoorHumidityGauge_ = gauge<CXHumidityGaugeView>(QSize(kDialSize, kDialSize), outdoorWeatherHostView_);
  barometerGauge_ = gauge<CXBarometerGaugeView>(QSize(kDialSize, kDialSize), outdoorWeatherHostView_);
  windSpeedGauge_ = gauge<CXWindSpeedGaugeView>(QSize(kDialSize, kDialSize), outdoorWeatherHostView_);
  windDirectionGauge_ = gauge<CXWindDirectionGaugeView>(QSize(kDialSize, kDialSize), outdoorWeatherHostView_);
  rainGauge_ = gauge<CXRainGaugeView>(kColumnSize, outdoorWeatherHostView_);
  dials->addWidget(outdoorTemperatureGauge_, 0, 0, 2, 1);
  dials->addWidget(outdoorHumidityGauge_, 0, 1);
  dials->addWidget(barometerGauge_, 0, 2);
  dials->addWidget(windSpeedGauge_, 1, 1);
  dials->addWidget(windDirectionGauge_, 1, 2);
  dials->addWidget(rainGauge_, 0, 3, 2, 1);
  outdoor->addLayout(dials);

  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(12);
  fields->setVerticalSpacing(6);
  auto field = [&](QPointer<CirroluxSegView>& slot, const QString& caption, int row, int column) {
    slot = makeValueField(outdoorWeatherHostView_);
    fields->addWidget(captioned(caption, slot, outdoorWeatherHostView_), row, column);
  };
  field(outdoorHeatIndexSegView_, tr("Heat Index"), 0, 0);
  field(outdoorDewPointSegView_, tr("Dew Point"), 0, 1);
  field(windChillSegView_, tr("Wind Chill"), 1, 0);
  field(totalRainSegView_, tr("Total Rain"), 1, 1);
  field(oneMinuteAverageWindSpeedSegView_, tr("1 Minute Average Wind"), 2, 0);
  field(fiveMinuteAverageWindSpeedSegView_, tr("5 Minute Average Wind"), 2, 1);
  outdoor->addLayout(fields);
  layout->addWidget(outdoorWeatherHostView_);

  indoorWeatherHostView_ = hostBox(tr("Indoor"), panel);
  auto* indoor = qobject_cast<QVBoxLayout*>(indoorWeatherHostView_->layout());
  auto* indoorDials = new QHBoxLayout;
  indoorTemperatureGauge_ = gauge<CXThermometerGaugeView>(kIndoorColumnSize, indoorWeatherHostView_);
  indoorHumidityGauge_ = gauge<CXHumidityGaugeView>(QSize(kIndoorDialSize, kIndoorDialSize), indoorWeatherHostView_);
  indoorDials->addWidget(indoorTemperatureGauge_);
  indoorDials->addWidget(indoorHumidityGauge_);
  indoor->addLayout(indoorDials);
  indoorHeatIndexSegView_ = makeValueField(indoorWeatherHostView_);
  indoor->addWidget(captioned(tr("Indoor Heat Index"), indoorHeatIndexSegView_, indoorWeatherHostView_));
  indoorDewPointSegView_ = makeValueField(indoorWeatherHostView_);
  indoor->addWidget(captioned(tr("Indoor Dew Point"), indoorDewPointSegView_, indoorWeatherHostView_));
  indoor->addStretch(1);
  layout->addWidget(indoorWeatherHostView_, 0, Qt::AlignTop);

  panel->setFixedSize(panel->sizeHint());
  return panel;
}

void PeetBrosInstrumentViewController::awakeFromNib() {
  CXInstrumentViewController::awakeFromNib();
  outdoorTemperatureGauge_->setProperty(agentProperty(QStringLiteral("outdoorTemperature")));
  outdoorHumidityGauge_->setProperty(agentProperty(QStringLiteral("outdoorHumidity")));
  barometerGauge_->setProperty(agentProperty(QStringLiteral("relativeBarometricPressure")));
  windSpeedGauge_->setProperty(agentProperty(QStringLiteral("windSpeed")));
  windDirectionGauge_->setProperty(agentProperty(QStringLiteral("windDirection")));
  rainGauge_->setProperty(agentProperty(QStringLiteral("dayRain")));
  indoorTemperatureGauge_->setProperty(agentProperty(QStringLiteral("indoorTemperature")));
  indoorHumidityGauge_->setProperty(agentProperty(QStringLiteral("indoorHumidity")));
  outdoorHeatIndexSegView_->setProperty(agentProperty(QStringLiteral("outdoorHeatIndex")));
  outdoorDewPointSegView_->setProperty(agentProperty(QStringLiteral("outdoorDewPoint")));
  windChillSegView_->setProperty(agentProperty(QStringLiteral("windChill")));
  indoorHeatIndexSegView_->setProperty(agentProperty(QStringLiteral("indoorHeatIndex")));
  indoorDewPointSegView_->setProperty(agentProperty(QStringLiteral("indoorDewPoint")));
  totalRainSegView_->setProperty(agentProperty(QStringLiteral("totalRain")));
  oneMinuteAverageWindSpeedSegView_->setProperty(agentProperty(QStringLiteral("oneMinuteAverageWindSpeed")));
  fiveMinuteAverageWindSpeedSegView_->setProperty(agentProperty(QStringLiteral("fiveMinuteAverageWindSpeed")));
  outdoorWeatherHostView_->setIgnoreRightClick(true);
  indoorWeatherHostView_->setIgnoreRightClick(true);
}
