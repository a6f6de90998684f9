// The ULTIMETER decoder against lines laid out as the station's serial data format gives them:
// each record mode, the length rules, missing fields, signed temperatures, the direction byte
// with and without a direction calibration, bad hex digits, metric rain and the opening command.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <map>

#include "FakeUltimeter.h"
#include "PeetBros/PeetBrosProtocol.h"
#include "TestSupport.h"
#include "WeatherConverter.h"

using namespace PeetBrosProtocol;

namespace {

// Shorthand for the word a station sends in place of a reading it doesn't have; the "missing
// sensors" row puts it in two fields.
constexpr int kMissing = FakeUltimeter::kMissing;

// A line of `length` bytes (CR LF included) after `header`, all fields "0000", with the given
// words written at their offsets.
QByteArray lineAt(const QByteArray& header, qsizetype length, const std::map<int, QByteArray>& words) {
  // `length` is the whole line, so the zeros fill what header and CR LF leave: "&CR&" at 454 gets
  // 448 of them, which is 112 words.
  QByteArray text = header + QByteArray(length - 2 - header.size(), '0') + "\r\n";
  // Offsets count from the first byte of the line, header included. A word replaces as many bytes
  // as it has, so the length under test stays as asked and later offsets still hold.
  for (const auto& [offset, word] : words) text.replace(offset, word.size(), word);
  return text;
}

// Expected values in mph and inHg go through the application's own converter, so they can be
// compared to within 1e-9 without rounded literals.
double kmhToMph(double kmh) { return WeatherConverter::kilometersPerHourToMilesPerHour(kmh); }
double hPaToInHg(double hPa) { return WeatherConverter::hectopascalsToInchesOfMercury(hPa); }

// Wind 10.0 km/h from 0x80, -2.0 F outside, 2.91 in of rain, 1015.6 hPa, 70.0 F inside, 45 %
// outside, 40 % inside, day 75, minute 900.
const QList<int> kLoggerFields = {100, 0x0080, -20, 291, 10156, 700, 450, 400, 75, 900};

// One row of the decoding table. A row that expects an error leaves `expected` empty, which also
// demands that the failed decode hands out no fields at all.
struct Case {
  const char* name;
  QByteArray line;
  DecodeError error;
  std::map<Field, double> expected;  // every field the record must carry, and no other
  // Rows that leave this out are decoded with rain counted in hundredths of an inch, so 291 means
  // 2.91 in.
  RainUnit rain = RainUnit::HundredthInch;
};

// The record that kLoggerFields must decode to. Day and minute, the last two words, have no entry
// because the decoder doesn't report them. Rows that change one reading start from a copy of this
// map.
std::map<Field, double> loggerValues() {
  // Speed comes in tenths of km/h, so 100 is 10.0. Direction is one byte where 255 closes the
  // circle: 128 / 255 * 360 is about 180.71 degrees, not 180.
  return {{Field::WindSpeed, kmhToMph(10.0)},        {Field::WindDirection, 128 / 255.0 * 360.0},
          {Field::OutdoorTemperature, -2.0},         {Field::TotalRain, 2.91},
          {Field::Barometer, hPaToInHg(1015.6)},     {Field::IndoorTemperature, 70.0},
          {Field::OutdoorHumidity, 45.0},            {Field::IndoorHumidity, 40.0}};
}

// Builds the table for DecodesEachModeFromStationLines. The inner blocks keep each edited
// `expected` local, and push_back copies it, so changing it afterwards doesn't touch rows already
// in the list.
std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"data logger, 44 bytes", FakeUltimeter::dataLoggerLine(kLoggerFields), DecodeError::None,
                  loggerValues()});
  {
    // The map grows with the line: an eleventh word adds today's rain (12 is 0.12 in), and a
    // twelfth adds the average while the rain stays.
    auto expected = loggerValues();
    expected[Field::DayRain] = 0.12;
    list.push_back({"data logger, 48 bytes: today's rain", FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{12}),
                    DecodeError::None, expected});
    expected[Field::OneMinuteAverageWindSpeed] = kmhToMph(8.5);
    list.push_back({"data logger, 52 bytes: 1-minute average",
                    FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{12, 85}), DecodeError::None, expected});
  }
  // The extra "0" goes in right behind the two header characters, making 52 bytes into 53. All
  // characters are still valid hex digits, so the length has to be what rejects the line.
  list.push_back({"data logger, 53 bytes", FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{12, 85}).insert(2, "0"),
                  DecodeError::BadLength, {}});
  // Dropping one digit after the header turns 44 bytes into 43, just below the shortest data
  // logger line.
  list.push_back({"data logger, 43 bytes", FakeUltimeter::dataLoggerLine(kLoggerFields).remove(2, 1),
                  DecodeError::BadLength, {}});
  // The "||" header carries the same ten words in the same order, so the same values are expected.
  list.push_back({"multiple output mode header", FakeUltimeter::line("||", kLoggerFields), DecodeError::None,
                  loggerValues()});
  // Both characters of the header count: each occurs in a valid header, and the length would fit,
  // but the mixture names no mode.
  list.push_back({"one exclamation mark and a bar", FakeUltimeter::line("!|", kLoggerFields), DecodeError::UnknownMode,
                  {}});
  list.push_back({"a text line", QByteArray("ULTIMETER 2100\r\n"), DecodeError::UnknownMode, {}});
  {
    // Zero is a reading and not a gap: calm and north must both be present in the record with the
    // value 0.
    auto expected = loggerValues();
    expected[Field::WindSpeed] = 0.0;
    expected[Field::WindDirection] = 0.0;
    list.push_back({"calm from the north",
                    FakeUltimeter::dataLoggerLine({0, 0x0000, -20, 291, 10156, 700, 450, 400, 75, 900}),
                    DecodeError::None, expected});
    // 0xFF would come to 255 / 255 * 360 = 360 degrees; it's reported as 0, which keeps directions
    // below 360.
    list.push_back({"a full circle is north",
                    FakeUltimeter::dataLoggerLine({0, 0x00FF, -20, 291, 10156, 700, 450, 400, 75, 900}),
                    DecodeError::None, expected});
    // Only the low byte gives the direction: 0xFF40 is read as 0x40, so 64 / 255 * 360, about
    // 90.35 degrees.
    expected[Field::WindDirection] = 64 / 255.0 * 360.0;
    list.push_back({"after a direction calibration the high byte is FF",
                    FakeUltimeter::dataLoggerLine({0, 0xFF40, -20, 291, 10156, 700, 450, 400, 75, 900}),
                    DecodeError::None, expected});
  }
  {
    // A missing reading is left out of the record instead of being reported as zero, and the rest
    // of the line still decodes without an error.
    auto expected = loggerValues();
    expected.erase(Field::OutdoorTemperature);
    expected.erase(Field::IndoorHumidity);
    list.push_back({"missing sensors",
                    FakeUltimeter::dataLoggerLine({100, 0x0080, kMissing, 291, 10156, 700, 450, kMissing, 75, 900}),
                    DecodeError::None, expected});
  }
  {
    // Words above 0xF000 are negative. 0xF000 itself is still 61440 tenths, hence 6144.0, while
    // 0xFFFF is -1 tenth, hence -0.1.
    auto expected = loggerValues();
    expected[Field::OutdoorTemperature] = 6144.0;  // 0xF000 is not yet negative
    expected[Field::IndoorTemperature] = -0.1;
    list.push_back({"signed temperatures at the edge",
                    FakeUltimeter::dataLoggerLine({100, 0x0080, 0xF000, 291, 10156, 0xFFFF, 450, 400, 75, 900}),
                    DecodeError::None, expected});
  }
  list.push_back({"lower-case hex digits", FakeUltimeter::dataLoggerLine(kLoggerFields).toLower(),
                  DecodeError::None, loggerValues()});
  // Offset 12 is the third digit of the outdoor temperature (bytes 10 to 13). The wind words
  // before it are good, yet the record must come back empty: one bad field discards the whole
  // line.
  list.push_back({"a bad hex digit in a field that is read",
                  FakeUltimeter::dataLoggerLine(kLoggerFields).replace(12, 1, "G"), DecodeError::BadHex, {}});
  // Offset 35 lies in the ninth word, the day, at bytes 34 to 37. Words the decoder skips aren't
  // checked for valid digits.
  list.push_back({"a bad hex digit in the date, which is not read",
                  FakeUltimeter::dataLoggerLine(kLoggerFields).replace(35, 1, "Z"), DecodeError::None, loggerValues()});
  {
    // With the metric gauge the same words count tenths of a millimetre: 291 is 29.1 mm, and 254
    // is 25.4 mm, exactly one inch. The unit applies to the total and to today's rain alike.
    auto expected = loggerValues();
    expected[Field::TotalRain] = WeatherConverter::millimetersToInches(29.1);
    expected[Field::DayRain] = 1.0;
    list.push_back({"a rain gauge in 0.1 mm", FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{254}),
                    DecodeError::None, expected, RainUnit::TenthMillimeter});
  }

  // Packet mode: 5-minute peak wind and its direction (not read), outdoor temperature, rain,
  // barometer, barometer delta and correction (not read), outdoor humidity, date, time, day
  // rain, 5-minute average.
  const QList<int> packet = {300, 0x0040, 655, 1234, 10132, 5, 0, 0, 876, 75, 900};
  // Temperature and humidity are in tenths, rain in hundredths, pressure in tenths of hPa. The
  // peak wind at the front must not turn up as wind speed or direction.
  const std::map<Field, double> packetValues = {{Field::OutdoorTemperature, 65.5},
                                                {Field::TotalRain, 12.34},
                                                {Field::Barometer, hPaToInHg(1013.2)},
                                                {Field::OutdoorHumidity, 87.6}};
  list.push_back({"packet, 51 bytes", FakeUltimeter::line("$ULTW", packet), DecodeError::None, packetValues});
  {
    // Two more words take the line from 51 to 59 bytes: 5 is 0.05 in of rain today and 120 is 12.0
    // km/h.
    auto expected = packetValues;
    expected[Field::DayRain] = 0.05;
    expected[Field::FiveMinuteAverageWindSpeed] = kmhToMph(12.0);
    list.push_back({"packet, 59 bytes", FakeUltimeter::line("$ULTW", packet + QList<int>{5, 120}), DecodeError::None,
                    expected});
  }
  // The header is one character short, giving 4 + 44 + 2 = 50 bytes. The line still passes for
  // packet mode and fails on its length, not as an unknown mode.
  list.push_back({"packet, 50 bytes", FakeUltimeter::line("$ULT", packet), DecodeError::BadLength, {}});
  // All four readings are zero and must be reported as such; none may be taken for a missing
  // sensor.
  list.push_back({"packet, the emulation's record", emulationLine(), DecodeError::None,
                  {{Field::OutdoorTemperature, 0.0}, {Field::TotalRain, 0.0}, {Field::Barometer, 0.0},
                   {Field::OutdoorHumidity, 0.0}}});
  // Offset 22 is the second digit of the barometer word: after the five header characters the
  // fifth word starts at 21.
  list.push_back({"packet, a bad digit in the barometer", FakeUltimeter::line("$ULTW", packet).replace(22, 1, "G"),
                  DecodeError::BadHex, {}});

  // The data logger's readings again, as hex words at their places in the long line: 0064 is 100,
  // FFEC is -20, 27AC is 10156. Total rain stands alone far back at 432.
  const std::map<int, QByteArray> record = {{4, "0064"},   {8, "FF80"},  {24, "FFEC"}, {28, "000C"}, {432, "0123"},
                                            {32, "27AC"},  {48, "02BC"}, {52, "01C2"}, {56, "0190"}};
  const std::map<Field, double> recordValues = {
      {Field::WindSpeed, kmhToMph(10.0)},   {Field::WindDirection, 128 / 255.0 * 360.0},
      {Field::OutdoorTemperature, -2.0},    {Field::DayRain, 0.12},
      {Field::TotalRain, 2.91},             {Field::Barometer, hPaToInHg(1015.6)},
      {Field::IndoorTemperature, 70.0},     {Field::OutdoorHumidity, 45.0},
      {Field::IndoorHumidity, 40.0}};
  list.push_back({"complete record, 454 bytes", lineAt("&CR&", 454, record), DecodeError::None, recordValues});
  list.push_back({"complete record, 453 bytes", lineAt("&CR&", 453, record), DecodeError::BadLength, {}});

  // This mode has its own offsets, again counted from the first byte, so the "~" is included. The
  // readings match those of the complete record apart from the rain.
  const std::map<int, QByteArray> history = {{20, "0064"}, {24, "0080"}, {40, "FFEC"}, {60, "27AC"},
                                             {44, "02BC"}, {48, "01C2"}, {52, "0190"}};
  auto historyValues = recordValues;
  historyValues.erase(Field::DayRain);
  historyValues.erase(Field::TotalRain);
  list.push_back({"complete history, no rain", lineAt("~", 1213, history), DecodeError::None, historyValues});
  list.push_back({"complete history, 453 bytes", lineAt("~", 453, history), DecodeError::BadLength, {}});
  return list;
}

