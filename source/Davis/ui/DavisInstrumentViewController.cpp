#include "DavisInstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "CXProperty.h"
#include "DavisForecastPictures.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVBox.h"
#include "QVView.h"
#include "WeatherConverter.h"
#include "Widgets/ui/CXInstrumentWindowController.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

enum class Group { Outdoor, Indoor, Extra };

struct ValueField {
  const char* key;         // the agent's property
  const char* objectName;  // the field's name in the form
  const char* caption;
  Group group;
};

// The 47 value fields in the order they are bound.
constexpr ValueField kValueFields[] = {
    {"outdoorHeatIndex", "outdoorHeatIndexSegView", "Heat Index", Group::Outdoor},
    {"outdoorDewPoint", "outdoorDewPointSegView", "Dew Point", Group::Outdoor},
    {"windChill", "windChillSegView", "Wind Chill", Group::Outdoor},
    {"tenMinuteAverageWindSpeed", "tenMinuteAverageWindSpeedSegView", "10 Min. Avg. Wind", Group::Outdoor},
    {"indoorHeatIndex", "indoorHeatIndexSegView", "Heat Index", Group::Indoor},
    {"indoorDewPoint", "indoorDewPointSegView", "Dew Point", Group::Indoor},
    {"emc", "emcSegView", "Wood Moisture (EMC)", Group::Indoor},
    {"rainRate", "rainRateSegView", "Rain Rate", Group::Outdoor},
    {"dayRain", "dayRainSegView", "Day Rain", Group::Outdoor},
    {"monthRain", "monthRainSegView", "Month Rain", Group::Outdoor},
    {"yearRain", "yearRainSegView", "Year Rain", Group::Outdoor},
    {"extraTemperature1", "extraTemperature1SegView", "1", Group::Extra},
    {"extraTemperature2", "extraTemperature2SegView", "2", Group::Extra},
    {"extraTemperature3", "extraTemperature3SegView", "3", Group::Extra},
    {"extraTemperature4", "extraTemperature4SegView", "4", Group::Extra},
    {"extraTemperature5", "extraTemperature5SegView", "5", Group::Extra},
    {"extraTemperature6", "extraTemperature6SegView", "6", Group::Extra},
    {"extraTemperature7", "extraTemperature7SegView", "7", Group::Extra},
    {"extraHumidity1", "extraHumidity1SegView", "1", Group::Extra},
    {"extraHumidity2", "extraHumidity2SegView", "2", Group::Extra},
    {"extraHumidity3", "extraHumidity3SegView", "3", Group::Extra},
    {"extraHumidity4", "extraHumidity4SegView", "4", Group::Extra},
    {"extraHumidity5", "extraHumidity5SegView", "5", Group::Extra},
    {"extraHumidity6", "extraHumidity6SegView", "6", Group::Extra},
    {"extraHumidity7", "extraHumidity7SegView", "7", Group::Extra},
    {"soilTemperature1", "soilTemperature1SegView", "1", Group::Extra},
    {"soilTemperature2", "soilTemperature2SegView", "2", Group::Extra},
    {"soilTemperature3", "soilTemperature3SegView", "3", Group::Extra},
    {"soilTemperature4", "soilTemperature4SegView", "4", Group::Extra},
    {"soilMoisture1", "soilMoisture1SegView", "1", Group::Extra},
    {"soilMoisture2", "soilMoisture2SegView", "2", Group::Extra},
    {"soilMoisture3", "soilMoisture3SegView", "3", Group::Extra},
    {"soilMoisture4", "soilMoisture4SegView", "4", Group::Extra},
    {"leafTemperature1", "leafTemperature1SegView", "1", Group::Extra},
    {"leafTemperature2", "leafTemperature2SegView", "2", Group::Extra},
    {"leafTemperature3", "leafTemperature3SegView", "3", Group::Extra},
    {"leafTemperature4", "leafTemperature4SegView", "4", Group::Extra},
    {"leafWetness1", "leafWetness1SegView", "1", Group::Extra},
    {"leafWetness2", "leafWetness2SegView", "2", Group::Extra},
    {"leafWetness3", "leafWetness3SegView", "3", Group::Extra},
    {"leafWetness4", "leafWetness4SegView", "4", Group::Extra},
    {"solarRadiation", "solarRadiationSegView", "Solar Radiation", Group::Extra},
    {"uvIndex", "uvIndexSegView", "UV Index", Group::Extra},
    {"dayEvapotranspiration", "dayEVSegView", "Day ET", Group::Extra},
    {"monthEvapotranspiration", "monthEVSegView", "Month ET", Group::Extra},
    {"yearEvapotranspiration", "yearEVSegView", "Year ET", Group::Extra},
    {"tenMinuteWindGust", "tenMinuteWindGustSegView", "10 Min. Gust", Group::Outdoor},
};
static_assert(std::size(kValueFields) == 47);

