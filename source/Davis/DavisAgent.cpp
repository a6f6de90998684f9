// The Davis agent's conversation: the poll timer, the wake-up, the command sequencer with its
// tagged writes and reads, the read time-out fall-backs, the reconnect rules and the console
// settings commands (NVER, VER, WRD, SETPER, BAR=, PUTRAIN, PUTET, LAMPS, SETTIME, TEST), the
// live record (LOOP, and LOOP2 on firmware 1.90 and later) into the live properties, and the
// agent's settings with their archive keys. The archive download is DavisArchiveDownload's, the
// property table DavisProperties'.
//
// Live record: "LOOP 1\n" (or "LPS 3 2\n") -> ACK -> 99-byte LOOP packet (-> 99-byte LOOP2).
//
// Steps (write tag -> bytes -> read started -> read tag):
//    1  "\n"                  up to "\n\r"                       1  wake-up
//    2  "TEST\n"              up to "TEST\n\r"                   2
//    3  "BAR=b e\n"           1 byte: ACK, or up to "OK\n\r"      3, 27
//    5  "SETTIME\n"           up to ACK                          5
//    6  time block            up to ACK                          6
//    8  "WRD" 0x12 0x4D "\n"  2 bytes                            8
//    9  "VER\n"               up to "OK\n\r", then "\n\r"         9, 10
//   10  "NVER\n"              up to "OK\n\r", then "\n\r"         11, 12
//   11  "SETPER n\n"          1 byte: ACK, or up to "OK\n\r"      13, 25
//   12  ACK / "!"             267 bytes (a page)                 14
//   13  "DMPAFT\n"            up to ACK                          15
//   14  DMPAFT stamps' CRC    7 bytes (the header)               16
//   15  "LOOP 1\n"/"LPS 3 2\n" 1 byte (ACK)                      17, then 18 (and 19)
//   16  "CLRLOG\n"            up to ACK, 40 s                    20
//   17  "PUTRAIN n\n"         up to ACK                          21
//   18  "PUTET n\n"           up to ACK                          22
//   19  "LAMPS 0\n"           up to "OK\n\r"                     23
//   20  "LAMPS 1\n"           up to "OK\n\r"                     24
//   21  ACK after the last page: the download ends when it is out
//   22  "EEBRD 2B 03\n"       6 bytes (ACK, setup, CRC)          26
//   23  "GETTIME\n"           9 bytes (ACK, time, CRC)           28

#include "DavisAgent.h"

#include <QDate>
#include <QLocale>
#include <QMetaObject>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Agents/ArchiveStore.h"
#include "Agents/CirroluxErrors.h"
#include "Agents/DerivedReadings.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "DavisSerialBridge.h"
#include "QVLog.h"
#include "TimerClock.h"
#include "Site/Distance.h"
#include "WeatherConverter.h"

using namespace DavisProtocol;

