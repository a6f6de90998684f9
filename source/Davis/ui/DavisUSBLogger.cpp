#include "DavisUSBLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString& rootOverride() {
  static QString root;
  return root;
}

// A kernel device name: no path separators, no dot segments.
bool isPlainDeviceName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String("..");
}

std::optional<quint16> readHexID(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const uint value = QString::fromLatin1(file.read(16)).trimmed().toUInt(&ok, 16);
  if (!ok || value > 0xFFFF) return std::nullopt;
  return quint16(value);
}

}  // namespace

namespace DavisUSBLogger {

QString sysfsRoot() { return rootOverride().isEmpty() ? QStringLiteral("/sys") : rootOverride(); }

void setSysfsRootForTesting(const QString& root) { rootOverride() = root; }

std::optional<quint16> usbVendorOfPort(const QString& portName) {
  if (!isPlainDeviceName(portName)) return std::nullopt;
  const QString device = QFileInfo(sysfsRoot() + QStringLiteral("/class/tty/") + portName + QStringLiteral("/device"))
                             .canonicalFilePath();
  if (device.isEmpty()) return std::nullopt;
  // The tty's device is a USB interface (or a usb-serial port below one); the USB device that
  // holds the vendor number is one of its ancestors. Never above the sysfs tree itself.
  const QString top = QFileInfo(sysfsRoot()).canonicalFilePath();
  QDir dir(device);
  for (int level = 0; level < 8; ++level) {
    if (const std::optional<quint16> vendor = readHexID(dir.filePath(QStringLiteral("idVendor")))) return vendor;
    if (dir.absolutePath() == top || !dir.cdUp()) break;
  }
  return std::nullopt;
}

QStringList loggerPortNames(const QMap<QString, QString>& ports) {
  QStringList names;
  for (auto it = ports.begin(); it != ports.end(); ++it)
    if (usbVendorOfPort(it.key()) == kSiliconLabsVendorID) names.append(it.key());
  return names;
}

bool driverPresent(const QMap<QString, QString>& ports) {
  const QString root = sysfsRoot();
  if (QFileInfo::exists(root + QStringLiteral("/bus/usb-serial/drivers/cp210x")) ||
      QFileInfo::exists(root + QStringLiteral("/module/cp210x")))
    return true;
  return !loggerPortNames(ports).isEmpty();
}

}  // namespace DavisUSBLogger