// The rows of the extra-sensor grid: a caption and the keys' common stem.
struct SensorRow {
  const char* caption;
  const char* stem;
  int count;
};
constexpr SensorRow kSensorRows[] = {
    {"Extra Temperature", "extraTemperature", 7}, {"Extra Humidity", "extraHumidity", 7},
    {"Soil Temperature", "soilTemperature", 4},   {"Soil Moisture", "soilMoisture", 4},
    {"Leaf Temperature", "leafTemperature", 4},   {"Leaf Wetness", "leafWetness", 4},
};
constexpr const char* kSolarRowKeys[] = {"solarRadiation", "uvIndex", "dayEvapotranspiration",
                                         "monthEvapotranspiration", "yearEvapotranspiration"};

const char* const kPanelStyle = R"(
  QVBox { background-color: rgba(0, 0, 0, 80); border-radius: 10px; }
  QLabel[role="caption"] { color: white; font-size: 9pt; }
  QLabel[role="header"] { color: white; font-size: 10pt; font-weight: bold; }
  CirroluxSegView { color: rgb(120, 240, 120); background-color: rgba(0, 0, 0, 150); border-radius: 4px;
                    padding: 2px 6px; font-family: "Liberation Mono"; font-size: 11pt; font-weight: bold; }
  QToolButton { color: white; font-weight: bold; border: none; }
)";

QLabel* caption(const QString& text, QWidget* parent, const char* role = "caption") {
  auto* label = new QLabel(text, parent);
  label->setProperty("role", QString::fromLatin1(role));
  return label;
}

// A gauge of a fixed size with its caption above it.
template <typename Gauge>
Gauge* addGauge(QBoxLayout& row, QWidget* host, const QString& title, QSize size) {
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(caption(title, host), 0, Qt::AlignHCenter);
  auto* gauge = new Gauge(host);
  gauge->setFixedSize(size);
  column->addWidget(gauge, 0, Qt::AlignHCenter);
  column->addStretch();
  row.addLayout(column);
  return gauge;
}

}  // namespace

DavisInstrumentViewController::DavisInstrumentViewController() = default;

DavisInstrumentViewController::~DavisInstrumentViewController() {
  stopObserving();
  delete view_.data();
}

void DavisInstrumentViewController::initWithAgent(WeatherAgent* agent) {
  setAgent(agent);
  view();
}

void DavisInstrumentViewController::setAgent(WeatherAgent* agent) {
  if (agent == agent_) return;
  agent_ = agent;
  if (view_) awakeFromNib();
}

QWidget* DavisInstrumentViewController::view() {
  if (!view_) {
    loadView();
    awakeFromNib();
  }
  return view_;
}

void DavisInstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeBool(QStringLiteral("viewExtraSensors"), viewExtraSensors_);
}

void DavisInstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  viewExtraSensors_ = coder.decodeBool(QStringLiteral("viewExtraSensors"), false);
  view();
}

// ---------------------------------------------------------------------------------------------
// The form