namespace {

const QByteArray kAckBytes(1, kAck);
const QByteArray kLineEnd = QByteArrayLiteral("\n\r");
const QByteArray kOkLine = QByteArrayLiteral("OK\n\r");
// Every answer of the console that ends in "OK" is shorter than this; more is not an answer.
constexpr qsizetype kLongestOkAnswer = 16;
constexpr int kPauseAfterSettimeMs = 1000;

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// Sets a live property from a decoded field; an empty field leaves it as it was.
void setFrom(CXProperty* property, const std::optional<double>& value) {
  if (property && value) property->setValue(*value);
}

bool bothValid(const CXProperty* a, const CXProperty* b) { return a && b && a->isValid() && b->isValid(); }

// The newest row of a property's table at or before `time` (seconds since 1970).
std::optional<std::pair<qint64, double>> latestValueAtOrBefore(DBManager& db, const QString& table, qint64 time) {
  if (!DBManager::isValidTableName(table) || !db.tableExists(table)) return std::nullopt;
  std::optional<std::pair<qint64, double>> found;
  db.executeSQL(QStringLiteral("SELECT time, value FROM %1 WHERE time <= ?1 ORDER BY time DESC, rowid DESC LIMIT 1")
                    .arg(DBManager::quotedIdentifier(table)),
                QVariantList{time}, [&found](const DBRowReader& row) {
                  if (!row.isNull(0) && !row.isNull(1)) found = std::make_pair(row.integerValue(0), row.doubleValue(1));
                  return true;
                });
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The console's CRC

bool DavisAgent::crcForData(const char* bytes, qsizetype length) {
  if (!bytes || length < 1) return false;
  return crcPasses(QByteArrayView(bytes, length));
}

quint16 DavisAgent::computeCRCForData(const char* bytes, qsizetype length) {
  if (!bytes || length < 1) return 0;
  return crc16(QByteArrayView(bytes, length));
}

// ---------------------------------------------------------------------------------------------
// Life cycle

OptionalError DavisAgent::start() {
  if (OptionalError error = SerialNetworkAgent::start()) return error;
  archiveIntervalSuccessfullySet_ = false;
  timeSuccessfullySynced_ = false;
  stationType_.reset();
  firmwareVersion_.reset();
  firmwareVersionDate_.reset();
  firmwareVersionStatus_.reset();
  consoleSetup_.reset();
  consoleSetupTimeouts_ = 0;
  // Started by hand: the agent runs on whatever a settings request answers.
  stopAfterRequest_ = false;
  downloadFactsChanged();

  // The fastest setting of the pane, 3 s, polls a little faster than a reading takes.
  const double seconds = pollInterval() == 3.0 ? 2.5 : pollInterval();
  const double milliseconds = std::clamp(seconds * 1000.0, 1.0, double(INT_MAX));
  // One timer per agent: a start while running (the settings actions start without looking)
  // restarts the same timer.
  if (!pollTimer_) {
    pollTimer_ = new ClockTimer(this);
    connect(pollTimer_, &ClockTimer::timeout, this, &DavisAgent::poll);
  }
  pollTimer_->start(int(std::lround(milliseconds)));
  wakeupCount_ = 0;
  poll();
  return std::nullopt;
}

OptionalError DavisAgent::stop() {
  if (pollTimer_) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  ++connectionSerial_;
  stopAfterRequest_ = false;
  return SerialNetworkAgent::stop();
}

void DavisAgent::poll() {
  const OptionalError error = openConnection();
  if (!error) {
    logMessage(QVLog::kDebug, QStringLiteral("Polling..."));
    return;
  }
  // The previous connection still runs; the next tick tries again.
  if (error->code == CirroluxErrors::kSocketAlreadyOpenCode) return;
  logMessage(QVLog::kDebug, error->localizedDescription());
}

OptionalError DavisAgent::openConnection() {
  OptionalError error = startUsingConnection();
  if (!error) {
    ++connectionSerial_;
    // Tags of an earlier connection say nothing about this one.
    readTag_ = -1;
    writeTag_ = -1;
    logReadThisConnection_ = false;
    archiveDownload_.beginConnection();
    consoleSetupRefusedThisConnection_ = false;
    rainWithheldLogged_ = false;
  }
  return error;
}

void DavisAgent::endConnection() {
  wakeupCount_ = 0;
  ++connectionSerial_;
  stopUsingConnection();
}

void DavisAgent::continueLater(int milliseconds, Later wait, std::function<void()> step) {
  const quint64 serial = connectionSerial_;
  auto onThisConnection = [this, serial, step = std::move(step)] {
    if (serial == connectionSerial_ && isUsingConnection()) step();
  };
  if (wait == Later::ClockWait)
    ClockTimer::singleShot(milliseconds, this, std::move(onThisConnection));
  else
    QTimer::singleShot(milliseconds, this, std::move(onThisConnection));
}

void DavisAgent::pollAgainAtOnce() {
  // From a later turn of the loop, so the connection that just ended is gone first; a stopped
  // agent has no timer to fire.
  QTimer::singleShot(0, this, [this] {
    if (pollTimer_) poll();
  });
}

void DavisAgent::logError(const OptionalError& error) const {
  if (error && error->code != CirroluxErrors::kSocketAlreadyOpenCode)
    logMessage(QVLog::kDebug, error->localizedDescription());
}

void DavisAgent::reportBadReply(const QString& status, const QByteArray& bytes) {
  logMessage(QVLog::kDebug, QStringLiteral("%1 Bytes: %2").arg(status, QString::fromLatin1(bytes.toHex(' '))));
  updateStatus(status, 1.0, QVLog::kError);
  updateFailedStatus();
  endConnection();
}

// ---------------------------------------------------------------------------------------------
// The simple commands: NVER, VER, WRD, the setup (EEBRD 2B 03), PUTRAIN, PUTET, LAMPS

// One command out, one reply back, then the next step. The reply is read up to its delimiter, or
// to its length where the delimiter is empty; where `lineReadTag` is set, that reply is the "OK"
// and the answer is the line after it. The read time-outs' fall-backs: applyTimeoutFallback.
struct DavisAgent::SimpleCommand {
  long writeTag;
  // The command's bytes; none when the field it sends does not check out (`problem` says why).
  std::optional<QByteArray> (*bytes)(const DavisAgent& agent, QString* problem);
  bool DavisAgent::*request;  // the one-request flag it answers, lowered as it goes out; or none
  const char* sendingStatus;
  int sendingLogLevel;
  long readTag;
  QByteArray delimiter;
  int length;
  long lineReadTag;
  // What the answer said, for `answeredStatus` ("%1"); none when it was refused. None: nothing.
  std::optional<QString> (DavisAgent::*take)(const QByteArray& reply);
  const char* answeredStatus;  // at 1.0, logged as info; none for a bare acknowledgement
  bool endsRequest;            // answered, the settings request is done (finishRequest)
};

const std::vector<DavisAgent::SimpleCommand>& DavisAgent::simpleCommands() {
  using Bytes = std::optional<QByteArray>;
  // Each row: write tag, bytes, request flag, status and log level as it goes out; the reply's read
  // tag, delimiter or length, and the read tag of the line after an "OK"; what is taken from the
  // answer, the status once answered, and whether a settings request ends with it.
  static const std::vector<SimpleCommand> commands = {
      {kWriteNver, [](const DavisAgent&, QString*) -> Bytes { return nverCommand(); }, nullptr,
       "Getting firmware version.", QVLog::kInfo, kReadNverOk, kOkLine, 0, kReadNverLine, &DavisAgent::takeNVER,
       "Firmware version %1.", false},
      {kWriteVer, [](const DavisAgent&, QString*) -> Bytes { return verCommand(); }, nullptr,
       "Getting firmware version date.", QVLog::kInfo, kReadVerOk, kOkLine, 0, kReadVerLine, &DavisAgent::takeVER,
       "Firmware version date %1.", false},
      {kWriteWrd, [](const DavisAgent&, QString*) -> Bytes { return wrdCommand(); }, nullptr, "Getting station type.",
       QVLog::kInfo, kReadWrd, QByteArray(), 2, 0, &DavisAgent::takeWRD, "Station type: %1.", false},
      {kWriteConsoleSetup, [](const DavisAgent&, QString*) -> Bytes { return consoleSetupCommand(); }, nullptr,
       "Getting station setup.", QVLog::kInfo, kReadConsoleSetup, QByteArray(), kConsoleSetupReplySize, 0,
       &DavisAgent::takeConsoleSetup, "Station setup read.", false},
      {kWritePutrain, [](const DavisAgent& agent, QString* problem) { return agent.yearRainCommand(problem); },
       &DavisAgent::sendYearRain_, "Sending PUTRAIN command.", QVLog::kDebug, kReadPutrain, kAckBytes, 0, 0, nullptr,
       nullptr, true},
      {kWritePutet, [](const DavisAgent& agent, QString* problem) { return agent.yearETCommand(problem); },
       &DavisAgent::sendYearET_, "Sending PUTET command.", QVLog::kInfo, kReadPutet, kAckBytes, 0, 0, nullptr, nullptr,
       true},
      {kWriteLamps0, [](const DavisAgent&, QString*) -> Bytes { return lampsCommand(false); },
       &DavisAgent::sendLampState0_, "Turning console backlight OFF.", QVLog::kDebug, kReadLamps0, kOkLine, 0, 0,
       nullptr, nullptr, true},
      {kWriteLamps1, [](const DavisAgent&, QString*) -> Bytes { return lampsCommand(true); },
       &DavisAgent::sendLampState1_, "Turning console backlight ON.", QVLog::kDebug, kReadLamps1, kOkLine, 0, 0,
       nullptr, nullptr, true},
  };
  return commands;
}

const DavisAgent::SimpleCommand* DavisAgent::simpleCommandWritten(long writeTag) {
  const std::vector<SimpleCommand>& commands = simpleCommands();
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [writeTag](const SimpleCommand& c) { return c.writeTag == writeTag; });
  return command == commands.end() ? nullptr : &*command;
}

const DavisAgent::SimpleCommand* DavisAgent::simpleCommandRead(long readTag) {
  const std::vector<SimpleCommand>& commands = simpleCommands();
  const auto command = std::find_if(commands.begin(), commands.end(), [readTag](const SimpleCommand& c) {
    return c.readTag == readTag || (c.lineReadTag && c.lineReadTag == readTag);
  });
  return command == commands.end() ? nullptr : &*command;
}

// ---------------------------------------------------------------------------------------------
// Socket callbacks

void DavisAgent::didConnectToHost(AsyncSocket& sock, const QString&, quint16) {
  if (&sock != socket()) return;
  sendWakeUp();
}

void DavisAgent::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket()) return;
  writeTag_ = tag;
  if (tag == kWriteLastPageAck) {
    archiveDownload_.finishDownload();
    return;
  }
  startReadFor(tag);
}

namespace {

// What the console sends back for each command that is not a simple one (those carry their
// reply in their row): the read that a completed write starts. A read ends at a delimiter, or
// after a fixed number of bytes when the delimiter is empty.
struct ExpectedReply {
  long writeTag;
  long readTag;
  QByteArray delimiter;
  int length;
  bool clrlogTimeout;  // clearing the log takes the console far longer than a command
};

}  // namespace

