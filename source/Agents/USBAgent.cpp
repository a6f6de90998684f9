/*
 * Connects a weather agent to one USB HID console. start() opens a device manager for the driver's
 * vendor and product, whose notices lead to deviceMatched() and deviceRemoved(); the first
 * matching device becomes gHidDeviceRef_, its reports go to incomingDataCallback(), and
 * sendReport() writes to it. While one device is held, others are ignored, and when it leaves
 * another attached one takes its place. Callbacks may stop the agent, so callbackDepth_ decides
 * whether the manager can be destroyed at once.
 */
#include "USBAgent.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>

#include "QVLog.h"
#include "USB/HIDDevice.h"
#include "USB/UdevHIDDeviceManager.h"

namespace {

const char kComponent[] = "USBAgent";

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");

const QString kPluggedInStatus = QStringLiteral("Station plugged into USB");
const QString kCallbackFailedStatus = QStringLiteral("Station plugged into USB but failed to register callback");
const QString kUnpluggedStatus = QStringLiteral("Station unplugged from USB");
const QString kNoConsoleStatus =
    QStringLiteral("No console is connected. Plug the station's console into a USB port of this computer.");
const QString kNoUSBAccessStatus = QStringLiteral("The USB devices of this computer cannot be read, so no console can be found.");

// Another program holds the device for itself.
constexpr int kExclusiveAccessCode = EBUSY;

// Shared by the whole process; while it is empty, agents use UdevHIDDeviceManager. A new factory
// takes effect at an agent's next set-up and leaves existing managers alone.
USBAgent::HIDDeviceManagerFactory& managerFactory() {
  static USBAgent::HIDDeviceManagerFactory factory;
  return factory;
}

void log(int level, const QString& message) { QVLog::log(level, message, kComponent); }

// Bytes as the log shows them everywhere: "<20000801 00000000>".
QString bytesText(const QByteArray& bytes) {
  QString text = QStringLiteral("<");
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += QLatin1Char(' ');
    // Without the cast a byte of 0x80 or more could be sign-extended and print as "ffffff80".
    text += QString::asprintf("%02x", static_cast<quint8>(bytes[i]));
  }
  return text + QLatin1Char('>');
}

}  // namespace

// Marks, for its lifetime, that a manager or device callback is on the stack. It counts rather
// than flags, so that the end of a nested callback does not hide the outer one.
class USBAgent::CallbackScope {
 public:
  explicit CallbackScope(USBAgent& agent) : agent_(agent) { ++agent_.callbackDepth_; }
  ~CallbackScope() { --agent_.callbackDepth_; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  USBAgent& agent_;
};

USBAgent::USBAgent() = default;

USBAgent::~USBAgent() {
  // A derived driver's part is already destroyed here, so this class's own stop() runs. An agent
  // that is not running only lets go of device and manager, without a plug signal.
  if (isRunning())
    USBAgent::stop();
  else
    tearDownHIDManager();
}

void USBAgent::setHIDDeviceManagerFactoryForTesting(HIDDeviceManagerFactory factory) {
  managerFactory() = std::move(factory);
}

QString USBAgent::logComponent() const { return QString::fromLatin1(kComponent); }

OptionalError USBAgent::start() {
  OptionalError error = WeatherAgent::start();
  // A second start of a running agent keeps the manager it has.
  if (error || gHIDManager_) return error;
  setUpHIDManager();
  // Consoles already attached are reported from the event loop; until one is, the pane says
  // that there is none, and how to mend it.
  if (!gHidDeviceRef_) {
    // A null manager here means that set-up failed. The status text alone tells it: start() still
    // returns the base class's result.
    setStatus(gHIDManager_ ? kNoConsoleStatus : kNoUSBAccessStatus);
    setProgress(0.0);
    setLedStatus(kLedOrange);
  }
  return error;
}

OptionalError USBAgent::stop() {
  tearDownHIDManager();
  setDevicePluggedIn(false);
  return WeatherAgent::stop();
}

void USBAgent::setUpHIDManager() {
  const HIDDeviceManagerFactory& factory = managerFactory();
  std::unique_ptr<HIDDeviceManager> manager =
      factory ? factory() : std::unique_ptr<HIDDeviceManager>(std::make_unique<UdevHIDDeviceManager>());
  if (!manager) {
    log(QVLog::kError, QStringLiteral("Failed to create an IOHID Manager"));
    return;
  }
  // Stored before open(), because the callbacks read gHIDManager_.
  gHIDManager_ = std::move(manager);
  HIDDeviceManager::Callbacks callbacks;
  callbacks.deviceMatched = [this](HIDDevice& device) {
    CallbackScope scope(*this);
    deviceMatched(device);
  };
  callbacks.deviceRemoved = [this](HIDDevice& device) {
    CallbackScope scope(*this);
    deviceRemoved(device);
  };
  const int result = gHIDManager_->open(vendorID_, productID_, std::move(callbacks));
  if (result != 0) {
    // Leaves the pointer null, so that a later start() tries again instead of taking the agent as
    // set up.
    gHIDManager_.reset();
    log(QVLog::kError, QStringLiteral("Failed to open the IOHID Manager: %1").arg(stringForIOReturn(result)));
  }
}

// The device is closed and its pointer cleared first, since gHidDeviceRef_ must not outlast the
// manager that supplied it. A call with neither present does nothing.
void USBAgent::tearDownHIDManager() {
  if (gHidDeviceRef_) {
    gHidDeviceRef_->close();
    gHidDeviceRef_ = nullptr;
  }
  if (!gHIDManager_) return;
  gHIDManager_->close();
  if (callbackDepth_ == 0) {
    gHIDManager_.reset();
    return;
  }
  // Stopped from inside a report or a plug notice: the manager (and the device whose callback
  // is running) must outlive the call, so it goes on the next turn of the event loop.
  std::shared_ptr<HIDDeviceManager> retired(std::move(gHIDManager_));
  // gHIDManager_ is already null, so a new start() can make its own manager meanwhile. The queued
  // call holds the last reference once this method returns, and the old manager is destroyed with
  // it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [retired] { Q_UNUSED(retired); }, Qt::QueuedConnection);
}

void USBAgent::deviceMatched(HIDDevice& device) {
  // The device in use may be reported again, which passes silently; only a different one is
  // logged.
  if (gHidDeviceRef_) {
    if (&device != gHidDeviceRef_)
      log(QVLog::kWarning, QStringLiteral("Ignoring the matching USB device %1: the station at %2 is in use")
                               .arg(device.path(), gHidDeviceRef_->path()));
    return;
  }
  const int result = device.open();
  if (result != 0)
    log(QVLog::kError, QStringLiteral("Failed to open %1: %2").arg(device.path(), stringForIOReturn(result)));
  // Called after a failed open as well: the device then counts as plugged in and holds the agent's
  // place until it is removed or the agent stops.
  openAndInitDevice(result, gHIDManager_.get(), device);
}

void USBAgent::deviceRemoved(HIDDevice& device) {
  // A device this agent ignored leaves without a trace.
  if (&device != gHidDeviceRef_) return;
  closeAndReleaseDevice(device);
  if (!gHIDManager_) return;  // the driver stopped the agent
  // The list may still hold the device being removed, so it is skipped. Only the first other
  // device is tried.
  for (HIDDevice* other : gHIDManager_->devices()) {
    if (other == &device) continue;
    deviceMatched(*other);
    break;
  }
}

void USBAgent::openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device) {
  // A device that did not open reports no input report size and takes the failure path below.
  Q_UNUSED(result);
  Q_UNUSED(sender);
  gHidDeviceRef_ = &device;
  setDevicePluggedIn(true);

  const int reportBytes = device.maxInputReportSize();
  // The handler is set only for a report size from 1 to kMaxInputReportBytes; outside that range
  // the device stays held but delivers no reports here.
  if (reportBytes >= 1 && reportBytes <= kMaxInputReportBytes) {
    device.setInputReportHandler([this](const QByteArray& report) {
      CallbackScope scope(*this);
      incomingDataCallback(report);
    });
    setStatus(kPluggedInStatus);
    log(QVLog::kInfo, kPluggedInStatus);
    setProgress(0.0);
    setLedStatus(kLedGreen);
  } else {
    setStatus(kCallbackFailedStatus);
    log(QVLog::kError, kCallbackFailedStatus);
    setProgress(0.0);
    setLedStatus(kLedOrange);
  }
}