void DavisInstrumentViewController::loadView() {
  auto* panel = new QVView;
  panel->setObjectName(QStringLiteral("DavisInstrumentView"));
  panel->setStyleSheet(QString::fromLatin1(kPanelStyle));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setSizeConstraint(QLayout::SetFixedSize);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(kSensorsSpacing);

  QHash<QString, CirroluxSegView*> fieldsByKey;
  for (const ValueField& row : kValueFields) {
    auto* field = new CirroluxSegView(panel);
    field->setObjectName(QString::fromLatin1(row.objectName));
    field->setMinimumWidth(110);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setText(QStringLiteral("N/A"));
    valueFields_.append({QString::fromLatin1(row.key), field});
    fieldsByKey.insert(QString::fromLatin1(row.key), field);
  }
  const auto captioned = [&](QGridLayout& grid, int gridRow, int column, const ValueField& row, QWidget* host) {
    CirroluxSegView* field = fieldsByKey.value(QString::fromLatin1(row.key));
    field->setParent(host);
    grid.addWidget(caption(tr(row.caption), host), gridRow, column);
    grid.addWidget(field, gridRow + 1, column);
  };

  // ---- outdoors
  outdoorWeatherHostView_ = new QVBox(panel);
  outdoorWeatherHostView_->setObjectName(QStringLiteral("outdoorWeatherHostView"));
  auto* outdoorLayout = new QVBoxLayout(outdoorWeatherHostView_);
  outdoorLayout->addWidget(caption(tr("Outdoor"), outdoorWeatherHostView_, "header"));
  auto* gaugeRow = new QHBoxLayout;
  QWidget* outdoor = outdoorWeatherHostView_;
  outdoorTemperatureGauge_ = addGauge<CXThermometerGaugeView>(*gaugeRow, outdoor, tr("Temperature"), QSize(80, 240));
  outdoorHumidityGauge_ = addGauge<CXHumidityGaugeView>(*gaugeRow, outdoor, tr("Humidity"), QSize(170, 170));
  barometerGauge_ = addGauge<CXBarometerGaugeView>(*gaugeRow, outdoor, tr("Barometer"), QSize(170, 170));
  windSpeedGauge_ = addGauge<CXWindSpeedGaugeView>(*gaugeRow, outdoor, tr("Wind Speed"), QSize(170, 170));
  windDirectionGauge_ = addGauge<CXWindDirectionGaugeView>(*gaugeRow, outdoor, tr("Wind Direction"), QSize(170, 170));
  rainGauge_ = addGauge<CXRainGaugeView>(*gaugeRow, outdoor, tr("Day Rain"), QSize(80, 240));
  outdoorLayout->addLayout(gaugeRow);
  auto* outdoorFields = new QGridLayout;
  outdoorFields->setVerticalSpacing(2);
  int slot = 0;
  for (const ValueField& row : kValueFields) {
    if (row.group != Group::Outdoor) continue;
    captioned(*outdoorFields, (slot / 5) * 2, slot % 5, row, outdoor);
    ++slot;
  }
  outdoorLayout->addLayout(outdoorFields);
  panelLayout->addWidget(outdoorWeatherHostView_);

  // ---- indoors, with the forecast
  indoorWeatherHostView_ = new QVBox(panel);
  indoorWeatherHostView_->setObjectName(QStringLiteral("indoorWeatherHostView"));
  QWidget* indoor = indoorWeatherHostView_;
  auto* indoorLayout = new QVBoxLayout(indoor);
  indoorLayout->addWidget(caption(tr("Indoor"), indoor, "header"));
  auto* indoorRow = new QHBoxLayout;
  indoorTemperatureGauge_ = addGauge<CXThermometerGaugeView>(*indoorRow, indoor, tr("Temperature"), QSize(80, 200));
  indoorHumidityGauge_ = addGauge<CXHumidityGaugeView>(*indoorRow, indoor, tr("Humidity"), QSize(150, 150));
  auto* indoorFields = new QGridLayout;
  indoorFields->setVerticalSpacing(2);
  slot = 0;
  for (const ValueField& row : kValueFields) {
    if (row.group != Group::Indoor) continue;
    captioned(*indoorFields, slot * 2, 0, row, indoor);
    ++slot;
  }
  indoorFields->setRowStretch(slot * 2, 1);
  indoorRow->addLayout(indoorFields);
  indoorRow->addStretch();
  auto* forecastColumn = new QVBoxLayout;
  forecastColumn->addWidget(caption(tr("Forecast"), indoor), 0, Qt::AlignHCenter);
  forecastView_ = new QLabel(indoor);
  forecastView_->setObjectName(QStringLiteral("forecastView"));
  forecastView_->setFixedSize(120, 120);
  forecastView_->setAlignment(Qt::AlignCenter);
  forecastColumn->addWidget(forecastView_, 0, Qt::AlignHCenter);
  forecastColumn->addStretch();
  indoorRow->addLayout(forecastColumn);
  indoorLayout->addLayout(indoorRow);
  panelLayout->addWidget(indoorWeatherHostView_);

  // ---- the extra sensors, foldable
  disclosureButton_ = CXInstrumentWindowBase::addDisclosureButton(*panel, *panelLayout, tr("Extra Sensors"));

  sensorsView_ = new QWidget(panel);
  sensorsView_->setObjectName(QStringLiteral("sensorsView"));
  auto* sensorsLayout = new QVBoxLayout(sensorsView_);
  sensorsLayout->setContentsMargins(0, 0, 0, 0);
  extraSensorsHostView_ = new QVView(sensorsView_);
  extraSensorsHostView_->setObjectName(QStringLiteral("extraSensorsHostView"));
  extraSensorsHostView_->setBackgroundColor(QColor(0, 0, 0, 80));
  extraSensorsHostView_->setCornerRadius(10);
  sensorsLayout->addWidget(extraSensorsHostView_);
  QWidget* extra = extraSensorsHostView_;
  auto* grid = new QGridLayout(extra);
  grid->setVerticalSpacing(3);
  for (int column = 1; column <= 7; ++column)
    grid->addWidget(caption(QString::number(column), extra), 0, column, Qt::AlignHCenter);
  int gridRow = 1;
  for (const SensorRow& row : kSensorRows) {
    grid->addWidget(caption(tr(row.caption), extra), gridRow, 0);
    for (int i = 1; i <= row.count; ++i) {
      CirroluxSegView* field = fieldsByKey.value(QString::fromLatin1(row.stem) + QString::number(i));
      field->setParent(extra);
      grid->addWidget(field, gridRow, i);
    }
    ++gridRow;
  }
  int column = 1;
  for (const char* key : kSolarRowKeys) {
    for (const ValueField& row : kValueFields) {
      if (qstrcmp(row.key, key) != 0) continue;
      grid->addWidget(caption(tr(row.caption), extra), gridRow, column, Qt::AlignHCenter);
      CirroluxSegView* field = fieldsByKey.value(QString::fromLatin1(key));
      field->setParent(extra);
      grid->addWidget(field, gridRow + 1, column);
    }
    ++column;
  }
  panelLayout->addWidget(sensorsView_);

  connect(disclosureButton_, &QToolButton::clicked, this, &DavisInstrumentViewController::disclosureButtonClicked);
  view_ = panel;
  // Folding changes the panel's height only, also where the sensor grid is its widest part.
  const int width = panelLayout->sizeHint().width();
  for (QWidget* host : {static_cast<QWidget*>(outdoorWeatherHostView_.data()),
                        static_cast<QWidget*>(indoorWeatherHostView_.data()), sensorsView_.data()})
    host->setMinimumWidth(width);
  panelLayout->activate();
}

