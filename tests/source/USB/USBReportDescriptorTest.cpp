// The largest input report computed from report descriptors built by hand, item by item, the
// way the stations' firmware declares them.

#include <gtest/gtest.h>

#include <limits>

#include "USB/HIDReportDescriptor.h"

namespace {

struct DescriptorCase {
  const char* name;
  const char* hex;  // the descriptor; spaces separate items
  int maxInputReportBytes;
};

class USBReportDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(USBReportDescriptorTest, GivesTheLargestInputReport) {
  const QByteArray descriptor = QByteArray::fromHex(QByteArray(GetParam().hex).replace(' ', ""));
  EXPECT_EQ(HIDReportDescriptor::maxInputReportSize(descriptor), GetParam().maxInputReportBytes);
}

// Common openings: vendor usage page 0xFF00, usage 1, application collection; logical 0..255.
#define VENDOR_APPLICATION "06 00ff 09 01 a1 01 15 00 26 ff00 "

INSTANTIATE_TEST_SUITE_P(
    Descriptors, USBReportDescriptorTest,
    ::testing::Values(
        // 8-byte vendor-defined input and output reports, no report IDs (a Fine Offset console).
        DescriptorCase{"Vendor8Bytes", VENDOR_APPLICATION "09 02 75 08 95 08 81 02 09 03 75 08 95 08 91 02 c0", 8},
        // 64-byte input report.
        DescriptorCase{"Vendor64Bytes", VENDOR_APPLICATION "09 02 75 08 95 40 81 02 09 03 95 40 91 02 c0", 64},
        // Report ID 1 with 63 data bytes: the ID byte makes 64.
        DescriptorCase{"WithReportID", VENDOR_APPLICATION "85 01 09 02 75 08 95 3f 81 02 c0", 64},
        // Two numbered reports; the larger wins, with its ID byte.
        DescriptorCase{"TwoReportIDs", VENDOR_APPLICATION "85 01 75 08 95 08 81 02 85 02 95 20 81 02 c0", 33},
        // Output and feature reports do not count.
        DescriptorCase{"LargerOutputAndFeature", VENDOR_APPLICATION "75 08 95 08 81 02 95 80 91 02 96 0001 b1 02 c0", 8},
        // Bit fields are padded to whole bytes: three buttons, five bits padding, X and Y (a mouse).
        DescriptorCase{"BitFieldsAndPadding",
                       "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 "
                       "95 01 75 05 81 03 05 01 09 30 09 31 15 81 25 7f 75 08 95 02 81 06 c0 c0",
                       3},
        DescriptorCase{"OddBitsRoundUp", VENDOR_APPLICATION "75 01 95 03 81 02 c0", 1},
        // Counts are unsigned: 0x81 is 129, above what the transport takes.
        DescriptorCase{"Count129", VENDOR_APPLICATION "75 08 95 81 81 02 c0", 129},
        // Two- and four-byte item data, little-endian.
        DescriptorCase{"TwoByteCount", VENDOR_APPLICATION "75 08 96 0001 81 02 c0", 256},
        DescriptorCase{"FourByteCount", VENDOR_APPLICATION "75 08 97 80000000 81 02 c0", 128},
        // Push and Pop restore the report size and count.
        DescriptorCase{"PushPop", VENDOR_APPLICATION "75 08 95 04 a4 75 10 95 10 81 02 b4 81 02 c0", 36},
        // A long item is skipped whole.
        DescriptorCase{"LongItemSkipped", VENDOR_APPLICATION "fe 02 f0 8102 75 08 95 08 81 02 c0", 8},
        // No input report at all.
        DescriptorCase{"OutputOnly", VENDOR_APPLICATION "75 08 95 08 91 02 c0", 0},
        DescriptorCase{"Empty", "", 0},
        // Malformed descriptors give no size.
        DescriptorCase{"TruncatedItem", VENDOR_APPLICATION "75 08 95 08 81 02 96 00", 0},
        DescriptorCase{"TruncatedLongItem", VENDOR_APPLICATION "75 08 95 08 81 02 fe 04 f0 00", 0},
        DescriptorCase{"ReportIDZero", VENDOR_APPLICATION "85 00 75 08 95 08 81 02 c0", 0},
        DescriptorCase{"PopWithoutPush", VENDOR_APPLICATION "75 08 95 08 81 02 b4 c0", 0},
        // Absurd sizes neither overflow nor wrap round; they stay far above anything usable.
        DescriptorCase{"HugeFieldsSaturate", VENDOR_APPLICATION "77 ffffffff 97 ffffffff 81 02 81 02 c0",
                       std::numeric_limits<int>::max()}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

}  // namespace
