#pragma once
// The Davis console's log download, on a connection the agent holds: DMPAFT and its pages, each
// record decoded into the agent's archived twins and handed to the archive store, and the clear
// of the log (CLRLOG) once no record the console logs can go with it.
//
//   "DMPAFT\n" -> ACK; date stamp, time stamp, CRC -> 7-byte header; then per page ACK ->
//   267 bytes, "!" to have a bad page sent again, ACK after the last; optionally "CLRLOG\n" ->
//   ACK, once no archive record can fall due during the clear ("GETTIME\n" -> ACK, 6 bytes, CRC
//   first when this connection did not set the console's clock).
//
// DMPAFT sends the stamps of the last archive record stored, as the console wrote them, so the
// console sends only the records logged since (a full log when it no longer holds that record,
// 513 pages when it has wrapped, every one read). What is new is the archive store's to say
// (ArchiveStore.h), by the console's own order and each record's bytes, never by its clock: a
// record logged after a clock set back is stored, at the next free second when its time holds a
// stored record; a record the site holds already (the log sent again, or the oldest records that
// share the newest page of a full log) is skipped and logged, so a restart never stores a log
// record twice and never moves the download's start back. A stamp of the repeated hour at the end
// of summer time is placed by the records' order: the one closer to the record before it, so a
// stamp that goes back an hour at the change is the second pass; a download that would start
// inside that hour starts from the last record before it. Each page's records are stored in one
// database transaction. The day, month and rain-year totals run on from the totals reached with
// the record stored last (never from live rows); a total that is not known stays unstored until
// the console's own total starts again. A record belongs to the day, month and rain year in which
// its interval ends: the record stamped at midnight closes the day before. The download counts as
// done only once its records are committed: a store that fails leaves it to the next connection,
// and the log on the console.
//
// The download is given the connection (DavisArchiveLink), the agent's account of it
// (DavisDownloadReport) and, with each request, what it goes by and where its records go
// (DavisDownloadFacts); it sees nothing else of the agent, and the site's database only through
// the archive store.
//
// Everything runs on the main thread, driven by the agent's tagged reads and writes.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <optional>

#include "Agents/ArchiveStore.h"
#include "DavisArchiveLink.h"
#include "DavisProtocol.h"

class CXProperty;
class DBManager;

class DavisArchiveDownload {
 public:
  // `link`: the connection it works on; `report`: the agent's status and phases.
  DavisArchiveDownload(DavisArchiveLink& link, DavisDownloadReport& report);
  DavisArchiveDownload(const DavisArchiveDownload&) = delete;
  DavisArchiveDownload& operator=(const DavisArchiveDownload&) = delete;

  // A new connection: its console clock is not known yet, and no download of it has waited for
  // a record before a clear.
  void beginConnection();
  // SETTIME set the console's clock to the computer's local time on this connection.
  void noteConsoleClockSet() { consoleClockSetThisConnection_ = true; }

  // Whether a download has been asked for since the agent was made (it then holds its facts).
  bool hasFacts() const { return facts_.store != nullptr; }
  // The agent's settings changed: the download goes on by `facts`.
  void takeFacts(const DavisDownloadFacts& facts) { facts_ = facts; }

  // ---- the steps, in the order the console's answers call them ----
  // The download is asked for, by `facts`.
  void sendDMPAFT(const DavisDownloadFacts& facts);
  void processDMPAFT();
  void processDMPAFTTIME(const QByteArray& header);
  void processPAGE(const QByteArray& page);
  // The ACK after the last page is out.
  void finishDownload();
  void processGETTIME(const QByteArray& reply);
  void processCLRLOG();

  // ---- fields ----
  const QList<QByteArray>& archivedPages() const { return archivedPages_; }
  QByteArray DMPAFTResponse() const { return dmpaftResponse_; }
  quint64 numberOfPages() const { return numberOfPages_; }
  quint64 pageCount() const { return pageCount_; }
  quint64 firstValidRecord() const { return firstValidRecord_; }
  double archivePageIncrement() const { return archivePageIncrement_; }

