// The one CRC-16 of the drivers against the standard check value and against messages of both
// stations that use it: the Davis console's DMPAFT example and the RainWise CC-3000 user guide's
// header line. Both protocols' checksums are this function.

#include <gtest/gtest.h>

#include "Agents/Crc16.h"
#include "Davis/DavisProtocol.h"
#include "RainWise/RainWiseCC3000Protocol.h"

namespace {

TEST(Crc16, CheckValuesAndBothStationsMessages) {
  const struct {
    const char* what;
    QByteArray bytes;
    std::uint16_t crc;
  } cases[] = {
      {"the standard check value", "123456789", 0x31C3},
      {"nothing", QByteArray(), 0x0000},
      {"one byte", "A", 0x58E5},
      {"zeros (initial value 0)", QByteArray(4, '\0'), 0x0000},
      {"Davis DMPAFT example", QByteArray::fromHex("C6CEA203"), 0xE2B4},
      {"CC-3000 guide's header",
       "HDR,\"TIMESTAMP\",\"TEMP OUT\",\"HUMIDITY\",\"PRESSURE\",\"WIND DIRECTION\",\"WIND SPEED\",\"WIND GUST\","
       "\"RAIN\",\"STATION BATTERY\",\"BATTERY BACKUP\",\"TEMP IN\",",
       0xE264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Crc16::ccitt(c.bytes), c.crc);
    EXPECT_EQ(DavisProtocol::crc16(c.bytes), c.crc);
    EXPECT_EQ(RainWiseCC3000Protocol::crc16(c.bytes), c.crc);
  }
}

TEST(Crc16, ABlockFollowedByItsCrcHighByteFirstSumsToZero) {
  const QByteArray block = "LOOP 1";
  const std::uint16_t crc = Crc16::ccitt(block);
  const QByteArray sent = block + char(crc >> 8) + char(crc & 0xFF);
  EXPECT_EQ(Crc16::ccitt(sent), 0);
  QByteArray damaged = sent;
  damaged[2] = char(damaged[2] ^ 0x01);
  EXPECT_NE(Crc16::ccitt(damaged), 0);
}

}  // namespace
