// The two Texas Weather Instruments documents, decoded from constructed station texts laid out
// as the consoles' serial answers are documented: which values each gives, which lines and
// fields are read, and what is refused.

#include <gtest/gtest.h>

#include <QMap>
#include <cmath>

#include "TestSupport.h"
#include "TexasWeatherInstruments/TWIProtocol.h"

namespace {

using namespace TWIProtocol;

QMap<QString, double> lastValues(const QList<Reading>& values) {
  QMap<QString, double> map;
  for (const Reading& value : values) map.insert(value.first, value.second);
  return map;
}

QString details(const QString& groups) {
  return QStringLiteral("<?xml version=\"1.0\"?><owd><owd_header/>%1</owd>").arg(groups);
}

TEST(TWIDetails, ReadsTheFourteenElementsOfTheFirstDataGroup) {
  const DetailsReading reading = decodeDetails(details(QStringLiteral(
      "<owd_TXWX6018><mBarometricPressure>29.92</mBarometricPressure><mTemperaturePrimary>71.5</mTemperaturePrimary>"
      "<mTemperature2>68.2</mTemperature2><mTemperature3>55</mTemperature3><mHumidity>45</mHumidity>"
      "<mDewPoint>49.1</mDewPoint><mHeatIndex>72</mHeatIndex><mWindSpeed1>7.5</mWindSpeed1>"
      "<mWindDirection1>225</mWindDirection1><mWindChill>70</mWindChill><mRainfallRate>0.04</mRainfallRate>"
      "<mRainDaily>0.12</mRainDaily><mRainMonthly>1.37</mRainMonthly><mSolar>512</mSolar>"
      "<mWindGust>30</mWindGust></owd_TXWX6018>"
      "<owd_TXWX6018><mHumidity>99</mHumidity></owd_TXWX6018>")));
  ASSERT_EQ(reading.error, DetailsError::None);
  const QMap<QString, double> values = lastValues(reading.values);
  const QMap<QString, double> expected = {
      {"relativeBarometricPressure", 29.92}, {"temperature1", 71.5}, {"temperature2", 68.2}, {"temperature3", 55},
      {"humidity", 45},  {"dewPoint", 49.1}, {"heatIndex", 72},       {"windSpeed", 7.5},   {"windDirection", 225},
      {"windChill", 70}, {"rainRate", 0.04}, {"dayRain", 0.12},       {"monthRain", 1.37},  {"solarRadiation", 512},
  };
  // No element carries the gust; the second data group is not read.
  EXPECT_EQ(values, expected);
}

TEST(TWIDetails, EdgeCases) {
  struct Case {
    const char* name;
    QString groups;
    DetailsError error;
    QMap<QString, double> values;
  };
  const Case cases[] = {
      {"two elements only", "<owd_TXWX6018><mTemperature2>68.2</mTemperature2><mHumidity>45</mHumidity></owd_TXWX6018>",
       DetailsError::None, {{"temperature2", 68.2}, {"humidity", 45}}},
      {"letter case differs", "<owd_TXWX6018><mhumidity>45</mhumidity><MTEMPERATURE2>1</MTEMPERATURE2></owd_TXWX6018>",
       DetailsError::None, {}},
      {"repeated: the later stays", "<owd_TXWX6018><mHumidity>45</mHumidity><mHumidity>46</mHumidity></owd_TXWX6018>",
       DetailsError::None, {{"humidity", 46}}},
      {"no number reads 0", "<owd_TXWX6018><mHumidity>--</mHumidity><mDewPoint>12abc</mDewPoint></owd_TXWX6018>",
       DetailsError::None, {{"humidity", 0}, {"dewPoint", 12}}},
      {"nested deeper is not read", "<group><owd_TXWX6018><mHumidity>45</mHumidity></owd_TXWX6018></group>",
       DetailsError::NoDataElement, {}},
      {"no data group", "<owd_other><mHumidity>45</mHumidity></owd_other>", DetailsError::NoDataElement, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetailsReading reading = decodeDetails(details(c.groups));
    EXPECT_EQ(reading.error, c.error);
    EXPECT_EQ(lastValues(reading.values), c.values);
  }
  EXPECT_EQ(decodeDetails(QStringLiteral("<owd><owd_TXWX6018>")).error, DetailsError::NotXML);
  EXPECT_EQ(decodeDetails(QStringLiteral("HTTP/1.0 busy")).error, DetailsError::NotXML);
  EXPECT_EQ(decodeDetails(QString()).error, DetailsError::NotXML);
}

// A twidata.txt of `count` lines with the four read lines given (the others are the station's
// own texts).
QString twiData(int count, const QString& line17, const QString& line0 = {}, const QString& line1 = {},
                const QString& line7 = {}) {
  QStringList lines;
  for (int i = 0; i < count; ++i) lines << QStringLiteral("other %1").arg(i);
  const auto put = [&lines](int index, const QString& text) {
    if (index < lines.size()) lines[index] = text;
  };
  put(17, line17);
  put(0, line0);
  put(1, line1);
  put(7, line7);
  return lines.join(QLatin1Char('\n'));
}

const QString kLine17 = QStringLiteral("24/03/14 09:21:44 157 004.3MPH 071.8F 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d");
const QString kLine0 = QStringLiteral("9:21 03/14/24 SSE 04MPH 072F 069F 078F 069% 30.04R 00.19\"D 01.38\"M 11.78\"T");
const QString kLine1 = QStringLiteral("045*F 071*F 070*F");
const QString kLine7 = QStringLiteral("a b c d e f 0.25 h i");

TEST(TWIData, ReadsLines17_0_1And7ByFieldPosition) {
  const TwiDataReading reading = decodeTwiData(twiData(19, kLine17, kLine0, kLine1, kLine7));
  ASSERT_EQ(reading.error, TwiDataError::None);
  EXPECT_TRUE(reading.line17Read && reading.line0Read && reading.line1Read && reading.line7Read);
  ASSERT_TRUE(reading.sampleTime);
  EXPECT_EQ(*reading.sampleTime, QDateTime(QDate(2024, 3, 14), QTime(9, 21, 44), Qt::LocalTime));
  const QMap<QString, double> expected = {
      {"windDirection", 157}, {"windSpeed", 4.3},  {"temperature1", 71},        {"temperature2", 69.2},
      {"temperature3", 78.5}, {"humidity", 69},    {"relativeBarometricPressure", 30.041},
      {"lightning", 3},       {"dayRain", 0.19},   {"monthRain", 1.38},         {"totalRain", 11.78},
      {"dewPoint", 45},       {"heatIndex", 71},   {"windChill", 70},           {"rainRate", 0.25},
  };
  EXPECT_EQ(lastValues(reading.values), expected);
  EXPECT_EQ(reading.pressureDirection, QStringLiteral("Rising"));
  ASSERT_TRUE(reading.field4IsSolar);
  EXPECT_FALSE(*reading.field4IsSolar);
}

TEST(TWIData, LineCounts) {
  struct Case {
    int lines;
    bool trailingLineFeed;
    TwiDataError error;
  };
  const Case cases[] = {
      {19, false, TwiDataError::None},        {19, true, TwiDataError::None},
      {18, false, TwiDataError::BadLineCount}, {21, false, TwiDataError::BadLineCount},
      {20, true, TwiDataError::BadLineCount},  {1, false, TwiDataError::BadLineCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    QString text = twiData(c.lines, kLine17, kLine0, kLine1, kLine7);
    if (c.trailingLineFeed) text += QLatin1Char('\n');
    EXPECT_EQ(decodeTwiData(text).error, c.error);
  }
}

TEST(TWIData, FieldRules) {
  struct Case {
    const char* name;
    QString line17;
    QString line0;
    QMap<QString, double> expected;  // a subset of the values
    QStringList absent;              // keys that must not be given
    std::optional<bool> solar;
    QString direction;
  };
  const QString tail = QStringLiteral(" 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d");
  const Case cases[] = {
      {"field 4 ending in K is solar radiation", "24/03/14 09:21:44 157 004.3MPH 523K" + tail, kLine0,
       {{"solarRadiation", 523}}, {"temperature1"}, true, "Rising"},
      {"whole number: 71.8F gives 71", kLine17, kLine0, {{"temperature1", 71}}, {"solarRadiation"}, false, "Rising"},
      {"Celsius temperatures become Fahrenheit",
       "24/03/14 09:21:44 157 004.3MPH 020C 020.0C 100.0C 069% 30.041F 002.19\" x 3 a b c d", kLine0,
       {{"temperature1", 68}, {"temperature2", 68}, {"temperature3", 212}}, {}, false, "Rising"},
      {"two blanks separate like one",
       "24/03/14  09:21:44   157 004.3MPH\t071.8F 069.2F 078.5F 069% 30.041F 002.19\" x 3 a b c d", kLine0,
       {{"windDirection", 157}, {"lightning", 3}}, {}, false, "Rising"},
      {"F is falling", kLine17, "9:21 03/14/24 SSE 04MPH 072F 069F 078F 069% 30.04F 00.19\"D 01.38\"M 11.78\"T", {},
       {}, false, "Falling"},
      {"S is steady", kLine17, "9:21 03/14/24 SSE 04MPH 072F 069F 078F 069% 30.04S 00.19\"D 01.38\"M 11.78\"T", {},
       {}, false, "Steady"},
      {"a field as long as its unit reads 0; a shorter one gives nothing",
       "24/03/14 09:21:44 157 MPH 0F 069.2F 078.5F % 30.041F 002.19\" x 3 a b c d",
       "9:21 03/14/24 SSE 04MPH 072F 069F 078F 069% 30.04R D 01.38\"M 11.78\"T",
       {{"windSpeed", 0}, {"humidity", 0}, {"temperature1", 0}}, {"dayRain"}, false, "Rising"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwiDataReading reading = decodeTwiData(twiData(20, c.line17, c.line0, kLine1, kLine7));
    ASSERT_EQ(reading.error, TwiDataError::None);
    const QMap<QString, double> values = lastValues(reading.values);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      ASSERT_TRUE(values.contains(it.key())) << it.key().toStdString();
      EXPECT_NEAR(values.value(it.key()), it.value(), 1e-9) << it.key().toStdString();
    }
    for (const QString& key : c.absent) EXPECT_FALSE(values.contains(key)) << key.toStdString();
    EXPECT_EQ(reading.field4IsSolar, c.solar);
    EXPECT_EQ(reading.pressureDirection, c.direction);
  }
}

TEST(TWIData, ALineWithAnotherFieldCountIsSkippedWhole) {
  // Line 17 with fifteen fields: no sample time and none of its values; the others still count.
  const QString fifteen = QStringLiteral("24/03/14 09:21:44 157 004.3MPH 071.8F 069.2F 078.5F 069% 30.041F x 3 a b c d");
  TwiDataReading reading = decodeTwiData(twiData(19, fifteen, kLine0, kLine1, kLine7));
  EXPECT_EQ(reading.error, TwiDataError::None);
  EXPECT_FALSE(reading.line17Read);
  EXPECT_FALSE(reading.sampleTime);
  EXPECT_FALSE(reading.field4IsSolar);
  const QMap<QString, double> values = lastValues(reading.values);
  EXPECT_FALSE(values.contains(QStringLiteral("windDirection")));
  EXPECT_TRUE(values.contains(QStringLiteral("dayRain")));
  EXPECT_TRUE(values.contains(QStringLiteral("dewPoint")));
  EXPECT_TRUE(values.contains(QStringLiteral("rainRate")));

  // None of the four lines readable: no reading at all.
  reading = decodeTwiData(twiData(19, QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("d e f g"),
                                  QStringLiteral("h")));
  EXPECT_EQ(reading.error, TwiDataError::NoLineRead);
}

TEST(TWIData, TheSampleTimeIsLocalWithTheYearIn2000s) {
  testing_support::ScopedTimeZone zone("America/Chicago");
  struct Case {
    const char* date;
    const char* time;
    std::optional<QDateTime> expected;
  };
  const Case cases[] = {
      {"24/03/14", "09:21:44", QDateTime(QDate(2024, 3, 14), QTime(9, 21, 44), Qt::LocalTime)},
      {"99/12/31", "23:59:59", QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), Qt::LocalTime)},
      {"00/01/01", "00:00:00", QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0), Qt::LocalTime)},
      {"24/02/30", "09:21:44", std::nullopt},
      {"24/03/14", "25:00:00", std::nullopt},
      {"2024/03/14", "09:21:44", std::nullopt},
      {"24-03-14", "09:21:44", std::nullopt},
      {"24/03/14", "9:21:44", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const std::optional<QDateTime> stamp = parseSampleTime(QString::fromLatin1(c.date), QString::fromLatin1(c.time));
    EXPECT_EQ(stamp, c.expected);
  }
  // 09:21:44 in Chicago in March is 14:21:44 UTC.
  EXPECT_EQ(parseSampleTime(QStringLiteral("24/03/14"), QStringLiteral("09:21:44"))->toUTC().time(), QTime(14, 21, 44));
}

}  // namespace
