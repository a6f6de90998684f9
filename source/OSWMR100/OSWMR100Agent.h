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
// spans two connections.
//
// Everything runs on the main thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "DerivedReadings.h"
#include "OSWMR100/OSWMR100Protocol.h"
#include "OSWMR100/OSWMR100WeatherReporter.h"
#include "USBAgent.h"

class CXProperty;

class OSWMR100Agent : public USBAgent {
  Q_OBJECT

 public:
  OSWMR100Agent();
  ~OSWMR100Agent() override;

  QString archiveClassName() const override { return QStringLiteral("OSWMR100Agent"); }
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  OptionalError start() override;
  QStringList instrumentWindowClasses() const override;
  QString agentName() const override;
  QString agentDescription() const override;
  QString agentImage() const override;
  QString viewControllerClass() const override;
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
  const OSWMR100WeatherReporter& reporter() const { return reporter_; }

 private:
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  void handlePacket(const QByteArray& packet);
  // Sets the properties of a packet with a sound checksum; answers whether it is pushed.
  bool decodePacket(const QByteArray& packet, QString& statusText);
  void setValue(const char* key, const std::optional<double>& value);
  void computeDerived(const char* key, const char* temperatureKey, const char* otherKey, DerivedReading reading);

  OSWMR100Protocol::PacketFramer framer_;
  OSWMR100WeatherReporter reporter_;
};
