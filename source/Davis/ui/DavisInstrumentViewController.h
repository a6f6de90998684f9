#pragma once
// The Davis instrument panel: eight gauges and 47 value fields bound to the Davis agent's
// properties, the forecast picture, and a panel of extra sensors (extra, soil and leaf sensors,
// solar radiation, UV and evapotranspiration) that the disclosure button folds away. Folding
// shortens the window by the panel's height plus 4 and keeps its top edge where it is.
//
// Archive: "agent" (a reference to the agent its site's agent window archives) and
// "viewExtraSensors". A new panel shows the extra sensors; a decoded one without the key does not.

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"

class CXBarometerGaugeView;
class CXGaugeView;
class CXHumidityGaugeView;
class CXRainGaugeView;
class CXThermometerGaugeView;
class CXWindDirectionGaugeView;
class CXWindSpeedGaugeView;
class CirroluxSegView;
class QLabel;
class QToolButton;
class QVBox;
class QVView;
class QWidget;

class DavisInstrumentViewController : public QObject, public Archivable {
  Q_OBJECT

 public:
  // Space between the disclosure button's row and the extra-sensor panel.
  static constexpr int kSensorsSpacing = 4;

  DavisInstrumentViewController();
  ~DavisInstrumentViewController() override;

  // Keeps the agent, builds the panel and binds it.
  void initWithAgent(WeatherAgent* agent);
  CX_ARCHIVED_AS("DavisInstrumentViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The panel, built on first use.
  QWidget* view();

  WeatherAgent* agent() const { return agent_; }
  void setAgent(WeatherAgent* agent);
  bool viewExtraSensors() const { return viewExtraSensors_; }
  void setViewExtraSensors(bool on) { viewExtraSensors_ = on; }

  // The disclosure button was clicked: its state says whether the extra sensors show.
  void disclosureButtonClicked();
  // At window load: the panel follows viewExtraSensors (a folded one folds the window).
  void setExtraSensorsView();

  // The gauges and the value fields with the property key each is bound to, in binding order.
  QList<QPair<QString, CXGaugeView*>> gauges() const;
  QList<QPair<QString, CirroluxSegView*>> valueFields() const;
  CirroluxSegView* valueField(const QString& key) const;
  CXWindSpeedGaugeView* windSpeedGauge() const;
  QLabel* forecastView() const;
  // The name of the forecast picture shown, empty before the first.
  QString forecastPictureName() const { return forecastPictureName_; }
  QWidget* sensorsView() const { return sensorsView_; }
  QToolButton* disclosureButton() const;
  QVBox* outdoorWeatherHostView() const;
  QVBox* indoorWeatherHostView() const;
  QVView* extraSensorsHostView() const;

 private:
  void loadView();
  void awakeFromNib();
  void observeForecast(const QString& text);
  void stopObserving();

  // The fields, in the order they are bound.
  QPointer<CXThermometerGaugeView> outdoorTemperatureGauge_;
  QPointer<CXHumidityGaugeView> outdoorHumidityGauge_;
  QPointer<CXBarometerGaugeView> barometerGauge_;
  QPointer<CXWindSpeedGaugeView> windSpeedGauge_;
  QPointer<CXWindDirectionGaugeView> windDirectionGauge_;
  QPointer<CXRainGaugeView> rainGauge_;
  QPointer<CXThermometerGaugeView> indoorTemperatureGauge_;
  QPointer<CXHumidityGaugeView> indoorHumidityGauge_;
  QPointer<QLabel> forecastView_;
  QPointer<QVBox> outdoorWeatherHostView_;
  QPointer<QVBox> indoorWeatherHostView_;
  QPointer<QVView> extraSensorsHostView_;
  QList<QPair<QString, QPointer<CirroluxSegView>>> valueFields_;
  QPointer<QWidget> sensorsView_;
  QPointer<QToolButton> disclosureButton_;
  QPointer<WeatherAgent> agent_;
  bool viewExtraSensors_ = true;

  QPointer<QWidget> view_;
  QString forecastPictureName_;
  QList<QMetaObject::Connection> observations_;
};
