#pragma once
// What the Davis pane needs to know about the WeatherLink USB data logger on Linux. The logger is
// a Silicon Labs CP210x USB-to-UART bridge (USB vendor 0x10C4); its driver, cp210x, is part of
// the kernel, so the driver counts as present when the kernel has it loaded (its usb-serial
// driver folder or its module folder exists in sysfs) or when a listed serial port already sits
// on a device of that vendor. A kernel driver is never "too old", so the pane has no outdated
// driver case on Linux.
//
// Port names always come from serial discovery; sysfs is only asked which of those ports sit on
// a CP210x device.

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "Davis/DavisAgent.h"

namespace DavisUSBLogger {

inline constexpr quint16 kSiliconLabsVendorID = DavisAgent::kUSBLoggerVendorID;

// The sysfs tree that is asked ("/sys"); tests lay out a tree of their own. An empty text
// restores "/sys".
QString sysfsRoot();
void setSysfsRootForTesting(const QString& root);

// The USB vendor of the device a listed serial port sits on, or none (not a USB device, a name
// that is not a plain device name, nothing readable).
std::optional<quint16> usbVendorOfPort(const QString& portName);

// The names of `ports` (serial discovery's name -> device path, in its order) that sit on a
// CP210x device.
QStringList loggerPortNames(const QMap<QString, QString>& ports);

// The cp210x driver is loaded, or one of `ports` sits on a CP210x device.
bool driverPresent(const QMap<QString, QString>& ports);

}  // namespace DavisUSBLogger