// Decodes each row and compares error and fields. An ASSERT that fails ends the whole test, so
// rows after the first such failure aren't run.
TEST(PeetBrosProtocol, DecodesEachModeFromStationLines) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decodeLine(c.line, c.rain);
    ASSERT_EQ(decoded.error, c.error) << c.line.toStdString();
    std::map<Field, double> got;
    // The map drops the order of the fields, which FieldsAreReadInTheLayoutsOrder checks
    // separately.
    for (const FieldValue& f : decoded.record.fields) got[f.field] = f.value;
    // Equal sizes together with the lookup below prove that both sets of fields are the same, so
    // an unexpected extra field fails too.
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [field, value] : c.expected) {
      // Has to come before got[field], which would insert a zero for an absent field and so hide
      // its absence wherever zero is expected.
      ASSERT_TRUE(got.count(field)) << int(field);
      EXPECT_NEAR(got[field], value, 1e-9) << int(field);
    }
  }
}

TEST(PeetBrosProtocol, FieldsAreReadInTheLayoutsOrder) {
  // The complete record reads the rain total (far along the line) before the barometer.
  const Decoded decoded = decodeLine(lineAt("&CR&", 454, {}), RainUnit::HundredthInch);
  // An all-zero line is valid and has no missing readings, so all nine fields of this mode appear
  // in the list.
  ASSERT_TRUE(decoded.ok());
  std::vector<Field> order;
  for (const FieldValue& f : decoded.record.fields) order.push_back(f.field);
  // Total rain is read at offset 432 and the barometer at 32, so sorting the fields by position
  // would break this order.
  EXPECT_EQ(order, (std::vector<Field>{Field::WindSpeed, Field::WindDirection, Field::OutdoorTemperature,
                                       Field::DayRain, Field::TotalRain, Field::Barometer, Field::IndoorTemperature,
                                       Field::OutdoorHumidity, Field::IndoorHumidity}));
}

