#include "StationDriverDescriptor.h"

#include <algorithm>

#include "KeyedArchiver.h"
#include "WeatherAgent.h"

StationDriverRegistry& StationDriverRegistry::instance() {
  static StationDriverRegistry registry;
  return registry;
}

void StationDriverRegistry::registerDriver(const std::type_info& type, const StationDriverDescriptor& row) {
  if (row.className.isEmpty() || !row.factory) return;
  {
    QMutexLocker lock(&mutex_);
    if (byType_.count(std::type_index(type))) return;
    for (const StationDriverDescriptor& known : rows_)
      if (known.className == row.className) return;
    rows_.push_back(row);
    byType_.emplace(std::type_index(type), &rows_.back());
  }
  WeatherAgent* (*factory)() = row.factory;
  ClassRegistry::instance().registerClass(row.className, [factory] { return static_cast<Archivable*>(factory()); });
}

const StationDriverDescriptor* StationDriverRegistry::descriptorForType(const std::type_info& type) const {
  QMutexLocker lock(&mutex_);
  const auto found = byType_.find(std::type_index(type));
  return found == byType_.end() ? nullptr : found->second;
}

const StationDriverDescriptor* StationDriverRegistry::descriptorForClass(const QString& className) const {
  QMutexLocker lock(&mutex_);
  for (const StationDriverDescriptor& row : rows_)
    if (row.className == className) return &row;
  return nullptr;
}

QList<const StationDriverDescriptor*> StationDriverRegistry::descriptors() const {
  QMutexLocker lock(&mutex_);
  QList<const StationDriverDescriptor*> rows;
  for (const StationDriverDescriptor& row : rows_) rows.append(&row);
  return rows;
}

QList<const StationDriverDescriptor*> StationDriverRegistry::chooserDescriptors() const {
  QList<const StationDriverDescriptor*> rows = descriptors();
  rows.removeIf([](const StationDriverDescriptor* row) { return !row->chooserPosition; });
  std::stable_sort(rows.begin(), rows.end(), [](const StationDriverDescriptor* a, const StationDriverDescriptor* b) {
    return *a->chooserPosition < *b->chooserPosition;
  });
  return rows;
}