void DavisAgent::startReadFor(long tag) {
  AsyncSocket* link = socket();
  if (!link) return;
  static const std::vector<ExpectedReply> replies = {
      {kWriteWakeUp, kReadWakeUp, kLineEnd, 0, false},
      {kWriteTest, kReadTest, QByteArrayLiteral("TEST\n\r"), 0, false},
      // Consoles answer BAR= with ACK, some with "\n\rOK\n\r": the first byte tells which.
      {kWriteBar, kReadBar, {}, 1, false},
      {kWriteSettime, kReadSettimeAck, kAckBytes, 0, false},
      {kWriteSettimeBlock, kReadSettimeBlockAck, kAckBytes, 0, false},
      // Consoles answer "\n\rOK\n\r", some loggers a bare ACK: the first byte tells which.
      {kWriteSetper, kReadSetperFirstByte, {}, 1, false},
      {kWritePageAck, kReadPage, {}, kArchivePageSize, false},
      {kWriteDmpaft, kReadDmpaftAck, kAckBytes, 0, false},
      {kWriteDmpaftCrc, kReadArchiveHeader, {}, kArchiveHeaderSize, false},
      {kWriteLoop, kReadLoopAck, {}, 1, false},
      {kWriteClrlog, kReadClrlog, kAckBytes, 0, true},
      {kWriteGettime, kReadGettime, {}, kGettimeReplySize, false},
  };
  ExpectedReply reply;
  if (const SimpleCommand* command = simpleCommandWritten(tag)) {
    reply = {tag, command->readTag, command->delimiter, command->length, false};
  } else {
    const auto other =
        std::find_if(replies.begin(), replies.end(), [tag](const ExpectedReply& r) { return r.writeTag == tag; });
    if (other == replies.end()) return;  // ESC, the DMPAFT stamps: nothing to read
    reply = *other;
  }
  const double timeout = reply.clrlogTimeout ? kClrlogTimeoutSeconds : readTimeout();
  if (reply.delimiter.isEmpty())
    link->readDataToLength(reply.length, timeout, reply.readTag, &incomingData());
  else
    link->readDataToData(reply.delimiter, timeout, reply.readTag, &incomingData());
}

void DavisAgent::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  if (&sock != socket()) return;
  readTag_ = tag;
  SerialNetworkAgent::didReadData(sock, data, tag);
  handleRead(data, tag);
}

void DavisAgent::handleRead(const QByteArray& data, long tag) {
  if (const SimpleCommand* command = simpleCommandRead(tag)) {
    processSimpleReply(*command, tag, data);
    return;
  }
  switch (tag) {
    case kReadWakeUp:
      updateStatus(QStringLiteral("Station awake."), progress() + 0.05, QVLog::kInfo);
      doNextOperation();
      break;
    case kReadTest:
      processTEST();
      break;
    case kReadBar:
      processBARByte(data, true);
      break;
    case kReadBarLine:
      processBARByte(data, false);
      break;
    case kReadSettimeAck:
      processSETTIME();
      break;
    case kReadSettimeBlockAck:
      processSETTIMEAcknowledged();
      break;
    case kReadSetperFirstByte:
      processSETPERAnswer(data, true);
      break;
    case kReadSetperLine:
      processSETPERAnswer(data, false);
      break;
    case kReadPage:
      archiveDownload_.processPAGE(data);
      break;
    case kReadDmpaftAck:
      archiveDownload_.processDMPAFT();
      break;
    case kReadArchiveHeader:
      archiveDownload_.processDMPAFTTIME(data);
      break;
    case kReadLoopAck:
      processLOOP_ACK(data);
      break;
    case kReadLoopData:
      processLOOP_DATA(data);
      break;
    case kReadLps2Data:
      processLPS_DATA(data);
      break;
    case kReadClrlog:
      archiveDownload_.processCLRLOG();
      break;
    case kReadGettime:
      archiveDownload_.processGETTIME(data);
      break;
    default:
      break;
  }
}

double DavisAgent::shouldTimeoutReadWithTag(AsyncSocket& sock, long tag, double, qsizetype) {
  if (&sock == socket()) applyTimeoutFallback(tag);
  // Never extended: the link ends with the read time-out and the disconnect rules apply.
  return 0.0;
}

void DavisAgent::applyTimeoutFallback(long tag) {
  switch (tag) {
    case kReadBar:
    case kReadBarLine:
    case kReadPutrain:
    case kReadPutet:
    case kReadLamps0:
    case kReadLamps1:
      requestTimedOut();
      break;
    case kReadConsoleSetup:
      // Asked again at the next connection; a console that never answers it is not asked again
      // this start, and the settings stand in for what it would have said.
      if (++consoleSetupTimeouts_ >= kConsoleSetupAttempts) consoleSetup_ = ConsoleSetup{};
      break;
    case kReadSettimeAck:
      timeSuccessfullySynced_ = true;
      break;
    case kReadWrd:
      stationType_ = QStringLiteral("Unknown");
      break;
    case kReadVerOk:
      firmwareVersionDate_ = QStringLiteral("Unknown");
      break;
    case kReadNverOk:
      firmwareVersion_ = QStringLiteral("1.80");
      firmwareVersionStatus_ = QStringLiteral("older than 1.90");
      break;
    case kReadSetperFirstByte:
    case kReadSetperLine:
      archiveIntervalSuccessfullySet_ = true;
      break;
    case kReadDmpaftAck:
      // A console that does not answer DMPAFT is read live for the rest of this start, and a log
      // that could not be read is not erased by a new archive interval.
      willEndObtainingArchivedData();
      willBeginObtainingRealTimeData();
      archiveIntervalSuccessfullySet_ = true;
      break;
    default:
      break;
  }
}

void DavisAgent::didDisconnect(AsyncSocket& sock) {
  // A socket let go at the end of an exchange: nothing more to decide.
  if (&sock != socket()) return;
  ++connectionSerial_;

  const OptionalError& error = disconnectError();
  const bool readTimedOut = error && AsyncSocket::isError(*error, AsyncSocket::ReadTimeout);
  // The console did not wake, or did not finish answering NVER or VER: try again at once. Every
  // retry counts towards the three attempts, so a console that stays silent (or keeps
  // answering only half) ends in one reported failure per poll.
  const bool wakeUpFailed = readTimedOut && (readTag_ == kReadNverOk || writeTag_ == kWriteWakeUp ||
                                             writeTag_ == kWriteVer || writeTag_ == kWriteNver);
  // A connection of its own (sendArchiveIntervalToStation on a stopped agent) has no poll timer
  // to retry with: its failure is reported at once.
  if (wakeUpFailed && pollTimer_ && wakeupCount_ + 1 < kWakeUpAttempts) {
    ++wakeupCount_;
    setDisconnectError(std::nullopt);
    stopUsingConnection();
    pollAgainAtOnce();
    return;
  }
  wakeupCount_ = 0;
  SerialNetworkAgent::didDisconnect(sock);
}

// ---------------------------------------------------------------------------------------------
// Wake-up and the sequencer

void DavisAgent::sendWakeUp() {
  const qint64 attempt = wakeupCount_ + 1;
  updateStatus(QStringLiteral("Getting station's attention (attempt %1 of %2).").arg(attempt).arg(kWakeUpAttempts),
               double(attempt) * 0.1, QVLog::kInfo);
  writeData(QByteArray(1, kEscape), -1.0, kWriteNoRead);
  writeData(wakeUpCommand(), writeTimeout(), kWriteWakeUp);
}