void USBAgent::closeAndReleaseDevice(HIDDevice& device) {
  if (&device == gHidDeviceRef_) {
    device.close();
    // Cleared before the signal below, so that a slot calling sendReport() gets ENODEV instead of
    // reaching the closed device.
    gHidDeviceRef_ = nullptr;
  }
  setDevicePluggedIn(false);
  setStatus(kUnpluggedStatus);
  log(QVLog::kInfo, kUnpluggedStatus);
  setProgress(1.0);
  setLedStatus(kLedOrange);
}

void USBAgent::incomingDataCallback(const QByteArray& report) {
  log(QVLog::kDebug, QStringLiteral("Received USB data: %1").arg(bytesText(report)));
}

// Returns 0 or an error code, and logs each failure. A null pointer is accepted with length 0 and
// sends an empty report; with a positive length it gives EINVAL, as a negative length does.
int USBAgent::sendReport(const quint8* bytes, qsizetype length) {
  int code = 0;
  if ((!bytes && length > 0) || length < 0) {
    code = EINVAL;
  } else {
    const QByteArray report(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    log(QVLog::kDebug, QStringLiteral("Sending USB data: %1").arg(bytesText(report)));
    code = gHidDeviceRef_ ? gHidDeviceRef_->setOutputReport(0, report) : ENODEV;
  }
  if (code != 0) log(QVLog::kError, QStringLiteral("IOHIDDeviceSetReport: %1").arg(stringForIOReturn(code)));
  return code;
}

QString USBAgent::stringForIOReturn(int code) {
  if (code == kExclusiveAccessCode) return QStringLiteral("this exclusive access device has already been opened.");
  // The prefix is added apart from the digits so that its x stays lower case: 19 reads "0x13", and
  // -1, taken as unsigned, "0xFFFFFFFF".
  return QStringLiteral("0x") + QString::number(static_cast<quint32>(code), 16).toUpper();
}

void USBAgent::setDevicePluggedIn(bool pluggedIn) {
  devicePluggedIn_ = pluggedIn;
  // Emitted on each call, even when the value is unchanged: stop() sends false although no console
  // was attached.
  emit devicePluggedInChanged(pluggedIn);
}

void USBAgent::topOfTheHour(const Notification& notification) { WeatherAgent::topOfTheHour(notification); }
