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
    kClear = 7,
  };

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

 private:
  void write(const QByteArray& command, long tag);
  void sendRealTimeRequest();
  void sendCount();
  void extractNumberOfArchivedRecordsAndBegin(const QByteArray& reply);
  void processArchivedRecord(const QByteArray& line);
  // The end of the listing: dates its records, stores the new ones, then clears or closes.
  void storeListing();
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
  std::unique_ptr<RainWiseWS2000WeatherReporter> reporter_;
};
