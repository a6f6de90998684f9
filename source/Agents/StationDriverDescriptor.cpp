/*
 * Copies the driver table into rows owned by the registry and answers lookups with pointers into
 * them. The rows are filled in the constructor alone, so those pointers hold as long as the
 * registry does.
 */
#include "StationDriverDescriptor.h"

#include <algorithm>

StationDriverRegistry& StationDriverRegistry::instance() {
  static StationDriverRegistry registry(stationDrivers());
  return registry;
}

StationDriverRegistry::StationDriverRegistry(const std::vector<StationDriverDescriptor>& table) {
  for (const StationDriverDescriptor& row : table) {
    // A row that did not pass through stationDriver<>() lacks its factory and type, and is left
    // out.
    if (row.className.isEmpty() || !row.factory || !row.type) continue;
    if (byType_.count(std::type_index(*row.type))) continue;
    if (std::any_of(rows_.begin(), rows_.end(), [&](const StationDriverDescriptor& known) { return known.className == row.className; }))
      continue;
    rows_.push_back(row);
    // The map points at the copy in rows_, not at the caller's table; a deque's push_back() leaves
    // earlier elements where they are.
    byType_.emplace(std::type_index(*row.type), &rows_.back());
  }
}

const StationDriverDescriptor* StationDriverRegistry::descriptorForType(const std::type_info& type) const {
  const auto found = byType_.find(std::type_index(type));
  return found == byType_.end() ? nullptr : found->second;
}

const StationDriverDescriptor* StationDriverRegistry::descriptorForClass(const QString& className) const {
  for (const StationDriverDescriptor& row : rows_)
    if (row.className == className) return &row;
  return nullptr;
}

QList<const StationDriverDescriptor*> StationDriverRegistry::descriptors() const {
  QList<const StationDriverDescriptor*> rows;
  for (const StationDriverDescriptor& row : rows_) rows.append(&row);
  return rows;
}

QList<const StationDriverDescriptor*> StationDriverRegistry::chooserDescriptors() const {
  QList<const StationDriverDescriptor*> rows = descriptors();
  // Rows without a position must go before the sort, whose comparison dereferences
  // chooserPosition. Equal positions keep the table's order.
  rows.removeIf([](const StationDriverDescriptor* row) { return !row->chooserPosition; });
  std::stable_sort(rows.begin(), rows.end(), [](const StationDriverDescriptor* a, const StationDriverDescriptor* b) {
    return *a->chooserPosition < *b->chooserPosition;
  });
  return rows;
}
