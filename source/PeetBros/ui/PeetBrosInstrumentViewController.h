#pragma once
// The ULTIMETER's instrument panel: an outdoor box with the thermometer, hygrometer, barometer,
// wind dials and rain gauge and the derived values, and an indoor box with the console's own
// temperature and humidity.
//
// Bindings (gauge or value field -> agent property):
//   outdoorTemperatureGauge -> outdoorTemperature      outdoorHeatIndexSegView -> outdoorHeatIndex
//   outdoorHumidityGauge    -> outdoorHumidity         outdoorDewPointSegView  -> outdoorDewPoint
//   barometerGauge          -> relativeBarometricPressure   windChillSegView   -> windChill
//   windSpeedGauge          -> windSpeed               indoorHeatIndexSegView  -> indoorHeatIndex
//   windDirectionGauge      -> windDirection           indoorDewPointSegView   -> indoorDewPoint
//   rainGauge               -> dayRain                 totalRainSegView        -> totalRain
//   indoorTemperatureGauge  -> indoorTemperature       oneMinuteAverageWindSpeedSegView
//   indoorHumidityGauge     -> indoorHumidity              -> oneMinuteAverageWindSpeed
//                                                      fiveMinuteAverageWindSpeedSegView
//                                                          -> fiveMinuteAverageWindSpeed

#include <QPointer>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVBox.h"
#include "Widgets/ui/CXInstrumentViewController.h"
#include "Widgets/ui/CirroluxSegView.h"

class PeetBrosInstrumentViewController : public CXInstrumentViewController {
  Q_OBJECT
 public:
  CX_ARCHIVED_AS("PeetBrosInstrumentViewController")

  CXThermometerGaugeView* outdoorTemperatureGauge() const { return outdoorTemperatureGauge_; }
  CXHumidityGaugeView* outdoorHumidityGauge() const { return outdoorHumidityGauge_; }
  CXBarometerGaugeView* barometerGauge() const { return barometerGauge_; }
  CXWindSpeedGaugeView* windSpeedGauge() const { return windSpeedGauge_; }
  CXWindDirectionGaugeView* windDirectionGauge() const { return windDirectionGauge_; }
  CXRainGaugeView* rainGauge() const { return rainGauge_; }
  CXThermometerGaugeView* indoorTemperatureGauge() const { return indoorTemperatureGauge_; }
  CXHumidityGaugeView* indoorHumidityGauge() const { return indoorHumidityGauge_; }
  CirroluxSegView* outdoorHeatIndexSegView() const { return outdoorHeatIndexSegView_; }
  CirroluxSegView* outdoorDewPointSegView() const { return outdoorDewPointSegView_; }
  CirroluxSegView* windChillSegView() const { return windChillSegView_; }
  CirroluxSegView* indoorHeatIndexSegView() const { return indoorHeatIndexSegView_; }
  CirroluxSegView* indoorDewPointSegView() const { return indoorDewPointSegView_; }
  CirroluxSegView* totalRainSegView() const { return totalRainSegView_; }
  CirroluxSegView* oneMinuteAverageWindSpeedSegView() const { return oneMinuteAverageWindSpeedSegView_; }
  CirroluxSegView* fiveMinuteAverageWindSpeedSegView() const { return fiveMinuteAverageWindSpeedSegView_; }
  QVBox* outdoorWeatherHostView() const { return outdoorWeatherHostView_; }
  QVBox* indoorWeatherHostView() const { return indoorWeatherHostView_; }

  // Kept for the panel's owner; the panel shows the same either way.
  bool viewExtraSensors() const { return viewExtraSensors_; }
  void setViewExtraSensors(bool on) { viewExtraSensors_ = on; }

 protected:
  QVView* loadView() override;
  void awakeFromNib() override;

 private:
  QPointer<CXThermometerGaugeView> outdoorTemperatureGauge_;
  QPointer<CXHumidityGaugeView> outdoorHumidityGauge_;
  QPointer<CXBarometerGaugeView> barometerGauge_;
  QPointer<CXWindSpeedGaugeView> windSpeedGauge_;
  QPointer<CXWindDirectionGaugeView> windDirectionGauge_;
  QPointer<CXRainGaugeView> rainGauge_;
  QPointer<CXThermometerGaugeView> indoorTemperatureGauge_;
  QPointer<CXHumidityGaugeView> indoorHumidityGauge_;
  QPointer<CirroluxSegView> outdoorHeatIndexSegView_;
  QPointer<CirroluxSegView> outdoorDewPointSegView_;
  QPointer<CirroluxSegView> windChillSegView_;
  QPointer<CirroluxSegView> indoorHeatIndexSegView_;
  QPointer<CirroluxSegView> indoorDewPointSegView_;
  QPointer<CirroluxSegView> totalRainSegView_;
  QPointer<CirroluxSegView> oneMinuteAverageWindSpeedSegView_;
  QPointer<CirroluxSegView> fiveMinuteAverageWindSpeedSegView_;
  QPointer<QVBox> outdoorWeatherHostView_;
  QPointer<QVBox> indoorWeatherHostView_;
  bool viewExtraSensors_ = false;
};
