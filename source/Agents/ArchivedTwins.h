#pragma once
// The archived twins of a driver that downloads its station's log: for each live property that
// the log also records, a property of the same key, kind and name that carries the values of
// one log record at a time on their way into the site database, so the live readings are left
// as they are. The agent owns its twins here, apart from its properties. In the site document
// each twin stands under "archived" and its live key with the first letter in upper case
// ("archivedOutdoorTemperature").

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class CXProperty;
class KeyedArchiver;
class KeyedUnarchiver;
class WeatherAgent;

class ArchivedTwins {
 public:
  ArchivedTwins();
  ~ArchivedTwins();
  ArchivedTwins(const ArchivedTwins&) = delete;
  ArchivedTwins& operator=(const ArchivedTwins&) = delete;

  // The key the twin of `liveKey` is archived under.
  static QString archiveKey(const QString& liveKey);

  // Makes the twins of `liveKeys` in that order, replacing those made before: each the one the
  // document of `coder` holds under its archive key (an object of another property there is not
  // taken), else a copy of the agent's live property. Call it once the live properties are made.
  void make(const QStringList& liveKeys, KeyedUnarchiver* coder, const WeatherAgent& agent);
  // Every twin under its archive key, in their order.
  void encode(KeyedArchiver& coder) const;

  // The twin of a live property; nullptr for a key without one.
  CXProperty* twin(const QString& liveKey) const { return byLiveKey_.value(liveKey); }
  // The twins in their order.
  QList<CXProperty*> list() const;

  // One record's value for the twin of `liveKey`, taken at `time`. The twin first loses the
  // value of the record before: a value this record lacks is no value. Appended to `record`
  // when it then holds a valid value that changed. Nothing for a key without a twin.
  void setForRecord(QList<CXProperty*>& record, const QString& liveKey, const std::optional<double>& value,
                    const QDateTime& time) const;

 private:
  std::vector<std::unique_ptr<CXProperty>> twins_;
  QHash<QString, CXProperty*> byLiveKey_;
};
