#include "ArchivedTwins.h"

#include <map>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "KeyedArchiver.h"

ArchivedTwins::ArchivedTwins() = default;
ArchivedTwins::~ArchivedTwins() = default;

QString ArchivedTwins::archiveKey(const QString& liveKey) {
  return QStringLiteral("archived") + liveKey.left(1).toUpper() + liveKey.mid(1);
}

void ArchivedTwins::make(const QStringList& liveKeys, KeyedUnarchiver* coder, const WeatherAgent& agent) {
  std::map<QString, std::unique_ptr<CXProperty>> decoded;
  if (coder) {
    for (const QString& key : liveKeys) {
      std::unique_ptr<CXProperty> twin = coder->decodeOwnedObject<CXProperty>(archiveKey(key));
      if (twin && twin->propertyName() == key) decoded.emplace(key, std::move(twin));
    }
  }
  twins_.clear();
  byLiveKey_.clear();
  for (const QString& key : liveKeys) {
    std::unique_ptr<CXProperty> twin;
    if (auto found = decoded.find(key); found != decoded.end()) twin = std::move(found->second);
    if (!twin) {
      const CXProperty* live = agent.propertyForKey(key);
      if (!live) continue;
      twin = live->copy();
    }
    byLiveKey_.insert(key, twin.get());
    twins_.push_back(std::move(twin));
  }
}

void ArchivedTwins::encode(KeyedArchiver& coder) const {
  for (const auto& twin : twins_) coder.encodeObject(archiveKey(twin->propertyName()), twin.get());
}

QList<CXProperty*> ArchivedTwins::list() const {
  QList<CXProperty*> result;
  result.reserve(qsizetype(twins_.size()));
  for (const auto& twin : twins_) result.append(twin.get());
  return result;
}

void ArchivedTwins::setForRecord(QList<CXProperty*>& record, const QString& liveKey,
                                 const std::optional<double>& value, const QDateTime& time) const {
  CXProperty* twin = this->twin(liveKey);
  if (!twin) return;
  twin->invalidate();
  if (!value) return;
  twin->setValue(*value, time);
  if (twin->isValid() && twin->changed()) record.append(twin);
}
