#pragma once
// The serial port names offered in the drivers' settings panes: listed once per process, so that
// a pane shows the same choices however often it is opened, and always ending with the
// emulation port.

#include <QMap>
#include <QString>
#include <QStringList>

class SerialPortNames {
 public:
  static QString emulationPortName() { return QStringLiteral("Emulation Serial Port"); }
  // The process's list, listed now when there is none yet.
  static QStringList list();
  static bool isListed();
  // The list taken from a listing made elsewhere (on a worker thread) when there is none yet.
  static void notePortsListed(const QMap<QString, QString>& ports);
  static void forget();
  // The rule applied to the serial manager's names, in their order.
  static QStringList from(const QStringList& serialPortNames);
};