// The helpers by themselves. hex4ToUnsigned takes four digits from the given offset and yields an
// empty result for a bad digit or when fewer than four are left.
TEST(PeetBrosProtocol, FieldReaders) {
  EXPECT_EQ(hex4ToUnsigned("00ff", 0), 255);
  EXPECT_EQ(hex4ToUnsigned("xxFFEC", 2), 0xFFEC);
  EXPECT_FALSE(hex4ToUnsigned("12G4", 0));
  EXPECT_FALSE(hex4ToUnsigned("123", 0));
  // Negative words are two's complement in 16 bits: 0xFFEC is 65516 - 65536 = -20. The change of
  // sign lies between 0xF000 and 0xF001.
  EXPECT_EQ(toSigned(0xFFEC), -20);
  EXPECT_EQ(toSigned(0xF001), -4095);
  EXPECT_EQ(toSigned(0xF000), 61440);
  EXPECT_NEAR(directionDegrees(0x0080), 180.7058823, 1e-6);
  EXPECT_NEAR(directionDegrees(0xFF80), 180.7058823, 1e-6);
  EXPECT_EQ(directionDegrees(0x00FF), 0.0);
  // The largest byte below the full circle gives 254 / 255 * 360, about 358.6 degrees.
  EXPECT_LT(directionDegrees(0x00FE), 360.0);
}

