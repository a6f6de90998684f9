/*
 * Turns a header's column order and widths into a map keyed by column identifier, and applies such
 * a map to a header again. Both directions find columns through columnIdentifier, so a saved
 * layout still fits when the model's logical order changes. Restoring first drops unusable
 * entries, then sorts the rest by saved position, and only then moves and resizes sections one by
 * one.
 */
#include "TableColumnLayout.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
const QString kWidthKey = QStringLiteral("AutosavedColumnWidth");
const QString kIndexKey = QStringLiteral("AutosavedColumnIndex");

int logicalIndexForIdentifier(const QHeaderView& header, const QString& identifier) {
  for (int logical = 0; logical < header.count(); ++logical)
    if (columnIdentifier(header, logical) == identifier) return logical;
  return -1;
}
}  // namespace

QString columnIdentifier(const QHeaderView& header, int logicalIndex) {
  const QAbstractItemModel* model = header.model();
  if (!model) return QString();
  const QVariant identifier = model->headerData(logicalIndex, header.orientation(), kColumnIdentifierRole);
  if (identifier.isValid() && !identifier.toString().isEmpty()) return identifier.toString();
  return model->headerData(logicalIndex, header.orientation(), Qt::DisplayRole).toString();
}

QVariantMap dictionaryForAutosavingLayout(const QHeaderView& header) {
  QVariantMap layout;
  for (int logical = 0; logical < header.count(); ++logical) {
    const QString identifier = columnIdentifier(header, logical);
    if (identifier.isEmpty()) continue;
    // Identifiers need to be unique: a second column with the same one replaces the first one's
    // entry.
    layout.insert(identifier, QVariantMap{{kWidthKey, static_cast<float>(header.sectionSize(logical))},
                                          {kIndexKey, header.visualIndex(logical)}});
  }
  return layout;
}

int compareByAutosavedIndex(const QVariantMap& entry, const QVariantMap& other) {
  const qlonglong a = entry.value(kIndexKey).toLongLong();
  const qlonglong b = other.value(kIndexKey).toLongLong();
  // Compared rather than subtracted, since the difference of two 64-bit positions can overflow.
  return a < b ? -1 : (a > b ? 1 : 0);
}

QHeaderView::ResizeMode safeResizingMask(const QHeaderView& header, int logicalIndex) {
  return header.sectionResizeMode(logicalIndex);
}

void setSafeResizingMask(QHeaderView& header, int logicalIndex, QHeaderView::ResizeMode mode) {
  header.setSectionResizeMode(logicalIndex, mode);
}

void adjustLayoutForAutosavedDictionary(QHeaderView& header, const QVariantMap& layout) {
  struct Entry {
    QString identifier;
    QVariantMap values;
  };
  std::vector<Entry> entries;
  for (auto it = layout.cbegin(); it != layout.cend(); ++it) {
    // A layout comes from the user's settings: anything that is not an entry with a whole
    // position and a width is left out rather than guessed at.
    if (it.value().typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap values = it.value().toMap();
    bool indexOk = false;
    bool widthOk = false;
    values.value(kIndexKey).toLongLong(&indexOk);
    const double width = values.value(kWidthKey).toDouble(&widthOk);
    if (!indexOk || !widthOk || !std::isfinite(width)) continue;
    entries.push_back({it.key(), values});
  }
  // Entries with equal positions keep the map's key order, so the result is repeatable.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return compareByAutosavedIndex(a.values, b.values) < 0;
  });
  for (const Entry& entry : entries) {
    const int logical = logicalIndexForIdentifier(header, entry.identifier);
    if (logical < 0) continue;
    const qlonglong savedIndex = entry.values.value(kIndexKey).toLongLong();
    const int target = static_cast<int>(std::clamp<qlonglong>(savedIndex, 0, header.count() - 1));
    // Ascending order keeps finished columns in place, as a later move lands to their right. With
    // A B C and saved positions C 0, B 1, A 2, the steps give C A B, then C B A.
    header.moveSection(header.visualIndex(logical), target);
    const QHeaderView::ResizeMode mode = safeResizingMask(header, logical);
    // A stretched or content-sized section gets its width from the header, so the width is set in
    // interactive mode and the column's own mode is put back afterwards.
    setSafeResizingMask(header, logical, QHeaderView::Interactive);
    const double width = std::clamp(entry.values.value(kWidthKey).toDouble(), 0.0, 100000.0);
    header.resizeSection(logical, static_cast<int>(std::lround(width)));
    setSafeResizingMask(header, logical, mode);
  }
}
