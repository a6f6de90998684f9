/*
 * The bus owns the devices and hands out managers that refer back to it, so it must outlive them.
 * A manager's open() sets the IDs it filters on and makes it the bus's open one; from then on
 * plugging and unplugging call its callbacks directly, while devices already attached are
 * announced once the event loop runs. Tests set the result fields beforehand and read the counters
 * and recorded reports afterwards.
 */
#pragma once
// A scripted USB bus for the USB transport's tests: a driver without behaviour; HID devices that the test plugs in and
// unplugs, with a fixed largest input report, scripted open and output results, and input
// reports the test replays; and the HID device manager that an agent gets in place of the
// system's, seeing the devices of that bus.

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

#include "Agents/USBAgent.h"
#include "USB/HIDDevice.h"

// A USB driver with nothing of its own but its name.
class StubUSBAgent : public USBAgent {
 public:
  QString archiveClassName() const override { return QStringLiteral("StubUSBAgent"); }
  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return QStringLiteral("Scripted USB Station"); }
  QString agentDescription() const override { return {}; }
  QString agentImage() const override { return {}; }
  QString viewControllerClass() const override { return {}; }
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }
};

class ScriptedHIDDevice : public HIDDevice {
 public:
  struct OutputReport {
    quint8 reportID;
    QByteArray bytes;
  };

  ScriptedHIDDevice(QString devicePath, quint16 vendor, quint16 product, int inputReportBytes)
      : vendorID(vendor), productID(product), inputReportBytes_(inputReportBytes), path_(std::move(devicePath)) {}

  QString path() const override { return path_; }
  // Failed attempts count too; a nonzero openResult leaves the open state as it was.
  int open() override {
    ++opens;
    if (openResult == 0) open_ = true;
    return openResult;
  }
  bool isOpen() const override { return open_; }
  // Gives 0 unless the device is open. replay() does not hold its reports to this size.
  int maxInputReportSize() const override { return open_ ? inputReportBytes_ : 0; }
  void setInputReportHandler(InputReportHandler handler) override { handler_ = std::move(handler); }
  // Records the report even when outputResult is a failure, so a test can see what was attempted.
  int setOutputReport(quint8 reportID, const QByteArray& report) override {
    outputReports.push_back({reportID, report});
    return outputResult;
  }
  void close() override {
    // Without a handler later replays do nothing; after reopening, one has to be registered again.
    handler_ = nullptr;
    open_ = false;
  }

  // The device sends one input report (reaching whoever registered for them).
  void replay(const QByteArray& report) {
    // Calls a copy, because the handler may close this device, and close() clears handler_ while
    // that function is still running.
    const InputReportHandler handler = handler_;
    if (handler) handler(report);
  }
  bool hasInputReportHandler() const { return bool(handler_); }

  const quint16 vendorID;
  const quint16 productID;
  int openResult = 0;
  int outputResult = 0;
  int opens = 0;
  std::vector<OutputReport> outputReports;

 private:
  int inputReportBytes_;
  QString path_;
  bool open_ = false;
  InputReportHandler handler_;
};

class ScriptedHIDDeviceManager;

// The devices attached, and what the agents did with their managers.
class ScriptedUSBBus {
 public:
  ScriptedHIDDevice& plug(int inputReportBytes = 8, quint16 vendor = 0x1941, quint16 product = 0x8021);
  // Plugs in a device of the test's own making (a simulated station).
  template <typename Device>
  Device& plug(std::unique_ptr<Device> device);
  void unplug(ScriptedHIDDevice& device);

  // For USBAgent::setHIDDeviceManagerFactoryForTesting.
  std::unique_ptr<HIDDeviceManager> makeManager();

  // Scripted results.
  bool managerCreationFails = false;
  int managerOpenResult = 0;

  // What happened.
  int managersCreated = 0;
  int managersDestroyed = 0;
  int managerCloses = 0;
  quint16 openedVendorID = 0;
  quint16 openedProductID = 0;
  // Not owned, and null while no manager is open. A later open() by another manager takes its
  // place.
  ScriptedHIDDeviceManager* openManager = nullptr;

  // Held by pointer so that the references plug() returns stay valid when the vector grows.
  std::vector<std::unique_ptr<ScriptedHIDDevice>> devices;
  int nextNode = 0;
};

