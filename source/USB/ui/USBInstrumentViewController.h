#pragma once
// What the instrument panels of the USB stations share: the agent, the panel (built on first use
// by the driver's buildView()), and the binding of each gauge and value field to the agent's
// property of the same key, the wind-speed gauge's gust needle included. The panel and its boxes
// pass right clicks on to the instrument background, whose menu chooses the picture.
//
// Archive: the agent under "agent" (a reference to the agent its site's agent window archives).

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QString>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"

class CXGaugeView;
class CXWindSpeedGaugeView;
class CirroluxSegView;
class QBoxLayout;
class QGridLayout;
class QVView;
class QWidget;

class USBInstrumentViewController : public QObject, public Archivable {
  Q_OBJECT

 public:
  USBInstrumentViewController();
  ~USBInstrumentViewController() override;

  // Keeps the agent, builds the panel and binds it.
  virtual void initWithAgent(WeatherAgent* agent);
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The panel, built and bound on first use.
  QWidget* view();
  WeatherAgent* agent() const { return agent_; }
  // A new agent binds the panel to its properties.
  void setAgent(WeatherAgent* agent);

  // The gauges and value fields with the key of the property each shows, in binding order.
  QList<QPair<QString, CXGaugeView*>> gauges() const;
  QList<QPair<QString, CirroluxSegView*>> valueFields() const;
  CXGaugeView* gauge(const QString& key) const;
  CirroluxSegView* valueField(const QString& key) const;
  CXWindSpeedGaugeView* windSpeedGauge() const { return windSpeedGauge_; }
  // The key of the property on the gust needle.
  static inline const QString kGustKey = QStringLiteral("windGust");

 protected:
  // Builds the panel (a QVView) with the helpers below.
  virtual QVView* buildView() = 0;
  // Binds the outlets; a subclass that overrides it calls the base.
  virtual void awakeFromNib();

  // A gauge of a fixed size with its caption above it, in `row`.
  template <typename Gauge>
  Gauge* addGauge(QBoxLayout& row, QWidget* host, const QString& key, const QString& title, QSize size);
  // A value field showing `key`, with its caption above it, at grid cell (`row`, `column`)
  // (the caption in `row`, the field below).
  CirroluxSegView* addField(QGridLayout& grid, int row, int column, QWidget* host, const QString& key,
                            const QString& caption);
  // A value field showing `key` at grid cell (`row`, `column`), captioned elsewhere.
  CirroluxSegView* addField(QGridLayout& grid, int row, int column, QWidget* host, const QString& key);
  // A translucent rounded box of the panel, passing right clicks on.
  QVView* addBox(QWidget* parent, const QString& objectName);
  // The "Indoor" box every USB console shows: temperature and humidity gauges, heat index and dew
  // point fields, added to `panelLayout`.
  void addIndoorBox(QWidget& panel, QBoxLayout& panelLayout);
  static QLabel* caption(const QString& text, QWidget* parent, const char* role = "caption");
  static const char* panelStyle();

 private:
  void addGaugeOutlet(const QString& key, CXGaugeView* gauge);

  QPointer<WeatherAgent> agent_;
  QPointer<QVView> view_;
  QList<QPointer<QVView>> boxes_;
  QList<QPair<QString, QPointer<CXGaugeView>>> gauges_;
  QList<QPair<QString, QPointer<CirroluxSegView>>> valueFields_;
  QPointer<CXWindSpeedGaugeView> windSpeedGauge_;
};

#include <QBoxLayout>
#include <QVBoxLayout>

#include "Gauges/ui/CXWindSpeedGaugeView.h"

template <typename Gauge>
Gauge* USBInstrumentViewController::addGauge(QBoxLayout& row, QWidget* host, const QString& key, const QString& title,
                                             QSize size) {
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(caption(title, host), 0, Qt::AlignHCenter);
  auto* gauge = new Gauge(host);
  gauge->setObjectName(key + QStringLiteral("Gauge"));
  gauge->setFixedSize(size);
  column->addWidget(gauge, 0, Qt::AlignHCenter);
  column->addStretch();
  row.addLayout(column);
  addGaugeOutlet(key, gauge);
  if constexpr (std::is_same_v<Gauge, CXWindSpeedGaugeView>) windSpeedGauge_ = gauge;
  return gauge;
}
