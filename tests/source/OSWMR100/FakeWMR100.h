#pragma once
// An Oregon Scientific WMR100 console behind the HID device interface, as its USB stream works:
// silent until the start report 20 00 08 01 00 00 00 00 arrives, then sending its packets (flag,
// type, data, 16-bit little-endian sum), each after the start marker FF FF, as a byte stream cut
// into 8-byte input reports, each with its count of data bytes first. The test chooses where the
// stream is cut; reports go out one per turn of the event loop.
//
// Misbehaviour on request: reports lost on the way, stray bytes before each packet's marker.

#include <QByteArray>
#include <QList>
#include <QObject>

#include "USBTestSupport.h"

class FakeWMR100 : public ScriptedHIDDevice {
 public:
  FakeWMR100();

  int setOutputReport(quint8 reportID, const QByteArray& report) override;

  // A packet of `type` with its data (the bytes after the type, before the checksum); the flag
  // byte is the sensor state byte the console puts first.
  static QByteArray packet(quint8 type, const QByteArray& data, quint8 flag = 0x00);
  // The same packet with its checksum off by one.
  static QByteArray withBadChecksum(QByteArray packet);

  // Sends the packets as one stream (each after the marker FF FF unless `markers` is false), cut
  // into reports holding `splits` data bytes each in turn (1 to 7; the last report takes the rest).
  void send(const QList<QByteArray>& packets, const QList<int>& splits = {7}, bool markers = true);
  // Sends one report exactly as given.
  void sendReport(const QByteArray& report);
  bool idle() const { return pending_.isEmpty(); }

  bool started = false;
  int startReports = 0;
  // The reports of the next send() with these numbers (from 0) never arrive.
  QList<int> lostReports;
  // Put before each packet's marker in the next sends.
  QByteArray strayBeforeEachPacket;

 private:
  void deliverNext();

  QObject context_;
  QList<QByteArray> pending_;
  bool delivering_ = false;
};