void DavisAgent::doNextOperation() {
  if (!firmwareVersion_)
    sendSimpleCommand(kWriteNver);
  else if (!firmwareVersionDate_)
    sendSimpleCommand(kWriteVer);
  else if (!stationType_)
    sendSimpleCommand(kWriteWrd);
  else if (!consoleSetup_ && !consoleSetupRefusedThisConnection_)
    sendSimpleCommand(kWriteConsoleSetup);
  else if (sendBarometer_)
    sendBAR();
  else if (sendYearRain_)
    sendSimpleCommand(kWritePutrain);
  else if (sendYearET_)
    sendSimpleCommand(kWritePutet);
  else if (sendLampState0_)
    sendSimpleCommand(kWriteLamps0);
  else if (sendLampState1_)
    sendSimpleCommand(kWriteLamps1);
  else if (syncTimeToMac_ && !timeSuccessfullySynced_)
    sendSETTIME();
  else if (obtainArchive_ && !archiveSuccessfullyObtained() && knownRainCollector())
    // The log waits in the console until its records' rain can be read.
    archiveDownload_.sendDMPAFT(downloadFacts());
  else if (setperDue())
    // The new interval erases the log: whatever it holds is read first, on this connection.
    logReadThisConnection_ ? sendSETPER() : archiveDownload_.sendDMPAFT(downloadFacts());
  else if (setperUndecided())
    refuseSETPERWithoutConsoleInterval();
  else
    sendLOOP();
}

// ---------------------------------------------------------------------------------------------
// Sending a simple command, and its answer

void DavisAgent::sendSimpleCommand(long writeTag) {
  const SimpleCommand* command = simpleCommandWritten(writeTag);
  if (!command) return;
  if (command->request) this->*command->request = false;
  QString problem;
  writeCheckedCommand(command->bytes(*this, &problem), problem, QString::fromLatin1(command->sendingStatus),
                      command->sendingLogLevel, command->writeTag);
}

void DavisAgent::processSimpleReply(const SimpleCommand& command, long readTag, const QByteArray& reply) {
  if (readTag == command.readTag && command.lineReadTag) {
    if (AsyncSocket* link = socket())
      link->readDataToData(kLineEnd, readTimeout(), command.lineReadTag, &incomingData());
    return;
  }
  const std::optional<QString> said = command.take ? (this->*command.take)(reply) : std::optional<QString>(QString());
  if (said && command.answeredStatus)
    updateStatus(QString::fromLatin1(command.answeredStatus).replace(QStringLiteral("%1"), *said), 1.0, QVLog::kInfo);
  if (command.endsRequest)
    finishRequest();
  else
    doNextOperation();
}

std::optional<QString> DavisAgent::takeNVER(const QByteArray& line) {
  const QString version = QString::fromLatin1(line.chopped(std::min<qsizetype>(2, line.size())));
  firmwareVersion_ = version;
  // Firmware 1.90 and later answers LPS with LOOP2 as well; an older answer later in the same
  // document never takes that back.
  if (firmwareSupportsLoop2(version)) {
    supportsLPS_ = true;
    firmwareVersionStatus_ = version;
  }
  setVisibilityOfLoop2Properties();
  return version;
}

std::optional<QString> DavisAgent::takeVER(const QByteArray& line) {
  firmwareVersionDate_ = QString::fromLatin1(line.chopped(std::min<qsizetype>(2, line.size())));
  return firmwareVersionDate_;
}

std::optional<QString> DavisAgent::takeWRD(const QByteArray& reply) {
  stationType_ = stationTypeName(reply);
  return stationType_;
}

std::optional<QString> DavisAgent::takeConsoleSetup(const QByteArray& reply) {
  const Decoded<ConsoleSetup> decoded = decodeConsoleSetup(reply);
  if (!decoded) {
    logMessage(QVLog::kDebug, QStringLiteral("Station setup refused (%1): %2")
                                  .arg(decodeErrorText(decoded.error), QString::fromLatin1(reply.toHex(' '))));
    consoleSetupRefusedThisConnection_ = true;
    updateStatus(QStringLiteral("Station setup not readable; asked again at the next connection."), 1.0,
                 QVLog::kNotice);
    return std::nullopt;
  }
  consoleSetup_ = *decoded;
  consoleSetupTimeouts_ = 0;
  return QString();
}

// ---------------------------------------------------------------------------------------------
// The rain collector and the rain year, from the console's setup

RainCollector DavisAgent::rainCollector() const {
  return knownRainCollector().value_or(rainCollectorForTipInMM(rainTipInMM_));
}

std::optional<RainCollector> DavisAgent::knownRainCollector() const {
  if (consoleSetup_ && consoleSetup_->rainCollector) return *consoleSetup_->rainCollector;
  // The setting's default, 0.01 in, says nothing of the collector until the console has had its
  // say; the 0.2 mm collector is the user's own choice.
  if (consoleSetup_ || rainTipInMM_) return rainCollectorForTipInMM(rainTipInMM_);
  return std::nullopt;
}

