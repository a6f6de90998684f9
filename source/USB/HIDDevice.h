#pragma once
// The two things the USB transport needs of the system's HID access, kept small so that tests
// can put a scripted station behind them: one HID device (open it, learn its largest input
// report, receive input reports, send output reports), and a manager that watches the bus for
// devices with one vendor and product identifier.
//
// Everything here runs on the main thread: handlers and callbacks are called there, from the
// event loop, never from inside the call that registered them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

class HIDDevice {
 public:
  using InputReportHandler = std::function<void(const QByteArray& report)>;

  virtual ~HIDDevice() = default;

  // Where the device is reached ("/dev/hidraw3"); for log lines.
  virtual QString path() const = 0;

  // Opens the device for reading and writing; answers 0 or an errno code. Opening an open
  // device answers 0.
  virtual int open() = 0;
  virtual bool isOpen() const = 0;

  // The size in bytes of the device's largest input report, including the report ID byte when
  // the device numbers its reports (so the bytes one input report arrives with); 0 when the
  // device is not open or its report descriptor gives no input report.
  virtual int maxInputReportSize() const = 0;

  // Every input report from now on goes to `handler` with exactly the report's bytes; an empty
  // handler stops the delivery. Needs an open device.
  virtual void setInputReportHandler(InputReportHandler handler) = 0;

  // Sends one output report; answers 0 or an errno code (ENODEV when the device is not open).
  virtual int setOutputReport(quint8 reportID, const QByteArray& report) = 0;

  // Stops the delivery and closes the device. Harmless on a closed device.
  virtual void close() = 0;
};

class HIDDeviceManager {
 public:
  struct Callbacks {
    // A device with the identifiers was found: one present when matching began, or one plugged
    // in since. The device stays valid until it is reported removed or the manager is destroyed.
    std::function<void(HIDDevice& device)> deviceMatched;
    // A matched device was unplugged; it is destroyed right after the callback returns.
    std::function<void(HIDDevice& device)> deviceRemoved;
  };

  virtual ~HIDDeviceManager() = default;

  // Starts matching devices by vendor and product identifier; answers 0 or an errno code. The
  // devices already attached are reported through `deviceMatched` after this returns, like
  // newly plugged ones.
  virtual int open(quint16 vendorID, quint16 productID, Callbacks callbacks) = 0;

  // Stops matching: no callback runs after it. The devices stay valid until the manager is
  // destroyed. Never destroy a manager from inside one of its callbacks.
  virtual void close() = 0;

  // The matched devices present now, in the order they were found.
  virtual QList<HIDDevice*> devices() const = 0;
};
