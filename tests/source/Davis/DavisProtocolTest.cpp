// The Davis decoder against constructed console records: each table holds the record bytes in
// hex (or the bytes changed in a fixture) and the values they must give.

#include <gtest/gtest.h>

#include <QList>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Davis/DavisProtocol.h"
#include "WeatherConverter.h"

using namespace DavisProtocol;

namespace {

QByteArray hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text));
}

struct Patch {
  int offset;
  const char* bytes;  // hex
};

// A LOOP packet from a weather station on a cold morning: trend rising slowly, 29.920 inHg,
// inside 70.5 F 45 %, outside -12.3 F 85 %, wind 7 mph (10-minute average 5) from 270 degrees,
// extra sensor 1 at 70 F and 50 %, rain rate 20 clicks/h, UV 3.7, 600 W/m2, day/month/year rain
// 100/500/2400 clicks, ET 0.025/0.5/5.0 in, soil moisture 1 at 20 cb, leaf wetness 1 at 7,
// battery bits 0x05, console battery 850, forecast "Partly Cloudy"; every other sensor dashed.
const char* const kLoopFixture[] = {
    "4C 4F 4F 14 00 23 01 E0 74 C1 02 2D 85 FF 07 05",
    "0E 01 A0 FF FF FF FF FF FF FF FF FF FF FF FF FF",
    "FF 55 32 FF FF FF FF FF FF 14 00 25 58 02 00 00",
    "FF FF 64 00 F4 01 60 09 19 00 32 00 F4 01 14 FF",
    "FF FF 07 FF FF FF 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 05 52 03 06 2D 64 02 9C 07 0A",
    "0D 56 54",
};

// The record the serial-bridge emulation answers to every LOOP request.
const char* const kEmulationRecord[] = {
    "4C 4F 4F 00 01 FF 7F 69 75 36 03 2A 0F 03 02 FF",
    "AE 00 10 00 11 00 03 00 B3 00 FF 7F FF 7F 3F 00",
    "FF 3B FF 4F 00 4E 00 FF 00 00 00 FF FF 7F 00 00",
    "FF FF 00 00 00 00 00 00 00 00 00 00 02 00 00 E1",
    "FF 25 75 25 75 6D 75 FF 05 0A 02 13 0E 01 02 19",
    "06 02 02 FF 7F FF 7F FF 7F FF 7F FF 7F FF 7F 0A",
    "0D A8 B0",
};

template <std::size_t N>
QByteArray joined(const char* const (&rows)[N]) {
  QByteArray bytes;
  for (const char* row : rows) bytes += hex(row);
  return bytes;
}

// The fixture with some bytes changed and its CRC made good again.
QByteArray patched(QByteArray packet, const std::vector<Patch>& patches) {
  packet.chop(2);
  for (const Patch& patch : patches) packet.replace(patch.offset, hex(patch.bytes).size(), hex(patch.bytes));
  return withCrc(packet);
}

QByteArray loopWith(const std::vector<Patch>& patches) {
  return patched(joined(kLoopFixture), patches);
}
QByteArray loop2With(const std::vector<Patch>& patches) {
  return patched(joined(kEmulationRecord), patches);
}

constexpr double kTolerance = 1e-9;
const double kInchesPerTwoTenthsMm = 0.2 / 25.4;
const double kInchesPerTenthMm = 0.1 / 25.4;

using LoopField = std::function<std::optional<double>(const LoopRecord&)>;

void expectField(const std::optional<double>& actual, const std::optional<double>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (expected) {
    EXPECT_NEAR(*actual, *expected, kTolerance);
  }
}

}  // namespace

// ---- CRC ----