// ---------------------------------------------------------------------------------------------
// Binding

void DavisInstrumentViewController::awakeFromNib() {
  stopObserving();
  // Right clicks on the panel and its hosts reach the instrument background and its menu.
  if (auto* panel = qobject_cast<QVView*>(view_.data())) panel->setIgnoreRightClick(true);
  outdoorWeatherHostView_->setIgnoreRightClick(true);
  indoorWeatherHostView_->setIgnoreRightClick(true);
  extraSensorsHostView_->setIgnoreRightClick(true);

  WeatherAgent* a = agent_;
  const auto property = [a](const char* key) -> CXProperty* {
    return a ? a->propertyForKey(QString::fromLatin1(key)) : nullptr;
  };
  outdoorTemperatureGauge_->setProperty(property("outdoorTemperature"));
  outdoorHumidityGauge_->setProperty(property("outdoorHumidity"));
  barometerGauge_->setProperty(property("relativeBarometricPressure"));
  windSpeedGauge_->setProperty(property("windSpeed"));
  windSpeedGauge_->setWindGustProperty(property("tenMinuteWindGust"));
  windDirectionGauge_->setProperty(property("windDirection"));
  rainGauge_->setProperty(property("dayRain"));
  indoorTemperatureGauge_->setProperty(property("indoorTemperature"));
  indoorHumidityGauge_->setProperty(property("indoorHumidity"));
  for (const auto& [key, field] : std::as_const(valueFields_))
    if (field) field->setProperty(a ? a->propertyForKey(key) : nullptr);

  if (CXProperty* forecast = property("forecast")) {
    observations_ << connect(forecast, &CXProperty::stringValueChanged, this,
                             &DavisInstrumentViewController::observeForecast);
    observeForecast(forecast->stringValue());
  }
}

