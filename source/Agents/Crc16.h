#pragma once
// The CRC-16 that the Davis consoles and the RainWise CC-3000 both send: the CCITT polynomial
// 0x1021, initial value 0, most significant bit first, no reflection and no final XOR (the
// variant also known as XMODEM). Its check value, over the nine bytes "123456789", is 0x31C3.

#include <QByteArrayView>
#include <cstdint>

namespace Crc16 {

std::uint16_t ccitt(QByteArrayView bytes);

}  // namespace Crc16
