// The WS-2000 agent's conversation: the poll, the clock, the memory count, listing and clearing,
// and the real-time line.
//
// Steps (tag: bytes written -> one line read with the same tag):
//   2  ":KMMddHHmmss\r"   clock, then ":Q" (archive wanted) or ":D"
//   4  ":Q\r"             count, then ":O"
//   3  ":O\r"             one listing line per read until "OK", then ":Z" or the end
//                        (or, when a record falls due before a clear could end, ":Q" again once
//                        it is written)
//   7  ":Z\r"             cleared: the end
//   1  ":D\r"             the real-time line: the end

#include "RainWiseWS2000Agent.h"

#include "Agents/ArchiveStore.h"
#include "Agents/CirroluxErrors.h"
#include "Agents/LogClearTiming.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "RainWiseWS2000SerialBridge.h"
#include "RainWiseWS2000WeatherReporter.h"
#include "WeatherConverter.h"

using namespace RainWiseWS2000Protocol;

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

}  // namespace

RainWiseWS2000Agent::RainWiseWS2000Agent() = default;

RainWiseWS2000Agent::~RainWiseWS2000Agent() = default;

const WeatherReporter& RainWiseWS2000Agent::reporter() const {
  return *reporter_;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void RainWiseWS2000Agent::initCommon() {
  RainWiseAgent::initCommon();
  setStationName(agentName());
  setStationImage(agentImage());
  setBaudRate(quint64(kBaudRate));
  reporter_ = std::make_unique<RainWiseWS2000WeatherReporter>();
}

bool RainWiseWS2000Agent::initWithDB(DBManager* db) {
  if (!RainWiseAgent::initWithDB(db)) return false;
  setConnectionType(serialConnectionName());
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void RainWiseWS2000Agent::encodeWithCoder(KeyedArchiver& coder) const {
  RainWiseAgent::encodeWithCoder(coder);
  encodeLogSettings(coder);
  encodePropertiesAndTwins(coder);
}

void RainWiseWS2000Agent::initWithCoder(KeyedUnarchiver& coder) {
  RainWiseAgent::initWithCoder(coder);
  decodeLogSettings(coder);
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

std::unique_ptr<SerialBridge> RainWiseWS2000Agent::makeBridge() const {
  return std::make_unique<RainWiseWS2000SerialBridge>();
}

// ---------------------------------------------------------------------------------------------
// Poll and socket callbacks

void RainWiseWS2000Agent::prepareForStart() {
  clockUnknownNoted_ = false;
}

void RainWiseWS2000Agent::poll() {
  const OptionalError error = startUsingConnection();
  if (!error) {
    newExchange();
    logMessage(QVLog::kDebug, QStringLiteral("Polling..."));
    return;
  }
  if (error->code != CirroluxErrors::kSocketAlreadyOpenCode) logMessage(QVLog::kDebug, error->localizedDescription());
}

void RainWiseWS2000Agent::write(const QByteArray& command, long tag) {
  writeData(command, writeTimeout(), tag);
}

void RainWiseWS2000Agent::sendRealTimeRequest() {
  write(realTimeCommand(), kRealTime);
  updateStatus(QStringLiteral("Requesting real-time data from station"), 0.5, QVLog::kInfo);
}

void RainWiseWS2000Agent::sendCount() {
  willBeginObtainingArchivedData();
  beginStoringArchive();
  listing_.clear();
  listingLines_.clear();
  listingAskedAt_ = Clock::now();
  listedLines_ = 0;
  write(countCommand(), kCount);
}

void RainWiseWS2000Agent::didConnectToHost(AsyncSocket& sock, const QString&, quint16) {
  if (&sock != socket()) return;
  loggerClockSet_ = false;
  listingsForClear_ = 0;
  if (!archiveSuccessfullyObtained()) {
    if (syncTimeToMac()) {
      updateStatus(QStringLiteral("Sending current time to station"), 0.1, QVLog::kInfo);
      write(clockCommand(Clock::now().toLocalTime()), kClock);
      return;
    }
    if (obtainArchive()) {
      sendCount();
      return;
    }
  }
  sendRealTimeRequest();
}

void RainWiseWS2000Agent::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket() || tag < 1 || tag > 7) return;
  if (AsyncSocket* link = socket()) link->readDataToData(kLineEnd, readTimeout(), tag, &incomingData());
}

void RainWiseWS2000Agent::didReadData(AsyncSocket& sock, const QByteArray& data, long tag) {
  if (&sock != socket()) return;
  RainWiseAgent::didReadData(sock, data, tag);
  switch (tag) {
    case kRealTime:
      processRecord(data);
      break;
    case kClock:
      // The logger's clock is the computer's for the rest of this exchange.
      loggerClockSet_ = true;
      if (obtainArchive())
        sendCount();
      else
        write(realTimeCommand(), kRealTime);
      break;
    case kListing:
      processArchivedRecord(data);
      break;
    case kCount:
      extractNumberOfArchivedRecordsAndBegin(data);
      break;
    case kRecount:
      processRecount(data);
      break;
    case kClear:
      archiveStore().noteStationCleared();
      willBeginObtainingRealTimeData();
      endExchange();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Replies

void RainWiseWS2000Agent::extractNumberOfArchivedRecordsAndBegin(const QByteArray& reply) {
  numberOfArchivedItems_ = decodeMemoryCount(reply);
  itemCount_ = 0;
  write(listingCommand(), kListing);
  updateStatus(QStringLiteral("Preparing to read %1 archived records from memory.").arg(numberOfArchivedItems_),
               progress() + 0.05, QVLog::kInfo);
  // An empty memory still answers with its "OK" line; the bar then simply does not move.
  archivePageIncrement_ = numberOfArchivedItems_ > 0 ? (0.97 - progress()) / double(numberOfArchivedItems_) : 0.0;
  beginDownloadProgress(archivePageIncrement_);
}

void RainWiseWS2000Agent::processArchivedRecord(const QByteArray& line) {
  const ListingLine kind = classifyListingLine(line);
  if (kind == ListingLine::End) {
    listingEndedAt_ = Clock::now();
    // The last record read is shown before the listing is stored.
    showItemProgress(true);
    storeListing();
    return;
  }
  // Every line of the memory, whether it is used or not, is one the memory count counts.
  if (!line.trimmed().isEmpty()) ++listedLines_;
  bool counted = kind == ListingLine::Error;
  if (kind == ListingLine::Record) {
    const RecordResult decoded = decodeUndatedRecordLine(line);
    if (decoded.error == RecordError::BadTime) {
      counted = true;
      countUnreadableTimeLine();
      logMessage(QVLog::kError, QStringLiteral("Archived record with an unreadable time skipped: %1").arg(hex(line)));
    } else if (decoded.error == RecordError::TooFewFields) {
      logMessage(QVLog::kDebug,
                 QStringLiteral("Archived record with %1 fields skipped: %2").arg(decoded.fieldCount).arg(hex(line)));
    } else {
      counted = true;
      listing_.append(decoded.record);
      listingLines_.append(line);
    }
  }
  if (counted) {
    ++itemCount_;
    showItemProgress(false);
  }
  if (AsyncSocket* link = socket()) link->readDataToData(kLineEnd, readTimeout(), kListing, &incomingData());
}

void RainWiseWS2000Agent::showItemProgress(bool force) {
  if (itemCount_ == 0) return;
  showDownloadProgress(
      qint64(itemCount_), qint64(numberOfArchivedItems_),
      [this] {
        return QStringLiteral("Archived page %1 of %2 processed.").arg(itemCount_).arg(numberOfArchivedItems_);
      },
      force);
}

void RainWiseWS2000Agent::storeListing() {
  const QList<QDateTime> times = datedListing(listing_, Clock::now().toLocalTime());
  // The logger logs at multiples of its interval: the smallest step between its records.
  listingIntervalMinutes_ = 0;
  for (qsizetype i = 1; i < times.size(); ++i) {
    if (!times.at(i - 1).isValid() || !times.at(i).isValid()) continue;
    const qint64 step = (LogClearTiming::wallSeconds(times.at(i)) - LogClearTiming::wallSeconds(times.at(i - 1))) / 60;
    if (step > 0 && (listingIntervalMinutes_ == 0 || step < listingIntervalMinutes_)) listingIntervalMinutes_ = step;
  }
  for (qsizetype i = 0; i < listing_.size(); ++i) {
    ArchiveRecord r = listing_.at(i);
    r.time = times.at(i);
    if (!r.time.isValid()) {
      countUnreadableTimeLine();
      logMessage(
          QVLog::kError,
          QStringLiteral("Archived record of %1/%2 has no year near the others; skipped.").arg(r.month).arg(r.day));
      continue;
    }
    if (isNewRecord(r.time, listingLines_.value(i))) storeRecord(r, listingLines_.value(i));
  }
  listing_.clear();
  listingLines_.clear();
  const bool stored = completeStoringArchive();
  willEndObtainingArchivedData();
  // The memory is cleared only when every record of it is in the file, and only when no record
  // the logger logs can go with it.
  if (clearArchive() && stored) {
    clearWhenNoRecordFallsDue();
  } else {
    endDownload();
  }
}

void RainWiseWS2000Agent::endDownload() {
  listingsForClear_ = 0;
  willBeginObtainingRealTimeData();
  endExchange();
}

void RainWiseWS2000Agent::clearWhenNoRecordFallsDue() {
  if (listedLines_ >= kMemoryLines) {
    // A full memory logs nothing: no record can go with it, whatever the clock.
    setStandingNotice(QString());
    updateStatus(QStringLiteral("The logger's memory is full; it logs nothing until it is cleared."), progress(),
                 QVLog::kInfo);
    write(clearCommand(), kClear);
    return;
  }
  if (!loggerClockSet_) {
    // The logger's clock is known only once the program has set it: a clear timed by a guess
    // could take with it a record logged meanwhile. The memory is kept for a later download,
    // and the status says which setting would let it be cleared.
    const QString text = QStringLiteral(
        "The logger's memory is not cleared: its clock is known only when this computer sets it (Log tab: \"Set the "
        "logger's clock from this computer\").");
    updateStatus(text, 1.0, clockUnknownNoted_ ? QVLog::kDebug : QVLog::kNotice);
    setStandingNotice(text);
    clockUnknownNoted_ = true;
    endDownload();
    return;
  }
  recountAskedWallSeconds_ = loggerWallSeconds(0);
  write(countCommand(), kRecount);
}

void RainWiseWS2000Agent::processRecount(const QByteArray& reply) {
  LogClearTiming::ClearCheck check;
  const quint64 counted = decodeMemoryCount(reply);
  // The memory holds what was listed, and nothing the logger logged after the listing reached
  // its end.
  check.memoryIsTheListing = counted == listedLines_;
  check.countAskedSeconds = recountAskedWallSeconds_;
  check.stationNowSeconds = loggerWallSeconds(0);
  check.series = LogClearTiming::seriesOfInterval(listingIntervalMinutes_);
  check.clearSpanSeconds = kMemoryClearSpanSeconds;
  check.listingSeconds = (listingAskedAt_.msecsTo(listingEndedAt_) + 999) / 1000;
  check.listedRecords = qint64(listedLines_);
  check.countedRecords = qint64(counted);
  check.capacity = kMemoryLines;
  timeMemoryClear(check, listingsForClear_,
                  {[this] { write(clearCommand(), kClear); }, [this] { sendCount(); }, [this] { endDownload(); }, {}});
}

void RainWiseWS2000Agent::storeRecord(const ArchiveRecord& r, const QByteArray& line) {
  QList<CXProperty*> order;
  const auto set = [this, &order, &r](const QString& key, const std::optional<double>& value) {
    setArchivedTwin(order, key, value, r.time);
  };
  set(QStringLiteral("temperature"), r.temperature);
  set(QStringLiteral("humidity"), r.humidity);
  set(QStringLiteral("relativeBarometricPressure"), r.pressure);
  set(QStringLiteral("windDirection"), r.windDirection);
  set(QStringLiteral("windSpeed"), r.windSpeed);
  const bool feelsLike = r.temperature && r.humidity;
  set(QStringLiteral("dewPoint"),
      feelsLike ? std::optional(WeatherConverter::dewPointFromTemperature(*r.temperature, *r.humidity)) : std::nullopt);
  set(QStringLiteral("windChill"),
      r.temperature && r.windSpeed
          ? std::optional(WeatherConverter::windChillFromTemperature(*r.temperature, *r.windSpeed))
          : std::nullopt);
  set(QStringLiteral("heatIndex"),
      feelsLike ? std::optional(WeatherConverter::heatIndexFromTemperature(*r.temperature, *r.humidity))
                : std::nullopt);
  storeArchivedTwins(r.time, line, order);
}

void RainWiseWS2000Agent::processRecord(const QByteArray& line) {
  const RealTimeResult decoded = decodeRealTimeLine(line);
  if (decoded.kind == RealTimeLine::Data) {
    const CurrentRecord& r = decoded.record;
    if (r.hasTemperature) temperature()->setValue(r.temperature);
    if (r.hasHumidity) humidity()->setValue(r.humidity);
    if (r.hasPressure) relativeBarometricPressure()->setValue(r.pressure);
    if (r.hasWindDirection) windDirection()->setValue(r.windDirection - 1.0);
    if (r.hasWindSpeed) windSpeed()->setValue(r.windSpeed);
    if (r.hasDayRain) dayRain()->setValue(r.dayRain);
    if (r.hasStationBattery) stationBattery()->setValue(r.stationBattery);
    if (r.hasWindChill) windChill()->setValue(r.windChill);
    if (r.hasTemperature && r.hasHumidity) {
      dewPoint()->setValue(WeatherConverter::dewPointFromTemperature(r.temperature, r.humidity));
      heatIndex()->setValue(WeatherConverter::heatIndexFromTemperature(r.temperature, r.humidity));
    }
    updateStatus(QStringLiteral("Data received."), 1.0, QVLog::kInfo);
    updateSuccessfulStatus();
    push();
    setReport(reporter_->generateReport(*this));
  } else if (decoded.kind == RealTimeLine::Error) {
    updateStatus(QStringLiteral("ERROR RECEIVED! Check your sensors to make sure they are in range!"), 1.0,
                 QVLog::kInfo);
    updateFailedStatus();
    setLastFailedTransaction(Clock::now());
  } else {
    logMessage(QVLog::kDebug,
               QStringLiteral("Real-time line not used (%1 fields): %2").arg(decoded.fieldCount).arg(hex(line)));
  }
  endExchange();
}