void DavisInstrumentViewController::observeForecast(const QString& text) {
  const QString name = WeatherConverter::forecastImageFromString(text);
  if (name.isEmpty() || name == forecastPictureName_) return;
  const QPixmap picture = DavisForecastPictures::pictureNamed(name, forecastView_->width());
  if (picture.isNull()) return;
  forecastView_->setPixmap(picture);
  forecastView_->setToolTip(text);
  forecastPictureName_ = name;
}

void DavisInstrumentViewController::stopObserving() {
  for (const QMetaObject::Connection& connection : std::as_const(observations_)) disconnect(connection);
  observations_.clear();
}

QList<QPair<QString, CXGaugeView*>> DavisInstrumentViewController::gauges() const {
  return {{QStringLiteral("outdoorTemperature"), outdoorTemperatureGauge_},
          {QStringLiteral("outdoorHumidity"), outdoorHumidityGauge_},
          {QStringLiteral("relativeBarometricPressure"), barometerGauge_},
          {QStringLiteral("windSpeed"), windSpeedGauge_},
          {QStringLiteral("windDirection"), windDirectionGauge_},
          {QStringLiteral("dayRain"), rainGauge_},
          {QStringLiteral("indoorTemperature"), indoorTemperatureGauge_},
          {QStringLiteral("indoorHumidity"), indoorHumidityGauge_}};
}

QList<QPair<QString, CirroluxSegView*>> DavisInstrumentViewController::valueFields() const {
  QList<QPair<QString, CirroluxSegView*>> fields;
  for (const auto& [key, field] : valueFields_) fields.append({key, field.data()});
  return fields;
}

CXWindSpeedGaugeView* DavisInstrumentViewController::windSpeedGauge() const { return windSpeedGauge_; }
QLabel* DavisInstrumentViewController::forecastView() const { return forecastView_; }
QToolButton* DavisInstrumentViewController::disclosureButton() const { return disclosureButton_; }
QVBox* DavisInstrumentViewController::outdoorWeatherHostView() const { return outdoorWeatherHostView_; }
QVBox* DavisInstrumentViewController::indoorWeatherHostView() const { return indoorWeatherHostView_; }
QVView* DavisInstrumentViewController::extraSensorsHostView() const { return extraSensorsHostView_; }

CirroluxSegView* DavisInstrumentViewController::valueField(const QString& key) const {
  for (const auto& [fieldKey, field] : valueFields_)
    if (fieldKey == key) return field;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The extra sensors

void DavisInstrumentViewController::disclosureButtonClicked() {
  if (!disclosureButton_ || !sensorsView_) return;
  viewExtraSensors_ = disclosureButton_->isChecked();
  // The panel's layout gives the sensor panel exactly its preferred height.
  CXInstrumentWindowBase::foldPart(*disclosureButton_, *sensorsView_, view_,
                                   sensorsView_->sizeHint().height() + kSensorsSpacing);
}

void DavisInstrumentViewController::setExtraSensorsView() {
  if (disclosureButton_) CXInstrumentWindowBase::openFolded(*disclosureButton_, viewExtraSensors_);
}
