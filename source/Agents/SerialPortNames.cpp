/*
 * Keeps one filtered list of serial port names for the process, filled by whichever comes first,
 * list() or notePortsListed(), and unchanged until forget(). One mutex guards it.
 */
#include "SerialPortNames.h"

#include <mutex>
#include <optional>

#include "QVSerialManager.h"

namespace {
std::mutex portNamesMutex;
std::optional<QStringList> processPortNames;
}  // namespace

QStringList SerialPortNames::from(const QStringList& serialPortNames) {
  QStringList list;
  for (const QString& name : serialPortNames) {
    // Ports that never lead to a station; the Silicon Labs adapters are offered by the drivers
    // that use them.
    if (name == QLatin1String("Bluetooth-PDA-Sync") || name == QLatin1String("Bluetooth-Modem") ||
        name.contains(QLatin1String("SLAB_USBtoUART")))
      continue;
    list.append(name);
  }
  // Added after the filter, so the result has at least this entry even when no port is found.
  list.append(emulationPortName());
  return list;
}

QStringList SerialPortNames::list() {
  {
    std::lock_guard lock(portNamesMutex);
    if (processPortNames) return *processPortNames;
  }
  // Enumerates without the lock: std::mutex is not recursive, so a notePortsListed() call from
  // within would deadlock.
  const QStringList listed = from(QVSerialManager::availablePorts().keys());
  std::lock_guard lock(portNamesMutex);
  // Checked again, as another thread may have stored its list meanwhile; the first one stays.
  if (!processPortNames) processPortNames = listed;
  return *processPortNames;
}

bool SerialPortNames::isListed() {
  std::lock_guard lock(portNamesMutex);
  return processPortNames.has_value();
}

void SerialPortNames::notePortsListed(const QMap<QString, QString>& ports) {
  std::lock_guard lock(portNamesMutex);
  if (!processPortNames) processPortNames = from(ports.keys());
}

void SerialPortNames::forget() {
  // The next list() call enumerates afresh.
  std::lock_guard lock(portNamesMutex);
  processPortNames.reset();
}
