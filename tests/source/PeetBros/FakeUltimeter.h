#pragma once
// A scripted Peet Bros ULTIMETER for tests. Like the station, it talks without being asked: the
// lines it is given go out one per tick to whoever is connected, as a network-to-serial adapter
// on 127.0.0.1 or on the master side of a real pseudo-terminal. It records what the agent sends
// (the opening and clock commands) and misbehaves on request: it falls silent (nothing to
// send), sends garbage without a line end, or drops the connection.
//
// Lines are built as the station's public serial data format lays them out (ASCII hex fields of
// four digits after a header, CR LF at the end).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <deque>
#include <memory>

#include "AdapterListener.h"
#include "PseudoTerminalEndpoint.h"

class FakeUltimeter : public QObject {
  Q_OBJECT

 public:
  explicit FakeUltimeter(QObject* parent = nullptr);
  ~FakeUltimeter() override;

  // The adapter's front end: 127.0.0.1 on `port` (0: one the system picks).
  bool listen(quint16 port = 0);
  void stopListening();
  quint16 port() const { return port_; }
  bool hasClient() const { return listener_.hasClient(); }
  int connectionCount() const { return listener_.connectionCount(); }
  // Closes the connection (with the agent's read still waiting: an error for it).
  void dropClient();

  // The serial front end. Closing it is an unplug (the line hangs up for whoever has it open);
  // opening again gives a new terminal at a new path.
  bool openPty();
  void closePty();
  QString slavePath() const { return pty_.slavePath(); }

  // Queued; one line goes out per tick while a client is connected (or the terminal is open).
  void send(const QList<QByteArray>& lines);
  void setLineIntervalMs(int milliseconds) { ticker_.setInterval(milliseconds); }
  bool idle() const { return queue_.empty(); }
  QByteArray received() const { return received_; }

  // ---- Lines in the station's format ----
  // `header`, then each value as four upper-case hex digits (negative values as the station
  // writes them, 0x10000 + value), then CR LF. A value of kMissing writes "----".
  static constexpr int kMissing = 0x7FFFFFFF;
  static QByteArray line(const QByteArray& header, const QList<int>& fields);
  // Data logger mode: wind speed (0.1 km/h), direction word, outdoor temperature (0.1 F), total
  // rain (0.01 in), barometer (0.1 hPa), indoor temperature, outdoor and indoor humidity (0.1 %),
  // day of year, minute of day, then the optional day rain and 1-minute average.
  static QByteArray dataLoggerLine(const QList<int>& fields) { return line("!!", fields); }

 signals:
  void clientConnected();

 private:
  void tick();

  AdapterListener listener_;
  quint16 port_ = 0;
  PseudoTerminalEndpoint pty_;
  bool ptyOpen_ = false;
  QTimer ticker_;
  std::deque<QByteArray> queue_;
  QByteArray received_;
};