TEST(DavisCrc, CheckValues) {
  const struct {
    QByteArray bytes;
    std::uint16_t crc;
  } cases[] = {
      {QByteArray("123456789"), 0x31C3},  {QByteArray(), 0x0000},
      {QByteArray(4, '\0'), 0x0000},      {hex("C6 CE A2 03"), 0xE2B4},  // the DMPAFT example of the console's manual
      {hex("09 07 0E 05 03 7C"), 0x8CD4}, {joined(kEmulationRecord).left(97), 0xA8B0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
    EXPECT_EQ(crc16(c.bytes), c.crc);
  }
}

TEST(DavisCrc, BlockFollowedByItsCrcPasses) {
  const QByteArray block = hex("C6 CE A2 03");
  EXPECT_EQ(withCrc(block), hex("C6 CE A2 03 E2 B4"));
  EXPECT_TRUE(crcPasses(hex("C6 CE A2 03 E2 B4")));
  EXPECT_FALSE(crcPasses(hex("C6 CE A2 03 B4 E2")));
  EXPECT_FALSE(crcPasses(QByteArray()));
  EXPECT_TRUE(crcPasses(joined(kEmulationRecord)));
}

// ---- LOOP and LOOP2 ----

TEST(DavisLoop, FixtureGivesEveryField) {
  const Decoded<LoopRecord> decoded = decodeLoopPacket(joined(kLoopFixture), RainCollector::HundredthInch);
  ASSERT_TRUE(decoded.ok()) << decodeErrorText(decoded.error).toStdString();
  const LoopRecord& r = *decoded;
  EXPECT_EQ(r.packetType, LoopPacketType::Loop);
  EXPECT_EQ(r.barometricTrend, QStringLiteral("Rising slowly"));
  EXPECT_EQ(r.forecast, QStringLiteral("Partly Cloudy"));

  const struct {
    const char* name;
    LoopField field;
    std::optional<double> expected;
  } cases[] = {
      {"relativeBarometricPressure", [](const LoopRecord& l) { return l.relativeBarometricPressure; }, 29.92},
      {"indoorTemperature", [](const LoopRecord& l) { return l.indoorTemperature; }, 70.5},
      {"indoorHumidity", [](const LoopRecord& l) { return l.indoorHumidity; }, 45.0},
      {"outdoorTemperature", [](const LoopRecord& l) { return l.outdoorTemperature; }, -12.3},
      {"outdoorHumidity", [](const LoopRecord& l) { return l.outdoorHumidity; }, 85.0},
      {"windSpeed", [](const LoopRecord& l) { return l.windSpeed; }, 7.0},
      {"tenMinuteAverageWindSpeed", [](const LoopRecord& l) { return l.tenMinuteAverageWindSpeed; }, 5.0},
      {"windDirection", [](const LoopRecord& l) { return l.windDirection; }, 270.0},
      {"extraTemperature1", [](const LoopRecord& l) { return l.extraTemperature[0]; }, 70.0},
      {"extraTemperature2", [](const LoopRecord& l) { return l.extraTemperature[1]; }, std::nullopt},
      {"soilTemperature1", [](const LoopRecord& l) { return l.soilTemperature[0]; }, std::nullopt},
      {"leafTemperature4", [](const LoopRecord& l) { return l.leafTemperature[3]; }, std::nullopt},
      {"extraHumidity1", [](const LoopRecord& l) { return l.extraHumidity[0]; }, 50.0},
      {"extraHumidity7", [](const LoopRecord& l) { return l.extraHumidity[6]; }, std::nullopt},
      {"rainRate", [](const LoopRecord& l) { return l.rainRate; }, 0.20},
      {"uvIndex", [](const LoopRecord& l) { return l.uvIndex; }, 3.7},
      {"solarRadiation", [](const LoopRecord& l) { return l.solarRadiation; }, 600.0},
      {"dayRain", [](const LoopRecord& l) { return l.dayRain; }, 1.0},
      {"monthRain", [](const LoopRecord& l) { return l.monthRain; }, 5.0},
      {"yearRain", [](const LoopRecord& l) { return l.yearRain; }, 24.0},
      {"dayEvapotranspiration", [](const LoopRecord& l) { return l.dayEvapotranspiration; }, 0.025},
      {"monthEvapotranspiration", [](const LoopRecord& l) { return l.monthEvapotranspiration; }, 0.5},
      {"yearEvapotranspiration", [](const LoopRecord& l) { return l.yearEvapotranspiration; }, 5.0},
      {"soilMoisture1", [](const LoopRecord& l) { return l.soilMoisture[0]; },
       WeatherConverter::centibarsToInchesOfMercury(20)},
      {"soilMoisture2", [](const LoopRecord& l) { return l.soilMoisture[1]; }, std::nullopt},
      {"leafWetness1", [](const LoopRecord& l) { return l.leafWetness[0]; }, 7.0},
      {"leafWetness2", [](const LoopRecord& l) { return l.leafWetness[1]; }, std::nullopt},
      {"consoleBatteryVoltage", [](const LoopRecord& l) { return l.consoleBatteryVoltage; }, 4.98046875},
      {"windChill (LOOP2 only)", [](const LoopRecord& l) { return l.windChill; }, std::nullopt},
      {"absoluteBarometricPressure (LOOP2 only)", [](const LoopRecord& l) { return l.absoluteBarometricPressure; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectField(c.field(r), c.expected);
  }

  EXPECT_EQ(r.transmitterBatteryStatus, 5);
  ASSERT_TRUE(r.sensorStatus.has_value());
  EXPECT_EQ(*r.sensorStatus, (std::array<bool, 8>{false, true, false, true, true, true, true, true}));
}

TEST(DavisLoop, FieldEdgeCases) {
  const struct {
    const char* name;
    std::vector<Patch> patches;
    RainCollector collector;
    LoopField field;
    std::optional<double> expected;
  } cases[] = {
      {"inside temperature below zero",
       {{9, "9C FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.indoorTemperature; },
       -10.0},
      {"inside temperature dashed",
       {{9, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.indoorTemperature; },
       std::nullopt},
      {"outside temperature -0.1",
       {{12, "FF FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.outdoorTemperature; },
       -0.1},
      {"outside temperature dashed",
       {{12, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.outdoorTemperature; },
       std::nullopt},
      {"inside humidity dashed",
       {{11, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.indoorHumidity; },
       std::nullopt},
      {"outside humidity dashed",
       {{33, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.outdoorHumidity; },
       std::nullopt},
      {"barometer dashed",
       {{7, "00 00"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.relativeBarometricPressure; },
       std::nullopt},
      {"wind direction dashed",
       {{16, "00 00"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.windDirection; },
       std::nullopt},
      {"wind direction north",
       {{16, "68 01"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.windDirection; },
       360.0},
      {"wind speed dashed",
       {{14, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.windSpeed; },
       std::nullopt},
      {"10-minute average dashed",
       {{15, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.tenMinuteAverageWindSpeed; },
       std::nullopt},
      {"extra temperature 0 is -90 F",
       {{18, "00"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.extraTemperature[0]; },
       -90.0},
      {"soil temperature 4",
       {{28, "5A"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.soilTemperature[3]; },
       0.0},
      {"rain rate 0xFFFF reads no rain",
       {{41, "FF FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.rainRate; },
       0.0},
      {"rain rate 255 clicks",
       {{41, "FF 00"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.rainRate; },
       2.55},
      {"UV dashed",
       {{43, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.uvIndex; },
       std::nullopt},
      {"solar radiation dashed",
       {{44, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.solarRadiation; },
       std::nullopt},
      {"solar radiation 32766",
       {{44, "FE 7F"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.solarRadiation; },
       32766.0},
      {"day rain, 0.2 mm collector",
       {},
       RainCollector::TwoTenthsMillimeter,
       [](const LoopRecord& l) { return l.dayRain; },
       100 * kInchesPerTwoTenthsMm},
      {"day rain, 0.1 mm collector",
       {},
       RainCollector::TenthMillimeter,
       [](const LoopRecord& l) { return l.dayRain; },
       100 * kInchesPerTenthMm},
      {"year rain, 0.2 mm collector",
       {},
       RainCollector::TwoTenthsMillimeter,
       [](const LoopRecord& l) { return l.yearRain; },
       2400 * kInchesPerTwoTenthsMm},
      {"rain rate, 0.2 mm collector",
       {},
       RainCollector::TwoTenthsMillimeter,
       [](const LoopRecord& l) { return l.rainRate; },
       20 * kInchesPerTwoTenthsMm},
      {"soil moisture dashed",
       {{62, "FF"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.soilMoisture[0]; },
       std::nullopt},
      {"leaf wetness 15",
       {{69, "0F"}},
       RainCollector::HundredthInch,
       [](const LoopRecord& l) { return l.leafWetness[3]; },
       15.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<LoopRecord> decoded = decodeLoopPacket(loopWith(c.patches), c.collector);
    ASSERT_TRUE(decoded.ok());
    expectField(c.field(*decoded), c.expected);
  }
}

TEST(DavisLoop, TrendAndForecastTexts) {
  const struct {
    std::vector<Patch> patches;
    QString trend;
    QString forecast;
  } cases[] = {
      {{{3, "C4"}}, "Falling rapidly", "Partly Cloudy"},
      {{{3, "EC"}}, "Falling slowly", "Partly Cloudy"},
      {{{3, "00"}, {89, "08"}}, "Steady", "Mostly Clear"},
      {{{3, "3C"}, {89, "17"}}, "Rising rapidly", "Partly Cloudy, Rain or Snow within 12 hours"},
      {{{3, "50"}, {89, "13"}}, "Not available", "Mostly Cloudy, Rain or Snow within 12 hours"},
      {{{89, "FF"}}, "Rising slowly", "Not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trend.toStdString());
    const Decoded<LoopRecord> decoded = decodeLoopPacket(loopWith(c.patches), RainCollector::HundredthInch);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->barometricTrend, c.trend);
    EXPECT_EQ(decoded->forecast, c.forecast);
  }
}

TEST(DavisLoop, EmulationRecordGivesItsReading) {
  const Decoded<LoopRecord> decoded = decodeLoopPacket(joined(kEmulationRecord), RainCollector::HundredthInch);
  ASSERT_TRUE(decoded.ok()) << decodeErrorText(decoded.error).toStdString();
  const LoopRecord& r = *decoded;
  // The emulation's record is a LOOP2 packet; its head reads as in a LOOP packet.
  EXPECT_EQ(r.packetType, LoopPacketType::Loop2);
  expectField(r.relativeBarometricPressure, 30.057);
  expectField(r.indoorTemperature, 82.2);
  expectField(r.indoorHumidity, 42.0);
  expectField(r.outdoorTemperature, 78.3);
  expectField(r.outdoorHumidity, 59.0);
  expectField(r.windSpeed, 2.0);
  expectField(r.windDirection, 174.0);
  EXPECT_EQ(r.barometricTrend, QStringLiteral("Steady"));
  // And its LOOP2 fields.
  expectField(r.tenMinuteAverageWindSpeed, 1.6);
  expectField(r.twoMinuteAverageWindSpeed, 1.7);
  expectField(r.tenMinuteWindGust, 3.0);
  expectField(r.tenMinuteWindGustDirection, 179.0);
  expectField(r.windChill, 78.0);
  expectField(r.thswIndex, std::nullopt);
  expectField(r.absoluteBarometricPressure, 29.989);
  // Nothing of the LOOP-only fields.
  expectField(r.dayRain, std::nullopt);
  expectField(r.consoleBatteryVoltage, std::nullopt);
  EXPECT_FALSE(r.forecast.has_value());
  EXPECT_FALSE(r.sensorStatus.has_value());
}

TEST(DavisLoop, Loop2FieldEdgeCases) {
  const struct {
    const char* name;
    std::vector<Patch> patches;
    LoopField field;
    std::optional<double> expected;
  } cases[] = {
      {"wind chill 0x00FF is dashed", {{37, "FF 00"}}, [](const LoopRecord& l) { return l.windChill; }, std::nullopt},
      {"wind chill 0x7FFF is dashed", {{37, "FF 7F"}}, [](const LoopRecord& l) { return l.windChill; }, std::nullopt},
      {"wind chill -1", {{37, "FF FF"}}, [](const LoopRecord& l) { return l.windChill; }, -1.0},
      {"THSW index -10", {{39, "F6 FF"}}, [](const LoopRecord& l) { return l.thswIndex; }, -10.0},
      {"absolute pressure from 67, not 65",
       {{65, "00 70"}, {67, "E0 74"}},
       [](const LoopRecord& l) { return l.absoluteBarometricPressure; },
       29.92},
      {"absolute pressure dashed",
       {{67, "00 00"}},
       [](const LoopRecord& l) { return l.absoluteBarometricPressure; },
       std::nullopt},
      {"gust direction dashed",
       {{24, "00 00"}},
       [](const LoopRecord& l) { return l.tenMinuteWindGustDirection; },
       std::nullopt},
      {"10-minute average in tenths",
       {{18, "7B 00"}},
       [](const LoopRecord& l) { return l.tenMinuteAverageWindSpeed; },
       12.3},
      // A console without an anemometer dashes the averages and the gust.
      {"10-minute average 0xFFFF is dashed",
       {{18, "FF FF"}},
       [](const LoopRecord& l) { return l.tenMinuteAverageWindSpeed; },
       std::nullopt},
      {"10-minute average 0x7FFF is dashed",
       {{18, "FF 7F"}},
       [](const LoopRecord& l) { return l.tenMinuteAverageWindSpeed; },
       std::nullopt},
      {"2-minute average 0xFFFF is dashed",
       {{20, "FF FF"}},
       [](const LoopRecord& l) { return l.twoMinuteAverageWindSpeed; },
       std::nullopt},
      {"2-minute average 0 is calm", {{20, "00 00"}}, [](const LoopRecord& l) { return l.twoMinuteAverageWindSpeed; }, 0.0},
      {"gust 255 is dashed", {{22, "FF 00"}}, [](const LoopRecord& l) { return l.tenMinuteWindGust; }, std::nullopt},
      {"gust 0xFFFF is dashed", {{22, "FF FF"}}, [](const LoopRecord& l) { return l.tenMinuteWindGust; }, std::nullopt},
      {"gust 120 mph", {{22, "78 00"}}, [](const LoopRecord& l) { return l.tenMinuteWindGust; }, 120.0},
      {"gust direction 0xFFFF is dashed",
       {{24, "FF FF"}},
       [](const LoopRecord& l) { return l.tenMinuteWindGustDirection; },
       std::nullopt},
      {"inside temperature below zero", {{9, "9C FF"}}, [](const LoopRecord& l) { return l.indoorTemperature; }, -10.0},
      {"barometer dashed",
       {{7, "00 00"}},
       [](const LoopRecord& l) { return l.relativeBarometricPressure; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<LoopRecord> decoded = decodeLoopPacket(loop2With(c.patches), RainCollector::HundredthInch);
    ASSERT_TRUE(decoded.ok());
    expectField(c.field(*decoded), c.expected);
  }
}

TEST(DavisLoop, BadPacketsAreRefusedInOrder) {
  QByteArray badCrc = joined(kLoopFixture);
  badCrc[20] = static_cast<char>(badCrc[20] ^ 0x01);
  QByteArray badHeaderAndCrc = badCrc;
  badHeaderAndCrc[2] = 'P';
  const struct {
    const char* name;
    QByteArray packet;
    DecodeError error;
  } cases[] = {
      {"empty", QByteArray(), DecodeError::BadLength},
      {"one byte short", joined(kLoopFixture).left(98), DecodeError::BadLength},
      {"one byte long", joined(kLoopFixture) + '\0', DecodeError::BadLength},
      {"not LOO", loopWith({{0, "4C 4F 50"}}), DecodeError::BadHeader},
      {"header before CRC", badHeaderAndCrc, DecodeError::BadHeader},
      {"packet type 2", loopWith({{4, "02"}}), DecodeError::BadPacketType},
      {"a bit flipped", badCrc, DecodeError::BadCrc},
      {"CRC bytes swapped", joined(kLoopFixture).left(97) + hex("54 56"), DecodeError::BadCrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<LoopRecord> decoded = decodeLoopPacket(c.packet, RainCollector::HundredthInch);
    EXPECT_EQ(decoded.error, c.error);
    EXPECT_FALSE(decoded.value.indoorTemperature.has_value());
  }
}

// ---- Rain collector ----

TEST(DavisRainCollector, SetupBitsAndClickSizes) {
  const struct {
    std::uint8_t setupBits;
    std::optional<RainCollector> collector;
  } cases[] = {
      {0x00, RainCollector::HundredthInch},   {0x10, RainCollector::TwoTenthsMillimeter},
      {0x20, RainCollector::TenthMillimeter}, {0x30, std::nullopt},
      {0xCF, RainCollector::HundredthInch},   {0xDF, RainCollector::TwoTenthsMillimeter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.setupBits));
    EXPECT_EQ(rainCollectorFromSetupBits(c.setupBits), c.collector);
  }
  EXPECT_EQ(rainCollectorForTipInMM(false), RainCollector::HundredthInch);
  EXPECT_EQ(rainCollectorForTipInMM(true), RainCollector::TwoTenthsMillimeter);
  EXPECT_DOUBLE_EQ(rainClickInches(RainCollector::HundredthInch), 0.01);
  EXPECT_NEAR(rainClickInches(RainCollector::TwoTenthsMillimeter), kInchesPerTwoTenthsMm, kTolerance);
  EXPECT_NEAR(rainClickInches(RainCollector::TenthMillimeter), kInchesPerTenthMm, kTolerance);
}

TEST(DavisConsoleSetup, EepromBytesTable) {
  const auto reply = [](const char* bytes) { return QByteArray(1, kAck) + withCrc(hex(bytes)); };
  QByteArray badCrc = reply("01 01 1E");
  badCrc[5] = static_cast<char>(badCrc[5] ^ 0x01);
  const struct {
    const char* name;
    QByteArray reply;
    DecodeError error;
    std::optional<RainCollector> collector;
    std::optional<int> seasonStart;
    std::optional<int> interval;
  } cases[] = {
      {"factory setup", reply("01 01 1E"), DecodeError::None, RainCollector::HundredthInch, 1, 30},
      {"0.2 mm, season from October, 5 minutes", reply("11 0A 05"), DecodeError::None,
       RainCollector::TwoTenthsMillimeter, 10, 5},
      {"0.1 mm, July, 10 minutes", reply("E1 07 0A"), DecodeError::None, RainCollector::TenthMillimeter, 7, 10},
      {"no collector, month 13, 7 minutes", reply("31 0D 07"), DecodeError::None, std::nullopt, std::nullopt,
       std::nullopt},
      {"month 0, 120 minutes", reply("00 00 78"), DecodeError::None, RainCollector::HundredthInch, std::nullopt, 120},
      {"bad CRC", badCrc, DecodeError::BadCrc, std::nullopt, std::nullopt, std::nullopt},
      {"not ACK", "!" + reply("01 01 1E").mid(1), DecodeError::BadHeader, std::nullopt, std::nullopt, std::nullopt},
      {"short", reply("01 01 1E").left(5), DecodeError::BadLength, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<ConsoleSetup> setup = decodeConsoleSetup(c.reply);
    EXPECT_EQ(setup.error, c.error);
    if (!setup.ok()) continue;
    EXPECT_EQ(setup->rainCollector, c.collector);
    EXPECT_EQ(setup->rainSeasonStartMonth, c.seasonStart);
    EXPECT_EQ(setup->archiveIntervalMinutes, c.interval);
  }
  EXPECT_EQ(consoleSetupCommand(), QByteArray("EEBRD 2B 03\n"));
}

// ---- Archive ----

namespace {

// A layout B record of 2015-01-17 13:45: outside 59.5 F, 2 clicks of rain, rate 10 clicks/h,
// 29.920 inHg, 300 W/m2, inside 70.0 F 40 %, outside 80 %, wind 4 mph, high wind from code 4,
// prevailing direction code 10, leaf wetness 1 at 5, soil temperature 1 at 40 F, extra humidity 1
// at 60 %, extra temperature 1 at 70 F, soil moisture 1 at 25 cb.
const char* const kArchiveFixture[] = {
    "31 1E 41 05 53 02 58 02 4E 02 02 00 0A 00 E0 74",
    "2C 01 78 00 BC 02 28 50 04 0C 04 0A 0F 00 40 01",
    "14 C1 FF FF 05 FF 82 FF FF FF 00 3C FF A0 FF FF",
    "19 FF FF FF",
};

QByteArray recordWith(const std::vector<Patch>& patches) {
  QByteArray record = joined(kArchiveFixture);
  for (const Patch& patch : patches) record.replace(patch.offset, hex(patch.bytes).size(), hex(patch.bytes));
  return record;
}

QByteArray emptyRecord() {
  return QByteArray(kArchiveRecordSize, '\xFF');
}

QByteArray pageOf(int sequence, const QList<QByteArray>& records) {
  QByteArray page(1, static_cast<char>(sequence));
  for (const QByteArray& record : records) page += record;
  page += QByteArray(4, '\0');
  return withCrc(page);
}

// The record of the fixture at another minute.
QByteArray recordAtMinute(int minute) {
  const std::uint16_t time = static_cast<std::uint16_t>(1300 + minute);
  QByteArray record = joined(kArchiveFixture);
  record[2] = static_cast<char>(time & 0xFF);
  record[3] = static_cast<char>(time >> 8);
  return record;
}

using ArchiveField = std::function<std::optional<double>(const ArchiveRecord&)>;

}  // namespace

TEST(DavisArchive, HeaderTable) {
  const struct {
    const char* bytes;
    DecodeError error;
    int pages;
    int firstIndex;
  } cases[] = {
      {"06 02 00 03 00 B8 3B", DecodeError::None, 2, 3},      {"06 0E 01 02 00 F3 08", DecodeError::None, 270, 2},
      // A full log: 513 pages, all read, the first coming round again as the last.
      {"06 01 02 00 00 18 D4", DecodeError::None, 513, 0},    {"06 01 02 03 00 4D 87", DecodeError::None, 513, 3},
      {"06 02 02 00 00 83 08", DecodeError::BadHeader, 0, 0},  // 514 pages: no console's
      {"06 00 00 00 00 00 00", DecodeError::None, 0, 0},      {"06 02 00 03 00 3B B8", DecodeError::BadCrc, 0, 0},
      {"21 02 00 03 00 B8 3B", DecodeError::BadHeader, 0, 0}, {"06 02 00 03 00 B8", DecodeError::BadLength, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Decoded<ArchiveHeader> header = decodeArchiveHeader(hex(c.bytes));
    EXPECT_EQ(header.error, c.error);
    if (header.ok()) {
      EXPECT_EQ(header->pageCount, c.pages);
      EXPECT_EQ(header->firstRecordIndex, c.firstIndex);
    }
  }
}

TEST(DavisArchive, RecordFixtureGivesEveryField) {
  const Decoded<ArchiveRecord> decoded = decodeArchiveRecord(joined(kArchiveFixture), RainCollector::HundredthInch);
  ASSERT_TRUE(decoded.ok()) << decodeErrorText(decoded.error).toStdString();
  const ArchiveRecord& r = *decoded;
  EXPECT_EQ(r.stamp, (ArchiveStamp{2015, 1, 17, 13, 45}));
  EXPECT_EQ(r.layout, ArchiveLayout::B);
  const struct {
    const char* name;
    ArchiveField field;
    std::optional<double> expected;
  } cases[] = {
      {"outdoorTemperature", [](const ArchiveRecord& a) { return a.outdoorTemperature; }, 59.5},
      {"rainfall", [](const ArchiveRecord& a) { return a.rainfall; }, 0.02},
      {"rainRate", [](const ArchiveRecord& a) { return a.rainRate; }, 0.10},
      {"relativeBarometricPressure", [](const ArchiveRecord& a) { return a.relativeBarometricPressure; }, 29.92},
      {"solarRadiation", [](const ArchiveRecord& a) { return a.solarRadiation; }, 300.0},
      {"indoorTemperature", [](const ArchiveRecord& a) { return a.indoorTemperature; }, 70.0},
      {"indoorHumidity", [](const ArchiveRecord& a) { return a.indoorHumidity; }, 40.0},
      {"outdoorHumidity", [](const ArchiveRecord& a) { return a.outdoorHumidity; }, 80.0},
      {"windSpeed", [](const ArchiveRecord& a) { return a.windSpeed; }, 4.0},
      {"windDirection (prevailing, byte 27)", [](const ArchiveRecord& a) { return a.windDirection; }, 225.0},
      {"uvIndex (byte 28, tenths)", [](const ArchiveRecord& a) { return a.uvIndex; }, 1.5},
      {"leafWetness1", [](const ArchiveRecord& a) { return a.leafWetness[0]; }, 5.0},
      {"leafWetness2", [](const ArchiveRecord& a) { return a.leafWetness[1]; }, std::nullopt},
      {"leafWetness3 (not in layout B)", [](const ArchiveRecord& a) { return a.leafWetness[2]; }, std::nullopt},
      {"soilTemperature1", [](const ArchiveRecord& a) { return a.soilTemperature[0]; }, 40.0},
      {"soilTemperature2", [](const ArchiveRecord& a) { return a.soilTemperature[1]; }, std::nullopt},
      {"extraHumidity1", [](const ArchiveRecord& a) { return a.extraHumidity[0]; }, 60.0},
      {"extraTemperature1", [](const ArchiveRecord& a) { return a.extraTemperature[0]; }, 70.0},
      {"extraTemperature3", [](const ArchiveRecord& a) { return a.extraTemperature[2]; }, std::nullopt},
      {"soilMoisture1", [](const ArchiveRecord& a) { return a.soilMoisture[0]; },
       WeatherConverter::centibarsToInchesOfMercury(25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectField(c.field(r), c.expected);
  }
}

TEST(DavisArchive, RecordEdgeCases) {
  const struct {
    const char* name;
    std::vector<Patch> patches;
    RainCollector collector;
    ArchiveField field;
    std::optional<double> expected;
  } cases[] = {
      {"outside temperature below zero",
       {{4, "9C FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.outdoorTemperature; },
       -10.0},
      {"outside temperature 0xFFFF is -0.1 F",
       {{4, "FF FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.outdoorTemperature; },
       -0.1},
      {"outside temperature dashed",
       {{4, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.outdoorTemperature; },
       std::nullopt},
      {"inside temperature 0xFFFF is -0.1 F",
       {{20, "FF FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.indoorTemperature; },
       -0.1},
      {"inside temperature dashed",
       {{20, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.indoorTemperature; },
       std::nullopt},
      {"solar radiation dashed",
       {{16, "FF 7F"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.solarRadiation; },
       std::nullopt},
      {"barometer dashed",
       {{14, "00 00"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.relativeBarometricPressure; },
       std::nullopt},
      {"humidity dashed",
       {{23, "FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.outdoorHumidity; },
       std::nullopt},
      {"wind speed dashed",
       {{24, "FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.windSpeed; },
       std::nullopt},
      {"prevailing direction dashed, high-wind direction set",
       {{26, "04"}, {27, "FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.windDirection; },
       std::nullopt},
      {"prevailing direction north",
       {{26, "0F"}, {27, "00"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.windDirection; },
       0.0},
      {"UV dashed", {{28, "FF"}}, RainCollector::HundredthInch, [](const ArchiveRecord& a) { return a.uvIndex; },
       std::nullopt},
      {"UV 0 at night", {{28, "00"}}, RainCollector::HundredthInch, [](const ArchiveRecord& a) { return a.uvIndex; },
       0.0},
      {"rainfall dashed",
       {{10, "FF FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.rainfall; },
       std::nullopt},
      {"rainfall, 0.2 mm collector",
       {},
       RainCollector::TwoTenthsMillimeter,
       [](const ArchiveRecord& a) { return a.rainfall; },
       2 * kInchesPerTwoTenthsMm},
      {"rain rate, 0.1 mm collector",
       {},
       RainCollector::TenthMillimeter,
       [](const ArchiveRecord& a) { return a.rainRate; },
       10 * kInchesPerTenthMm},
      {"layout B extra temperature 160",
       {{47, "A0"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.extraTemperature[2]; },
       70.0},
      {"layout B soil moisture from 48",
       {{31, "0A"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.soilMoisture[0]; },
       WeatherConverter::centibarsToInchesOfMercury(25)},
      {"layout A soil moisture from 31",
       {{42, "FF"}, {31, "0A"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.soilMoisture[0]; },
       WeatherConverter::centibarsToInchesOfMercury(10)},
      {"layout A soil temperature from 35",
       {{42, "FF"}, {35, "8C"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.soilTemperature[0]; },
       50.0},
      {"layout A leaf wetness 4 is byte 42, always dashed",
       {{42, "FF"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.leafWetness[3]; },
       std::nullopt},
      {"layout A extra temperature 2 from 44",
       {{42, "FF"}, {44, "9B"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.extraTemperature[1]; },
       65.0},
      {"layout A has no third extra temperature",
       {{42, "FF"}, {45, "A0"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.extraTemperature[2]; },
       std::nullopt},
      {"layout A extra humidity 2 from 46",
       {{42, "FF"}, {46, "46"}},
       RainCollector::HundredthInch,
       [](const ArchiveRecord& a) { return a.extraHumidity[1]; },
       70.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<ArchiveRecord> decoded = decodeArchiveRecord(recordWith(c.patches), c.collector);
    ASSERT_TRUE(decoded.ok());
    expectField(c.field(*decoded), c.expected);
  }
}

TEST(DavisArchive, StampsTable) {
  const struct {
    const char* stamps;  // date and time stamps, as in bytes 0 to 3
    DecodeError error;
    ArchiveStamp stamp;
  } cases[] = {
      {"31 1E 41 05", DecodeError::None, {2015, 1, 17, 13, 45}},
      {"21 30 00 00", DecodeError::None, {2024, 1, 1, 0, 0}},
      {"9E 30 37 09", DecodeError::None, {2024, 4, 30, 23, 59}},
      {"5D 30 00 00", DecodeError::None, {2024, 2, 29, 0, 0}},
      {"FF FF FF FF", DecodeError::EmptyRecord, {}},
      {"5E 30 00 00", DecodeError::BadTimestamp, {}},  // 30 February
      {"A1 31 00 00", DecodeError::BadTimestamp, {}},  // month 13
      {"20 30 00 00", DecodeError::BadTimestamp, {}},  // day 0
      {"31 1E 60 09", DecodeError::BadTimestamp, {}},  // 24:00
      {"31 1E 3C 00", DecodeError::BadTimestamp, {}},  // minute 60
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamps);
    const Decoded<ArchiveRecord> decoded =
        decodeArchiveRecord(recordWith({{0, c.stamps}}), RainCollector::HundredthInch);
    EXPECT_EQ(decoded.error, c.error);
    if (decoded.ok()) {
      EXPECT_EQ(decoded->stamp, c.stamp);
    }
  }
  EXPECT_EQ(decodeArchiveRecord(joined(kArchiveFixture).left(51), RainCollector::HundredthInch).error,
            DecodeError::BadLength);
}

TEST(DavisArchive, PagesSkipRecordsBeforeTheFirstIndexAndEmptySlots) {
  const QByteArray fullPage =
      pageOf(7, {recordAtMinute(0), recordAtMinute(5), recordAtMinute(10), recordAtMinute(15), recordAtMinute(20)});
  const QByteArray lastPage =
      pageOf(8, {recordAtMinute(25), recordAtMinute(30), emptyRecord(), emptyRecord(), emptyRecord()});
  QByteArray corrupted = fullPage;
  corrupted[100] = static_cast<char>(corrupted[100] ^ 0x10);

  const struct {
    const char* name;
    QByteArray page;
    int firstIndex;
    DecodeError error;
    std::vector<int> minutes;
    int empty;
  } cases[] = {
      {"whole page", fullPage, 0, DecodeError::None, {0, 5, 10, 15, 20}, 0},
      {"first index 3", fullPage, 3, DecodeError::None, {15, 20}, 0},
      {"first index 4", fullPage, 4, DecodeError::None, {20}, 0},
      {"first index 5 gives none", fullPage, 5, DecodeError::None, {}, 0},
      {"empty slots at the end of the log", lastPage, 0, DecodeError::None, {25, 30}, 3},
      {"bad CRC", corrupted, 0, DecodeError::BadCrc, {}, 0},
      {"short page", fullPage.left(266), 0, DecodeError::BadLength, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<ArchivePage> page = decodeArchivePage(c.page, c.firstIndex, RainCollector::HundredthInch);
    EXPECT_EQ(page.error, c.error);
    std::vector<int> minutes;
    for (const ArchiveRecord& record : page.value.records) minutes.push_back(record.stamp.minute);
    EXPECT_EQ(minutes, c.minutes);
    EXPECT_EQ(page.value.emptyRecords, c.empty);
  }
  EXPECT_EQ(decodeArchivePage(fullPage, 0, RainCollector::HundredthInch)->sequenceNumber, 7);
}

TEST(DavisArchive, DmpaftArgument) {
  EXPECT_EQ(dmpaftArgumentForWholeLog(), hex("00 00 00 00 00 00"));
  EXPECT_EQ(dmpaftArgument(ArchiveStamp{2015, 1, 17, 13, 45}), hex("31 1E 41 05 6C 67"));
  EXPECT_EQ(dmpaftArgument(ArchiveStamp{2015, 2, 30, 13, 45}), std::nullopt);
  EXPECT_EQ(dmpaftArgument(ArchiveStamp{1999, 12, 31, 23, 59}), std::nullopt);
}

// ---- Commands ----

TEST(DavisCommands, Texts) {
  const struct {
    const char* name;
    std::optional<QByteArray> command;
    std::optional<QByteArray> expected;
  } cases[] = {
      {"wake-up", wakeUpCommand(), QByteArray("\n")},
      {"TEST", testCommand(), QByteArray("TEST\n")},
      {"NVER", nverCommand(), QByteArray("NVER\n")},
      {"VER", verCommand(), QByteArray("VER\n")},
      {"WRD", wrdCommand(), hex("57 52 44 12 4D 0A")},
      {"LOOP", loopCommand(), QByteArray("LOOP 1\n")},
      {"LPS", lpsCommand(), QByteArray("LPS 3 2\n")},
      {"DMPAFT", dmpaftCommand(), QByteArray("DMPAFT\n")},
      {"CLRLOG", clrlogCommand(), QByteArray("CLRLOG\n")},
      {"SETTIME", settimeCommand(), QByteArray("SETTIME\n")},
      {"LAMPS off", lampsCommand(false), QByteArray("LAMPS 0\n")},
      {"LAMPS on", lampsCommand(true), QByteArray("LAMPS 1\n")},
      {"SETPER 5", setperCommand(5), QByteArray("SETPER 5\n")},
      {"SETPER 120", setperCommand(120), QByteArray("SETPER 120\n")},
      {"SETPER 7 is no console interval", setperCommand(7), std::nullopt},
      {"SETPER 0", setperCommand(0), std::nullopt},
      {"BAR= 29.92 at 1000 ft", barCommand(29.92, 1000), QByteArray("BAR=29920 1000\n")},
      {"BAR= rounds", barCommand(30.0004, -12.6), QByteArray("BAR=30000 -13\n")},
      {"BAR= 0 keeps the reading", barCommand(0, 250), QByteArray("BAR=0 250\n")},
      {"BAR= beyond the console's range", barCommand(35.0, 100), std::nullopt},
      {"BAR= elevation beyond the range", barCommand(29.92, 20000), std::nullopt},
      {"BAR= not a number", barCommand(std::numeric_limits<double>::quiet_NaN(), 0), std::nullopt},
      {"PUTRAIN 12.34 in", putrainCommand(12.34, RainCollector::HundredthInch), QByteArray("PUTRAIN 1234\n")},
      {"PUTRAIN 0", putrainCommand(0, RainCollector::HundredthInch), QByteArray("PUTRAIN 0\n")},
      {"PUTRAIN 1 in, 0.2 mm collector", putrainCommand(1.0, RainCollector::TwoTenthsMillimeter),
       QByteArray("PUTRAIN 127\n")},
      {"PUTRAIN 1 in, 0.1 mm collector", putrainCommand(1.0, RainCollector::TenthMillimeter),
       QByteArray("PUTRAIN 254\n")},
      {"PUTRAIN negative", putrainCommand(-1.0, RainCollector::HundredthInch), std::nullopt},
      {"PUTRAIN beyond the console's count", putrainCommand(700.0, RainCollector::HundredthInch), std::nullopt},
      {"PUTRAIN infinite", putrainCommand(std::numeric_limits<double>::infinity(), RainCollector::HundredthInch),
       std::nullopt},
      {"PUTET 12.34 in", putetCommand(12.34), QByteArray("PUTET 1234\n")},
      {"PUTET negative", putetCommand(-0.5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command, c.expected);
  }
}

TEST(DavisCommands, SettimeBlock) {
  const struct {
    ConsoleTime time;
    std::optional<QByteArray> expected;
  } cases[] = {
      {{2024, 3, 5, 14, 7, 9}, hex("09 07 0E 05 03 7C 8C D4")},
      {{2024, 2, 30, 14, 7, 9}, std::nullopt},
      {{2156, 1, 1, 0, 0, 0}, std::nullopt},
      {{2024, 3, 5, 24, 0, 0}, std::nullopt},
      {{2024, 3, 5, 14, 7, 60}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.year);
    EXPECT_EQ(settimeBlock(c.time), c.expected);
  }
}

// ---- Identification ----

TEST(DavisIdentification, StationTypes) {
  const struct {
    const char* reply;
    const char* name;
  } cases[] = {
      {"06 10", "Vantage Pro 1 or 2"}, {"06 11", "Vantage Vue"},
      {"06 00", "Wizard III"},         {"06 06", "Health Enviromonitor"},
      {"06 07", "Vantage Pro 1 or 2"}, {"15 00", "Undetermined"},
      {"06", "Undetermined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(stationTypeName(hex(c.reply)), QString::fromLatin1(c.name));
  }
}

TEST(DavisIdentification, FirmwareWithLoop2) {
  const struct {
    const char* version;
    bool loop2;
  } cases[] = {
      {"1.90", true},    {"1.89", false}, {"2.0", true}, {"1.9", false},
      {"1.90.1", false}, {"3.12", true},  {"", false},   {"1.80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(firmwareSupportsLoop2(QString::fromLatin1(c.version)), c.loop2);
  }
}
