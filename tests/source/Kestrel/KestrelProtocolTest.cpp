// The Kestrel listing reader: the meter's listing example, the unit table (with the direction
// units and the pressure spellings the meter sends), the degree sign in either encoding, the
// last column, codes that are skipped and lines shorter than their code line.

#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>

#include "Kestrel/KestrelProtocol.h"
#include "WeatherConverter.h"

using namespace KestrelProtocol;

namespace {

const QDateTime kNow(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC);
const QDateTime kMeterTime(QDate(2012, 10, 13), QTime(16, 0, 1), Qt::UTC);

qint64 meterSeconds(const QDateTime& at) { return at.toSecsSinceEpoch() - 946684800; }

// The listing as the meter sends it, with the degree sign as one Latin-1 byte.
QList<QByteArray> exampleListing(const QByteArray& temperatureUnit = "\xB0" "F", const QByteArray& value = "68.5") {
  return {"DT,TP,RH,MO\r\n", "s," + temperatureUnit + ",%,-\r\n",
          QByteArray::number(meterSeconds(kMeterTime)) + "," + value + ",45.0,0\r\n"};
}

std::vector<Reading> read(const QList<QByteArray>& listing) {
  return readDataLine(splitListingLine(listing[0]), splitListingLine(listing[1]), splitListingLine(listing[2]), kNow);
}

TEST(KestrelProtocol, TheMetersListingExample) {
  const std::vector<Reading> readings = read(exampleListing());
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].key, QStringLiteral("temperature"));
  EXPECT_EQ(readings[0].value, 68.5);
  EXPECT_EQ(readings[0].time, kMeterTime);
  // The last column (RH is not last here, MO is) is read like any other.
  EXPECT_EQ(readings[1].key, QStringLiteral("humidity"));
  EXPECT_EQ(readings[1].value, 45.0);
  EXPECT_EQ(readings[1].time, kMeterTime);

  const std::vector<Reading> celsius = read(exampleListing("\xB0" "C", "20.0"));
  EXPECT_NEAR(*celsius[0].value, 68.0, 1e-9);
  // The same sign in UTF-8.
  const std::vector<Reading> utf8 = read(exampleListing("\xC2\xB0" "C", "20.0"));
  EXPECT_NEAR(*utf8[0].value, 68.0, 1e-9);
}

TEST(KestrelProtocol, TheLastColumnIsApplied) {
  const std::vector<Reading> readings =
      readDataLine(splitListingLine("TP,RH\r\n"), splitListingLine("\xB0" "F,%\r\n"), splitListingLine("70.1,33.0\r\n"), kNow);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[1].key, QStringLiteral("humidity"));
  EXPECT_EQ(readings[1].value, 33.0);
  // Before any DT column the computer's time holds.
  EXPECT_EQ(readings[1].time, kNow);
}

TEST(KestrelProtocol, ColumnsAfterTheTimeCarryTheMetersTimeAndLaterCodesWin) {
  const std::vector<Reading> readings =
      readDataLine({"RH", "DT", "MO", "XX", "HR"}, {"%", "s", "-", "?", "%"},
                   {"40.0", QString::number(meterSeconds(kMeterTime)) + ".7", "1", "5", "41.5"}, kNow);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].time, kNow);
  EXPECT_EQ(readings[1].key, QStringLiteral("humidity"));
  EXPECT_EQ(readings[1].value, 41.5);
  EXPECT_EQ(readings[1].time, kMeterTime);  // to the whole second
}

TEST(KestrelProtocol, ShortLinesAndValuesThatAreNoNumbers) {
  // Fewer values than codes: the missing columns are left out; fewer units: unknown unit.
  const std::vector<Reading> readings = readDataLine({"TP", "RH", "BP"}, {"\u00B0F"}, {"71.0", "30"}, kNow);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].value, 71.0);
  EXPECT_FALSE(readings[1].value);
  const std::vector<Reading> dashed = readDataLine({"TP"}, {"\u00B0F"}, {"---"}, kNow);
  ASSERT_EQ(dashed.size(), 1u);
  EXPECT_FALSE(dashed[0].value);
  // A time that is not a number keeps the computer's time.
  const std::vector<Reading> noTime = readDataLine({"DT", "TP"}, {"s", "\u00B0F"}, {"later", "71.0"}, kNow);
  EXPECT_EQ(noTime[0].time, kNow);
}

