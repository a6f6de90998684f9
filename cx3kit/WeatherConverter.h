#pragma once
// Unit conversions to and from the storage units (°F, %, inHg, mph, degrees, inches, feet,
// W/m²) and the derived quantities the station drivers compute from them.
//
// Every operation takes and gives doubles. A NaN argument gives NaN (never a crash); so does an
// argument for which the quantity is undefined (a dew point at 0 % humidity, for example).
// Humidities above 100 % (sensor overshoot) are taken as 100 %.

#include <QString>

// A decimal angle split for position reports. `hemisphere` is set for a negative angle (south
// latitude, west longitude); the other fields hold the magnitude.
struct DegreesMinutesSeconds {
  int degrees = 0;
  int minutes = 0;
  double seconds = 0.0;
  bool hemisphere = false;
};

class WeatherConverter {
 public:
  WeatherConverter() = delete;

  // Temperature.
  static double fahrenheitToCelsius(double fahrenheit);
  static double celsiusToFahrenheit(double celsius);

  // Pressure. A millibar is a hectopascal and a centibar a kilopascal; both spellings exist
  // because the station manuals use both.
  static double inchesOfMercuryToMillibars(double inchesOfMercury);
  static double millibarsToInchesOfMercury(double millibars);
  static double inchesOfMercuryToHectopascals(double inchesOfMercury);
  static double hectopascalsToInchesOfMercury(double hectopascals);
  static double inchesOfMercuryToKilopascals(double inchesOfMercury);
  static double kilopascalsToInchesOfMercury(double kilopascals);
  static double inchesOfMercuryToCentibars(double inchesOfMercury);
  static double centibarsToInchesOfMercury(double centibars);

  // Speed.
  static double milesPerHourToKilometersPerHour(double milesPerHour);
  static double kilometersPerHourToMilesPerHour(double kilometersPerHour);
  static double milesPerHourToMetersPerSecond(double milesPerHour);
  static double metersPerSecondToMilesPerHour(double metersPerSecond);
  static double milesPerHourToKnots(double milesPerHour);
  static double knotsToMilesPerHour(double knots);
  // Beaufort force to the wind speed it stands for: v = 0.836 · B^1.5 m/s (the WMO's
  // equivalent of the scale). A negative force gives NaN.
  static double beaufortToMilesPerHour(double beaufort);

  // Length.
  static double inchesToMillimeters(double inches);
  static double millimetersToInches(double millimeters);
  static double inchesToCentimeters(double inches);
  static double centimetersToInches(double centimeters);
  static double inchesToMiles(double inches);
  static double milesToInches(double miles);
  static double inchesToKilometers(double inches);
  static double kilometersToInches(double kilometers);
  static double feetToMeters(double feet);
  static double metersToFeet(double meters);

  // Air flow and air density (hand-held meters).
  static double cubicFeetPerMinuteToCubicMetersPerHour(double cubicFeetPerMinute);
  static double cubicMetersPerHourToCubicFeetPerMinute(double cubicMetersPerHour);
  static double poundsPerCubicFootToKilogramsPerCubicMeter(double poundsPerCubicFoot);
  static double kilogramsPerCubicMeterToPoundsPerCubicFoot(double kilogramsPerCubicMeter);

  // Derived quantities; temperatures in °F, humidity in %, wind speed in mph.

  // Magnus formula over water; NaN at or below 0 % humidity.
  static double dewPointFromTemperature(double fahrenheit, double humidityPercent);
  // NWS heat index: the Steadman approximation, or the Rothfusz regression with the NWS
  // adjustments where that approximation reaches 80 °F; never below the air temperature.
  static double heatIndexFromTemperature(double fahrenheit, double humidityPercent);
  // NWS wind chill (2001); the temperature itself above 50 °F or at 3 mph and less.
  static double windChillFromTemperature(double fahrenheit, double milesPerHour);
  // Equilibrium moisture content of wood in percent (Hailwood–Horrobin, USDA Wood Handbook);
  // NaN outside -40 to 270 °F, where the fit no longer holds.
  static double emcFromTemperature(double fahrenheit, double humidityPercent);
  static double equilibriumMoistureContentFromTemperature(double fahrenheit, double humidityPercent);
  // Station (absolute) pressure reduced to sea level (relative pressure): inHg, elevation in
  // feet above sea level, station temperature in °F.
  static double absolutePressureToRelativePressure(double inchesOfMercury, double elevationFeet, double fahrenheit);

  // Compass point of a direction in degrees: one of the 16 points "N", "NNE", ... "NNW", each
  // covering 22.5° centred on its direction (N from 348.75° up to 11.25°). Any finite angle is
  // taken modulo 360; NaN and infinities give an empty text.
  static QString directionString(double degrees);

  // Splits decimal degrees into whole degrees, whole minutes and seconds. NaN or an infinity
  // gives all zeros.
  static DegreesMinutesSeconds convertToDegrees(double decimalDegrees);

  // The multiple of `toNearest` nearest to `value`, halves away from zero (10 gives tens,
  // 0.1 tenths). A step of 0 or one that is not finite leaves the value as it is.
  static double roundValue(double value, double toNearest);

  // Name of the picture for a forecast or condition text, or an empty text when the text
  // names no known sky. The names are those of the application's forecast pictures:
  // "Sunny", "PartlyCloudy", "MostlyCloudy", "Cloudy", "Rain", "Snow", "RainAndSnow",
  // "Thunderstorm", "Fog". Matching ignores case and looks for the words of the consoles'
  // forecasts ("Partly Cloudy, Rain within 12 hours", "Rainy + Cloudy") and of reported
  // conditions ("Overcast", "Light Drizzle", "Haze").
  static QString forecastImageFromString(const QString& forecast);
};
