#pragma once
// The serial devices of the machine and a registry of their ports. Devices are listed by name
// ("ttyUSB0") with their device paths ("/dev/ttyUSB0"): every tty device that sits on real
// hardware (a USB serial adapter, a USB modem-class device, a UART that is actually fitted), found
// through udev. The registry keeps one port per listed device, each held by at most one owner.
//
// The registry is meant for one thread (the main thread in the application).
//
// Listing walks udev's whole tty tree, tens of milliseconds on a desktop; the registry lists at
// its first use rather than when it is made, and a window that only shows the ports asks for
// them on a worker thread.

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Error.h"
#include "QVSerialPort.h"

// What discovery needs to know of one tty device.
struct QVSerialDeviceRecord {
  QString name;            // the kernel's name, e.g. "ttyUSB0"
  QString devicePath;      // the device node, e.g. "/dev/ttyUSB0"
  bool hasParent = false;  // virtual terminals and pseudo-terminals have no parent device
  QString uartType;        // the serial core's "type" attribute ("0" when no UART answers), empty if none
};

class QVSerialManager {
 public:
  // Name → device path of every serial device, plus the ports registered for testing.
  static QMap<QString, QString> availablePorts();
  // availablePorts() on a worker thread: `receiver` gets the list on the main thread, unless
  // `context` is gone by then. Every answer is a listing begun after its request (one made while
  // a listing runs waits for the next, which answers all that waited). Main thread only.
  static void listAvailablePorts(QObject* context, std::function<void(const QMap<QString, QString>&)> receiver);
  // While listings are held, those asked for wait and none begins; releasing begins the one that
  // answers them. The program holds them until its first window is painted, so that listing does
  // not compete with the making of that window. Main thread only.
  static void holdPortListings();
  static void releasePortListings();
  // The rule availablePorts() applies to what udev reports.
  static QMap<QString, QString> serialPortsFrom(const std::vector<QVSerialDeviceRecord>& devices);

  // The process-wide registry, created on first use.
  static QVSerialManager& defaultManager();

  // A registry with one closed port per entry of availablePorts(), listed at its first use.
  QVSerialManager();
  // Closes every port of the registry.
  ~QVSerialManager();

  QVSerialManager(const QVSerialManager&) = delete;
  QVSerialManager& operator=(const QVSerialManager&) = delete;

  bool doesPortExist(const QString& name) const;
  // True when no owner holds the named port, also for a name the registry does not hold.
  bool isPortAvailable(const QString& name) const;
  // The named port, opened for `owner` unless it already has an owner, in which case it is
  // answered as it is. None with serialPortNonExistent for an unknown name, or with the error of
  // opening.
  std::shared_ptr<QVSerialPort> reservePort(const QString& name, const void* owner, Error* error = nullptr);
  // Closes the named port; false when it was not open or is unknown.
  bool releasePort(const QString& name);
  // The registry as "{name = path; ...}".
  QString description() const;

  // Lists a device that udev does not know, such as the slave side of a pseudo-terminal, under
  // `name` for every later availablePorts() and registry, and adds it to the default registry
  // if that exists already. For tests and simulated stations only.
  static void registerPortForTesting(const QString& name, const QString& devicePath);
  // Forgets such a device again; the default registry closes and drops its port.
  static void unregisterPortForTesting(const QString& name);

 private:
  std::map<QString, std::shared_ptr<QVSerialPort>>& ports() const;

  mutable bool listed_ = false;
  mutable std::map<QString, std::shared_ptr<QVSerialPort>> portList_;
};
