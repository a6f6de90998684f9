#include "HIDReportDescriptor.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace HIDReportDescriptor {

namespace {

constexpr quint8 kLongItemPrefix = 0xFE;

constexpr int kTypeMain = 0;
constexpr int kTypeGlobal = 1;

constexpr int kTagInput = 0x8;
constexpr int kTagReportSize = 0x7;
constexpr int kTagReportID = 0x8;
constexpr int kTagReportCount = 0x9;
constexpr int kTagPush = 0xA;
constexpr int kTagPop = 0xB;

// Real descriptors push a level or two; the kernel allows four.
constexpr std::size_t kMaxPushDepth = 16;

// Far above any report a device can send (the kernel's buffer is 16 KiB), and small enough that
// adding two never overflows.
constexpr quint64 kBitsCap = quint64(1) << 40;

struct GlobalItems {
  quint32 reportSizeBits = 0;
  quint32 reportCount = 0;
  quint32 reportID = 0;
};

}  // namespace

int maxInputReportSize(const QByteArray& descriptor) {
  const auto* bytes = reinterpret_cast<const quint8*>(descriptor.constData());
  const qsizetype length = descriptor.size();

  GlobalItems globals;
  std::vector<GlobalItems> pushed;
  std::map<quint32, quint64> inputBitsByReportID;
  bool numberedReports = false;

  qsizetype at = 0;
  while (at < length) {
    const quint8 prefix = bytes[at++];
    if (prefix == kLongItemPrefix) {
      if (length - at < 2) return 0;
      const qsizetype dataSize = bytes[at];
      at += 2;
      if (length - at < dataSize) return 0;
      at += dataSize;
      continue;
    }

    const int sizeCode = prefix & 0x03;
    const qsizetype dataSize = sizeCode == 3 ? 4 : sizeCode;
    if (length - at < dataSize) return 0;
    quint32 value = 0;
    for (qsizetype i = 0; i < dataSize; ++i) value |= quint32(bytes[at + i]) << (8 * i);
    at += dataSize;

    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;
    if (type == kTypeMain && tag == kTagInput) {
      quint64& bits = inputBitsByReportID[globals.reportID];
      const quint64 added = std::min<quint64>(quint64(globals.reportSizeBits) * globals.reportCount, kBitsCap);
      bits = std::min(bits + added, kBitsCap);
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kTagReportSize:
          globals.reportSizeBits = value;
          break;
        case kTagReportCount:
          globals.reportCount = value;
          break;
        case kTagReportID:
          if (value == 0 || value > 0xFF) return 0;
          globals.reportID = value;
          numberedReports = true;
          break;
        case kTagPush:
          if (pushed.size() >= kMaxPushDepth) return 0;
          pushed.push_back(globals);
          break;
        case kTagPop:
          if (pushed.empty()) return 0;
          globals = pushed.back();
          pushed.pop_back();
          break;
        default:
          break;
      }
    }
  }

  quint64 largest = 0;
  for (const auto& [reportID, bits] : inputBitsByReportID) {
    Q_UNUSED(reportID);
    const quint64 reportBytes = (bits + 7) / 8 + (numberedReports ? 1 : 0);
    largest = std::max(largest, reportBytes);
  }
  return int(std::min<quint64>(largest, INT_MAX));
}

}  // namespace HIDReportDescriptor