class ScriptedHIDDeviceManager : public HIDDeviceManager {
 public:
  explicit ScriptedHIDDeviceManager(ScriptedUSBBus& bus) : bus_(bus) { ++bus_.managersCreated; }
  ~ScriptedHIDDeviceManager() override {
    // A manager that opened later keeps its place; only a pointer to this one is cleared.
    if (bus_.openManager == this) bus_.openManager = nullptr;
    ++bus_.managersDestroyed;
  }

  int open(quint16 vendorID, quint16 productID, Callbacks callbacks) override {
    // Noted before the scripted failure, so a test sees the IDs asked for even when open() fails.
    bus_.openedVendorID = vendorID;
    bus_.openedProductID = productID;
    if (bus_.managerOpenResult != 0) return bus_.managerOpenResult;
    vendorID_ = vendorID;
    productID_ = productID;
    callbacks_ = std::move(callbacks);
    bus_.openManager = this;
    // Devices already attached are reported from the event loop, as the system's manager does.
    QList<ScriptedHIDDevice*> attached;
    for (const auto& device : bus_.devices)
      if (matches(*device)) attached << device.get();
    // With context_ as the receiver, Qt drops the pending call if the manager is destroyed first.
    // A device plugged in after this point is not in the list; plug() announces it.
    QMetaObject::invokeMethod(
        &context_,
        [this, attached] {
          // Checked anew for each device, since the manager may be closed or a device unplugged
          // before the call runs or by an earlier callback. present() compares addresses only, so
          // a destroyed device is not touched.
          for (ScriptedHIDDevice* device : attached)
            if (bus_.openManager == this && present(device)) deviceMatched(*device);
        },
        Qt::QueuedConnection);
    return 0;
  }
  void close() override {
    ++bus_.managerCloses;
    if (bus_.openManager == this) bus_.openManager = nullptr;
  }
  QList<HIDDevice*> devices() const override {
    QList<HIDDevice*> result;
    for (const auto& device : bus_.devices)
      if (matches(*device)) result << device.get();
    return result;
  }

  bool matches(const ScriptedHIDDevice& device) const {
    // Both IDs must agree: after open(0x1941, 0x8021), a device with 0x1941 and 0x8022 is neither
    // announced nor listed.
    return device.vendorID == vendorID_ && device.productID == productID_;
  }
  void deviceMatched(ScriptedHIDDevice& device) {
    // A copy, so that a callback which opens the manager again does not replace the function being
    // run.
    const auto callback = callbacks_.deviceMatched;
    if (callback && matches(device)) callback(device);
  }
  void deviceRemoved(ScriptedHIDDevice& device) {
    const auto callback = callbacks_.deviceRemoved;
    if (callback && matches(device)) callback(device);
  }

 private:
  bool present(const ScriptedHIDDevice* device) const {
    return std::any_of(bus_.devices.begin(), bus_.devices.end(),
                       [device](const auto& attached) { return attached.get() == device; });
  }

  ScriptedUSBBus& bus_;
  quint16 vendorID_ = 0;
  quint16 productID_ = 0;
  Callbacks callbacks_;
  QObject context_;
};

inline ScriptedHIDDevice& ScriptedUSBBus::plug(int inputReportBytes, quint16 vendor, quint16 product) {
  devices.push_back(std::make_unique<ScriptedHIDDevice>(QStringLiteral("/dev/hidraw-scripted%1").arg(nextNode++),
                                                        vendor, product, inputReportBytes));
  ScriptedHIDDevice& device = *devices.back();
  if (openManager) openManager->deviceMatched(device);
  return device;
}

template <typename Device>
Device& ScriptedUSBBus::plug(std::unique_ptr<Device> device) {
  // Taken before the move empties the pointer; it also keeps the caller's own type, which the
  // vector does not.
  Device& plugged = *device;
  devices.push_back(std::move(device));
  if (openManager) openManager->deviceMatched(plugged);
  return plugged;
}

inline void ScriptedUSBBus::unplug(ScriptedHIDDevice& device) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& attached) { return attached.get() == &device; });
  if (it == devices.end()) return;
  // The device leaves the list before the callback, so devices() no longer shows it, but lives
  // until this function returns. After that the caller's reference is dangling.
  std::unique_ptr<ScriptedHIDDevice> gone = std::move(*it);
  devices.erase(it);
  if (openManager) openManager->deviceRemoved(*gone);
}

inline std::unique_ptr<HIDDeviceManager> ScriptedUSBBus::makeManager() {
  if (managerCreationFails) return nullptr;
  return std::make_unique<ScriptedHIDDeviceManager>(*this);
}
