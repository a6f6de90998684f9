// The CC-3000 line decoders against lines in the logger's own formats: the user guide's sample
// header with its checksum, current and archive lines, the memory reply and the commands.

#include <gtest/gtest.h>

#include "RainWise/RainWiseCC3000Protocol.h"
#include "TestSupport.h"

using namespace RainWiseCC3000Protocol;

namespace {

// The user guide's sample reply to HEADER, checksum included.
const QByteArray kGuideHeader =
    "\r\nHDR,\"TIMESTAMP\",\"TEMP OUT\",\"HUMIDITY\",\"PRESSURE\",\"WIND DIRECTION\",\"WIND SPEED\",\"WIND GUST\","
    "\"RAIN\",\"STATION BATTERY\",\"BATTERY BACKUP\",\"TEMP IN\",!E264\r\n";

QByteArray signedLine(const QByteArray& body) {
  const QByteArray covered = body + ',';
  return covered + '!' + QByteArray::number(crc16(covered), 16).toUpper().rightJustified(4, '0') + "\r\n";
}

TEST(CC3000Protocol, ChecksumIsXmodemOverTheLineUpToTheMark) {
  EXPECT_EQ(crc16("123456789"), 0x31C3);
  const Fields header = splitFields(kGuideHeader);
  EXPECT_EQ(header.checksum, Checksum::Good);
  EXPECT_EQ(header.fields.size(), 12);
  QByteArray damaged = kGuideHeader;
  damaged.replace("HUMIDITY", "HUMIDITX");
  EXPECT_EQ(splitFields(damaged).checksum, Checksum::Bad);
  EXPECT_EQ(splitFields("REC,2024/03/14 10:00,1,!ZZZZ\r\n").checksum, Checksum::Bad);
  EXPECT_EQ(splitFields("REC,2024/03/14 10:00,1\r\n").checksum, Checksum::Absent);
}

TEST(CC3000Protocol, HeaderGivesTheColumns) {
  const HeaderResult guide = decodeHeader(kGuideHeader);
  ASSERT_EQ(guide.error, HeaderError::None);
  EXPECT_EQ(guide.layout, ColumnLayout{});

  const HeaderResult extra = decodeHeader(signedLine(
      "HDR,\"TIMESTAMP\",\"TEMP OUT\",\"HUMIDITY\",\"PRESSURE\",\"WIND DIRECTION\",\"WIND SPEED\",\"WIND GUST\",\"RAIN\","
      "\"STATION BATTERY\",\"BATTERY BACKUP\",\"TEMP 1\",\"TEMP IN\""));
  ASSERT_EQ(extra.error, HeaderError::None);
  EXPECT_EQ(extra.layout.indoorTemperature, 12);
  EXPECT_EQ(extra.layout.fieldsNeededInNowLine(), 12);
  EXPECT_EQ(extra.layout.fieldsNeededInRecordLine(), 13);

  EXPECT_EQ(decodeHeader("\r\nERROR\r\n").error, HeaderError::NotAHeader);
  QByteArray damaged = kGuideHeader;
  damaged.replace("TEMP IN", "TEMP ON");
  EXPECT_EQ(decodeHeader(damaged).error, HeaderError::BadChecksum);
}

TEST(CC3000Protocol, CurrentLine) {
  const QByteArray line = signedLine("2011/01/16 12:45:47, 22.1, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46, 49.2");
  const NowResult now = decodeNowLine(line, ColumnLayout{});
  ASSERT_EQ(now.error, LineError::None);
  EXPECT_EQ(now.record.temperature, 22.1);
  EXPECT_EQ(now.record.humidity, 80);
  EXPECT_EQ(now.record.pressure, 29.30);
  EXPECT_EQ(now.record.windDirection, 270);
  EXPECT_EQ(now.record.windSpeed, 2.0);
  EXPECT_EQ(now.record.windGust, 9.0);
  EXPECT_EQ(now.record.dayRain, 0.0);
  EXPECT_EQ(now.record.stationBattery, 7.35);
  EXPECT_EQ(now.record.indoorTemperature, 49.2);
  // The logger's clock, to the second.
  ASSERT_TRUE(now.record.clock.has_value());
  EXPECT_EQ(now.record.clock->date, QDate(2011, 1, 16));
  EXPECT_EQ(now.record.clock->time, QTime(12, 45, 47));

  struct Case {
    const char* name;
    QByteArray line;
    LineError error;
  } cases[] = {
      {"message", "\r\nNO DATA\r\n", LineError::LoggerMessage},
      {"ten fields", signedLine("2011/01/16 12:45:47, 22.1, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46"),
       LineError::TooFewFields},
      {"bad checksum", "2011/01/16 12:45:47, 22.1, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46, 49.2,!0000\r\n",
       LineError::BadChecksum},
      {"no checksum", "2011/01/16 12:45:47, 22.1, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46, 49.2\r\n", LineError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeNowLine(c.line, ColumnLayout{}).error, c.error);
  }
  EXPECT_EQ(decodeNowLine("\r\nNO DATA\r\n", ColumnLayout{}).message, QStringLiteral("NO DATA"));
  // A field that holds no number is no reading, not 0.
  const NowResult dashed =
      decodeNowLine("2011/01/16 12:45:47, ---, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46, 49.2\r\n", ColumnLayout{});
  EXPECT_FALSE(dashed.record.temperature.has_value());
  EXPECT_EQ(dashed.record.humidity, 80);
  // A time that is no time tells no clock.
  EXPECT_FALSE(decodeNowLine("2011/13/16 12:45:47, 22.1, 80,29.30,270, 2.0, 9.0, 0.00, 7.35, 2.46, 49.2\r\n", ColumnLayout{})
                   .record.clock.has_value());
}

TEST(CC3000Protocol, ListingLines) {
  testing_support::ScopedTimeZone zone("America/New_York");
  struct Case {
    QByteArray line;
    ListingLine kind;
  } kinds[] = {
      {"OK\r\n", ListingLine::End},         {"\nOK\r\n", ListingLine::End},
      {"\nREC,2024/03/14 10:00\r\n", ListingLine::Record}, {"MSG,2024/03/14 10:00,POWER UP\r\n", ListingLine::Message},
      {"\r\n", ListingLine::Other},         {"HDR,x\r\n", ListingLine::Other},
  };
  for (const Case& c : kinds) EXPECT_EQ(classifyListingLine(c.line), c.kind) << c.line.toStdString();

  const RecordResult record = decodeRecordLine(
      "\n" + signedLine("REC,2024/03/14 10:15, 50.5, 61, 29.85, 0, 3.0, 7.0, 0.10, 4.10, 2.90, 67.0"), ColumnLayout{});
  ASSERT_EQ(record.error, LineError::None);
  EXPECT_EQ(record.record.time, QDateTime(QDate(2024, 3, 14), QTime(10, 15)));
  EXPECT_EQ(record.record.time.toSecsSinceEpoch(), 1710425700);
  EXPECT_EQ(record.record.temperature, 50.5);
  EXPECT_EQ(record.record.windDirection, 0.0);
  EXPECT_EQ(record.record.indoorTemperature, 67.0);

  EXPECT_EQ(decodeRecordLine(signedLine("REC,2024/02/30 10:15,1,2,3,4,5,6,7,8,9,10"), ColumnLayout{}).error,
            LineError::BadTime);
  EXPECT_EQ(decodeRecordLine("REC,2024/03/14 10:15,1,2,3,4,5,6,7,8,9\r\n", ColumnLayout{}).error,
            LineError::TooFewFields);
}

// A stamp reads as the general date parser reads it, whether written as the logger writes it
// (read by hand) or otherwise, in the hours a clock change skips or repeats too.
TEST(CC3000Protocol, LoggerTimesReadAsTheDateParserReadsThem) {
  testing_support::ScopedTimeZone zone("America/New_York");
  const QByteArray texts[] = {
      "2024/03/14 10:15",    "2024/03/14 10:15:42", "\"2024/03/14 10:15\"", " 2024/03/14 10:15 ",
      "2024/12/31 23:59:59", "2024/02/29 00:00",    "2023/02/29 00:00",     "2024/02/30 10:15",
      "2024/13/01 10:15",    "2024/03/14 24:00",    "2024/03/14 10:60",     "2024/03/14 10:15:60",
      "2024/3/14 10:15",     "2024-03-14 10:15",    "2024/03/14 10:15:4",   "2024/03/14",
      "2024/03/10 02:30",    "2024/03/10 03:00",    "2024/11/03 01:30",     "2024/11/03 01:30:00",
      "",                    "garbage text here",
  };
  for (const QByteArray& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QString value = QString::fromLatin1(text).trimmed().remove(QLatin1Char('"'));
    QDateTime expected = QDateTime::fromString(value, QStringLiteral("yyyy/MM/dd HH:mm"));
    if (!expected.isValid()) expected = QDateTime::fromString(value, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    const std::optional<QDateTime> read = parseLoggerTime(text);
    ASSERT_EQ(read.has_value(), expected.isValid());
    if (!read) continue;
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(read->toSecsSinceEpoch(), expected.toSecsSinceEpoch());
    EXPECT_EQ(read->timeSpec(), expected.timeSpec());
  }
}

TEST(CC3000Protocol, MemoryReplyAndCommands) {
  const MemoryReply count = decodeMemoryReply("\nMemory used: 1234 records, 3.04%\r");
  EXPECT_EQ(count.kind, MemoryReply::Kind::Count);
  EXPECT_EQ(count.records, 1234);
  EXPECT_EQ(decodeMemoryReply("\nERROR\r").kind, MemoryReply::Kind::Error);
  EXPECT_EQ(decodeMemoryReply("\n1234 records\r").kind, MemoryReply::Kind::Unreadable);

  EXPECT_EQ(timeCommand(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), QByteArray("TIME=2024/01/02 03:04:05\r"));
  EXPECT_EQ(loggingIntervalCommand(15), QByteArray("LOGINT=15\r"));
  EXPECT_EQ(lineBody("\r\n\nabc\r\n"), QByteArray("abc"));
}

}  // namespace
