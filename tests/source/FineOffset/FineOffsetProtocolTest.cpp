// The Fine Offset console's bytes: command reports, the control block and its checks, the clear,
// what replies begin with, the ring arithmetic, the history record and the rain counter.

#include <gtest/gtest.h>

#include "FakeFineOffsetConsole.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "WeatherConverter.h"

namespace {

using namespace FineOffsetProtocol;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray controlBlock(int b0, int b1, int count, int address) {
  QByteArray block(32, '\x11');
  block[0] = char(b0);
  block[1] = char(b1);
  block[27] = char(count & 0xFF);
  block[28] = char(count >> 8);
  block[30] = char(address & 0xFF);
  block[31] = char(address >> 8);
  return block;
}

TEST(FineOffsetProtocolTest, CommandReports) {
  EXPECT_EQ(readBlockCommand(0x12F0), hex("a112f020a112f020"));
  EXPECT_EQ(writeByteCommand(0xAA, 0x001A), hex("a2001a20a2aa0020"));
  QByteArray block;
  for (int i = 0; i < 32; ++i) block.append(char(i));
  const QList<QByteArray> reports = writeBlockReports(block, 0x0000);
  ASSERT_EQ(reports.size(), 5);
  EXPECT_EQ(reports[0], hex("a0000020a0000020"));
  EXPECT_EQ(reports[1], block.first(8));
  EXPECT_EQ(reports[4], block.last(8));
}

TEST(FineOffsetProtocolTest, ControlBlockIsUsedOnlyWhenSound) {
  struct Case {
    const char* what;
    QByteArray block;
    ControlBlockError error;
  };
  const Case cases[] = {
      {"sound", controlBlock(0x55, 0xAA, 4080, 0xFFF0), ControlBlockError::None},
      {"start of ring", controlBlock(0x55, 0xAA, 0, 0x0100), ControlBlockError::None},
      {"short", controlBlock(0x55, 0xAA, 1, 0x0100).first(31), ControlBlockError::BadLength},
      {"no mark", controlBlock(0xFF, 0xFF, 3, 0x0130), ControlBlockError::BadMagic},
      {"half mark", controlBlock(0x55, 0x55, 3, 0x0130), ControlBlockError::BadMagic},
      {"count past the ring", controlBlock(0x55, 0xAA, 4081, 0x0130), ControlBlockError::BadCount},
      {"not on a record", controlBlock(0x55, 0xAA, 3, 0x0105), ControlBlockError::MisalignedAddress},
      {"inside the control area", controlBlock(0x55, 0xAA, 3, 0x00F0), ControlBlockError::BadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeControlBlock(c.block).error, c.error);
  }
  const DecodedControlBlock decoded = decodeControlBlock(controlBlock(0x55, 0xAA, 300, 0x1230));
  EXPECT_EQ(decoded.value.recordCount, 300);
  EXPECT_EQ(decoded.value.currentAddress, 0x1230);
  EXPECT_EQ(decoded.value.loggingIntervalMinutes, 0x11);
}

TEST(FineOffsetProtocolTest, ClearLeavesTheRecordBeingFilledAndTheIntervalUnlessGiven) {
  const QByteArray read = controlBlock(0x55, 0xAA, 0x0123, 0x4560);
  for (const std::optional<std::uint8_t> interval : {std::optional<std::uint8_t>(5), std::optional<std::uint8_t>()}) {
    SCOPED_TRACE(interval ? "interval given" : "no interval");
    const QByteArray cleared = clearedControlBlock(read, interval);
    ASSERT_EQ(cleared.size(), 32);
    for (int i = 0; i < 32; ++i) {
      SCOPED_TRACE(i);
      switch (i) {
        case 0: EXPECT_EQ(quint8(cleared[i]), 0x55); break;
        case 1: EXPECT_EQ(quint8(cleared[i]), 0xAA); break;
        case 16: EXPECT_EQ(cleared[i], interval ? char(*interval) : read[i]); break;
        // The count the console keeps itself after a clear: the record it is filling.
        case 27: EXPECT_EQ(quint8(cleared[i]), 1); break;
        case 28: EXPECT_EQ(quint8(cleared[i]), 0); break;
        // Everything else, the current address included, as read.
        default: EXPECT_EQ(cleared[i], read[i]);
      }
    }
  }
}

TEST(FineOffsetProtocolTest, WhatARepliesFirstBytesTell) {
  struct Case {
    QByteArray start;
    bool controlBlock, acknowledgement, record;
  };
  FakeFineOffsetRecord record;
  const Case cases[] = {
      {controlBlock(0x55, 0xAA, 3, 0x0130).first(8), true, false, false},
      {QByteArray(8, char(0xA5)), false, true, false},
      {record.bytes().first(8), false, false, true},
      {hex("a5a5a5a5a5a5a500"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.toHex().constData());
    EXPECT_EQ(beginsControlBlock(c.start), c.controlBlock);
    EXPECT_EQ(beginsAcknowledgement(c.start), c.acknowledgement);
    EXPECT_EQ(beginsHistoryRecord(c.start), c.record);
  }
}

TEST(FineOffsetProtocolTest, RingArithmetic) {
  EXPECT_EQ(firstRecordAddress(0x0120, 3), 0xFFF0);
  EXPECT_EQ(firstRecordAddress(0x0200, 48), 0xFE00);
  EXPECT_EQ(firstRecordAddress(0x1000, 4), 0x0FC0);
  EXPECT_EQ(firstRecordAddress(0x0100, 0), 0x0100);
  EXPECT_EQ(firstRecordAddress(0x0100, kRingRecords), 0x0100);
  EXPECT_EQ(nextRecordAddress(0xFFF0), 0x0100);
  EXPECT_EQ(nextRecordAddress(0x0100), 0x0110);
  EXPECT_EQ(recordsFromTo(0xFFE0, 0x0110), 3);
  EXPECT_EQ(recordsFromTo(0x0200, 0x0200), 0);
  EXPECT_EQ(recordsFromTo(0x0110, 0x0100), kRingRecords - 1);
}

TEST(FineOffsetProtocolTest, HistoryRecordFields) {
  FakeFineOffsetRecord fake;
  QByteArray bytes = fake.bytes();
  // Indoor -10.1 C as the console writes it (magnitude, sign bit), outdoor no sensor.
  bytes[2] = char(0x65);
  bytes[3] = char(0x80);
  bytes[5] = char(0xFF);
  bytes[6] = char(0x7F);
  bytes[9] = char(0x34);
  bytes[10] = char(0x56);
  bytes[11] = char(0x21);
  bytes[12] = char(0x05);
  bytes[13] = char(0x10);
  bytes[14] = char(0x00);
  std::optional<HistoryRecord> r = decodeHistoryRecord(bytes);
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r->indoorTemperature, WeatherConverter::celsiusToFahrenheit(-10.1), 1e-9);
  EXPECT_FALSE(r->outdoorTemperature);
  EXPECT_NEAR(*r->windSpeed, WeatherConverter::metersPerSecondToMilesPerHour(30.8), 1e-9);
  EXPECT_NEAR(*r->windGust, WeatherConverter::metersPerSecondToMilesPerHour(59.8), 1e-9);
  EXPECT_DOUBLE_EQ(*r->windDirection, 112.5);
  EXPECT_NEAR(WeatherConverter::inchesToMillimeters(r->totalRain), 4.8, 1e-5);
  EXPECT_NEAR(*r->absolutePressure, WeatherConverter::millibarsToInchesOfMercury(1013.2), 1e-9);

  // The no-value markers.
  bytes[1] = char(0xFF);
  bytes[2] = char(0xFF);
  bytes[3] = char(0xFF);
  bytes[7] = char(0xFF);
  bytes[8] = char(0xFF);
  bytes[9] = char(0xFF);
  bytes[10] = char(0xFF);
  bytes[11] = char(0xFF);
  bytes[12] = char(0x85);
  bytes[15] = char(0xC0);
  r = decodeHistoryRecord(bytes);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->indoorHumidity);
  EXPECT_FALSE(r->indoorTemperature);
  EXPECT_FALSE(r->absolutePressure);
  EXPECT_FALSE(r->windSpeed);
  EXPECT_FALSE(r->windGust);
  EXPECT_FALSE(r->windDirection);
  EXPECT_TRUE(r->outdoorSensorsLost());
  EXPECT_TRUE(r->rainCounterOverflow());

