#include "FakeWMR100.h"

#include <QTimer>

FakeWMR100::FakeWMR100() : ScriptedHIDDevice(QStringLiteral("/dev/hidraw-wmr100"), 0x0FDE, 0xCA01, 8) {}

int FakeWMR100::setOutputReport(quint8 reportID, const QByteArray& report) {
  const int result = ScriptedHIDDevice::setOutputReport(reportID, report);
  if (result != 0) return result;
  if (report == QByteArray::fromHex("2000080100000000")) {
    started = true;
    ++startReports;
    deliverNext();
  }
  return 0;
}

QByteArray FakeWMR100::packet(quint8 type, const QByteArray& data, quint8 flag) {
  QByteArray bytes;
  bytes.append(char(flag));
  bytes.append(char(type));
  bytes.append(data);
  unsigned sum = 0;
  for (char c : bytes) sum += quint8(c);
  bytes.append(char(sum & 0xFF));
  bytes.append(char((sum >> 8) & 0xFF));
  return bytes;
}

QByteArray FakeWMR100::withBadChecksum(QByteArray packet) {
  packet[packet.size() - 2] = char(quint8(packet[packet.size() - 2]) + 1);
  return packet;
}

void FakeWMR100::send(const QList<QByteArray>& packets, const QList<int>& splits, bool markers) {
  QByteArray stream;
  for (const QByteArray& p : packets) {
    stream.append(strayBeforeEachPacket);
    if (markers) stream.append("\xFF\xFF", 2);
    stream.append(p);
  }
  const QList<int> lost = lostReports;
  lostReports.clear();
  int number = 0;
  qsizetype at = 0;
  int turn = 0;
  while (at < stream.size()) {
    const int take = int(std::min<qsizetype>(splits[turn++ % splits.size()], stream.size() - at));
    QByteArray report(1, char(take));
    report.append(stream.mid(at, take));
    // The console fills the rest of the report with whatever it held; the count says what counts.
    report.append(QByteArray(8 - report.size(), char(0x5A)));
    if (!lost.contains(number++)) pending_.append(report);
    at += take;
  }
  deliverNext();
}

void FakeWMR100::sendReport(const QByteArray& report) {
  pending_.append(report);
  deliverNext();
}

void FakeWMR100::deliverNext() {
  if (!started || delivering_ || pending_.isEmpty()) return;
  delivering_ = true;
  QTimer::singleShot(0, &context_, [this] {
    delivering_ = false;
    if (pending_.isEmpty() || !hasInputReportHandler()) return;
    replay(pending_.takeFirst());
    deliverNext();
  });
}