int DavisAgent::rainSeasonStartMonth() const {
  if (consoleSetup_ && consoleSetup_->rainSeasonStartMonth) return *consoleSetup_->rainSeasonStartMonth;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Archive interval: SETPER

namespace {

std::optional<QByteArray> setperFor(qint64 minutes) {
  if (minutes < 1 || minutes > INT_MAX) return std::nullopt;
  return setperCommand(int(minutes));
}

QString setperRefusal(qint64 minutes) {
  return QStringLiteral(
             "Archive interval not sent to station: the console keeps 1, 5, 10, 15, 30, 60 or 120 minutes, not %1.")
      .arg(minutes);
}

}  // namespace

void DavisAgent::sendSETPER() {
  const std::optional<QByteArray> command = setperFor(archiveInterval_);
  if (!command) {
    // Nothing the console would keep: not asked again this start.
    archiveIntervalSuccessfullySet_ = true;
    updateStatus(setperRefusal(archiveInterval_), 0.5, QVLog::kNotice);
    doNextOperation();
    return;
  }
  updateStatus(QStringLiteral("Sending archive interval to station."), 0.5, QVLog::kInfo);
  writeData(*command, writeTimeout(), kWriteSetper);
}

bool DavisAgent::setperUndecided() const {
  return obtainArchive_ && sendArchiveInterval_ && !archiveIntervalSuccessfullySet_ && consoleSetup_ &&
         !consoleSetup_->archiveIntervalMinutes;
}

void DavisAgent::refuseSETPERWithoutConsoleInterval() {
  // Not asked again this start: sending blind could erase a log for an interval it already has.
  archiveIntervalSuccessfullySet_ = true;
  const QString why = QStringLiteral(
      "Archive interval not sent to station: its own interval could not be read, and a new one erases its log.");
  // A stopped agent (the settings pane's one connection) shows no status: the log says it.
  if (!isRunning()) logMessage(QVLog::kNotice, why);
  updateStatus(why, 0.5, QVLog::kNotice);
  doNextOperation();
}

DavisDownloadFacts DavisAgent::downloadFacts() {
  DavisDownloadFacts facts;
  facts.rainCollector = knownRainCollector();
  facts.rainSeasonStartMonth = rainSeasonStartMonth();
  facts.consoleSetup = consoleSetup_;
  facts.clearArchive = clearArchive_;
  facts.setperDue = setperDue();
  facts.twins = &davisProperties_.twins();
  facts.store = &archiveStore();
  facts.storedRainRateBefore = [this](const QDateTime& date) -> std::optional<std::pair<qint64, double>> {
    DBManager* database = db();
    if (!database) return std::nullopt;
    return latestValueAtOrBefore(*database, QStringLiteral("rainRate"), DBManager::timeForDate(date) - 1);
  };
  return facts;
}

void DavisAgent::downloadFactsChanged() {
  // A download that runs goes by the settings as they are now, as it would have asked them.
  if (archiveDownload_.hasFacts()) archiveDownload_.takeFacts(downloadFacts());
}

bool DavisAgent::setperDue() const {
  // Only a console whose own interval is known, and differs: a new interval erases its log.
  return obtainArchive_ && sendArchiveInterval_ && !archiveIntervalSuccessfullySet_ && consoleSetup_ &&
         consoleSetup_->archiveIntervalMinutes && *consoleSetup_->archiveIntervalMinutes != archiveInterval_;
}

DavisAgent::OkAnswer DavisAgent::collectOkAnswer(const QByteArray& bytes, bool first) {
  if (first) {
    okAnswer_.clear();
    if (bytes == kAckBytes) return OkAnswer::Complete;
  }
  okAnswer_ += bytes;
  // The whole "OK" answer is taken, so nothing of it is left for the next command's read.
  if (okAnswer_.endsWith(kOkLine)) return OkAnswer::Complete;
  if (okAnswer_.size() > kLongestOkAnswer) return OkAnswer::Bad;
  return OkAnswer::Partial;
}

void DavisAgent::readRestOfOkAnswer(long readTag) {
  if (AsyncSocket* link = socket()) link->readDataToData(QByteArrayLiteral("\r"), readTimeout(), readTag);
}

void DavisAgent::processSETPERAnswer(const QByteArray& bytes, bool first) {
  switch (collectOkAnswer(bytes, first)) {
    case OkAnswer::Complete:
      archiveIntervalSuccessfullySet_ = true;
      processSETPER();
      break;
    case OkAnswer::Partial:
      readRestOfOkAnswer(kReadSetperLine);
      break;
    case OkAnswer::Bad:
      archiveIntervalSuccessfullySet_ = true;
      reportBadReply(QStringLiteral("Archive interval not confirmed by station."), okAnswer_);
      break;
  }
}

void DavisAgent::processSETPER() {
  // The console keeps the new interval, and has started a new, empty log.
  if (consoleSetup_) consoleSetup_->archiveIntervalMinutes = int(archiveInterval_);
  archiveStore().noteStationCleared();
  updateStatus(QStringLiteral("Archive interval set."), 1.0, QVLog::kInfo);
  doNextOperation();
}

// ---------------------------------------------------------------------------------------------
// One-request commands: BAR= (PUTRAIN, PUTET and LAMPS are simple commands)

std::optional<QString> DavisAgent::numberProblem(const QString& text, double* value) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("no value entered.");
  bool ok = false;
  const double number = QLocale::c().toDouble(trimmed, &ok);
  if (!ok || !std::isfinite(number)) return QStringLiteral("\"%1\" is not a number.").arg(trimmed);
  *value = number;
  return std::nullopt;
}

std::optional<QByteArray> DavisAgent::barometerCommand(QString* problem) const {
  double barometer = 0.0;
  if (std::optional<QString> reason = numberProblem(barometerToSend_, &barometer)) {
    *problem = QStringLiteral("Barometer not sent to station: ") + *reason;
    return std::nullopt;
  }
  const double elevationFeet = distanceInFeet(siteElevation().value_or(QString()));
  std::optional<QByteArray> command = barCommand(barometer, elevationFeet);
  if (!command) {
    *problem = barCommand(0.0, elevationFeet)
                   ? QStringLiteral("Barometer not sent to station: %1 inHg is out of the console's range.")
                         .arg(barometerToSend_.trimmed())
                   : QStringLiteral("Barometer not sent to station: the site elevation of %1 feet is out of the "
                                    "console's range.")
                         .arg(std::lround(elevationFeet));
  }
  return command;
}

std::optional<QByteArray> DavisAgent::yearRainCommand(QString* problem) const {
  double inches = 0.0;
  if (std::optional<QString> reason = numberProblem(yearRainToSend_, &inches)) {
    *problem = QStringLiteral("Year rain not sent to station: ") + *reason;
    return std::nullopt;
  }
  std::optional<QByteArray> command = putrainCommand(inches, rainCollector());
  if (!command)
    *problem = QStringLiteral("Year rain not sent to station: %1 in is out of the console's range.")
                   .arg(yearRainToSend_.trimmed());
  return command;
}

std::optional<QByteArray> DavisAgent::yearETCommand(QString* problem) const {
  double inches = 0.0;
  if (std::optional<QString> reason = numberProblem(yearETToSend_, &inches)) {
    *problem = QStringLiteral("Year evapotranspiration not sent to station: ") + *reason;
    return std::nullopt;
  }
  std::optional<QByteArray> command = putetCommand(inches);
  if (!command)
    *problem = QStringLiteral("Year evapotranspiration not sent to station: %1 in is out of the console's range.")
                   .arg(yearETToSend_.trimmed());
  return command;
}

void DavisAgent::writeCheckedCommand(const std::optional<QByteArray>& bytes, const QString& problem,
                                     const QString& status, int logLevel, long writeTag) {
  if (!bytes) {
    // The setting changed after the request was accepted: say why and go on with the sequence.
    updateStatus(problem, 0.5, QVLog::kNotice);
    doNextOperation();
    return;
  }
  updateStatus(status, 0.5, logLevel);
  writeData(*bytes, writeTimeout(), writeTag);
}

void DavisAgent::sendBAR() {
  sendBarometer_ = false;
  QString problem;
  const std::optional<QByteArray> bytes = barometerCommand(&problem);
  writeCheckedCommand(bytes, problem, QStringLiteral("Setting barometer value."), QVLog::kInfo, kWriteBar);
}

void DavisAgent::processBARByte(const QByteArray& bytes, bool first) {
  switch (collectOkAnswer(bytes, first)) {
    case OkAnswer::Complete:
      processBAR();
      break;
    case OkAnswer::Partial:
      readRestOfOkAnswer(kReadBarLine);
      break;
    case OkAnswer::Bad:
      logMessage(QVLog::kDebug, QStringLiteral("Barometer answer not understood: %1")
                                    .arg(QString::fromLatin1(okAnswer_.toHex(' '))));
      updateStatus(QStringLiteral("Barometer value not confirmed by station."), 1.0, QVLog::kError);
      updateFailedStatus();
      // The console's answer is out of step with the commands: this connection ends.
      if (stopAfterRequest_ && !requestPending())
        stop();
      else
        endConnection();
      break;
  }
}

void DavisAgent::processBAR() {
  updateStatus(QStringLiteral("Barometer value set."), 1.0, QVLog::kInfo);
  finishRequest();
}

bool DavisAgent::requestPending() const {
  return sendBarometer_ || sendYearRain_ || sendYearET_ || sendLampState0_ || sendLampState1_;
}

void DavisAgent::finishRequest() {
  if (stopAfterRequest_ && !requestPending()) {
    stop();
    return;
  }
  doNextOperation();
}