TEST(PeetBrosProtocol, OpeningCommand) {
  // Fixes the local zone for this test; openingCommand writes local time, so the result would
  // otherwise depend on the machine.
  testing_support::ScopedTimeZone zone("Europe/Berlin");
  const QDateTime local(QDate(2024, 1, 2), QTime(0, 30), QTimeZone("Europe/Berlin"));
  EXPECT_EQ(openingCommand(false, local), QByteArray(">I\r"));
  // Days count from 0, so 2 January is 0001, and the time is minutes since midnight, 00:30 being
  // 0030. The year follows in a command of its own, and ">I" comes last.
  EXPECT_EQ(openingCommand(true, local), QByteArray(">A00010030\r>U2024\r>I\r"));
  // The station's clock is the local one, whatever zone the time was given in.
  EXPECT_EQ(openingCommand(true, local.toUTC()), QByteArray(">A00010030\r>U2024\r>I\r"));
  // The upper end of both counters: 31 December of a leap year is day 365, and 23:59 is minute
  // 1439.
  EXPECT_EQ(openingCommand(true, QDateTime(QDate(2024, 12, 31), QTime(23, 59), QTimeZone("Europe/Berlin"))),
            QByteArray(">A03651439\r>U2024\r>I\r"));
}

// The station's clock is set to the wall clock also on the days summer time begins and ends,
// when a day is 23 or 25 hours long, and on every day after them.
TEST(PeetBrosProtocol, OpeningCommandAcrossClockChanges) {
  // Rows are given in UTC seconds because a local time in the repeated autumn hour would be
  // ambiguous. The minute is that of the wall clock, not the time elapsed since midnight: at 03:30
  // on 31 March only 150 minutes have passed in Berlin, yet 0210 is expected. The two Denver rows
  // for 01:30 lie 3600 seconds apart and give the same command.
  struct Case {
    const char* zone;
    qint64 utcSeconds;
    const char* expected;
  } cases[] = {
      // Berlin, 31 March 2024 03:30 summer time, 1 April 00:30; 27 October 02:30 winter time
      // (the second pass), 03:00.
      {"Europe/Berlin", 1711848600, ">A00900210\r>U2024\r>I\r"},
      {"Europe/Berlin", 1711924200, ">A00910030\r>U2024\r>I\r"},
      {"Europe/Berlin", 1729992600, ">A03000150\r>U2024\r>I\r"},
      {"Europe/Berlin", 1729994400, ">A03000180\r>U2024\r>I\r"},
      // Denver, 10 March 2024 03:15 summer time, 11 March 00:05; 3 November 01:30 twice, 22:00.
      {"America/Denver", 1710062100, ">A00690195\r>U2024\r>I\r"},
      {"America/Denver", 1710137100, ">A00700005\r>U2024\r>I\r"},
      {"America/Denver", 1730619000, ">A03070090\r>U2024\r>I\r"},
      {"America/Denver", 1730622600, ">A03070090\r>U2024\r>I\r"},
      {"America/Denver", 1730696400, ">A03071320\r>U2024\r>I\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utcSeconds));
    // Created anew in each pass, so a row is converted in its own zone and not in that of the row
    // before.
    testing_support::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(openingCommand(true, QDateTime::fromSecsSinceEpoch(c.utcSeconds, Qt::UTC)), QByteArray(c.expected));
  }
}

}  // namespace
