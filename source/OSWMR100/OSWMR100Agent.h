#pragma once
// The station agent for the Oregon Scientific WMR100 console: a USB HID device that, started by
// one output report when it is plugged in, streams its sensor packets unasked. The agent frames
// the input reports into packets (OSWMR100Protocol), refuses a packet whose checksum does not
// match, sets the properties of each packet type and pushes the reading. It keeps no archive and
// has no poll timer.
//
// The counters and the status follow each packet on the next turn of the event loop; the push
// itself happens while the packet is handled.
//
// The framer starts afresh when the agent starts and when a console is plugged in: a packet never
// spans two connections. Within the stream it starts again at every packet's start marker, so a
// lost report costs one packet, not the next one too.
//
// The temperature sensors of both packet types share one set of channels (0 the console, 1
// outdoor, 2 to 11 the extra sensors 1 to 10). The day's rain is the running total's rise since
// the day began (the console sends the last 24 hours, not the day), going on after a start from
// what the site stored today.
//
// Everything runs on the main thread.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/DerivedReadings.h"
#include "Agents/USBAgent.h"
#include "OSWMR100Protocol.h"
#include "OSWMR100WeatherReporter.h"

class CXProperty;

class OSWMR100Agent : public USBAgent {
  Q_OBJECT

 public:
  OSWMR100Agent();
  ~OSWMR100Agent() override;

  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  OptionalError start() override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Oregon Scientific WMR-100 Agent"); }
  QVariantMap siteDictionary() const override;

  void openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device) override;
  void incomingDataCallback(const QByteArray& report) override;

  // Back to looking for a packet's first byte.
  void resetState();
  const OSWMR100Protocol::PacketFramer& framer() const { return framer_; }
  const OSWMR100WeatherReporter& reporter() const override { return reporter_; }

 private:
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  void handlePacket(const QByteArray& packet);
  // Sets the properties of a packet with a sound checksum; answers whether it is pushed.
  bool applyPacket(const QByteArray& packet, QString& statusText);
  void setValue(const char* key, const std::optional<double>& value);
  // The reading of a temperature sensor on `channel` (humidity when the packet has one).
  void setChannelReading(int channel, double temperature, const std::optional<double>& humidity);
  // The day's rain at a running total received at `time`.
  double dayRainFromTotal(double total, const QDateTime& time);
  void computeDerived(const char* key, const char* temperatureKey, const char* otherKey, DerivedReading reading);

  OSWMR100Protocol::PacketFramer framer_;
  int cutPacketsLogged_ = 0;
  OSWMR100WeatherReporter reporter_;
  // The running total the day began with, and the last one received (with its time).
  std::optional<double> totalRainAtStartOfDay_;
  std::optional<double> previousTotalRain_;
  QDateTime previousTotalRainTime_;
  bool rainContinued_ = false;
};