void DavisAgent::requestTimedOut() {
  // A run the request started ends with it; a running agent reports the failure and goes on.
  if (stopAfterRequest_) stop();
}

// ---------------------------------------------------------------------------------------------
// Clock: SETTIME

void DavisAgent::sendSETTIME() {
  updateStatus(QStringLiteral("Sending current time to station."), 0.5, QVLog::kInfo);
  writeData(settimeCommand(), writeTimeout(), kWriteSettime);
}

void DavisAgent::processSETTIME() {
  // The console keeps local time.
  const QDateTime now = Clock::now().toLocalTime();
  const ConsoleTime time{now.date().year(), now.date().month(), now.date().day(),
                         now.time().hour(), now.time().minute(), now.time().second()};
  const std::optional<QByteArray> block = settimeBlock(time);
  if (!block) {
    // The console now waits for a block; another command would be taken for one.
    timeSuccessfullySynced_ = true;
    reportBadReply(QStringLiteral("Current time not sent: the computer's date is beyond the console's calendar."),
                   QByteArray());
    return;
  }
  writeData(*block, writeTimeout(), kWriteSettimeBlock);
}

void DavisAgent::processSETTIMEAcknowledged() {
  timeSuccessfullySynced_ = true;
  archiveDownload_.noteConsoleClockSet();
  updateStatus(QStringLiteral("Current time sent to station."), 1.0, QVLog::kInfo);
  // The console needs a moment after setting its clock before the next command.
  continueLater(kPauseAfterSettimeMs, Later::ConsolePause, [this] { doNextOperation(); });
}

// ---------------------------------------------------------------------------------------------
// Settings actions

void DavisAgent::refuseSetting(const QString& problem) {
  // The agent is usually stopped here, so the status is set directly.
  setStatus(problem);
  logMessage(QVLog::kNotice, problem);
}

void DavisAgent::raiseRequest(bool& flag) {
  flag = true;
  if (isRunning()) {
    // Sent with the next connection, at once when no connection runs; polling goes on.
    poll();
    return;
  }
  logError(start());
  stopAfterRequest_ = isRunning();
}

void DavisAgent::sendArchiveIntervalToStation() {
  if (!setperFor(archiveInterval_)) {
    refuseSetting(setperRefusal(archiveInterval_));
    return;
  }
  setSendArchiveInterval(true);
  // Asked anew, also after an interval sent earlier in this run.
  archiveIntervalSuccessfullySet_ = false;
  downloadFactsChanged();
  logError(openConnection());
}

void DavisAgent::sendCheckedSetting(std::optional<QByteArray> (DavisAgent::*command)(QString*) const, bool& flag) {
  QString problem;
  if (!(this->*command)(&problem)) {
    refuseSetting(problem);
    return;
  }
  raiseRequest(flag);
}

void DavisAgent::sendYearRainToStation() { sendCheckedSetting(&DavisAgent::yearRainCommand, sendYearRain_); }

void DavisAgent::sendYearETToStation() { sendCheckedSetting(&DavisAgent::yearETCommand, sendYearET_); }

void DavisAgent::sendBaroElevToStation() { sendCheckedSetting(&DavisAgent::barometerCommand, sendBarometer_); }

void DavisAgent::turnLampOff() { raiseRequest(sendLampState0_); }

void DavisAgent::turnLampOn() { raiseRequest(sendLampState1_); }

// ---------------------------------------------------------------------------------------------
// Live record

void DavisAgent::sendLOOP() {
  if (supportsLPS_) {
    updateStatus(QStringLiteral("Requesting LOOP and LPS data."), 0.25, QVLog::kDebug);
    writeData(lpsCommand(), writeTimeout(), kWriteLoop);
  } else {
    updateStatus(QStringLiteral("Requesting LOOP data."), 0.25, QVLog::kDebug);
    writeData(loopCommand(), writeTimeout(), kWriteLoop);
  }
}

void DavisAgent::processLOOP_ACK(const QByteArray& byte) {
  if (byte == kAckBytes) {
    if (AsyncSocket* link = socket()) link->readDataToLength(kLoopPacketSize, readTimeout(), kReadLoopData, &incomingData());
    return;
  }
  // Not this time; the next poll asks again.
  endConnection();
}

