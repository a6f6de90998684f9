#pragma once
// One serial device, driven through POSIX termios. Opening takes the device for this port alone
// (no other program or port may open it meanwhile), puts the line into raw mode at 9600 bits per
// second, 8 data bits, no parity, 1 stop bit, with VMIN 0 and VTIME 1, and starts a thread of the
// port's own that hands every chunk it reads (1 to 1024 bytes) to the delegate on that thread.
// Everything else is called from the owner's thread.
//
// Reading: a station sends its bytes at the line's pace, a few at a time. Waking the owner for each
// of them (and handing each few bytes across threads and sockets) costs far more than the bytes
// are worth, so once the line has something to read the reader lets more gather: it looks again
// after a few bytes' time at the line speed, then at intervals that double up to 10 ms while
// bytes keep coming, and reads as soon as the line has gone quiet (the end of an answer), a block
// is waiting, or readCoalescingTime() has passed, then takes what has come in blocks of up to
// 1024 bytes. A running stream is thus handed on about ten times a second (every block at
// 115,200 bits per second), and an answer at most 10 ms after its last byte.
//
// A line that hangs up or cannot be read (an unplugged adapter, a closed pseudo-terminal) is
// reported to the delegate once; the port stays open until its owner closes it, and a new open of
// the same path reaches whatever device is there by then.
//
// Writes never wait for the device: a stalled adapter, a line held by flow control or a
// pseudo-terminal that nobody reads must not freeze the caller (the main thread). What the device
// does not take at once waits in a bounded output queue that the port's thread drains as the
// device takes it; a device that takes nothing for writeStallTimeout() is reported to the delegate.
//
// closePort() wakes the port's thread and returns once it has left; from then on the delegate is
// never called again, and the descriptor is closed only after that thread has let go of it.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <termios.h>

#include "Error.h"

class QVSerialPort;

class QVSerialPortDelegate {
 public:
  virtual ~QVSerialPortDelegate() = default;
  // Runs on the port's reader thread with the bytes of one read (1 to 1024 of them). Hand them on
  // to your own thread without waiting for it: the thread that closes the port waits for this
  // call to return.
  virtual void didReceiveData(QVSerialPort& port, const QByteArray& data);
  // Runs on the port's reader thread when queued output cannot reach the device: it took no byte
  // for writeStallTimeout(), or writing failed. `reason` says which; the queued bytes are dropped
  // and the port stays open. Same rule as above: hand it on without waiting.
  virtual void didFailToWrite(QVSerialPort& port, const QString& reason);
  // Runs on the port's reader thread, once, when the line hangs up or reading it fails; `reason`
  // says which. Nothing more arrives until the port is closed and opened again. Same rule as
  // above: hand it on without waiting.
  virtual void didLoseDevice(QVSerialPort& port, const QString& reason);
};

class QVSerialPort {
 public:
  // Codes of parity() and setParity().
  enum Parity : int { kParityOdd = 0, kParityEven = 1, kParityNone = 2 };
  static constexpr qsizetype kMaxChunkBytes = 1024;
  // Output that may wait for the device. A serial station takes commands of a few bytes, so this
  // is minutes of traffic even at slow line speeds, yet small enough that a runaway writer cannot
  // eat the memory.
  static constexpr qsizetype kMaxQueuedWriteBytes = 256 * 1024;
  static constexpr double kDefaultWriteStallTimeoutSeconds = 10.0;
  // The longest time bytes of a running stream gather before they are read: short beside any
  // station's answer time (an answer is read once the line goes quiet), and long enough that a
  // listing at 115,200 bits per second is read in whole blocks.
  static constexpr double kDefaultReadCoalescingSeconds = 0.100;

  // A closed port for the device at `deviceName` (e.g. "/dev/ttyUSB0"); `serviceName` is the
  // name the port is listed under ("ttyUSB0"), empty when it has none.
  explicit QVSerialPort(QString deviceName, QString serviceName = {});
  // Clears the delegate and closes the port, waiting for the reader thread. Never destroy a port
  // from inside its own delegate callback.
  ~QVSerialPort();

  QVSerialPort(const QVSerialPort&) = delete;
  QVSerialPort& operator=(const QVSerialPort&) = delete;

  // The delegate is not owned. Replace or clear it while the port is closed, or keep the old one
  // alive until closePort() has returned: a read in progress may still be handing it bytes.
  QVSerialPortDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(QVSerialPortDelegate* delegate) { delegate_.store(delegate); }

  // Opens the device exclusively and configures it for `owner` (an identity only, never
  // dereferenced), and starts the reader thread. On failure answers false and, when `error` is
  // given, stores serialPortAlreadyOpen (this port is open, or another port or program holds the
  // device) or serialPortFailedToOpen in it.
  bool openPort(const void* owner, Error* error = nullptr);
  // Stops the reader thread and closes the device; false when the port was not open. May be called
  // from the delegate callback, in which case the reader thread closes the device as it leaves.
  bool closePort();

