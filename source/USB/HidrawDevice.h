#pragma once
// One USB HID device through the kernel's raw HID interface, /dev/hidrawN.
//
// The node is opened read-write and non-blocking; a socket notifier on the main thread reads
// one input report per read() (the kernel hands out whole reports, with the report ID byte
// first when the device numbers its reports). An output report is one write() of the report
// ID byte followed by the report; for devices that do not number their reports the ID is 0 and
// the kernel strips it. The largest input report comes from the report descriptor, read with
// HIDIOCGRDESCSIZE and HIDIOCGRDESC when the node is opened.

#include <QSocketNotifier>
#include <QString>
#include <vector>

#include "HIDDevice.h"

class HidrawDevice final : public HIDDevice {
 public:
  explicit HidrawDevice(QString devicePath);
  ~HidrawDevice() override;
  HidrawDevice(const HidrawDevice&) = delete;
  HidrawDevice& operator=(const HidrawDevice&) = delete;

  QString path() const override { return path_; }
  int open() override;
  bool isOpen() const override { return fd_ >= 0; }
  int maxInputReportSize() const override { return maxInputReportSize_; }
  void setInputReportHandler(InputReportHandler handler) override;
  int setOutputReport(quint8 reportID, const QByteArray& report) override;
  void close() override;

 private:
  void readReport();
  void stopReading();
  int readMaxInputReportSize() const;

  QString path_;
  int fd_ = -1;
  int maxInputReportSize_ = 0;
  InputReportHandler handler_;
  // Not owned: handed to deleteLater() when reading stops, because that may happen inside its
  // own activation (a driver that stops the agent while handling a report).
  QSocketNotifier* notifier_ = nullptr;
  std::vector<char> readBuffer_;
};