void DavisAgent::processLOOP_DATA(const QByteArray& packet) {
  updateStatus(QStringLiteral("LOOP data received."), progress() + 0.1, QVLog::kDebug);
  lastLOOP_ = packet;
  const std::optional<RainCollector> collector = knownRainCollector();
  const Decoded<LoopRecord> decoded = decodeLoopPacket(packet, collector.value_or(RainCollector::HundredthInch));
  if (!decoded) {
    logMessage(QVLog::kDebug, QStringLiteral("LOOP packet refused (%1): %2").arg(decodeErrorText(decoded.error), hex(packet)));
    updateStatus(QStringLiteral("Bad CRC (packet disregarded)."), 1.0, QVLog::kError);
    updateFailedStatus();
    endConnection();
    return;
  }
  const LoopRecord& r = *decoded;
  const bool loopLayout = r.packetType == LoopPacketType::Loop;

  setFrom(live(QStringLiteral("relativeBarometricPressure")), r.relativeBarometricPressure);
  if (CXProperty* trend = live(QStringLiteral("barometricTrend"))) trend->setStringValue(r.barometricTrend);
  if (CXProperty* forecast = live(QStringLiteral("forecast")); forecast && r.forecast)
    forecast->setStringValue(*r.forecast);
  setFrom(live(QStringLiteral("indoorTemperature")), r.indoorTemperature);
  setFrom(live(QStringLiteral("indoorHumidity")), r.indoorHumidity);
  if (r.indoorTemperature && r.indoorHumidity)
    setFrom(live(QStringLiteral("indoorDewPoint")),
            WeatherConverter::dewPointFromTemperature(*r.indoorTemperature, *r.indoorHumidity));
  setFrom(live(QStringLiteral("outdoorTemperature")), r.outdoorTemperature);
  setFrom(live(QStringLiteral("outdoorHumidity")), r.outdoorHumidity);
  if (r.outdoorTemperature && r.outdoorHumidity)
    setFrom(live(QStringLiteral("outdoorDewPoint")),
            WeatherConverter::dewPointFromTemperature(*r.outdoorTemperature, *r.outdoorHumidity));
  setFrom(live(QStringLiteral("windSpeed")), r.windSpeed);
  // With LOOP2 coming, its tenths of a mph replace the LOOP packet's whole mph.
  if (loopLayout && !supportsLPS_) setFrom(live(QStringLiteral("tenMinuteAverageWindSpeed")), r.tenMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("windDirection")), r.windDirection);

  CXProperty* indoorTemperature = live(QStringLiteral("indoorTemperature"));
  CXProperty* indoorHumidity = live(QStringLiteral("indoorHumidity"));
  if (bothValid(indoorTemperature, indoorHumidity))
    setFrom(live(QStringLiteral("emc")), WeatherConverter::emcFromTemperature(indoorTemperature->fahrenheitValue(),
                                                                              indoorHumidity->percentValue()));

  if (!collector) {
    // Clicks of a collector not known yet are no amount of rain: nothing of it is stored.
    for (const char* rainKey : {"rainRate", "dayRain", "monthRain", "yearRain"})
      if (CXProperty* property = live(QString::fromLatin1(rainKey))) property->invalidate();
    if (!rainWithheldLogged_) {
      rainWithheldLogged_ = true;
      logMessage(QVLog::kInfo, QStringLiteral("Rain not stored: the station's rain collector is not known yet."));
    }
  }
  if (collector) setFrom(live(QStringLiteral("rainRate")), r.rainRate);
  // A total that went down (the console started a new day, month or year) also starts today's
  // extremes afresh.
  for (const auto& [rainKey, total] : {std::pair{"dayRain", r.dayRain}, std::pair{"monthRain", r.monthRain},
                                       std::pair{"yearRain", r.yearRain}}) {
    CXProperty* property = live(QString::fromLatin1(rainKey));
    if (!property || !total || !collector) continue;
    if (property->isValid() && property->value() > *total) {
      if (CXProperty* min = property->minValueToday()) min->setValue(*total);
      if (CXProperty* max = property->maxValueToday()) max->setValue(*total);
    }
    property->setValue(*total);
  }
  setFrom(live(QStringLiteral("dayEvapotranspiration")), r.dayEvapotranspiration);
  setFrom(live(QStringLiteral("monthEvapotranspiration")), r.monthEvapotranspiration);
  setFrom(live(QStringLiteral("yearEvapotranspiration")), r.yearEvapotranspiration);

  CXProperty* outdoorTemperature = live(QStringLiteral("outdoorTemperature"));
  CXProperty* outdoorHumidity = live(QStringLiteral("outdoorHumidity"));
  CXProperty* windSpeed = live(QStringLiteral("windSpeed"));
  if (loopLayout && !supportsLPS_)
    setDerivedReading(live(QStringLiteral("windChill")), DerivedReading::WindChill, outdoorTemperature, windSpeed);
  setDerivedReading(live(QStringLiteral("outdoorHeatIndex")), DerivedReading::HeatIndex, outdoorTemperature,
                    outdoorHumidity);
  setDerivedReading(live(QStringLiteral("indoorHeatIndex")), DerivedReading::HeatIndex, indoorTemperature,
                    indoorHumidity);

  const auto setRun = [this](const char* stem, const auto& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      setFrom(live(QString::fromLatin1(stem) + QString::number(i + 1)), values[i]);
  };
  setRun("extraTemperature", r.extraTemperature);
  setRun("extraHumidity", r.extraHumidity);
  setFrom(live(QStringLiteral("uvIndex")), r.uvIndex);
  setFrom(live(QStringLiteral("solarRadiation")), r.solarRadiation);
  setRun("soilTemperature", r.soilTemperature);
  setRun("leafTemperature", r.leafTemperature);
  setRun("soilMoisture", r.soilMoisture);
  setRun("leafWetness", r.leafWetness);

  if (r.sensorStatus) sensorStatus_ = *r.sensorStatus;
  if (r.transmitterBatteryStatus)
    setFrom(live(QStringLiteral("transmitterBatteryStatus")), double(*r.transmitterBatteryStatus));
  setFrom(live(QStringLiteral("consoleBatteryVoltage")), r.consoleBatteryVoltage);

  // A console that answers LOOP with a LOOP2 packet (the serial bridge's emulation does) gives
  // its LOOP2 fields right away.
  if (!loopLayout) applyLoop2Fields(r);

  if (supportsLPS_) {
    readLPS();
    return;
  }
  finishReading();
}

void DavisAgent::readLPS() {
  if (AsyncSocket* link = socket())
    link->readDataToLength(kLoopPacketSize, kLoop2TimeoutSeconds, kReadLps2Data, &incomingData());
}

void DavisAgent::applyLoop2Fields(const LoopRecord& r) {
  setFrom(live(QStringLiteral("absoluteBarometricPressure")), r.absoluteBarometricPressure);
  setFrom(live(QStringLiteral("tenMinuteAverageWindSpeed")), r.tenMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("twoMinuteAverageWindSpeed")), r.twoMinuteAverageWindSpeed);
  setFrom(live(QStringLiteral("tenMinuteWindGust")), r.tenMinuteWindGust);
  setFrom(live(QStringLiteral("tenMinuteWindGustDirection")), r.tenMinuteWindGustDirection);
  // A dashed wind chill or THSW index leaves the property as it was: the console's marker is no
  // temperature.
  setFrom(live(QStringLiteral("windChill")), r.windChill);
  setFrom(live(QStringLiteral("thswIndex")), r.thswIndex);
}

void DavisAgent::processLPS_DATA(const QByteArray& packet) {
  lastLOOP2_ = packet;
  const Decoded<LoopRecord> decoded = decodeLoopPacket(packet, rainCollector());
  if (decoded && decoded->packetType == LoopPacketType::Loop2) {
    updateStatus(QStringLiteral("LPS data received."), progress() + 0.1, QVLog::kDebug);
    applyLoop2Fields(*decoded);
  } else {
    // The LOOP values stand; the LOOP2 fields keep their previous values.
    logMessage(QVLog::kDebug, QStringLiteral("LOOP2 packet disregarded (%1): %2")
                                  .arg(decoded ? QStringLiteral("not a LOOP2 packet") : decodeErrorText(decoded.error),
                                       hex(packet)));
  }
  finishReading();
}

void DavisAgent::finishReading() {
  updateStatus(QStringLiteral("Data received from station."), 1.0, QVLog::kInfo);
  updateSuccessfulStatus();
  // After this handler: the report is written and the link dropped before push reads the
  // properties.
  QMetaObject::invokeMethod(this, [this] { push(); }, Qt::QueuedConnection);
  setReport(reporter_.generateReport(*this));
  endConnection();
}

// ---------------------------------------------------------------------------------------------
// What earlier versions kept

bool DavisAgent::adoptEarlierArchiveTables(ArchiveStore& store) {
  DBManager* database = db();
  if (!database) return true;
  return adoptEarlierDavisArchiveTables(*database, store, *this);
}

const QString DavisAgent::kAgentShortName = QStringLiteral("Davis");
const QString DavisAgent::kSerialLoggerName = QStringLiteral("WeatherLink Serial Data Logger");
const QString DavisAgent::kIPLoggerName = QStringLiteral("WeatherLinkIP Data Logger");
const QString DavisAgent::kUSBLoggerName = QStringLiteral("WeatherLink USB Data Logger");

DavisAgent::DavisAgent() : davisProperties_(*this), archiveDownload_(*this, *this) {
  connect(this, &DavisAgent::settingsChanged, this, &DavisAgent::downloadFactsChanged);
}