  // The bytes waiting in the driver now (the reader thread competes for them), or none.
  std::optional<QByteArray> readData();
  // Hands the bytes to the device without waiting: what it takes at once is written, the rest
  // waits in the output queue, behind whatever waits there already. False when closed, when
  // writing fails, or when the bytes would make the queue longer than kMaxQueuedWriteBytes (then
  // none of them is queued).
  bool writeData(const QByteArray& bytes);
  bool writeString(const QString& text) { return writeData(text.toUtf8()); }
  // Bytes waiting in the driver, -1 when closed.
  int bytesReady() const;
  bool isAcquired() const { return fd_.load() >= 0; }
  // Bytes of earlier writes that the device has not taken yet.
  qsizetype queuedWriteBytes() const;
  // How long queued output may wait without the device taking a byte of it before the delegate
  // hears didFailToWrite(); seconds, 10 by default. May be changed while the port is open.
  double writeStallTimeout() const { return writeStallTimeout_.load(); }
  void setWriteStallTimeout(double seconds) { writeStallTimeout_.store(seconds); }
  // The longest the reader lets bytes gather once the line has some, before it reads them (it
  // reads earlier when the line goes quiet); seconds, kDefaultReadCoalescingSeconds by default, 0
  // to read each arrival at once. Closing the port cuts the wait short. May be changed while the
  // port is open.
  double readCoalescingTime() const { return readCoalescingTime_.load(); }
  void setReadCoalescingTime(double seconds) { readCoalescingTime_.store(seconds); }

  QString deviceName() const { return deviceName_; }
  QString serviceName() const { return serviceName_; }
  const void* owner() const { return owner_.load(); }

  bool inputLogging() const { return logIncomingBytes_.load(); }
  void setInputLogging(bool on) { logIncomingBytes_.store(on); }
  bool outputLogging() const { return logOutgoingBytes_; }
  void setOutputLogging(bool on) { logOutgoingBytes_ = on; }

  // Line parameters. Getters answer -1 on a closed port (parity: kParityNone); setters apply the
  // changed attributes at once and answer whether that worked (false on a closed port; a change
  // the device refuses is undone, so the getters keep answering what the line has). A word
  // size other than 5 to 8, a parity code other than 0 to 2 or a stop-bit count other than 1 or 2
  // leaves that parameter as it was. A speed the system has no constant for is refused.
  long baudRate() const;
  bool setBaudRate(long bitsPerSecond);
  int wordSize() const;
  bool setWordSize(int bits);
  int parity() const;
  bool setParity(int parity);
  int stopBits() const;
  bool setStopBits(int bits);
  // VTIME, in tenths of a second (low 8 bits of the argument).
  int readTimeout() const;
  bool setReadTimeout(int tenths);
  // VMIN (low 8 bits of the argument).
  int minimumReadBytes() const;
  bool setMinimumReadBytes(int bytes);

  // The DTR line; false when closed or when the device cannot tell. Setting does nothing on a
  // closed port.
  bool dtrState() const;
  void setDTRState(bool raised);
  // RTS/CTS flow control as the device has it now; setting does nothing on a closed port.
  bool hardwareHandshaking() const;
  void setHardwareHandshaking(bool on);

 private:
  bool applyAttributes();
  // Changes the working attributes and applies them; a change the device refuses is undone.
  bool changeAttributes(const std::function<void(termios&)>& change);
  void joinReader();
  void readerLoop(int fd, int wakeFd);
  // Lets more bytes gather (see Reading above), unless a block is waiting already; the wake
  // descriptor (a close, new output) cuts it short.
  void letBytesGather(int fd, int wakeFd);
  // The reader thread's own: the last gathering ended with the bytes still coming (a block was
  // waiting or the time was up), so the next one looks at the longest interval from the start.
  bool streamRunning_ = false;
  // The reader thread's part of writing: hands queued output to the device as it takes it, and
  // gives up on output the device has not touched for the stall time-out.
  void drainOutput(int fd);
  // Wakes the reader thread out of its wait (new output to watch, or the port closing).
  void wakeReader() const;
  // Gives the device up: exclusive use cleared, descriptor closed, output dropped.
  void releaseDescriptor(int fd);
  bool onReaderThread() const;

  std::atomic<int> fd_{-1};
  std::atomic<const void*> owner_{nullptr};
  QString deviceName_;
  // The last opening's failure as logged; empty after an opening that succeeded.
  QString lastOpenFailure_;
  QString serviceName_;
  termios originalTTYAttrs_{};
  termios ttyAttrs_{};
  std::atomic<bool> allowedToRun_{false};
  // Set when the delegate closed the port from the reader thread: the thread closes the device.
  std::atomic<bool> closeOnReaderExit_{false};
  std::atomic<bool> logIncomingBytes_{false};
  bool logOutgoingBytes_ = false;
  std::atomic<QVSerialPortDelegate*> delegate_{nullptr};
  std::thread reader_;
  std::atomic<std::thread::id> readerId_{};

  // Guards the output queue and every write to the descriptor, so that the owner's writes and the
  // reader thread's keep their order and never meet a descriptor being closed.
  mutable std::mutex outputMutex_;
  QByteArray output_;
  // When the device last took a byte of queued output (or when the queue stopped being empty).
  std::chrono::steady_clock::time_point lastOutputProgress_{};
  std::atomic<double> writeStallTimeout_{kDefaultWriteStallTimeoutSeconds};
  std::atomic<double> readCoalescingTime_{kDefaultReadCoalescingSeconds};
  // The line speed as last applied, for the reader thread's look-again step.
  std::atomic<long> lineBitsPerSecond_{9600};
  // An eventfd the reader thread waits on beside the device; -1 while closed.
  std::atomic<int> wakeFd_{-1};
};