 private:
  // Stores a record the console sent, unless the site holds one of its time; `rainKnown` when
  // its clicks can be read as rain.
  void processArchiveRecord(const DavisProtocol::ArchiveRecord& record, bool rainKnown);
  void archiveRainRate(const QDateTime& date, double rate, QList<CXProperty*>& list);
  void archiveRainfall(const QDateTime& date, double rainfall, QList<CXProperty*>& list);
  // At the first record stored in a download: the totals run on from those stored with the
  // record before it.
  void continueArchivedRainTotals(const QDateTime& date);
  void forgetArchivedRainTotals();
  // The totals reached with the record of `date`, kept with it in the list of stored records
  // ("dayRain", "monthRain", "yearRain"; a total not known is left out).
  QVariantMap archivedRainTotals(const QDateTime& date) const;
  // The stamp to ask DMPAFT after, and the moment of that record; none for the whole log.
  std::optional<DavisProtocol::ArchiveStamp> dmpaftStartStamp();
  // After a download stored whole: CLRLOG when no record the console logs can go with it
  // (its clock first read by GETTIME unless SETTIME set it on this connection); otherwise the
  // log is downloaded again once the record that falls due is written, or, after the
  // connection's last try, kept (with a notice).
  void clearWhenNoRecordFallsDue();
  // The download is over and the log is not cleared now: SETPER when due, else the connection
  // ends and the live record waits for the next poll.
  void endDownloadWithoutClear(bool mayClear);
  // The request itself: again before a clear, once the record that falls due is written.
  void requestLog();
  void sendGETTIME();
  void sendCLRLOG();
  void writeCommand(const QByteArray& bytes, long tag) { link_.writeCommand(bytes, tag); }
  // The steps run only after the request that gave them.
  ArchiveStore& archiveStore() const { return *facts_.store; }
  const ArchivedTwins& twins() const { return *facts_.twins; }
  CXProperty* archivedTwin(const QString& liveKey) const;

  DavisArchiveLink& link_;
  DavisDownloadReport& report_;
  // What the current download goes by; `store` and `twins` are set from the first request on.
  DavisDownloadFacts facts_;

  QList<QByteArray> archivedPages_;
  QByteArray dmpaftResponse_;
  quint64 numberOfPages_ = 0;
  quint64 pageCount_ = 0;
  quint64 firstValidRecord_ = 0;
  double archivePageIncrement_ = 0.0;

  // The console's clock on this connection: set by SETTIME (it then reads the computer's local
  // time), or read by GETTIME, as seconds ahead of the computer's local time.
  bool consoleClockSetThisConnection_ = false;
  std::optional<qint64> consoleClockAheadSeconds_;
  // When the current download was asked for (the computer's clock), and how many downloads of
  // this connection waited for a record before a clear.
  QDateTime downloadAskedAt_;
  int downloadsForClear_ = 0;
  // Download state: the moment of the record before the next one (at first the record DMPAFT
  // starts after), whether the rain values have been continued from the stored ones, the
  // previous stored record's date, the header's first index and the records skipped as held
  // already.
  std::optional<qint64> previousRecordMoment_;
  bool rainTotalsContinued_ = false;
  bool rainRateContinued_ = false;
  std::optional<QDateTime> previousRecordDate_;
  int headerFirstIndex_ = 0;
  int recordsAlreadyHeld_ = 0;
  // The newest stamp of this download so far, and whether the page being read is its last.
  std::optional<StationStamp> newestRecordStamp_;
  bool readingLastPage_ = false;
  int pageResends_ = 0;
};

// Sites of earlier versions listed the archive records stored in "DavisArchiveRecords" (their
// seconds and the rain totals reached with each) beside the stamp of the last one in
// "DavisArchiveDownload": both become the store's list, and go. False when that could not be
// written.
bool adoptEarlierDavisArchiveTables(DBManager& database, ArchiveStore& store, const DavisDownloadReport& report);
