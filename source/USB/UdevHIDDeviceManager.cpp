#include "UdevHIDDeviceManager.h"

#include <libudev.h>

#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <optional>

#include "HidrawDevice.h"
#include "QVLog.h"

namespace {

const char kComponent[] = "UdevHIDDeviceManager";

std::optional<quint16> hexIdentifier(const char* text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const uint value = QByteArray(text).trimmed().toUInt(&ok, 16);
  if (!ok || value > 0xFFFF) return std::nullopt;
  return static_cast<quint16>(value);
}

}  // namespace

UdevHIDDeviceManager::UdevHIDDeviceManager() = default;

UdevHIDDeviceManager::~UdevHIDDeviceManager() {
  close();
  devices_.clear();
  if (udev_) udev_unref(udev_);
}

bool UdevHIDDeviceManager::identifiersMatch(const char* idVendorText, const char* idProductText, quint16 vendorID,
                                            quint16 productID) {
  return hexIdentifier(idVendorText) == vendorID && hexIdentifier(idProductText) == productID;
}

int UdevHIDDeviceManager::open(quint16 vendorID, quint16 productID, Callbacks callbacks) {
  if (open_) return EBUSY;
  // Whatever an earlier session found may have gone since; it is looked for afresh.
  devices_.clear();
  vendorID_ = vendorID;
  productID_ = productID;
  callbacks_ = std::move(callbacks);
  if (!udev_) udev_ = udev_new();
  if (!udev_) return errno ? errno : ENOMEM;

  // The monitor first, so that a device plugged in during the enumeration is not missed; one
  // seen by both is known by its sysfs path and reported once.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                   udev_monitor_enable_receiving(monitor_) < 0)) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
  if (monitor_) {
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { receiveMonitorEvent(); });
  } else {
    // A station that is attached now still works; only plugging and unplugging go unseen.
    QVLog::log(QVLog::kError, QStringLiteral("No udev monitor: USB stations plugged in or out will go unnoticed"),
               kComponent);
  }

  open_ = true;
  enumerateAttached();
  QMetaObject::invokeMethod(&context_, [this] { reportAttached(); }, Qt::QueuedConnection);
  return 0;
}

void UdevHIDDeviceManager::close() {
  open_ = false;
  stopMonitor();
  for (Entry& entry : devices_) entry.device->close();
}

void UdevHIDDeviceManager::stopMonitor() {
  if (notifier_) {
    // May run inside the notifier's own activation (a callback that stops the agent).
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  if (monitor_) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

QList<HIDDevice*> UdevHIDDeviceManager::devices() const {
  QList<HIDDevice*> result;
  for (const Entry& entry : devices_) result << entry.device.get();
  return result;
}

bool UdevHIDDeviceManager::isWanted(udev_device* hidraw) const {
  // Owned by the child; not to be released.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
  if (!usb) return false;
  return identifiersMatch(udev_device_get_sysattr_value(usb, "idVendor"),
                          udev_device_get_sysattr_value(usb, "idProduct"), vendorID_, productID_);
}

qsizetype UdevHIDDeviceManager::addDevice(udev_device* hidraw) {
  const char* syspath = udev_device_get_syspath(hidraw);
  const char* devnode = udev_device_get_devnode(hidraw);
  if (!syspath || !devnode || !isWanted(hidraw)) return -1;
  const QString key = QString::fromUtf8(syspath);
  for (const Entry& entry : devices_)
    if (entry.syspath == key) return -1;
  devices_.push_back({key, std::make_unique<HidrawDevice>(QString::fromUtf8(devnode)), false});
  return static_cast<qsizetype>(devices_.size()) - 1;
}

void UdevHIDDeviceManager::enumerateAttached() {
  udev_enumerate* enumerate = udev_enumerate_new(udev_);
  if (!enumerate) return;
  if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") >= 0 && udev_enumerate_scan_devices(enumerate) >= 0) {
    udev_list_entry* item = nullptr;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* hidraw = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(item));
      if (!hidraw) continue;
      addDevice(hidraw);
      udev_device_unref(hidraw);
    }
  }
  udev_enumerate_unref(enumerate);
}

void UdevHIDDeviceManager::report(qsizetype index) {
  Entry& entry = devices_[static_cast<std::size_t>(index)];
  if (entry.reported) return;
  entry.reported = true;
  QVLog::log(QVLog::kDebug,
             QStringLiteral("Matched %1 (%2:%3)")
                 .arg(entry.device->path(), QString::asprintf("%04x", vendorID_), QString::asprintf("%04x", productID_)),
             kComponent);
  // A copy: the callback may close this manager.
  const auto matched = callbacks_.deviceMatched;
  if (matched) matched(*entry.device);
}

void UdevHIDDeviceManager::reportAttached() {
  // By index and checking again each time: a callback may close the manager.
  for (qsizetype i = 0; open_ && i < static_cast<qsizetype>(devices_.size()); ++i) report(i);
}

void UdevHIDDeviceManager::receiveMonitorEvent() {
  if (!open_ || !monitor_) return;
  udev_device* hidraw = udev_monitor_receive_device(monitor_);
  if (!hidraw) return;
  const char* action = udev_device_get_action(hidraw);
  const char* syspath = udev_device_get_syspath(hidraw);
  if (action && std::strcmp(action, "add") == 0) {
    const qsizetype index = addDevice(hidraw);
    udev_device_unref(hidraw);
    if (index >= 0) report(index);
    return;
  }
  if (action && syspath && std::strcmp(action, "remove") == 0) {
    // The USB parent is gone already; the node is known by its sysfs path.
    const QString key = QString::fromUtf8(syspath);
    udev_device_unref(hidraw);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      if (it->syspath != key) continue;
      Entry entry = std::move(*it);
      devices_.erase(it);
      QVLog::log(QVLog::kDebug, QStringLiteral("Removed %1").arg(entry.device->path()), kComponent);
      const auto removed = callbacks_.deviceRemoved;
      if (entry.reported && removed) removed(*entry.device);
      return;  // the device is destroyed here, after the callback
    }
    return;
  }
  udev_device_unref(hidraw);
}
