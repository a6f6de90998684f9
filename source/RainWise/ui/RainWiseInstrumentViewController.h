#pragma once
// The instrument panel of both RainWise loggers (they read the same sensor assembly and give the
// same properties): seven gauges (outside temperature, humidity, barometer, wind speed with the
// gust marker, wind direction, rain today, inside temperature) and value fields for the
// quantities no gauge shows (dew point, heat index, wind chill, gust, station battery), each
// bound to the agent's property of its key. The panel passes right clicks on to the instrument
// background it sits on.
//
// Archive: "agent" (a reference to the agent the agent window archives). A panel without an
// agent leaves its gauges and fields unbound.

#include <QList>
#include <QPointer>
#include <QString>

#include "Agents/WeatherAgent.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "KeyedArchiver.h"
#include "Widgets/ui/CirroluxSegView.h"

class QVView;
class QWidget;

class RainWiseInstrumentViewController : public QObject, public Archivable {
  Q_OBJECT

 public:
  RainWiseInstrumentViewController();
  ~RainWiseInstrumentViewController() override;

  // Keeps the agent, loads the panel and binds it.
  void initWithAgent(WeatherAgent* agent);
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  WeatherAgent* agent() const { return agent_; }
  // Binds the panel to another agent (none unbinds it).
  void setAgent(WeatherAgent* agent);

  // The panel, made on first use. Whoever places it may take it into another parent; the
  // controller deletes it when it goes unless that parent has done so.
  QWidget* view();

  // ---- outlets -------------------------------------------------------------------------------
  CXThermometerGaugeView* temperatureGauge() const { return temperatureGauge_; }
  CXHumidityGaugeView* humidityGauge() const { return humidityGauge_; }
  CXBarometerGaugeView* barometerGauge() const { return barometerGauge_; }
  CXWindSpeedGaugeView* windSpeedGauge() const { return windSpeedGauge_; }
  CXWindDirectionGaugeView* windDirectionGauge() const { return windDirectionGauge_; }
  CXRainGaugeView* rainGauge() const { return rainGauge_; }
  CXThermometerGaugeView* indoorTemperatureGauge() const { return indoorTemperatureGauge_; }
  CirroluxSegView* dewPointSegView() const { return dewPointSegView_; }
  CirroluxSegView* heatIndexSegView() const { return heatIndexSegView_; }
  CirroluxSegView* windChillSegView() const { return windChillSegView_; }
  CirroluxSegView* windGustSegView() const { return windGustSegView_; }
  CirroluxSegView* stationBatterySegView() const { return stationBatterySegView_; }

 protected:
  virtual QWidget* loadView();
  // Binds the gauges in panel order (the gust marker right after the wind speed), then the
  // value fields.
  virtual void awakeFromNib();

 private:
  CXProperty* propertyOf(const char* key) const;

  QPointer<WeatherAgent> agent_;
  QPointer<QVView> view_;
  QPointer<CXThermometerGaugeView> temperatureGauge_;
  QPointer<CXHumidityGaugeView> humidityGauge_;
  QPointer<CXBarometerGaugeView> barometerGauge_;
  QPointer<CXWindSpeedGaugeView> windSpeedGauge_;
  QPointer<CXWindDirectionGaugeView> windDirectionGauge_;
  QPointer<CXRainGaugeView> rainGauge_;
  QPointer<CXThermometerGaugeView> indoorTemperatureGauge_;
  QPointer<CirroluxSegView> dewPointSegView_;
  QPointer<CirroluxSegView> heatIndexSegView_;
  QPointer<CirroluxSegView> windChillSegView_;
  QPointer<CirroluxSegView> windGustSegView_;
  QPointer<CirroluxSegView> stationBatterySegView_;
};
