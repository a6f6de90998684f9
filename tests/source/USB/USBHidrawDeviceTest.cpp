// The raw HID backend on stand-ins for /dev/hidrawN: a FIFO carries the bytes both ways (so the
// real read, write and notifier code runs; a FIFO has no report descriptor), /dev/full refuses
// every write.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "TestSupport.h"
#include "USB/HidrawDevice.h"

namespace {

using testing_support::waitUntil;

class USBHidrawDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fifoPath_ = dir_.filePath(QStringLiteral("hidraw0"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPath_).constData(), 0600), 0);
  }
  void TearDown() override {
    if (farEnd_ >= 0) ::close(farEnd_);
  }

  // The station's side of the FIFO.
  void openFarEnd(int flags) {
    farEnd_ = ::open(QFile::encodeName(fifoPath_).constData(), flags | O_NONBLOCK);
    ASSERT_GE(farEnd_, 0);
  }
  QByteArray readFarEnd() {
    char buffer[64];
    const ssize_t count = ::read(farEnd_, buffer, sizeof buffer);
    return count > 0 ? QByteArray(buffer, count) : QByteArray();
  }

  QTemporaryDir dir_;
  QString fifoPath_;
  int farEnd_ = -1;
};

TEST_F(USBHidrawDeviceTest, MissingNodeAnswersItsErrnoAndSendsNothing) {
  HidrawDevice device(dir_.filePath(QStringLiteral("hidraw9")));
  EXPECT_EQ(device.open(), ENOENT);
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.maxInputReportSize(), 0);
  EXPECT_EQ(device.setOutputReport(0, QByteArray("\x01", 1)), ENODEV);
}

TEST_F(USBHidrawDeviceTest, NodeWithoutReportDescriptorHasNoInputReportSize) {
  HidrawDevice device(fifoPath_);
  ASSERT_EQ(device.open(), 0);
  EXPECT_TRUE(device.isOpen());
  EXPECT_EQ(device.maxInputReportSize(), 0);
}

TEST_F(USBHidrawDeviceTest, OutputReportIsWrittenBehindItsReportID) {
  HidrawDevice device(fifoPath_);
  ASSERT_EQ(device.open(), 0);
  openFarEnd(O_RDONLY);
  EXPECT_EQ(device.setOutputReport(0, QByteArray::fromHex("2000080100000000")), 0);
  EXPECT_EQ(readFarEnd(), QByteArray::fromHex("002000080100000000"));
}

TEST_F(USBHidrawDeviceTest, RejectedWriteAnswersItsErrno) {
  HidrawDevice device(QStringLiteral("/dev/full"));
  ASSERT_EQ(device.open(), 0);
  EXPECT_EQ(device.setOutputReport(0, QByteArray(8, '\0')), ENOSPC);
}

TEST_F(USBHidrawDeviceTest, InputReportsArriveWithExactlyTheirBytesUntilClosed) {
  HidrawDevice device(fifoPath_);
  ASSERT_EQ(device.open(), 0);
  openFarEnd(O_WRONLY);
  QList<QByteArray> reports;
  device.setInputReportHandler([&](const QByteArray& report) { reports << report; });

  const QByteArray report = QByteArray::fromHex("00ff0001020300");
  ASSERT_EQ(::write(farEnd_, report.constData(), report.size()), report.size());
  ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
  EXPECT_EQ(reports, QList<QByteArray>({report}));

  device.close();
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.setOutputReport(0, report), ENODEV);
  // The far end now has no reader: nothing is delivered any more, also from what was queued.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(reports.size(), 1);
}

// A handler that closes the device (a driver stopping its agent) must be safe.
TEST_F(USBHidrawDeviceTest, HandlerMayCloseTheDevice) {
  auto device = std::make_unique<HidrawDevice>(fifoPath_);
  ASSERT_EQ(device->open(), 0);
  openFarEnd(O_WRONLY);
  int calls = 0;
  device->setInputReportHandler([&](const QByteArray&) {
    ++calls;
    device.reset();
  });
  ASSERT_EQ(::write(farEnd_, "ab", 2), 2);
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
  // Destroyed in its handler, the device delivers nothing more, also from what was queued.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(calls, 1);
}

}  // namespace
