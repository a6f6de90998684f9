#include "USBInstrumentViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "CXProperty.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "QVView.h"
#include "Widgets/ui/CirroluxSegView.h"

USBInstrumentViewController::USBInstrumentViewController() = default;

USBInstrumentViewController::~USBInstrumentViewController() {
  // Whoever shows the panel gives it back first (the window takes it off its background).
  delete view_.data();
}

void USBInstrumentViewController::initWithAgent(WeatherAgent* agent) {
  setAgent(agent);
  view();
}

void USBInstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
}

void USBInstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  initWithAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
}

QWidget* USBInstrumentViewController::view() {
  if (!view_) {
    view_ = buildView();
    awakeFromNib();
  }
  return view_;
}

void USBInstrumentViewController::setAgent(WeatherAgent* agent) {
  if (agent == agent_) return;
  agent_ = agent;
  if (view_) awakeFromNib();
}

void USBInstrumentViewController::awakeFromNib() {
  if (view_) view_->setIgnoreRightClick(true);
  for (const QPointer<QVView>& box : std::as_const(boxes_))
    if (box) box->setIgnoreRightClick(true);
  const auto property = [this](const QString& key) -> CXProperty* { return agent_ ? agent_->propertyForKey(key) : nullptr; };
  for (const auto& [key, gauge] : std::as_const(gauges_))
    if (gauge) gauge->setProperty(property(key));
  if (windSpeedGauge_) windSpeedGauge_->setWindGustProperty(property(kGustKey));
  for (const auto& [key, field] : std::as_const(valueFields_))
    if (field) field->setProperty(property(key));
}

void USBInstrumentViewController::addGaugeOutlet(const QString& key, CXGaugeView* gauge) { gauges_.append({key, gauge}); }

CirroluxSegView* USBInstrumentViewController::addField(QGridLayout& grid, int row, int column, QWidget* host,
                                                       const QString& key, const QString& captionText) {
  grid.addWidget(caption(captionText, host), row, column);
  return addField(grid, row + 1, column, host, key);
}

CirroluxSegView* USBInstrumentViewController::addField(QGridLayout& grid, int row, int column, QWidget* host,
                                                       const QString& key) {
  auto* field = new CirroluxSegView(host);
  field->setObjectName(key + QStringLiteral("SegView"));
  field->setMinimumWidth(100);
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field->setText(QStringLiteral("N/A"));
  grid.addWidget(field, row, column);
  valueFields_.append({key, field});
  return field;
}

QVView* USBInstrumentViewController::addBox(QWidget* parent, const QString& objectName) {
  auto* box = new QVView(parent);
  box->setObjectName(objectName);
  box->setBackgroundColor(QColor(0, 0, 0, 80));
  box->setCornerRadius(10);
  boxes_.append(box);
  return box;
}

QLabel* USBInstrumentViewController::caption(const QString& text, QWidget* parent, const char* role) {
  auto* label = new QLabel(text, parent);
  label->setProperty("role", QString::fromLatin1(role));
  return label;
}

const char* USBInstrumentViewController::panelStyle() {
  return R"(
  QLabel[role="caption"] { color: white; font-size: 9pt; }
  QLabel[role="header"] { color: white; font-size: 10pt; font-weight: bold; }
  CirroluxSegView { color: rgb(120, 240, 120); background-color: rgba(0, 0, 0, 150); border-radius: 4px;
                    padding: 2px 6px; font-family: "Liberation Mono"; font-size: 11pt; font-weight: bold; }
  QToolButton { color: white; font-weight: bold; border: none; }
)";
}

QList<QPair<QString, CXGaugeView*>> USBInstrumentViewController::gauges() const {
  QList<QPair<QString, CXGaugeView*>> list;
  for (const auto& [key, gauge] : gauges_) list.append({key, gauge.data()});
  return list;
}

QList<QPair<QString, CirroluxSegView*>> USBInstrumentViewController::valueFields() const {
  QList<QPair<QString, CirroluxSegView*>> list;
  for (const auto& [key, field] : valueFields_) list.append({key, field.data()});
  return list;
}

CXGaugeView* USBInstrumentViewController::gauge(const QString& key) const {
  for (const auto& [k, gauge] : gauges_)
    if (k == key) return gauge;
  return nullptr;
}

CirroluxSegView* USBInstrumentViewController::valueField(const QString& key) const {
  for (const auto& [k, field] : valueFields_)
    if (k == key) return field;
  return nullptr;
}

void USBInstrumentViewController::addIndoorBox(QWidget& panel, QBoxLayout& panelLayout) {
  QVView* indoor = addBox(&panel, QStringLiteral("indoorWeatherHostView"));
  auto* indoorLayout = new QVBoxLayout(indoor);
  indoorLayout->addWidget(caption(tr("Indoor"), indoor, "header"));
  auto* indoorRow = new QHBoxLayout;
  addGauge<CXThermometerGaugeView>(*indoorRow, indoor, QStringLiteral("indoorTemperature"), tr("Temperature"), QSize(80, 200));
  addGauge<CXHumidityGaugeView>(*indoorRow, indoor, QStringLiteral("indoorHumidity"), tr("Humidity"), QSize(150, 150));
  auto* indoorFields = new QGridLayout;
  indoorFields->setVerticalSpacing(2);
  addField(*indoorFields, 0, 0, indoor, QStringLiteral("indoorHeatIndex"), tr("Heat Index"));
  addField(*indoorFields, 2, 0, indoor, QStringLiteral("indoorDewPoint"), tr("Dew Point"));
  indoorFields->setRowStretch(4, 1);
  indoorRow->addLayout(indoorFields);
  indoorRow->addStretch();
  indoorLayout->addLayout(indoorRow);
  panelLayout.addWidget(indoor);
}
