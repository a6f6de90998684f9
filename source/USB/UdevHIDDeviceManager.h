#pragma once
// The HID device manager of a Linux desktop: libudev finds the raw HID nodes ("hidraw"
// subsystem) whose USB device ("usb"/"usb_device" parent) carries the wanted idVendor and
// idProduct, first by enumerating what is attached, then through a udev monitor on the main
// thread for "add" and "remove" events. The monitor listens to udev rather than to the
// kernel, so a node is reported only after the rules (the access rights of the logged-in user)
// have been applied to it.
//
// A device that is present when matching begins is reported on a later turn of the event loop,
// like a newly plugged one.

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>
#include <vector>

#include "HIDDevice.h"

struct udev;
struct udev_device;
struct udev_monitor;
class HidrawDevice;

class UdevHIDDeviceManager final : public HIDDeviceManager {
 public:
  UdevHIDDeviceManager();
  ~UdevHIDDeviceManager() override;
  UdevHIDDeviceManager(const UdevHIDDeviceManager&) = delete;
  UdevHIDDeviceManager& operator=(const UdevHIDDeviceManager&) = delete;

  int open(quint16 vendorID, quint16 productID, Callbacks callbacks) override;
  void close() override;
  QList<HIDDevice*> devices() const override;

  // True when the sysfs texts of a USB device (four hex digits, e.g. "0fde") name the
  // identifiers; false for missing or unreadable texts.
  static bool identifiersMatch(const char* idVendorText, const char* idProductText, quint16 vendorID,
                               quint16 productID);

 private:
  struct Entry {
    QString syspath;
    std::unique_ptr<HidrawDevice> device;
    bool reported = false;
  };

  bool isWanted(udev_device* hidraw) const;
  // Adds the node unless known; answers the new entry's index or -1.
  qsizetype addDevice(udev_device* hidraw);
  void enumerateAttached();
  void reportAttached();
  void receiveMonitorEvent();
  void report(qsizetype index);
  void stopMonitor();

  quint16 vendorID_ = 0;
  quint16 productID_ = 0;
  Callbacks callbacks_;
  bool open_ = false;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;  // handed to deleteLater(), see stopMonitor()
  std::vector<Entry> devices_;
  // The context of the queued report of attached devices: it goes with the manager.
  QObject context_;
};
