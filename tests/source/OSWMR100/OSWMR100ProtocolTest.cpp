// The WMR100 stream's bytes: the report count, the framer over any split and its new start at
// each packet's marker, the checksum, the two layouts of the UV packet and the fields of each
// packet type.

#include <gtest/gtest.h>

#include <optional>

#include "FakeWMR100.h"
#include "OSWMR100/OSWMR100Protocol.h"
#include "WeatherConverter.h"

namespace {

using namespace OSWMR100Protocol;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(OSWMR100ProtocolTest, FramerSkipsFillerAndWaitsForTheBody) {
  const QByteArray p = FakeWMR100::packet(0x42, hex("0065802800000000"));
  ASSERT_EQ(p.size(), 12);
  PacketFramer framer;
  EXPECT_TRUE(framer.feed(hex("05ffff004200")).isEmpty());
  EXPECT_EQ(framer.state(), PacketFramer::State::Body);
  // Flag, type and the first data byte: nine more to come.
  EXPECT_EQ(framer.collected(), 3);
  EXPECT_TRUE(framer.feed(QByteArray(1, char(5)) + p.mid(3, 5)).isEmpty());
  const QList<QByteArray> out = framer.feed(QByteArray(1, char(4)) + p.mid(8));
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0], p);
  EXPECT_EQ(framer.state(), PacketFramer::State::HeaderAndFlag);
}

