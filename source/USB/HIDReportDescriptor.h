#pragma once
// What the USB transport reads from a HID report descriptor: the size of the device's largest
// input report, which is the number of bytes one read of /dev/hidrawN answers for it.
//
// Descriptor layout (USB HID 1.11, 6.2.2): a sequence of items. A short item is one prefix byte
//   bits 0-1  data size: 0, 1, 2 or (for 3) 4 bytes, little-endian, unsigned here
//   bits 2-3  type: 0 main, 1 global, 2 local
//   bits 4-7  tag
// followed by its data. A long item (prefix 0xFE, data size, tag, data) carries nothing used here.
// Items that shape input reports:
//   main   Input (tag 0x8)         adds Report Size x Report Count bits to the current report
//   global Report Size (0x7)       bits per field
//   global Report ID (0x8)         selects the report the following main items belong to (1-255)
//   global Report Count (0x9)      number of fields
//   global Push (0xA) / Pop (0xB)  save and restore the global items
// Each report is padded to whole bytes. When the descriptor declares any Report ID, every
// report starts with its ID byte, and the size counts it.

#include <QByteArray>

namespace HIDReportDescriptor {

// The largest input report in bytes; 0 when the descriptor declares no input report or is
// malformed (a truncated item, a Report ID of 0, a Pop without Push, too deep a Push).
int maxInputReportSize(const QByteArray& descriptor);

}  // namespace HIDReportDescriptor