  EXPECT_FALSE(decodeHistoryRecord(bytes.first(15)));
}

TEST(FineOffsetProtocolTest, OnlyAllTwelveBitsSetIsNoWind) {
  struct Case {
    int tenths;
    std::optional<double> metersPerSecond;
  };
  const Case cases[] = {{0x0FF, 25.5}, {0x1FF, 51.1}, {0xFF0, 408.0}, {0xFFF, std::nullopt}, {0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tenths);
    FakeFineOffsetRecord fake;
    fake.windAverageTenths = c.tenths;
    fake.windGustTenths = c.tenths;
    const std::optional<HistoryRecord> r = decodeHistoryRecord(fake.bytes());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->windSpeed.has_value(), c.metersPerSecond.has_value());
    ASSERT_EQ(r->windGust.has_value(), c.metersPerSecond.has_value());
    if (!c.metersPerSecond) continue;
    EXPECT_NEAR(*r->windSpeed, WeatherConverter::metersPerSecondToMilesPerHour(*c.metersPerSecond), 1e-9);
    EXPECT_NEAR(*r->windGust, WeatherConverter::metersPerSecondToMilesPerHour(*c.metersPerSecond), 1e-9);
  }
}

TEST(FineOffsetProtocolTest, RainCounterRisesWrapsOrGlitches) {
  struct Case {
    int earlier, later;
    std::optional<int> rain;
  };
  const Case cases[] = {
      {100, 110, 10},          // rain
      {100, 100, 0},
      {65530, 5, 11},          // ran over the top
      {40000, 7000, 32536},    // a fall of more than half the range is a wrap
      {110, 100, std::nullopt},  // a small fall: a glitch, no rain
      {7000, 40000, std::nullopt},  // a rise of more than half the range: a fall through 0
      {0, 32767, 32767},
      {0, 32768, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.earlier << " -> " << c.later);
    EXPECT_EQ(rainCountsBetween(c.earlier, c.later), c.rain);
  }
  EXPECT_EQ(rainCountsSince(65500, 3), 39);
  for (const int counts : {0, 1, 16, 4080, 65535})
    EXPECT_EQ(rainCountsFromInches(rainCountsToInches(counts)), counts) << counts;
}

TEST(FineOffsetProtocolTest, OutdoorHumidityOutsideOneToNinetyNineIsNoReading) {
  for (const auto& [raw, valid] : {std::pair{0, false}, {1, true}, {99, true}, {100, false}, {255, false}}) {
    FakeFineOffsetRecord fake;
    fake.outdoorHumidity = raw;
    EXPECT_EQ(decodeHistoryRecord(fake.bytes())->outdoorHumidityValid(), valid) << raw;
  }
}

}  // namespace
