// The CC-3000 agent's conversation: the poll, the set-up sequence, the memory query and download,
// the current record and the firmware upload.
//
// Steps (write tag -> bytes -> read armed -> read tag):
//    0  0x03                       nothing
//    1  "ECHO=OFF\r"               up to "OK" CR LF                       1
//    3  "LOGINT=n\r"               up to "OK" (its CR LF stays)           4
//    5  "TIME=...\r"               up to "OK" CR LF                       7
//    6  "UNITS=ENGLISH\r"          up to "OK" CR LF                       8
//   15  "HEADER\r"                 a line (blank lines skipped)           17
//    7  "MEM\r"                    up to CR (blank lines skipped)         9
//    8  "DOWNLOAD\r"               a line, and again for each line        10
//    8  "DOWNLOAD=n\r"             the same, for the newest n lines         10
//   16  "NOW\r"                    a line (discarded), then a line        0, 18
//   17  "MEM\r"                    up to CR (blank lines skipped)         19
//    9  "MEM=CLEAR\r"              up to "OK" CR LF, 40 s                 11
//   10  "NOW\r"                    a line (discarded), then a line        0, 12
//   11  "REBOOT\r"                 up to "..", 10 s                       13
//   12  ESC                        up to " > ", 2 s                       14
//   13  "1"                        up to "..." CR LF, 10 s                15
//   14  the firmware image         up to "RESETTING", 30 s + its wire time 16

#include "RainWiseCC3000Agent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "Agents/ArchiveStore.h"
#include "Agents/CirroluxErrors.h"
#include "Agents/LogClearTiming.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "RainWiseCC3000WeatherReporter.h"
#include "RainWiseSerialBridge.h"
#include "WeatherConverter.h"

using namespace RainWiseCC3000Protocol;

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
// The reply to the logging interval command is the one confirmation not read with this; its read
// stops at the bare "OK".
const QByteArray kOkLine = QByteArrayLiteral("OK\r\n");

// Bytes as the platform has always described data: hexadecimal in groups of four bytes, in angle
// brackets.
QString dataDescription(const QByteArray& bytes) {
  // The bytes 01 02 03 04 05 come out as "<01020304 05>", and an empty array as "<>".
  QString text = QStringLiteral("<");
  const QByteArray digits = bytes.toHex();
  // toHex() gives two characters for each byte, so byte i sits at 2i and 2i + 1, and the blank
  // goes in front of bytes 4, 8, 12 and so on.
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += QLatin1Char(' ');
    text += QLatin1Char(digits[2 * i]);
    text += QLatin1Char(digits[2 * i + 1]);
  }
  return text + QLatin1Char('>');
}

// A value the logger did not send leaves the property at its previous reading instead of clearing
// it.
void setFrom(CXProperty* property, const std::optional<double>& value) {
  if (property && value) property->setValue(*value);
}

}  // namespace

const QString RainWiseCC3000Agent::kFirmwarePlaceholder =
    QStringLiteral("NOT DETERMINED. Click the Acquire Settings button to refresh.");

RainWiseCC3000Agent::RainWiseCC3000Agent() = default;

RainWiseCC3000Agent::~RainWiseCC3000Agent() = default;