TEST(KestrelProtocol, UnitTable) {
  struct Row {
    const char* unit;
    double value;
    std::optional<double> expected;
  };
  const Row rows[] = {
      {"mph", 12.5, 12.5},
      {"\u00B0F", 68.5, 68.5},
      {"%", 45.0, 45.0},
      {"inHg", 29.92, 29.92},
      {"\u00B0C", 20.0, 68.0},
      {"mb", 1013.25, WeatherConverter::hectopascalsToInchesOfMercury(1013.25)},
      {"MB", 1013.25, WeatherConverter::hectopascalsToInchesOfMercury(1013.25)},
      {"hpa", 1013.25, WeatherConverter::hectopascalsToInchesOfMercury(1013.25)},
      {"hPa", 1013.25, WeatherConverter::hectopascalsToInchesOfMercury(1013.25)},
      {"HPA", 1013.25, WeatherConverter::hectopascalsToInchesOfMercury(1013.25)},
      {"m", 100.0, WeatherConverter::metersToFeet(100.0)},
      {"ft", 328.0, 328.0},
      {"kt", 10.0, WeatherConverter::knotsToMilesPerHour(10.0)},
      {"m/s", 5.0, WeatherConverter::metersPerSecondToMilesPerHour(5.0)},
      {"Bft", 3.0, WeatherConverter::beaufortToMilesPerHour(3.0)},
      {"\u00B0", 271.0, 271.0},
      {"deg", 271.0, 271.0},
      {"yd", 10.0, std::nullopt},
      {"MPH", 10.0, std::nullopt},
      {"", 10.0, std::nullopt},
      {"F", 10.0, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.unit);
    const std::optional<double> got = toStorageUnits(row.value, QString::fromUtf8(row.unit));
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_NEAR(*got, *row.expected, 1e-9);
    }
  }
}

TEST(KestrelProtocol, CodesCommandsAndTheMetersClock) {
  EXPECT_EQ(propertyKeyForCode("RH"), QStringLiteral("humidity"));
  EXPECT_EQ(propertyKeyForCode("HR"), QStringLiteral("humidity"));
  EXPECT_EQ(propertyKeyForCode("RA"), QStringLiteral("relativeAirDensity"));
  EXPECT_FALSE(propertyKeyForCode("MO"));
  EXPECT_FALSE(propertyKeyForCode("DT"));
  EXPECT_FALSE(propertyKeyForCode("tp"));
  EXPECT_EQ(setClockCommand(kMeterTime.addMSecs(600)), "D" + QByteArray::number(meterSeconds(kMeterTime) + 1) + "\r");
  EXPECT_EQ(meterTime(0), QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(meterTime(1.9), QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1), Qt::UTC));
  EXPECT_EQ(meterTime(-946684800), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(meterTime(252455615999.5), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
}

// A listing line can carry any number as its time; none beyond a date reaches a conversion
// (a qint64 cast of 9.3e18 is undefined) or moves the record's time.
TEST(KestrelProtocol, ATimeThatIsNoDateLeavesTheRecordAtItsTime) {
  const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
  for (const char* seconds : {"9.3e18", "9223372036854775808", "-9.3e18", "1e300", "-1e300", "252455616000",
                              "-946684801", "inf", "nan"}) {
    SCOPED_TRACE(seconds);
    EXPECT_FALSE(meterTime(QString::fromLatin1(seconds).toDouble()));
    const std::vector<Reading> readings = readDataLine({"DT", "TP"}, {QStringLiteral("s"), QStringLiteral("\u00B0F")},
                                                       {QString::fromLatin1(seconds), QStringLiteral("68.5")}, now);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].time, now);
    EXPECT_EQ(readings[0].value, 68.5);
  }
  EXPECT_EQ(splitListingLine(" TP , RH \r\n"), QStringList({"TP", "RH"}));
}

}  // namespace
