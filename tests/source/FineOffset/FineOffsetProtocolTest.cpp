// The Fine Offset console's bytes: command reports, the control block and its checks, the clear,
// the ring arithmetic and the history record.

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

TEST(FineOffsetProtocolTest, ClearChangesOnlyTheMarkIntervalCountAndAddress) {
  const QByteArray read = controlBlock(0x55, 0xAA, 0x0123, 0x4560);
  const QByteArray cleared = clearedControlBlock(read, 5);
  ASSERT_EQ(cleared.size(), 32);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    switch (i) {
      case 0: EXPECT_EQ(quint8(cleared[i]), 0x55); break;
      case 1: EXPECT_EQ(quint8(cleared[i]), 0xAA); break;
      case 16: EXPECT_EQ(quint8(cleared[i]), 5); break;
      case 27: case 28: case 30: EXPECT_EQ(quint8(cleared[i]), 0); break;
      case 31: EXPECT_EQ(quint8(cleared[i]), 1); break;
      default: EXPECT_EQ(cleared[i], read[i]);
    }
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

TEST(FineOffsetProtocolTest, OutdoorHumidityOutsideOneToNinetyNineIsNoReading) {
  for (const auto& [raw, valid] : {std::pair{0, false}, {1, true}, {99, true}, {100, false}, {255, false}}) {
    FakeFineOffsetRecord fake;
    fake.outdoorHumidity = raw;
    EXPECT_EQ(decodeHistoryRecord(fake.bytes())->outdoorHumidityValid(), valid) << raw;
  }
}

}  // namespace
