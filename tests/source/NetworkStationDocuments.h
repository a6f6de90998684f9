#pragma once
// One good document of each HTTP-polled station, as its web server publishes it, for the tests
// that need a station that answers.

#include <QByteArray>

namespace station_documents {

// NWS/RWS "details.xml": a header group, then the data group.
inline const QByteArray kTWIDetails = R"(<?xml version="1.0" encoding="UTF-8"?>
<owd>
  <owd_header><mStationName>Test Station</mStationName></owd_header>
  <owd_TXWX6018>
    <mBarometricPressure>29.92</mBarometricPressure>
    <mTemperaturePrimary>71.5</mTemperaturePrimary>
    <mTemperature2>68.2</mTemperature2>
    <mTemperature3>55.0</mTemperature3>
    <mHumidity>45</mHumidity>
    <mDewPoint>49.1</mDewPoint>
    <mHeatIndex>71.5</mHeatIndex>
    <mWindSpeed1>7.5</mWindSpeed1>
    <mWindDirection1>225</mWindDirection1>
    <mWindChill>71.5</mWindChill>
    <mRainfallRate>0.00</mRainfallRate>
    <mRainDaily>0.12</mRainDaily>
    <mRainMonthly>1.37</mRainMonthly>
    <mSolar>512</mSolar>
  </owd_TXWX6018>
</owd>
)";

// WRL-WLS "twidata.txt": 19 lines and a trailing line feed; lines 0, 1, 7 and 17 carry data.
inline QByteArray twiData(const QByteArray& line17 = "24/03/14 09:21:44 157 004.3MPH 071.8F 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d",
                          const QByteArray& line0 = "9:21 03/14/24 SSE 04MPH 072F 069F 078F 069% 30.04R 00.19\"D 01.38\"M 11.78\"T",
                          const QByteArray& line1 = "045*F 071*F 070*F",
                          const QByteArray& line7 = "a b c d e f 0.25 h i") {
  QByteArray text;
  for (int line = 0; line < 19; ++line) {
    if (line == 0)
      text += line0;
    else if (line == 1)
      text += line1;
    else if (line == 7)
      text += line7;
    else if (line == 17)
      text += line17;
    else
      text += "station line " + QByteArray::number(line);
    text += '\n';
  }
  return text;
}

// MicroServer "latestsampledata.xml".
inline const QByteArray kCWSLatestSample = R"(<?xml version="1.0" encoding="utf-8"?>
<oriondata station="Test">
  <meas name="mtSampTime">2024-03-14 09:00:00</meas>
  <meas name="mtTemp1">72.5</meas>
  <meas name="mtRelHumidity">40.5</meas>
  <meas name="mtAdjBaromPress">30.01</meas>
  <meas name="mtRawBaromPress">29.10</meas>
  <meas name="mtWindSpeed">5.2</meas>
  <meas name="mtAdjWindDir">180</meas>
  <meas name="mtRainToday">0.05</meas>
  <meas name="mt10MinWindGustSpeed">12.4</meas>
</oriondata>
)";

// WeatherHawk public table.
inline const QByteArray kWeatherHawkTable = R"(<?xml version="1.0"?>
<table>
  <row><name>Latitude</name><value>41.95</value></row>
  <row><name>Longitude</name><value>-87.65</value></row>
  <row><name>Altitude_m</name><value>123</value></row>
  <row><name>BatVolt_V</name><value>13.2</value></row>
  <row><name>AirTemp_C</name><value>20</value></row>
  <row><name>RH</name><value>55</value></row>
  <row><name>Barometer_KPa</name><value>101.325</value></row>
  <row><name>WindSpeed_ms</name><value>10</value></row>
  <row><name>WindDirect_deg</name><value>270</value></row>
  <row><name>RainYearly_mm</name><value>25.4</value></row>
  <row><name>RainReset</name><value>1</value></row>
</table>
)";

// Weather Underground conditions of a personal station.
inline const QByteArray kWUConditions = R"(<?xml version="1.0" encoding="UTF-8"?>
<response>
  <version>0.1</version>
  <current_observation>
    <observation_location>
      <full>George Street, Franklin Park, Illinois</full>
      <latitude>41.935368</latitude>
      <longitude>-87.880905</longitude>
      <elevation>656 ft</elevation>
    </observation_location>
    <station_id>KILFRANK2</station_id>
    <weather>Mostly Cloudy</weather>
    <temp_f>47.8</temp_f>
    <relative_humidity>59%</relative_humidity>
    <wind_degrees>176</wind_degrees>
    <wind_mph>3.7</wind_mph>
    <wind_gust_mph>9.3</wind_gust_mph>
    <pressure_in>30.09</pressure_in>
    <pressure_trend>-</pressure_trend>
    <dewpoint_f>34</dewpoint_f>
    <heat_index_f>NA</heat_index_f>
    <windchill_f>46</windchill_f>
    <visibility_mi>10.0</visibility_mi>
    <solarradiation>120</solarradiation>
    <UV>2</UV>
    <precip_1hr_in>0.00</precip_1hr_in>
    <precip_today_in>0.10</precip_today_in>
    <icon_url>http://icons.example.invalid/mostlycloudy.gif</icon_url>
  </current_observation>
</response>
)";

}  // namespace station_documents
