#pragma once
// The Kestrel 4000's instrument panel: five gauges over fifteen value fields. Evaporation rate and
// absolute pressure have no view here.
//
// Bindings (gauge or value field -> agent property):
//   temperatureGauge   -> temperature                 windChillSegView               -> windChill
//   humidityGauge      -> humidity                    wetBulbSegView                 -> wetBulb
//   barometerGauge     -> relativeBarometricPressure  concreteTemperatureSegView     -> concreteTemperature
//   windSpeedGauge     -> windSpeed                   compassMagneticDirectionSegView -> compassMagneticDirection
//   windDirectionGauge -> compassMagneticDirection    compassTrueDirectionSegView    -> compassTrueDirection
//   crosswindSegView   -> crosswind                   airVelocitySegView             -> airVelocity
//   headwindSegView    -> headwind                    airFlowSegView                 -> airFlow
//   heatIndexSegView   -> heatIndex                   airDensitySegView              -> airDensity
//   dewPointSegView    -> dewPoint                    relativeAirDensitySegView      -> relativeAirDensity
//                                                     altitudeSegView                -> altitude
//                                                     densityAltitudeSegView         -> densityAltitude

#include <QPointer>
#include <array>

#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "Widgets/ui/CXInstrumentViewController.h"
#include "Widgets/ui/CirroluxSegView.h"

class KestrelInstrumentViewController : public CXInstrumentViewController {
  Q_OBJECT
 public:
  // The value fields in the order of the binding table.
  enum Field {
    kCrosswind,
    kHeadwind,
    kHeatIndex,
    kDewPoint,
    kWindChill,
    kWetBulb,
    kConcreteTemperature,
    kCompassMagneticDirection,
    kCompassTrueDirection,
    kAirVelocity,
    kAirFlow,
    kAirDensity,
    kRelativeAirDensity,
    kAltitude,
    kDensityAltitude,
    kFieldCount
  };

  CX_ARCHIVED_AS("KestrelInstrumentViewController")

  CXThermometerGaugeView* temperatureGauge() const { return temperatureGauge_; }
  CXHumidityGaugeView* humidityGauge() const { return humidityGauge_; }
  CXBarometerGaugeView* barometerGauge() const { return barometerGauge_; }
  CXWindSpeedGaugeView* windSpeedGauge() const { return windSpeedGauge_; }
  CXWindDirectionGaugeView* windDirectionGauge() const { return windDirectionGauge_; }
  CirroluxSegView* segView(Field field) const { return fields_.at(field); }
  CirroluxSegView* crosswindSegView() const { return segView(kCrosswind); }
  CirroluxSegView* headwindSegView() const { return segView(kHeadwind); }
  CirroluxSegView* heatIndexSegView() const { return segView(kHeatIndex); }
  CirroluxSegView* dewPointSegView() const { return segView(kDewPoint); }
  CirroluxSegView* windChillSegView() const { return segView(kWindChill); }
  CirroluxSegView* wetBulbSegView() const { return segView(kWetBulb); }
  CirroluxSegView* concreteTemperatureSegView() const { return segView(kConcreteTemperature); }
  CirroluxSegView* compassMagneticDirectionSegView() const { return segView(kCompassMagneticDirection); }
  CirroluxSegView* compassTrueDirectionSegView() const { return segView(kCompassTrueDirection); }
  CirroluxSegView* airVelocitySegView() const { return segView(kAirVelocity); }
  CirroluxSegView* airFlowSegView() const { return segView(kAirFlow); }
  CirroluxSegView* airDensitySegView() const { return segView(kAirDensity); }
  CirroluxSegView* relativeAirDensitySegView() const { return segView(kRelativeAirDensity); }
  CirroluxSegView* altitudeSegView() const { return segView(kAltitude); }
  CirroluxSegView* densityAltitudeSegView() const { return segView(kDensityAltitude); }

  // The property key each value field shows.
  static QString fieldPropertyKey(Field field);

 protected:
  QVView* loadView() override;
  void awakeFromNib() override;

 private:
  QPointer<CXThermometerGaugeView> temperatureGauge_;
  QPointer<CXHumidityGaugeView> humidityGauge_;
  QPointer<CXBarometerGaugeView> barometerGauge_;
  QPointer<CXWindSpeedGaugeView> windSpeedGauge_;
  QPointer<CXWindDirectionGaugeView> windDirectionGauge_;
  std::array<QPointer<CirroluxSegView>, kFieldCount> fields_;
};
