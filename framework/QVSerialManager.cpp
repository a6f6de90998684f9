#include "QVSerialManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <memory>
#include <mutex>
#include <utility>

#include <libudev.h>

#include "QVLog.h"
#include "QuorvaneErrors.h"

namespace {

std::mutex& testingPortsMutex() {
  static std::mutex mutex;
  return mutex;
}

QMap<QString, QString>& testingPorts() {
  static QMap<QString, QString> ports;
  return ports;
}

QVSerialManager* defaultInstance = nullptr;

QString text(const char* value) {
  return value ? QString::fromUtf8(value) : QString();
}

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::vector<QVSerialDeviceRecord> ttyDevices() {
  std::vector<QVSerialDeviceRecord> devices;
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) {
    QVLog::log(QVLog::kError, QStringLiteral("Cannot list serial ports: udev is not available"), "QVSerialManager");
    return devices;
  }
  std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    QVLog::log(QVLog::kError, QStringLiteral("Cannot list serial ports: the tty scan failed"), "QVSerialManager");
    return devices;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    std::unique_ptr<udev_device, UdevDeleter> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    QVSerialDeviceRecord record;
    record.name = text(udev_device_get_sysname(device.get()));
    record.devicePath = text(udev_device_get_devnode(device.get()));
    // The parent belongs to the device and is not unreferenced separately.
    record.hasParent = udev_device_get_parent(device.get()) != nullptr;
    record.uartType = text(udev_device_get_sysattr_value(device.get(), "type")).trimmed();
    devices.push_back(std::move(record));
  }
  return devices;
}

}  // namespace

QMap<QString, QString> QVSerialManager::serialPortsFrom(const std::vector<QVSerialDeviceRecord>& devices) {
  QMap<QString, QString> ports;
  for (const QVSerialDeviceRecord& device : devices) {
    if (device.name.isEmpty() || device.devicePath.isEmpty() || !device.hasParent) continue;
    // Every 8250 port the kernel reserves has a ttyS node; only those where a UART answered have
    // a type other than "0" (PORT_UNKNOWN).
    if (device.uartType == QLatin1String("0")) continue;
    ports.insert(device.name, device.devicePath);
  }
  return ports;
}

QMap<QString, QString> QVSerialManager::availablePorts() {
  QMap<QString, QString> ports = serialPortsFrom(ttyDevices());
  std::lock_guard lock(testingPortsMutex());
  for (auto it = testingPorts().cbegin(); it != testingPorts().cend(); ++it) ports.insert(it.key(), it.value());
  return ports;
}

namespace {

// The listings asked of a worker thread; touched on the main thread only. A request made while a
// listing runs waits for the next one, so that every answer was listed after it was asked.
struct PortListingRequest {
  QPointer<QObject> context;
  std::function<void(const QMap<QString, QString>&)> receiver;
};
struct PortListings {
  bool running = false;
  bool held = false;
  std::vector<PortListingRequest> answered;  // by the running listing
  std::vector<PortListingRequest> waiting;   // for the next
};
PortListings& portListings() {
  static PortListings listings;
  return listings;
}

void startPortListing(QCoreApplication* application) {
  PortListings& listings = portListings();
  listings.running = true;
  listings.answered = std::exchange(listings.waiting, {});
  // The answer goes through the application object, which outlives the pool's tasks (its
  // destruction waits for them).
  QThreadPool::globalInstance()->start([application] {
    QMap<QString, QString> ports = QVSerialManager::availablePorts();
    QMetaObject::invokeMethod(
        application,
        [application, ports = std::move(ports)] {
          PortListings& listings = portListings();
          const std::vector<PortListingRequest> answered = std::exchange(listings.answered, {});
          listings.running = false;
          if (!listings.waiting.empty() && !listings.held) startPortListing(application);
          for (const PortListingRequest& request : answered)
            if (request.context) request.receiver(ports);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

void QVSerialManager::listAvailablePorts(QObject* context, std::function<void(const QMap<QString, QString>&)> receiver) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) {
    receiver(availablePorts());
    return;
  }
  PortListings& listings = portListings();
  listings.waiting.push_back({context, std::move(receiver)});
  if (!listings.running && !listings.held) startPortListing(application);
}

void QVSerialManager::holdPortListings() { portListings().held = true; }

void QVSerialManager::releasePortListings() {
  PortListings& listings = portListings();
  listings.held = false;
  QCoreApplication* application = QCoreApplication::instance();
  if (application && !listings.running && !listings.waiting.empty()) startPortListing(application);
}

QVSerialManager& QVSerialManager::defaultManager() {
  static QVSerialManager manager;
  defaultInstance = &manager;
  return manager;
}

QVSerialManager::QVSerialManager() = default;

std::map<QString, std::shared_ptr<QVSerialPort>>& QVSerialManager::ports() const {
  if (!listed_) {
    listed_ = true;
    const QMap<QString, QString> listed = availablePorts();
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
      portList_.try_emplace(it.key(), std::make_shared<QVSerialPort>(it.value(), it.key()));
  }
  return portList_;
}

QVSerialManager::~QVSerialManager() {
  if (defaultInstance == this) defaultInstance = nullptr;
  for (auto& [name, port] : portList_) port->closePort();
}

bool QVSerialManager::doesPortExist(const QString& name) const {
  return ports().count(name) > 0;
}

bool QVSerialManager::isPortAvailable(const QString& name) const {
  const auto it = ports().find(name);
  return it == portList_.end() || it->second->owner() == nullptr;
}

std::shared_ptr<QVSerialPort> QVSerialManager::reservePort(const QString& name, const void* owner, Error* error) {
  const auto it = ports().find(name);
  if (it == portList_.end()) {
    if (error) *error = QuorvaneErrors::serialPortNonExistent();
    return nullptr;
  }
  const std::shared_ptr<QVSerialPort>& port = it->second;
  if (port->owner() != nullptr) return port;
  if (!port->openPort(owner, error)) return nullptr;
  return port;
}

bool QVSerialManager::releasePort(const QString& name) {
  const auto it = ports().find(name);
  return it != portList_.end() && it->second->closePort();
}

QString QVSerialManager::description() const {
  QStringList entries;
  for (const auto& [name, port] : ports()) entries << QStringLiteral("%1 = %2;").arg(name, port->deviceName());
  return QStringLiteral("{") + entries.join(QLatin1Char(' ')) + QStringLiteral("}");
}

void QVSerialManager::registerPortForTesting(const QString& name, const QString& devicePath) {
  {
    std::lock_guard lock(testingPortsMutex());
    testingPorts().insert(name, devicePath);
  }
  if (defaultInstance && defaultInstance->portList_.count(name) == 0)
    defaultInstance->portList_.emplace(name, std::make_shared<QVSerialPort>(devicePath, name));
}

void QVSerialManager::unregisterPortForTesting(const QString& name) {
  {
    std::lock_guard lock(testingPortsMutex());
    testingPorts().remove(name);
  }
  if (!defaultInstance) return;
  const auto it = defaultInstance->portList_.find(name);
  if (it == defaultInstance->portList_.end()) return;
  it->second->closePort();
  defaultInstance->portList_.erase(it);
}