DavisAgent::~DavisAgent() {
  if (pollTimer_) pollTimer_->stop();
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void DavisAgent::initCommon() {
  SerialNetworkAgent::initCommon();
  setReadTimeout(kConsoleTimeoutSeconds);
  setWriteTimeout(kConsoleTimeoutSeconds);
  setConnectTimeout(kConnectTimeoutSeconds);
  setStationName(agentName());
  setStationImage(agentImage());
  setBaudRate(19200);
  setSerialConnectionName(kSerialLoggerName);
  setIpConnectionName(kIPLoggerName);
  setUsbConnectionName(kUSBLoggerName);
  setDefaultIPPort(kWeatherLinkIPPort);
}

bool DavisAgent::initWithDB(DBManager* db) {
  if (!SerialNetworkAgent::initWithDB(db)) return false;
  rainTipInMM_ = false;
  setDefaultIPPort(kWeatherLinkIPPort);
  setConnectionType(serialConnectionName());
  setPollInterval(3.0);
  archiveInterval_ = 1;
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

std::unique_ptr<SerialBridge> DavisAgent::makeBridge() const { return std::make_unique<DavisSerialBridge>(); }

void DavisAgent::initializeProperties(KeyedUnarchiver* coder) {
  // The archive's objects first: the solar switch applies to what the document held, and a
  // property new since then starts as at creation.
  std::map<QString, std::unique_ptr<CXProperty>> decoded;
  if (coder) {
    for (const QString& key : DavisProperties::liveKeys())
      if (std::unique_ptr<CXProperty> property = archivedProperty(coder, key)) decoded.emplace(key, std::move(property));
    setHaveSolarSensor(coder->decodeBool(QStringLiteral("haveSolarSensor")));
  }
  for (std::unique_ptr<CXProperty>& property : DavisProperties::makeLive(std::move(decoded), haveSolarSensor_))
    addProperty(std::move(property));
  davisProperties_.makeTwins(coder);
  setupScripting();
}

// ---------------------------------------------------------------------------------------------
// Archive

void DavisAgent::encodeWithCoder(KeyedArchiver& coder) const {
  SerialNetworkAgent::encodeWithCoder(coder);
  const auto encodeText = [&coder](const char* k, const QString& text) {
    if (!text.isNull()) coder.encodeString(QString::fromLatin1(k), text);
  };
  encodeText("yearRainToSend", yearRainToSend_);
  encodeText("yearETToSend", yearETToSend_);
  encodeText("barometerToSend", barometerToSend_);
  coder.encodeBool(QStringLiteral("obtainArchive"), obtainArchive_);
  coder.encodeBool(QStringLiteral("clearArchive"), clearArchive_);
  coder.encodeBool(QStringLiteral("rainTipInMM"), rainTipInMM_);
  coder.encodeBool(QStringLiteral("syncTimeToMac"), syncTimeToMac_);
  coder.encodeBool(QStringLiteral("sendArchiveInterval"), sendArchiveInterval_);
  coder.encodeInt(QStringLiteral("archiveInterval"), archiveInterval_);
  encodeProperties(coder);
  coder.encodeBool(QStringLiteral("haveSolarSensor"), haveSolarSensor_);
  davisProperties_.encodeTwins(coder);
}

void DavisAgent::initWithCoder(KeyedUnarchiver& coder) {
  SerialNetworkAgent::initWithCoder(coder);
  const auto decodeText = [&coder](const char* k) {
    return coder.containsKey(QString::fromLatin1(k)) ? coder.decodeString(QString::fromLatin1(k)) : QString();
  };
  yearRainToSend_ = decodeText("yearRainToSend");
  yearETToSend_ = decodeText("yearETToSend");
  barometerToSend_ = decodeText("barometerToSend");
  obtainArchive_ = coder.decodeBool(QStringLiteral("obtainArchive"));
  clearArchive_ = coder.decodeBool(QStringLiteral("clearArchive"));
  rainTipInMM_ = coder.decodeBool(QStringLiteral("rainTipInMM"));
  syncTimeToMac_ = coder.decodeBool(QStringLiteral("syncTimeToMac"));
  sendArchiveInterval_ = coder.decodeBool(QStringLiteral("sendArchiveInterval"));
  const qint64 interval = coder.decodeInt(QStringLiteral("archiveInterval"), 0);
  archiveInterval_ = interval == 0 ? 1 : interval;
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

// ---------------------------------------------------------------------------------------------
// Settings

void DavisAgent::setSyncTimeToMac(bool on) {
  if (syncTimeToMac_ == on) return;
  syncTimeToMac_ = on;
  emit settingsChanged();
}

void DavisAgent::setSendArchiveInterval(bool on) {
  if (sendArchiveInterval_ == on) return;
  sendArchiveInterval_ = on;
  emit settingsChanged();
}

void DavisAgent::setBarometerToSend(const QString& text) {
  if (barometerToSend_ == text && barometerToSend_.isNull() == text.isNull()) return;
  barometerToSend_ = text;
  emit settingsChanged();
}

void DavisAgent::setYearRainToSend(const QString& text) {
  if (yearRainToSend_ == text && yearRainToSend_.isNull() == text.isNull()) return;
  yearRainToSend_ = text;
  emit settingsChanged();
}

void DavisAgent::setYearETToSend(const QString& text) {
  if (yearETToSend_ == text && yearETToSend_.isNull() == text.isNull()) return;
  yearETToSend_ = text;
  emit settingsChanged();
}

void DavisAgent::setHaveSolarSensor(bool on) {
  haveSolarSensor_ = on;
  davisProperties_.showSolarProperties(on);
  emit settingsChanged();
}

void DavisAgent::setObtainArchive(bool on) {
  if (obtainArchive_ == on) return;
  obtainArchive_ = on;
  emit settingsChanged();
}

void DavisAgent::setClearArchive(bool on) {
  if (clearArchive_ == on) return;
  clearArchive_ = on;
  emit settingsChanged();
}

void DavisAgent::setRainTipInMM(bool on) {
  if (rainTipInMM_ == on) return;
  rainTipInMM_ = on;
  emit settingsChanged();
}

void DavisAgent::setArchiveInterval(qint64 minutes) {
  if (archiveInterval_ == minutes) return;
  archiveInterval_ = minutes;
  emit settingsChanged();
}

bool DavisAgent::sensorStatus(int transmitter) const {
  if (transmitter < 1 || transmitter > int(sensorStatus_.size())) return false;
  return sensorStatus_[std::size_t(transmitter - 1)];
}

void DavisAgent::setVisibilityOfLoop2Properties() { davisProperties_.showLoop2Properties(supportsLPS_); }

// ---------------------------------------------------------------------------------------------
// Twins

CXProperty* DavisAgent::archivedTwin(const QString& liveKey) const { return davisProperties_.twin(liveKey); }

QList<CXProperty*> DavisAgent::archivedProperties() const { return davisProperties_.twins().list(); }

void DavisAgent::resetArchivedProperties() {
  for (CXProperty* twin : davisProperties_.twins().list()) twin->reset();
}

// ---------------------------------------------------------------------------------------------
// Driver contract

QList<CXProperty*> DavisAgent::temperatureProperties() const { return davisProperties_.temperatureProperties(); }

QList<CXProperty*> DavisAgent::windProperties() const { return davisProperties_.windProperties(); }

QList<CXProperty*> DavisAgent::rainProperties() const { return davisProperties_.rainProperties(); }

QList<CXProperty*> DavisAgent::humidityProperties() const { return davisProperties_.humidityProperties(); }

void DavisAgent::setToEnglishUnits() {
  SerialNetworkAgent::setToEnglishUnits();
  davisProperties_.setSoilMoistureUnits();
}

QVariantMap DavisAgent::siteDictionary() const {
  QVariantMap dictionary = SerialNetworkAgent::siteDictionary();
  for (const auto& [property, entries] : davisProperties_.siteEntries()) addSiteEntries(dictionary, *property, entries);
  return dictionary;
}
