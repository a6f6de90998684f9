#pragma once
// The station agent for a RainWise WS-2000, the older RainWise logger and computer interface for
// the MK-III sensor assembly, on a serial port through its bridge or on a network-to-serial
// adapter. The lines themselves are read by RainWiseWS2000Protocol; the properties, twins and
// log settings are the RainWise ones (RainWiseAgent).
//
// One connection per poll: while the archive of this start has not been obtained, the clock is
// set first (when wanted), then the memory is counted and listed (when wanted, once per start,
// and optionally cleared); otherwise the exchange asks only for the real-time line. A missing
// reply ends the link through the transport's time-out handling, and the next poll starts again.
//
// Everything runs on the main thread.

#include <QByteArray>
#include <QDateTime>
#include <memory>

#include "Agents/WeatherReporter.h"
#include "RainWiseAgent.h"
#include "RainWiseWS2000Protocol.h"

class RainWiseWS2000WeatherReporter;

class RainWiseWS2000Agent : public RainWiseAgent {
  Q_OBJECT

 public:
  // Every write tag arms one line read with the same tag.
  enum Tag : long {
    kRealTime = 1,
    kClock = 2,
    kListing = 3,
    kCount = 4,
    kRecount = 5,  // ":Q" after the listing, before a clear
    kClear = 7,
  };

  // A clear erases what the logger logs while it runs: ":Z" goes out only when a fresh ":Q"
  // counts the records just listed and no record falls due from that count until this span has
  // passed (the ":Z" reply awaited for the read time-out, the clock read to the second, the
  // command on its way; LogClearTiming). The logger does not tell its interval: the listing's own
  // record times do (their smallest step; any whole minute while it holds fewer than two).
  static constexpr qint64 kMemoryClearSpanSeconds = 20;
  // The lines the logger's memory holds; once full it logs nothing until it is cleared.
  static constexpr qint64 kMemoryLines = 4096;

  RainWiseWS2000Agent();
  ~RainWiseWS2000Agent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  std::unique_ptr<SerialBridge> makeBridge() const override;

  // ---- driver contract -----------------------------------------------------------------------
  QString logComponent() const override { return agentName(); }

  // ---- socket callbacks ----------------------------------------------------------------------
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;

  // ---- fields --------------------------------------------------------------------------------
  quint64 numberOfArchivedItems() const { return numberOfArchivedItems_; }
  quint64 itemCount() const { return itemCount_; }
  double archivePageIncrement() const { return archivePageIncrement_; }
  const WeatherReporter& reporter() const override;

 protected:
  void poll() override;
  void prepareForStart() override;

 private:
  void write(const QByteArray& command, long tag);
  void sendRealTimeRequest();
  void sendCount();
  void extractNumberOfArchivedRecordsAndBegin(const QByteArray& reply);
  void processArchivedRecord(const QByteArray& line);
  // The end of the listing: dates its records, stores the new ones, then clears or closes.
  void storeListing();
  // The memory is cleared when a fresh count shows it holds only what was listed and no record
  // the logger logs can go with it; otherwise it is counted and listed again, timed to end just
  // after a logging moment, and counted once more.
  void clearWhenNoRecordFallsDue();
  void processRecount(const QByteArray& reply);
  // The download is over: real-time lines from the next poll.
  void endDownload();
  // The listing's status for the records read so far (see showDownloadProgress()).
  void showItemProgress(bool force);
  void storeRecord(const RainWiseWS2000Protocol::ArchiveRecord& r, const QByteArray& line);
  void processRecord(const QByteArray& line);

  quint64 numberOfArchivedItems_ = 0;
  quint64 itemCount_ = 0;
  // The records of the listing so far: the logger sends no year, which only the whole listing
  // tells.
  QList<RainWiseWS2000Protocol::ArchiveRecord> listing_;
  QList<QByteArray> listingLines_;  // each record's line, as the logger sent it
  double archivePageIncrement_ = 0.0;
  // The program set the logger's clock in this exchange (":K").
  bool loggerClockSet_ = false;
  // The notice that the memory is kept for want of the logger's clock was logged this run.
  bool clockUnknownNoted_ = false;
  // When the current count and listing were asked for and when the listing ended (the computer's
  // clock), the lines it held, the logging interval its record times show (minutes; 0 when they
  // do not), when the count after it was asked for, and how many listings of this download
  // waited for a record before a clear.
  QDateTime listingAskedAt_;
  QDateTime listingEndedAt_;
  quint64 listedLines_ = 0;
  qint64 listingIntervalMinutes_ = 0;
  qint64 recountAskedWallSeconds_ = 0;
  int listingsForClear_ = 0;
  std::unique_ptr<RainWiseWS2000WeatherReporter> reporter_;
};
