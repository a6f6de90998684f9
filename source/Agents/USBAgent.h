#pragma once
// The base of the station drivers that talk to a USB HID device (the Fine Offset family and the
// Oregon Scientific WMR100). While the agent runs, a HID device manager watches the bus for the
// device with the driver's vendor and product identifiers; when it is attached the agent keeps
// it, registers for its input reports and hands each report to the driver, and it sends the
// driver's output reports. Plugging and unplugging show in the status and the indicator.
//
// A driver sets vendorID and productID in its initCommon(), overrides incomingDataCallback()
// (calling the base first), may override openAndInitDevice() and closeAndReleaseDevice()
// (calling the base first) and sends its commands with sendReport().
//
// One station per agent: while a device is in use, a second matching device is ignored (logged
// at level 4). When the device in use is unplugged and another matching device is still
// attached, the agent takes that one over, as if it had just been plugged in.
//
// Everything runs on the main thread: the manager reports devices there and the devices
// deliver their input reports there.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "WeatherAgent.h"

class HIDDevice;
class HIDDeviceManager;

class USBAgent : public WeatherAgent {
  Q_OBJECT
  Q_PROPERTY(bool devicePluggedIn READ devicePluggedIn WRITE setDevicePluggedIn NOTIFY devicePluggedInChanged)

 public:
  // The largest input report the transport takes; devices with larger ones are refused.
  static constexpr int kMaxInputReportBytes = 128;

  USBAgent();
  // Stops a running agent first.
  ~USBAgent() override;

  quint16 vendorID() const { return vendorID_; }
  void setVendorID(quint16 vendorID) { vendorID_ = vendorID; }
  quint16 productID() const { return productID_; }
  void setProductID(quint16 productID) { productID_ = productID; }

  // The base start, then (when it gives no error) the HID manager. A manager that cannot be
  // created or opened is logged at level 3; the agent then runs without a device.
  OptionalError start() override;
  // Tears the manager down (closing the device), clears devicePluggedIn, then the base stop.
  OptionalError stop() override;

  // Sends one output report with report ID 0; answers 0, or an errno code after logging it
  // (ENODEV when no device is attached, EINVAL for missing bytes).
  int sendReport(const quint8* bytes, qsizetype length);

  // One input report with exactly its bytes; the base only logs it at level 7.
  virtual void incomingDataCallback(const QByteArray& report);
  // The matched device, opened; `result` is the open's code (0 or errno), `sender` the manager.
  // Keeps the device, sets devicePluggedIn and registers for input reports when the device's
  // largest input report is 1 to 128 bytes.
  virtual void openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device);
  // The device in use was unplugged: forgets and closes it and shows the unplugged state.
  virtual void closeAndReleaseDevice(HIDDevice& device);

  // The text of a result code in log lines.
  static QString stringForIOReturn(int code);

  // Observable. Every set notifies, even with the value unchanged: the settings pane sets the
  // value it finds to have its sub-pane chosen at once.
  bool devicePluggedIn() const { return devicePluggedIn_; }
  void setDevicePluggedIn(bool pluggedIn);

  void topOfTheHour(const Notification& notification) override;
  QString logComponent() const override;

  // The device in use, if any (not owned).
  HIDDevice* device() const { return gHidDeviceRef_; }

  // Test hook: the agents started from now on get their HID manager from `factory` (a null
  // manager counts as one that cannot be created); an empty factory restores the system's
  // manager. Never call it in the application.
  using HIDDeviceManagerFactory = std::function<std::unique_ptr<HIDDeviceManager>()>;
  static void setHIDDeviceManagerFactoryForTesting(HIDDeviceManagerFactory factory);

 signals:
  void devicePluggedInChanged(bool pluggedIn);

 private:
  class CallbackScope;

  void setUpHIDManager();
  void tearDownHIDManager();
  void deviceMatched(HIDDevice& device);
  void deviceRemoved(HIDDevice& device);

  quint16 vendorID_ = 0;
  quint16 productID_ = 0;
  std::unique_ptr<HIDDeviceManager> gHIDManager_;
  HIDDevice* gHidDeviceRef_ = nullptr;
  bool devicePluggedIn_ = false;
  // How many device callbacks are under way: a manager torn down inside one is destroyed on a
  // later turn of the event loop, not under its own feet.
  int callbackDepth_ = 0;
};