TEST(OSWMR100ProtocolTest, ReportCountIsSignedAndLimitedToTheReport) {
  const QByteArray p = FakeWMR100::packet(0x47, hex("0005"));  // 6 bytes
  struct Case {
    const char* what;
    QByteArray report;
    qsizetype collected;
  };
  const Case cases[] = {
      {"no data", QByteArray(1, '\0') + p, 0},
      {"0x81", QByteArray(1, char(0x81)) + p, 0},
      {"0xFF", QByteArray(1, char(0xFF)) + p, 0},
      {"three", QByteArray(1, char(3)) + p, 3},
      {"more than present", QByteArray(1, char(0x7F)) + p.first(4), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketFramer framer;
    EXPECT_TRUE(framer.feed(c.report).isEmpty());
    EXPECT_EQ(framer.collected(), c.collected);
  }
}

TEST(OSWMR100ProtocolTest, PacketsReassembleFromAnySplit) {
  const QList<QByteArray> packets{FakeWMR100::packet(0x48, hex("0100234f0f0000")),
                                  FakeWMR100::packet(0x46, hex("f943f603")), FakeWMR100::packet(0x47, hex("0007"))};
  // Filler, and a flag whose type byte (0x43) starts no packet: the framer looks again.
  const QByteArray stream = QByteArray("\xFF\xFF", 2) + packets[0] + QByteArray("\xFF", 1) + packets[1] +
                            QByteArray("\x00\x43", 2) + packets[2];
  for (int split = 1; split <= 7; ++split) {
    SCOPED_TRACE(split);
    PacketFramer framer;
    QList<QByteArray> out;
    for (qsizetype at = 0; at < stream.size(); at += split) {
      const QByteArray part = stream.mid(at, split);
      out += framer.feed(QByteArray(1, char(part.size())) + part + QByteArray(7 - part.size(), char(0x5A)));
    }
    EXPECT_EQ(out, packets);
  }
}

// The stream as reports of up to 7 data bytes each.
QList<QByteArray> framed(QList<QByteArray> packets, PacketFramer& framer, const QByteArray& stream) {
  for (qsizetype at = 0; at < stream.size(); at += 7) {
    const QByteArray part = stream.mid(at, 7);
    packets += framer.feed(QByteArray(1, char(part.size())) + part + QByteArray(7 - part.size(), char(0x5A)));
  }
  return packets;
}

TEST(OSWMR100ProtocolTest, FramerStartsAgainAtEachPacketsMarker) {
  const QByteArray marker("\xFF\xFF", 2);
  const QByteArray wind = FakeWMR100::packet(0x48, hex("0100234f0f0000"));
  const QByteArray temperature = FakeWMR100::packet(0x42, hex("0165802800000000"));
  const QByteArray rain = FakeWMR100::packet(0x41, hex("0c0005006400d2040000000000"));
  struct Case {
    const char* what;
    QByteArray stream;
    QList<QByteArray> packets;
    int cut;
  };
  const Case cases[] = {
      // The rain packet lost its last seven bytes on the way: the wind packet after it still counts.
      {"packet cut short", marker + temperature + marker + rain.first(10) + marker + wind, {temperature, wind}, 1},
      // Stray bytes before each marker, the second of them a packet type: every packet still counts.
      {"stray pair before each packet",
       QByteArray("\x00\x44", 2) + marker + temperature + QByteArray("\x00\x41", 2) + marker + wind +
           QByteArray("\x00\x44", 2) + marker + rain,
       {temperature, wind, rain}, 3},
      {"marker split over reports", marker + wind + QByteArray(5, char(0xFF)) + temperature, {wind, temperature}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketFramer framer;
    EXPECT_EQ(framed({}, framer, c.stream), c.packets);
    EXPECT_EQ(framer.cutPackets(), c.cut);
  }
}

TEST(OSWMR100ProtocolTest, ChecksumIsTheSumOfTheBytesBeforeIt) {
  const QByteArray good = FakeWMR100::packet(0x46, hex("f943f603"));
  EXPECT_TRUE(checksumMatches(good));
  EXPECT_FALSE(checksumMatches(FakeWMR100::withBadChecksum(good)));
  EXPECT_FALSE(decodeBarometer(FakeWMR100::withBadChecksum(good)));
  EXPECT_EQ(packetLength(0x43), 0);
  EXPECT_EQ(packetLength(0x45), 0);
}

// The UV packet comes in two layouts, each with its own checksum: six bytes with the index in
// byte 3, or five with it in byte 2 (00 47 05 4C 00, as a WMR100N sends it). Whichever sums right
// is the one sent; a packet neither fits is refused on its checksum, the next one kept.
TEST(OSWMR100ProtocolTest, UVPacketsOfBothLayouts) {
  const QByteArray marker("\xFF\xFF", 2);
  const QByteArray shortUV = hex("0047054c00");
  const QByteArray longUV = FakeWMR100::packet(0x47, hex("0009"));  // 00 47 00 09 50 00
  // Six bytes whose first five sum right too (DD+47+DD = 0x0201 = 01 02): still the 6-byte
  // reading, index 1, not 0xDD.
  const QByteArray bothSumRight = FakeWMR100::packet(0x47, hex("dd01"), 0xDD);
  ASSERT_EQ(bothSumRight, hex("dd47dd010202"));
  const QByteArray brokenShort = hex("0047054d00");
  const QByteArray temperature = FakeWMR100::packet(0x42, hex("0165802800000000"));
  const QByteArray ambiguousShort = hex("3047098000");
  const QByteArray temperatureFlagged1 = FakeWMR100::packet(0x42, hex("0265802800000000"), 0x01);
  struct Case {
    const char* what;
    QByteArray stream;
    QList<QByteArray> packets;
    std::optional<int> uv;  // of the first packet
  };
  const Case cases[] = {
      {"five bytes, then the next packet's marker", marker + shortUV + marker + temperature, {shortUV, temperature}, 5},
      {"five bytes, the next packet's flag right after", marker + shortUV + temperature, {shortUV, temperature}, 5},
      {"six bytes", marker + longUV + marker + temperature, {longUV, temperature}, 9},
      {"six bytes whose first five sum right too",
       marker + bothSumRight + marker + temperature,
       {bothSumRight, temperature},
       1},
      {"five bytes that sum wrong",
       marker + brokenShort + marker + temperature,
       {brokenShort + QByteArray(1, char(0xFF)), temperature},
       std::nullopt},
      // 30 47 09 80 00 sums right as five bytes; with the next packet's flag 01 after it, as six
      // too (30+47+09+80 = 0x100), which would read index 128 and lose the next packet.
      {"five bytes that sum right as six with the next packet's flag",
       marker + ambiguousShort + temperatureFlagged1,
       {ambiguousShort, temperatureFlagged1},
       9},
      {"six bytes that sum right as five too, then two packets without markers",
       marker + bothSumRight + temperature + temperatureFlagged1,
       {bothSumRight, temperature, temperatureFlagged1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketFramer framer;
    const QList<QByteArray> packets = framed({}, framer, c.stream);
    EXPECT_EQ(packets, c.packets);
    if (packets.isEmpty()) continue;
    EXPECT_EQ(checksumMatches(packets.first()), c.uv.has_value());
    EXPECT_EQ(decodeUV(packets.first()), c.uv);
    EXPECT_TRUE(decodeTemperatureHumidity(packets.last()));
  }
  // Five bytes of another type are no UV index.
  EXPECT_FALSE(decodeUV(hex("0046054b00")));
}

// A five-byte UV packet whose sixth byte could not make the six-byte layout sum right is handed on
// as its fifth byte arrives: the console may send nothing more for a minute. Only the sums that
// leave the six-byte layout open (bytes 0-2 summing to 0x080 or 0x201) wait for the next.
TEST(OSWMR100ProtocolTest, AFiveByteUVPacketIsHandedOnWithItsLastByteUnlessSixCouldStillSumRight) {
  const struct {
    const char* what;
    QByteArray packet;
    bool atOnce;
  } cases[] = {
      {"index 5", hex("0047054c00"), true},
      {"index 0, sensor flags set", hex("c047000701"), true},
      {"bytes 0-2 summing to 0x080", hex("3047098000"), false},
      {"bytes 0-2 summing to 0x201", hex("dd47dd0102"), false},
      {"bytes 0-2 summing to 0x201, another way", hex("ee47cc0102"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray five = c.packet.first(5);
    ASSERT_TRUE(checksumMatches(five));
    PacketFramer framer;
    const QList<QByteArray> packets = framed({}, framer, QByteArray("\xFF\xFF", 2) + five);
    EXPECT_EQ(packets, c.atOnce ? QList<QByteArray>{five} : QList<QByteArray>{});
    EXPECT_EQ(framer.collected(), c.atOnce ? 0 : 5);
    if (!c.atOnce) {
      // The next packet's marker settles it.
      EXPECT_EQ(framed({}, framer, QByteArray("\xFF\xFF", 2)), QList<QByteArray>{five});
    }
  }
}

TEST(OSWMR100ProtocolTest, TemperatureHumidity) {
  const auto t = decodeTemperatureHumidity(FakeWMR100::packet(0x42, hex("0165802800000000")));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->channel, 1);
  EXPECT_NEAR(t->temperature, WeatherConverter::celsiusToFahrenheit(-10.1), 1e-9);
  EXPECT_EQ(*t->humidity, 40.0);
  const auto water = decodeTemperatureWater(FakeWMR100::packet(0x44, hex("02d200")));
  ASSERT_TRUE(water);
  EXPECT_EQ(water->channel, 2);
  EXPECT_NEAR(water->temperature, WeatherConverter::celsiusToFahrenheit(21.0), 1e-9);
}

TEST(OSWMR100ProtocolTest, Barometer) {
  auto baro = decodeBarometer(FakeWMR100::packet(0x46, hex("f943f603")));
  ASSERT_TRUE(baro);
  EXPECT_NEAR(*baro->firstPressure, WeatherConverter::millibarsToInchesOfMercury(1017), 1e-9);
  EXPECT_EQ(forecastString(baro->forecastCode), "Sunny");
  EXPECT_NEAR(*baro->secondPressure, WeatherConverter::millibarsToInchesOfMercury(1014), 1e-9);
  baro = decodeBarometer(FakeWMR100::packet(0x46, hex("f9430000")));
  ASSERT_TRUE(baro);
  EXPECT_FALSE(baro->secondPressure);
  // 255 hPa and 2817 hPa are no readings.
  baro = decodeBarometer(FakeWMR100::packet(0x46, hex("ff00010b")));
  EXPECT_FALSE(baro->firstPressure);
  EXPECT_FALSE(baro->secondPressure);
  for (const auto& [code, text] : {std::pair{0x00, "Partly Cloudy"}, {0x10, "Rainy"}, {0x20, "Cloudy"},
                                   {0x30, "Rainy + Cloudy"}, {0x80, "Snowy"}, {0x50, "Not available"}})
    EXPECT_EQ(forecastString(code), QString::fromLatin1(text));
}

TEST(OSWMR100ProtocolTest, Wind) {
  // Direction index 1; gust 0x123 tenths; average 0x0F4 tenths (high nibble of byte 5, byte 6).
  const auto wind = decodeWind(FakeWMR100::packet(0x48, hex("0100234f0f0000")));
  ASSERT_TRUE(wind);
  EXPECT_EQ(wind->direction, 22.0);
  EXPECT_FALSE(wind->gust);  // 0xF23 tenths is past the 560 the sensor gives
  EXPECT_NEAR(*wind->average, WeatherConverter::metersPerSecondToMilesPerHour(0x0F4 / 10.0), 1e-9);
  const auto calm = decodeWind(FakeWMR100::packet(0x48, hex("0f0030020000")  + hex("00")));
  ASSERT_TRUE(calm);
  EXPECT_EQ(calm->direction, 337.0);
  EXPECT_NEAR(*calm->gust, WeatherConverter::metersPerSecondToMilesPerHour(0x230 / 10.0), 1e-9);
  EXPECT_EQ(*calm->average, 0.0);
}

TEST(OSWMR100ProtocolTest, Rain) {
  // Rate 0.12 in/h, hour 0.05, day 1.00, total 12.34 in.
  auto rain = decodeRain(FakeWMR100::packet(0x41, hex("0c0005006400d2040000000000")));
  ASSERT_TRUE(rain);
  EXPECT_FALSE(rain->totalTooLarge);
  EXPECT_DOUBLE_EQ(*rain->rate, 0.12);
  EXPECT_DOUBLE_EQ(*rain->hourRain, 0.05);
  EXPECT_DOUBLE_EQ(*rain->last24Hours, 1.00);
  EXPECT_DOUBLE_EQ(*rain->totalRain, 12.34);
  rain = decodeRain(FakeWMR100::packet(0x41, hex("c79900006400c7990000000000")));
  ASSERT_TRUE(rain);
  EXPECT_TRUE(rain->totalTooLarge);
  rain = decodeRain(FakeWMR100::packet(0x41, hex("c79900006400c6990000000000")));
  ASSERT_TRUE(rain);
  EXPECT_FALSE(rain->totalTooLarge);
  EXPECT_FALSE(rain->rate);
  EXPECT_DOUBLE_EQ(*rain->totalRain, 0x99C6 / 100.0);
}

}  // namespace