// Dereferences without a check, so initCommon(), which creates the reporter, must have run first.
const WeatherReporter& RainWiseCC3000Agent::reporter() const {
  return *reporter_;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void RainWiseCC3000Agent::initCommon() {
  // The base class goes first, so that the station name, image and baud rate set below are the
  // ones that remain.
  RainWiseAgent::initCommon();
  firmwareVersion_ = kFirmwarePlaceholder;
  setStationName(agentName());
  setStationImage(agentImage());
  setBaudRate(quint64(kBaudRate));
  reporter_ = std::make_unique<RainWiseCC3000WeatherReporter>();
}

// Sets up a new site. The port is chosen before the properties are built, and the database tables
// are made from those properties, so initializeProperties() has to come before
// createDatabaseTables().
bool RainWiseCC3000Agent::initWithDB(DBManager* db) {
  if (!RainWiseAgent::initWithDB(db)) return false;
  setConnectionType(serialConnectionName());
  loggingInterval_ = kNewSiteLoggingIntervalMinutes;
  QStringList discovered = portNames();
  // The emulation port must never be picked by default, not even when it is the only one in the
  // list.
  discovered.removeAll(kEmulationSerialPortName);
  const QString preferred = preferredPortName(discovered, &RainWiseCC3000Agent::usbVendorIdOfPort);
  // With no candidate the port name stays as the base class left it.
  if (!preferred.isEmpty()) setPortName(preferred);
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void RainWiseCC3000Agent::encodeWithCoder(KeyedArchiver& coder) const {
  RainWiseAgent::encodeWithCoder(coder);
  encodeLogSettings(coder);
  coder.encodeInt(QStringLiteral("loggingInterval"), loggingInterval_);
  encodePropertiesAndTwins(coder);
}

// Restores a saved site in the order in which encodeWithCoder() writes it: base class, log
// settings, interval, properties. The port and connection type are not chosen anew here, unlike
// for a new site.
void RainWiseCC3000Agent::initWithCoder(KeyedUnarchiver& coder) {
  RainWiseAgent::initWithCoder(coder);
  decodeLogSettings(coder);
  // A document without the key leaves the logger's own interval alone (see sendLOGINT_SET).
  loggingInterval_ = coder.decodeInt(QStringLiteral("loggingInterval"), 0);
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

std::unique_ptr<SerialBridge> RainWiseCC3000Agent::makeBridge() const {
  return std::make_unique<RainWiseCC3000SerialBridge>();
}

// Tries three rules in turn over the whole list: the first port with the FTDI vendor id, then the
// first whose name contains "ttyUSB", then simply the first. For ttyS0 and ttyUSB0 without a known
// vendor the answer is ttyUSB0. An empty list gives an empty string, and an empty vendorIdOf skips
// the first rule.
QString RainWiseCC3000Agent::preferredPortName(
    const QStringList& portNames, const std::function<std::optional<quint16>(const QString&)>& vendorIdOf) {
  for (const QString& name : portNames)
    if (vendorIdOf && vendorIdOf(name) == kFtdiVendorId) return name;
  for (const QString& name : portNames)
    if (name.contains(QLatin1String("ttyUSB"))) return name;
  return portNames.value(0);
}

std::optional<quint16> RainWiseCC3000Agent::usbVendorIdOfPort(const QString& portName) {
  // The name becomes part of a sysfs path below, so a slash or a leading dot, which could lead out
  // of /sys/class/tty, is refused.
  if (portName.isEmpty() || portName.contains(QLatin1Char('/')) || portName.startsWith(QLatin1Char('.')))
    return std::nullopt;
  // The tty's device, then up through its USB interface to the USB device, which names its vendor.
  QString path = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath();
  // canonicalFilePath() is empty for a port that does not exist, and the loop then never runs.
  // Otherwise it climbs one directory per pass, at most six, and stops on leaving /sys/devices/.
  for (int depth = 0; depth < 6 && path.startsWith(QLatin1String("/sys/devices/")); ++depth) {
    QFile vendor(path + QStringLiteral("/idVendor"));
    if (vendor.open(QIODevice::ReadOnly)) {
      bool ok = false;
      // The file holds hexadecimal text with a line end: "0403\n" is trimmed and read as 0x0403.
      // Reading at most 8 bytes is enough for that.
      const uint id = QString::fromLatin1(vendor.read(8)).trimmed().toUInt(&ok, 16);
      if (ok && id <= 0xFFFF) return quint16(id);
      // The nearest idVendor decides even if it cannot be parsed; climbing on would reach the hub
      // and report its vendor instead.
      return std::nullopt;
    }
    path = QFileInfo(path).path();
  }
  return std::nullopt;
}

// Only stores the value and announces the change; the logger hears of it when sendLOGINT_SET()
// next runs. Zero or less means that the logger keeps its own interval.
void RainWiseCC3000Agent::setLoggingInterval(qint64 minutes) {
  if (loggingInterval_ == minutes) return;
  loggingInterval_ = minutes;
  emit settingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Life cycle and poll

void RainWiseCC3000Agent::prepareForStart() {
  // With this flag down, the first poll of a run goes through the whole set-up sequence, so the
  // column layout is read again before any record is decoded.
  obtainRealTimeRecordOnly_ = false;
  memoryQueryRefused_ = false;
  // An offset from an earlier run may no longer hold. Without one, a clear has to wait for a fresh
  // clock query or an accepted TIME command.
  loggerClockOffsetSeconds_.reset();
  // An upload chosen before a stop belongs to that run.
  upgradingFirmware_ = false;
  firmwareData_.clear();
}

// Only opens the exchange. The conversation itself starts in didConnectToHost() and is then driven
// by didWriteData(), which arms the reads, and handleRead(), which sends the next command.
void RainWiseCC3000Agent::poll() {
  const OptionalError error = startUsingConnection();
  if (!error) {
    newExchange();
    logMessage(QVLog::kDebug, QStringLiteral("Polling %1...").arg(stationName()));
    return;
  }
  // The previous exchange still runs, or the link cannot be made: the next tick tries again.
  if (error->code != CirroluxErrors::kSocketAlreadyOpenCode) logMessage(QVLog::kDebug, error->localizedDescription());
}

// ---------------------------------------------------------------------------------------------
// Socket callbacks

void RainWiseCC3000Agent::didConnectToHost(AsyncSocket& sock, const QString&, quint16) {
  // A late callback from a socket that has been replaced must not disturb the current exchange;
  // the other callbacks make the same test.
  if (&sock != socket()) return;
  if (isRunning()) setProgress(0.0);
  // These counters belong to a single exchange. One that broke off in the middle of a tail listing
  // leaves tailAsked_ above zero, and the next full listing would then be collected as a tail.
  blankLines_ = 0;
  listingsForClear_ = 0;
  tailAsked_ = 0;
  beginClearDecision();
  // An upload goes before everything else. The first poll of a run falls through to sendECHO();
  // once obtainRealTimeRecordOnly_ is set, later polls skip the set-up and go to sendMEM() while
  // the archive is still owed, otherwise straight to sendNOW().
  if (upgradingFirmware_)
    sendREBOOT();
  else if (obtainRealTimeRecordOnly_ && obtainArchive() && !archiveSuccessfullyObtained() && !memoryQueryRefused_)
    sendMEM();  // a download not stored, or records logged while stores failed, are asked for again
  else if (obtainRealTimeRecordOnly_)
    sendNOW();
  else
    sendECHO();
}

void RainWiseCC3000Agent::readLine(long tag, double timeoutSeconds) {
  readTo(kLineEnd, tag, timeoutSeconds);
}

void RainWiseCC3000Agent::readTo(const QByteArray& delimiter, long tag, double timeoutSeconds) {
  // Without a socket nothing is armed, so a step that runs after the link has gone has no effect
  // here.
  if (AsyncSocket* link = socket()) link->readDataToData(delimiter, timeoutSeconds, tag, &incomingData());
}

// The reply to a command is read only after the command has been written, and the read tag armed
// here is what tells handleRead() which step comes next. A new command therefore needs a case in
// both switches.
void RainWiseCC3000Agent::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket()) return;
  switch (tag) {
    case kWriteEcho:
      readTo(kOkLine, kReadEcho, readTimeout());
      break;
    case kWriteLoggingInterval:
      // The CR LF behind this "OK" stays in the stream. It does no harm, because TIME or UNITS
      // follows, both are read up to "OK" CR LF, and handleRead() does not look at the bytes of
      // either reply.
      readTo(QByteArrayLiteral("OK"), kReadLoggingInterval, readTimeout());
      break;
    case kWriteTime:
      readTo(kOkLine, kReadTime, readTimeout());
      break;
    case kWriteUnits:
      readTo(kOkLine, kReadUnits, readTimeout());
      break;
    case kWriteHeader:
      readLine(kReadHeader, readTimeout());
      break;
    case kWriteMemory:
      // Up to CR: the count ends "%" CR, a refusal "ERROR" CR, and either is seen at once.
      readTo(QByteArrayLiteral("\r"), kReadMemory, readTimeout());
      break;
    case kWriteDownload:
      readLine(kReadListingLine, readTimeout());
      break;
    case kWriteMemoryClear:
      readTo(kOkLine, kReadMemoryClear, kMemoryClearTimeoutSeconds);
      break;
    case kWriteNow:
      // Both reads are queued at once and in this order: the first takes the line handleRead()
      // drops, the second the record. With one read missing, the wrong line would be decoded.
      readLine(kReadDiscarded, readTimeout());
      readLine(kReadNow, readTimeout());
      break;
    case kWriteClockQuery:
      // The same command as for the current record; the separate tags send its answer to
      // processClockQuery() rather than to processRecord().
      readLine(kReadDiscarded, readTimeout());
      readLine(kReadClockQuery, readTimeout());
      break;
    case kWriteMemoryRecount:
      // MEM again under its own tag, so that the count is compared with the listing instead of
      // starting another full download.
      readTo(QByteArrayLiteral("\r"), kReadMemoryRecount, readTimeout());
      break;
    case kWriteReboot:
      readTo(QByteArrayLiteral(".."), kReadReboot, kRebootTimeoutSeconds);
      break;
    case kWriteEscape:
      readTo(QByteArrayLiteral(" > "), kReadEscape, kMenuTimeoutSeconds);
      break;
    case kWriteOption:
      readTo(QByteArrayLiteral("...\r\n"), kReadOption, kOptionTimeoutSeconds);
      break;
    case kWriteFirmware: {
      // All bytes have been handed over by now, so progress rests at 0.95 until the logger reports
      // its reset, which sets 1.0.
      updateStatus(QStringLiteral("%1 bytes uploaded. Waiting for upgrade to complete.").arg(firmwareData_.size()),
                   0.95, QVLog::kInfo);
      // Through the bridge the image may still be on its way down the serial line.
      const double wireSeconds = double(firmwareData_.size()) * 10.0 / double(kBaudRate);
      // A byte costs ten bits on the serial line, with its start and stop bits, so at N baud an
      // image of N bytes adds 10 s to the fixed time-out.
      readTo(QByteArrayLiteral("RESETTING"), kReadResetting, kResettingTimeoutSeconds + wireSeconds);
      break;
    }
    // kWriteNoRead, the tag of the end-of-text byte, ends up here: that write expects no answer.
    default:
      break;
  }
}

void RainWiseCC3000Agent::didWritePartialDataOfLength(AsyncSocket& sock, qsizetype partialLength, long tag) {
  // The test for an empty image also guards the division below.
  if (&sock != socket() || tag != kWriteFirmware || firmwareData_.isEmpty()) return;
  const double fraction = double(partialLength) / double(firmwareData_.size());
  // Spreads the upload over the progress left when it began, up to 0.95. Begun at 0.15, the
  // constant is 0.80, and half the image shows 0.95 - 0.5 * 0.80 = 0.55.
  updateStatus(QStringLiteral("%1 of %2 bytes uploaded").arg(partialLength).arg(firmwareData_.size()),
               0.95 - (1.0 - fraction) * firmwareUploadProgressConstant_, QVLog::kInfo);
}

double RainWiseCC3000Agent::shouldTimeoutWriteWithTag(AsyncSocket& sock, long tag, double, qsizetype bytesDone) {
  // The image goes out as fast as the link takes it; only a link that takes nothing for a whole
  // time-out has failed.
  if (&sock != socket() || tag != kWriteFirmware || bytesDone <= firmwareBytesAtLastCheck_) return 0.0;
  // The new mark is what the next check compares with. If 4000 bytes were out at the last check
  // and 9000 are out now, the write gets more time; if it is still 9000 at the next one, 0.0 lets
  // the time-out stand.
  firmwareBytesAtLastCheck_ = bytesDone;
  return kFirmwareWriteTimeoutSeconds;
}

void RainWiseCC3000Agent::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  if (&sock != socket()) return;
  RainWiseAgent::didReadData(sock, data, tag);
  handleRead(data, tag);
}

// Returns true when a blank line was swallowed and the same read armed again; the caller must then
// leave the data alone and wait. False means the data is to be processed, which includes a blank
// line once kMaxBlankLines have been skipped, so a logger that sends only blank lines cannot hold
// the exchange for ever.
bool RainWiseCC3000Agent::skipBlankLine(const QByteArray& data, long tag, double timeoutSeconds,
                                        const QByteArray& delimiter) {
  if (!isBlankLine(data) || blankLines_ >= kMaxBlankLines) {
    // The next reply starts with its full allowance of blank lines.
    blankLines_ = 0;
    return false;
  }
  ++blankLines_;
  readTo(delimiter, tag, timeoutSeconds);
  return true;
}

// Each reply leads to one next step, so only one command is under way at a time. The first line
// after NOW has no case of its own and is dropped by the default.
void RainWiseCC3000Agent::handleRead(const QByteArray& data, long tag) {
  switch (tag) {
    case kReadEcho:
      sendLOGINT_SET();
      break;
    case kReadLoggingInterval:
      // sendLOGINT_SET() makes the same choice when it sends no command, since no reply would then
      // arrive to make it here.
      if (syncTimeToMac())
        sendTIME();
      else
        sendUNITS();
      break;
    case kReadTime:
      // The logger's clock is the computer's from now on.
      loggerClockOffsetSeconds_ = 0;
      sendUNITS();
      break;
    case kReadUnits:
      sendHEADER();
      break;
    case kReadHeader:
      if (!skipBlankLine(data, tag, readTimeout(), kLineEnd)) processHEADER(data);
      break;
    case kReadMemory:
      if (!skipBlankLine(data, tag, readTimeout(), QByteArrayLiteral("\r"))) processMEM(data);
      break;
    case kReadListingLine:
      processArchiveRecord(data);
      break;
    case kReadMemoryClear:
      // The store is told only after the logger's "OK"; a clear that times out is never recorded
      // as done.
      archiveStore().noteStationCleared();
      obtainRealTimeRecordOnly_ = true;
      endExchange();
      willBeginObtainingRealTimeData();
      break;
    case kReadNow:
      processRecord(data);
      break;
    case kReadClockQuery:
      processClockQuery(data);
      break;
    case kReadMemoryRecount:
      if (!skipBlankLine(data, tag, readTimeout(), QByteArrayLiteral("\r"))) processMemoryRecount(data);
      break;
    case kReadReboot:
      sendESC();
      break;
    case kReadEscape:
      send1();
      break;
    case kReadOption:
      sendFirmwareData();
      break;
    case kReadResetting:
      updateStatus(QStringLiteral("Firmware upgrade complete."), 1.0, QVLog::kInfo);
      // Both are reset before the exchange ends, so that the next poll does not find an upload
      // pending and reboot the logger again.
      upgradingFirmware_ = false;
      firmwareData_.clear();
      endExchange();
      break;
    default:
      break;
  }
}

void RainWiseCC3000Agent::didDisconnect(AsyncSocket& sock) {
  // Compared before the base class runs, so the answer does not depend on what that does to
  // socket().
  const bool current = &sock == socket();
  RainWiseAgent::didDisconnect(sock);
  // Whatever ended the upload's link, the following polls run normally again.
  if (current) {
    upgradingFirmware_ = false;
    firmwareData_.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

void RainWiseCC3000Agent::sendECHO() {
  updateStatus(QStringLiteral("Turning off echo to logger"), progress() + 0.05, QVLog::kInfo);
  continueLater(kPauseMilliseconds, [this] {
    // The end-of-text byte goes out alone, and ECHO=OFF follows after a second pause. The inner
    // continueLater() stands inside the first callback, so that pause begins only once the byte
    // has been handed over.
    writeData(QByteArray(1, kEndOfText), kEndOfTextTimeoutSeconds, kWriteNoRead);
    continueLater(kPauseMilliseconds, [this] { writeData(echoOffCommand(), writeTimeout(), kWriteEcho); });
  });
}

void RainWiseCC3000Agent::sendLOGINT_SET() {
  if (loggingInterval_ <= 0) {
    // No interval of ours (an older document): the logger keeps its own.
    logMessage(QVLog::kDebug, QStringLiteral("No logging interval set; the logger keeps its own."));
    // No command goes out here and so no reply will drive the sequence on; the next step has to be
    // started directly.
    if (syncTimeToMac())
      sendTIME();
    else
      sendUNITS();
    return;
  }
  updateStatus(QStringLiteral("Setting logging interval"), progress() + 0.05, QVLog::kInfo);
  continueLater(kPauseMilliseconds,
                [this] { writeData(loggingIntervalCommand(loggingInterval_), writeTimeout(), kWriteLoggingInterval); });
}

void RainWiseCC3000Agent::sendTIME() {
  updateStatus(QStringLiteral("Sending current date to logger"), progress() + 0.05, QVLog::kInfo);
  // The logger is given local wall time, which is why loggerClockOffsetSeconds_ is also measured
  // against local wall time.
  writeData(timeCommand(Clock::now().toLocalTime()), writeTimeout(), kWriteTime);
}

void RainWiseCC3000Agent::sendUNITS() {
  updateStatus(QStringLiteral("Setting logger units to English"), progress() + 0.05, QVLog::kInfo);
  writeData(unitsCommand(), writeTimeout(), kWriteUnits);
}

void RainWiseCC3000Agent::sendHEADER() {
  updateStatus(QStringLiteral("Getting column headers from logger"), progress() + 0.05, QVLog::kInfo);
  writeData(headerCommand(), writeTimeout(), kWriteHeader);
}

// Runs at the end of the set-up whatever became of the header. An archive already obtained in an
// earlier exchange is not downloaded twice.
void RainWiseCC3000Agent::afterSetUp() {
  if (obtainArchive() && !archiveSuccessfullyObtained())
    sendMEM();
  else
    sendNOW();
}

void RainWiseCC3000Agent::sendMEM() {
  updateStatus(QStringLiteral("Getting memory information from logger"), progress() + 0.05, QVLog::kInfo);
  writeData(memoryCommand(), writeTimeout(), kWriteMemory);
}

// Zero asks for the whole memory, a positive number only for the newest records, as is done
// shortly before a clear. The caller must have set recordProgressIncrement_ first, since it is
// handed on to the progress display here.
void RainWiseCC3000Agent::sendDOWNLOAD(qint64 newestRecords) {
  // Together with listingEndedAt_ this gives the time a listing takes, which
  // processMemoryRecount() passes on when it times the clear.
  listingAskedAt_ = Clock::now();
  // A value above zero makes processArchiveRecord() collect the lines in tailLines_ rather than
  // count them.
  tailAsked_ = newestRecords;
  tailLines_.clear();
  // Only a full listing starts from nothing. A tail continues the previous one: takeTailListing()
  // needs the old total and last line, and the interval found so far stays valid.
  if (newestRecords == 0) {
    listedLines_ = 0;
    lastListedLine_.clear();
    previousListedStamp_.reset();
    listingIntervalMinutes_ = 0;
  }
  willBeginObtainingArchivedData();
  currentRecord_ = 0;
  beginStoringArchive();
  if (newestRecords == 0)
    updateStatus(QStringLiteral("Downloading archived data from logger"), progress() + 0.05, QVLog::kInfo);
  beginDownloadProgress(recordProgressIncrement_);
  writeData(newestRecords > 0 ? downloadNewestCommand(newestRecords) : downloadCommand(), writeTimeout(),
            kWriteDownload);
}

void RainWiseCC3000Agent::sendMEMCLEAR() {
  updateStatus(QStringLiteral("Clearing archived data from logger"), progress() + 0.01, QVLog::kDebug);
  writeData(memoryClearCommand(), writeTimeout(), kWriteMemoryClear);
}

void RainWiseCC3000Agent::sendClockQuery() {
  updateStatus(QStringLiteral("Reading the logger's clock before clearing its memory"), progress(), QVLog::kDebug);
  // Progress is passed on unchanged, as the download is already over and this is only a
  // preparation for the clear.
  writeData(nowCommand(), writeTimeout(), kWriteClockQuery);
}

void RainWiseCC3000Agent::sendNOW() {
  updateStatus(QStringLiteral("Requesting real-time data from logger."), 0.4, QVLog::kInfo);
  writeData(nowCommand(), writeTimeout(), kWriteNow);
}

void RainWiseCC3000Agent::sendREBOOT() {
  updateStatus(QStringLiteral("Rebooting the CC-3000..."), 0.0, QVLog::kInfo);
  writeData(rebootCommand(), writeTimeout(), kWriteReboot);
}

void RainWiseCC3000Agent::sendESC() {
  updateStatus(QStringLiteral("Sending escape."), progress() + 0.05, QVLog::kInfo);
  continueLater(kPauseMilliseconds, [this] { writeData(QByteArray(1, kEscape), writeTimeout(), kWriteEscape); });
}

void RainWiseCC3000Agent::send1() {
  updateStatus(QStringLiteral("Sending option to update firmware."), progress() + 0.05, QVLog::kInfo);
  continueLater(kPauseMilliseconds, [this] { writeData(QByteArrayLiteral("1"), writeTimeout(), kWriteOption); });
}

// Last of the upload steps, after REBOOT, ESC and "1". The image is written straight to the socket
// with its own time-out, which shouldTimeoutWriteWithTag() extends as long as bytes keep moving.
void RainWiseCC3000Agent::sendFirmwareData() {
  AsyncSocket* link = socket();
  if (!link) return;
  if (isRunning()) setProgress(progress() + 0.05);
  // The share of the progress bar left for the upload; didWritePartialDataOfLength() scales with
  // it.
  firmwareUploadProgressConstant_ = 0.95 - progress();
  // A count left from an earlier upload would make the first check take a moving transfer for a
  // stalled one.
  firmwareBytesAtLastCheck_ = 0;
  link->writeData(firmwareData_, kFirmwareWriteTimeoutSeconds, kWriteFirmware);
}

// ---------------------------------------------------------------------------------------------
// Replies

void RainWiseCC3000Agent::processHEADER(const QByteArray& line) {
  const HeaderResult header = decodeHeader(line);
  switch (header.error) {
    case HeaderError::None:
      // The layout is read again with each set-up, so it is logged only when it differs from the
      // one in use.
      if (!(header.layout == layout_))
        logMessage(QVLog::kInfo, QStringLiteral("Logger columns: %1").arg(QString::fromLatin1(lineBody(line))));
      layout_ = header.layout;
      break;
    case HeaderError::BadChecksum:
      logMessage(QVLog::kNotice, QStringLiteral("Column header with a bad checksum ignored: %1").arg(hex(line)));
      // Falls back to the default layout rather than keeping columns that this logger has not
      // confirmed.
      layout_ = ColumnLayout{};
      break;
    case HeaderError::NotAHeader:
      logMessage(QVLog::kNotice, QStringLiteral("No column header from the logger: %1").arg(hex(line)));
      layout_ = ColumnLayout{};
      break;
  }
  // A missing or damaged header does not stop the exchange; records are then decoded with the
  // default layout.
  afterSetUp();
}

void RainWiseCC3000Agent::processMEM(const QByteArray& reply) {
  const MemoryReply memory = decodeMemoryReply(reply);
  if (memory.kind == MemoryReply::Kind::Error) {
    // The download is asked for again at the next start.
    logMessage(QVLog::kNotice, QStringLiteral("The logger refused the memory query; no archive this time."));
    // Keeps the later polls of this run from asking MEM again; prepareForStart() lifts it.
    memoryQueryRefused_ = true;
    sendNOW();
    return;
  }
  // Only a proper count replaces the number; any other reply that is not an error leaves the
  // previous one to decide.
  if (memory.kind == MemoryReply::Kind::Count) numberOfRecords_ = memory.records;
  if (numberOfRecords_ > 0) {
    // Shares the progress up to 0.97 among the records: from 0.37 with 1200 records, each adds
    // 0.60 / 1200 = 0.0005. The test above keeps the divisor from being zero.
    recordProgressIncrement_ = (0.97 - progress()) / double(numberOfRecords_);
    sendDOWNLOAD();
    return;
  }
  // An empty memory counts as a finished archive, so later polls do not ask for it again.
  setArchiveSuccessfullyObtained(true);
  willBeginObtainingRealTimeData();
  sendNOW();
}

// Handles one line of the listing and arms the read for the next at the bottom. Only the end line
// leaves early, so a line that cannot be used does not break off the download.
void RainWiseCC3000Agent::processArchiveRecord(const QByteArray& line) {
  const ListingLine kind = classifyListingLine(line);
  if (kind == ListingLine::End) {
    listingEndedAt_ = Clock::now();
    // The last record read is shown before the download's own word.
    showRecordProgress(true);
    finishDownload();
    return;
  }
  // Every line of the memory, whether it is used or not, is one the memory count counts.
  if (!isBlankLine(line)) {
    // Lines are counted before they are decoded, because listedLines_ is later compared with the
    // logger's own count, and that includes lines this program refuses. They are trimmed so that
    // the same line compares equal in a later tail.
    if (tailAsked_ > 0) {
      tailLines_.append(line.trimmed());
    } else {
      ++listedLines_;
      lastListedLine_ = line.trimmed();
    }
  }
  bool counted = false;
  if (kind == ListingLine::Record) {
    const RecordResult decoded = decodeRecordLine(line, layout_);
    switch (decoded.error) {
      case LineError::None: {
        counted = true;
        ArchiveRecord r = decoded.record;
        // The result of recordMoment() replaces the decoded time; the test for a new record and
        // everything stored below use this one moment.
        r.time = recordMoment(r.stamp.date, r.stamp.time, r.time);
        // UTC serves only as a carrier for the printed digits, so no daylight saving shift enters
        // the steps between records. This comes before the test for a new record, so records
        // already stored also help to find the interval.
        noteListedStamp(QDateTime(r.stamp.date, r.stamp.time, Qt::UTC));
        // Leaves only the switch: a record already known is not stored again but still moves the
        // progress on.
        if (!isNewRecord(r.time, line)) break;
        // Collects the properties for this record in the order they are set, nine at most, for
        // storeArchivedTwins().
        QList<CXProperty*> order;
        order.reserve(9);
        const auto set = [this, &order, &r](const QString& key, const std::optional<double>& value) {
          setArchivedTwin(order, key, value, r.time);
        };
        // Dew point and heat index need both readings; with one missing, an empty value is passed
        // on instead of a figure worked out from half the data.
        const bool feelsLike = r.temperature && r.humidity;
        set(QStringLiteral("temperature"), r.temperature);
        set(QStringLiteral("humidity"), r.humidity);
        set(QStringLiteral("dewPoint"),
            feelsLike ? std::optional(WeatherConverter::dewPointFromTemperature(*r.temperature, *r.humidity))
                      : std::nullopt);
        set(QStringLiteral("heatIndex"),
            feelsLike ? std::optional(WeatherConverter::heatIndexFromTemperature(*r.temperature, *r.humidity))
                      : std::nullopt);
        set(QStringLiteral("relativeBarometricPressure"), r.pressure);
        set(QStringLiteral("windDirection"), r.windDirection);
        set(QStringLiteral("windSpeed"), r.windSpeed);
        set(QStringLiteral("windChill"),
            r.temperature && r.windSpeed
                ? std::optional(WeatherConverter::windChillFromTemperature(*r.temperature, *r.windSpeed))
                : std::nullopt);
        set(QStringLiteral("indoorTemperature"), r.indoorTemperature);
        storeArchivedTwins(r.time, line, order);
        break;
      }
      case LineError::BadChecksum:
        counted = true;
        // The rest of the listing is still read. finishDownload() then asks
        // listingRefusedARecord() and, if so, ends without clearing, so the record can be fetched
        // again.
        refuseRecordForChecksum();
        logMessage(QVLog::kError, QStringLiteral("Archived record with a bad checksum not stored: %1").arg(hex(line)));
        updateFailedStatus();
        setLastFailedTransaction(Clock::now());
        break;
      case LineError::BadTime:
        // Never stored under another time: the record is skipped.
        counted = true;
        countUnreadableTimeLine();
        logMessage(QVLog::kError, QStringLiteral("Archived record with an unreadable time skipped: %1").arg(hex(line)));
        break;
      default:
        // Such a line does not move the progress but, unless blank, has already been counted as
        // part of the logger's memory.
        logMessage(QVLog::kDebug, QStringLiteral("Archived record skipped (%1, %2 of %3 fields): %4")
                                      .arg(lineErrorText(decoded.error))
                                      .arg(decoded.fieldCount)
                                      .arg(decoded.fieldsNeeded)
                                      .arg(hex(line)));
        break;
    }
  } else if (kind == ListingLine::Message) {
    // The logger's own messages take up places in the memory count, so they advance the progress
    // like records.
    counted = true;
  }
  if (counted) {
    ++currentRecord_;
    showRecordProgress(false);
  }
  readLine(kReadListingLine, readTimeout());
}

void RainWiseCC3000Agent::noteListedStamp(const QDateTime& stamp) {
  // The logger logs at multiples of its interval: the smallest step between its records.
  if (previousListedStamp_) {
    const qint64 step = (LogClearTiming::wallSeconds(stamp) - LogClearTiming::wallSeconds(*previousListedStamp_)) / 60;
    // Stamps 10:00, 10:15 and 10:45 give steps of 15 and 30, and 15 stays. A step of zero or less,
    // from a repeated stamp or a clock set back, is ignored, while its stamp still becomes the
    // base for the next step.
    if (step > 0 && (listingIntervalMinutes_ == 0 || step < listingIntervalMinutes_)) listingIntervalMinutes_ = step;
  }
  previousListedStamp_ = stamp;
}

void RainWiseCC3000Agent::showRecordProgress(bool force) {
  // Nothing has been counted yet, so there is no record number to show.
  if (currentRecord_ == 0) return;
  // The text is passed as a function, so it need not be built for every line of a long listing.
  showDownloadProgress(
      currentRecord_, numberOfRecords_,
      [this] { return QStringLiteral("Downloading record %1 of %2").arg(currentRecord_).arg(numberOfRecords_); },
      force);
}

void RainWiseCC3000Agent::finishDownload() {
  // Closes the storing begun in sendDOWNLOAD() and comes before every way out of this method,
  // including the one for a refused record.
  const bool complete = completeStoringArchive();
  if (listingRefusedARecord()) {
    // A record was refused for its checksum: the listing is asked for again at the next poll,
    // from the newest record stored, and the memory is kept until then.
    updateStatus(QStringLiteral("Archived record refused; the download is asked for again."), 1.0, QVLog::kNotice);
    // obtainRealTimeRecordOnly_ is left alone here: if this was the first exchange of a run, the
    // next poll repeats the set-up before it comes back to the archive.
    endExchange();
    willBeginObtainingRealTimeData();
    return;
  }
  willEndObtainingArchivedData();
  if (tailAsked_ > 0) {
    // The tail must be added to the total before the clear is considered, since the recount is
    // compared with that total.
    takeTailListing();
    tailAsked_ = 0;
  }
  // The memory is cleared only when every record of it is in the file.
  if (clearArchive() && complete) {
    clearWhenNoRecordFallsDue();
    return;
  }
  endDownloadExchange(complete);
}

void RainWiseCC3000Agent::takeTailListing() {
  // Fewer lines than asked for are the whole memory; otherwise the tail overlaps what was
  // listed (it asked for more than the count showed), and the lines after the last one listed
  // before are new. A tail that does not reach back to it proves nothing: the count asks again.
  if (tailLines_.size() < tailAsked_) {
    // Five lines asked for and three received means the memory holds three in all, so the total is
    // replaced, not added to.
    listedLines_ = tailLines_.size();
  } else if (const qsizetype last = tailLines_.lastIndexOf(lastListedLine_); last >= 0 && !lastListedLine_.isEmpty()) {
    // With 100 lines listed, a tail of five whose index 2 is the last known line brings 5 - 1 - 2
    // = 2 new ones, making 102. The search runs from the end, so of several equal lines the newest
    // is taken.
    listedLines_ += tailLines_.size() - 1 - last;
  } else {
    // The total and the last known line stay as they were, so the next tail is still measured
    // against a line that was really listed.
    tailLines_.clear();
    return;
  }
  if (!tailLines_.isEmpty()) lastListedLine_ = tailLines_.constLast();
  tailLines_.clear();
}

// Ends the exchange after a download when the memory is not cleared. An incomplete one gets no
// success message but also switches to real-time polling; didConnectToHost() returns to MEM while
// the archive is still owed.
void RainWiseCC3000Agent::endDownloadExchange(bool complete) {
  listingsForClear_ = 0;
  if (complete) updateStatus(QStringLiteral("Download complete."), 1.0, QVLog::kInfo);
  obtainRealTimeRecordOnly_ = true;
  endExchange();
  willBeginObtainingRealTimeData();
}

void RainWiseCC3000Agent::clearWhenNoRecordFallsDue() {
  // The first pass may only fetch the clock. processClockQuery() then sets the offset and calls
  // this again, or ends the exchange if the clock is unreadable, so the two cannot go round in
  // circles.
  if (!loggerClockOffsetSeconds_) {
    sendClockQuery();
    return;
  }
  sendMemoryRecount();
}

void RainWiseCC3000Agent::sendMemoryRecount() {
  // Taken before the command is written, so the count can only be as old as this moment or newer.
  // The offset must be known here, as it is dereferenced without a test.
  recountAskedWallSeconds_ = loggerWallSeconds(*loggerClockOffsetSeconds_);
  updateStatus(QStringLiteral("Counting the logger's records before clearing its memory"), progress(), QVLog::kDebug);
  writeData(memoryCommand(), writeTimeout(), kWriteMemoryRecount);
}

void RainWiseCC3000Agent::processMemoryRecount(const QByteArray& reply) {
  const MemoryReply memory = decodeMemoryReply(reply);
  LogClearTiming::ClearCheck check;
  // The memory holds what was listed, and nothing the logger logged after the listing reached
  // its end.
  check.memoryIsTheListing = memory.kind == MemoryReply::Kind::Count && memory.records == listedLines_;
  check.countAskedSeconds = recountAskedWallSeconds_;
  // Read again after the reply; with the time the count was asked for, it brackets the moment of
  // the count.
  check.stationNowSeconds = loggerWallSeconds(*loggerClockOffsetSeconds_);
  // The interval the program set, else the one the logger's own records show.
  check.series = LogClearTiming::seriesOfInterval(loggingInterval_ > 0 ? loggingInterval_ : listingIntervalMinutes_);
  check.clearSpanSeconds = kMemoryClearSpanSeconds;
  // Rounds up to whole seconds: 2000 ms stay 2, 2001 ms become 3, so the listing is never taken to
  // be shorter than it was.
  check.listingSeconds = (listingAskedAt_.msecsTo(listingEndedAt_) + 999) / 1000;
  check.listedRecords = listedLines_;
  check.countedRecords = memory.kind == MemoryReply::Kind::Count ? memory.records : 0;
  check.capacity = kMemoryRecords;
  if (memory.kind == MemoryReply::Kind::Count) numberOfRecords_ = memory.records;
  // The decision lies with timeMemoryClear(), which is given four ways on: clear, count again, end
  // the exchange with the memory kept, or list the newest records. That last way returns through
  // finishDownload() to another recount.
  RainWiseAgent::timeMemoryClear(check, listingsForClear_,
                                 {[this] { sendMEMCLEAR(); },
                                  // Only the newest records are listed again: the count shows them.
                                  [this] { sendMemoryRecount(); }, [this] { endDownloadExchange(true); },
                                  [this](qint64 newest) {
                                    // A tail is a short check after the real download and should
                                    // not push the progress further.
                                    recordProgressIncrement_ = 0.0;
                                    sendDOWNLOAD(newest);
                                  }});
}

void RainWiseCC3000Agent::processClockQuery(const QByteArray& line) {
  const NowResult decoded = decodeNowLine(line, layout_);
  // A line can decode without error and still carry no clock, so both are tested before the clock
  // is dereferenced.
  const bool readable = decoded.error == LineError::None && decoded.record.clock;
  if (!readable) {
    // Without the logger's clock no clear can be timed: the memory is kept for a later download,
    // and the status says so until then.
    logMessage(QVLog::kNotice,
               QStringLiteral("The logger's clock could not be read; its memory is not cleared: %1").arg(hex(line)));
    setStandingNotice(QStringLiteral("The logger's clock could not be read; it keeps its memory."));
    // Passes true because the download itself was complete; only the clear is given up.
    endDownloadExchange(true);
    return;
  }
  // Both sides are wall clock seconds, so the difference is the logger's lead: 12:00:30 on the
  // logger against 12:00:00 here gives 30, and a slow logger gives a negative number.
  const qint64 logger =
      LogClearTiming::wallSeconds(QDateTime(decoded.record.clock->date, decoded.record.clock->time, Qt::UTC));
  loggerClockOffsetSeconds_ = logger - LogClearTiming::wallSeconds(Clock::now().toLocalTime());
  clearWhenNoRecordFallsDue();
}

// Ends the exchange in every case. Only a record without error touches the properties; the others
// change the status text alone or also mark the transaction as failed.
void RainWiseCC3000Agent::processRecord(const QByteArray& line) {
  const NowResult decoded = decodeNowLine(line, layout_);
  QString status;
  switch (decoded.error) {
    case LineError::LoggerMessage:
      // The logger's own words are shown as they came, and this is not counted as a failed
      // transaction.
      status = decoded.message;
      break;
    case LineError::BadChecksum:
      logMessage(QVLog::kDebug, QStringLiteral("Current record with a bad checksum: %1").arg(hex(line)));
      status = QStringLiteral("Bad checksum in data from logger (record disregarded).");
      updateFailedStatus();
      setLastFailedTransaction(Clock::now());
      break;
    case LineError::None: {
      const CurrentRecord& r = decoded.record;
      setFrom(temperature(), r.temperature);
      setFrom(humidity(), r.humidity);
      // The derived values are renewed only when both inputs came with this record; otherwise they
      // keep their last value, as setFrom() does for the plain ones.
      if (r.temperature && r.humidity) {
        dewPoint()->setValue(WeatherConverter::dewPointFromTemperature(*r.temperature, *r.humidity));
        heatIndex()->setValue(WeatherConverter::heatIndexFromTemperature(*r.temperature, *r.humidity));
      }
      setFrom(relativeBarometricPressure(), r.pressure);
      if (r.windDirection) windDirection()->setValue(*r.windDirection - 1.0);
      setFrom(windSpeed(), r.windSpeed);
      if (r.temperature && r.windSpeed)
        windChill()->setValue(WeatherConverter::windChillFromTemperature(*r.temperature, *r.windSpeed));
      setFrom(windGust(), r.windGust);
      setFrom(dayRain(), r.dayRain);
      setFrom(stationBattery(), r.stationBattery);
      setFrom(indoorTemperature(), r.indoorTemperature);
      push();
      // The report is generated from this agent, so it has to follow the setting of all values
      // above.
      setReport(reporter_->generateReport(*this));
      updateSuccessfulStatus();
      status = QStringLiteral("Data received.");
      break;
    }
    default:
      status = QStringLiteral("Exception processing data \"%1\": %2 (%3 fields, %4 needed)")
                   .arg(dataDescription(line), lineErrorText(decoded.error))
                   .arg(decoded.fieldCount)
                   .arg(decoded.fieldsNeeded);
      updateFailedStatus();
      setLastFailedTransaction(Clock::now());
      break;
  }
  updateStatus(status, 1.0, QVLog::kInfo);
  endExchange();
  // Set after a failed record too: the next poll asks for data again without repeating the set-up.
  obtainRealTimeRecordOnly_ = true;
}

// ---------------------------------------------------------------------------------------------
// Firmware

namespace {

// Returns the text of the problem, or nothing when the image was read. The image pointer must not
// be null, and its content counts only when no problem is returned.
std::optional<QString> readFirmwareFile(const QString& path, QByteArray* image) {
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) return QStringLiteral("The firmware file \"%1\" cannot be read.").arg(path);
  if (info.size() == 0) return QStringLiteral("The firmware file \"%1\" is empty.").arg(path);
  if (info.size() > RainWiseCC3000Agent::kMaxFirmwareBytes)
    return QStringLiteral(
               "The firmware file \"%1\" holds %2 bytes; a CC-3000 firmware image is never larger than %3 bytes.")
        .arg(path)
        .arg(info.size())
        .arg(RainWiseCC3000Agent::kMaxFirmwareBytes);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("The firmware file \"%1\" cannot be read.").arg(path);
  // Read no more than allowed, whatever the file has grown to since.
  *image = file.read(RainWiseCC3000Agent::kMaxFirmwareBytes + 1);
  if (image->isEmpty()) return QStringLiteral("The firmware file \"%1\" is empty.").arg(path);
  if (image->size() > RainWiseCC3000Agent::kMaxFirmwareBytes)
    return QStringLiteral("The firmware file \"%1\" is larger than a CC-3000 firmware image can be.").arg(path);
  return std::nullopt;
}

}  // namespace

void RainWiseCC3000Agent::performFirmwareUpgrade() {
  if (!firmwareFileChooser_) return;
  const std::optional<QString> path = firmwareFileChooser_->chooseFirmwareFile();
  if (!path) return;
  QByteArray image;
  // This first read checks the file before the user is asked and supplies the size to confirm;
  // upgradeFirmwareFromFile() reads the file again with the same checks.
  std::optional<QString> problem = readFirmwareFile(*path, &image);
  if (!problem) {
    // Declining is not an error, so neither the status nor the log changes; the same holds for
    // leaving the chooser without a file.
    if (!firmwareFileChooser_->confirmFirmwareFile(*path, image.size())) return;
    problem = upgradeFirmwareFromFile(*path);
  }
  if (problem) {
    setStatus(*problem);
    logMessage(QVLog::kError, *problem);
  }
}

// An empty result means that the upload has been started, not that it is finished. The outcome
// comes later, through the "RESETTING" reply or through didDisconnect(), which drops the image.
std::optional<QString> RainWiseCC3000Agent::upgradeFirmwareFromFile(const QString& path) {
  QByteArray image;
  if (std::optional<QString> problem = readFirmwareFile(path, &image)) return problem;
  // Image and flag are set before the connection is started, because didConnectToHost() looks at
  // the flag to choose between the upload and a normal poll.
  firmwareData_ = image;
  upgradingFirmware_ = true;
  if (const OptionalError error = startUsingConnection()) {
    // Never left pending: a later poll must not turn into an upload nobody is waiting for.
    upgradingFirmware_ = false;
    firmwareData_.clear();
    // A poll that holds the connection is a passing state, so the user is told to try again rather
    // than shown a connection error.
    if (error->code == CirroluxErrors::kSocketAlreadyOpenCode)
      return QStringLiteral("The logger is busy with a poll; choose the firmware file again in a moment.");
    return QStringLiteral("The firmware upgrade could not connect to the logger: %1")
        .arg(error->localizedDescription());
  }
  newExchange();
  return std::nullopt;
}
