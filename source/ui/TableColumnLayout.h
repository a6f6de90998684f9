#pragma once
// Saving and restoring a table's column order and widths (the site's property list keeps its
// layout this way). The layout is a map from each column's identifier to a map holding
// "AutosavedColumnWidth" (the width, single precision) and "AutosavedColumnIndex" (its position).
//
// A column's identifier is the model's horizontal header data in kColumnIdentifierRole, or its
// header text when the model gives none.

#include <QHeaderView>
#include <QString>
#include <QVariantMap>

inline constexpr int kColumnIdentifierRole = Qt::UserRole + 0x4c41;  // 'LA'

QString columnIdentifier(const QHeaderView& header, int logicalIndex);

QVariantMap dictionaryForAutosavingLayout(const QHeaderView& header);
// Moves each saved column to its saved position, in ascending order of the positions, and gives
// it its saved width without letting the header redistribute the other columns. Identifiers the
// table no longer has, and entries that are not a layout, are skipped.
void adjustLayoutForAutosavedDictionary(QHeaderView& header, const QVariantMap& layout);

// A column's resizing mode, read and written.
QHeaderView::ResizeMode safeResizingMask(const QHeaderView& header, int logicalIndex);
void setSafeResizingMask(QHeaderView& header, int logicalIndex, QHeaderView::ResizeMode mode);

// Orders two layout entries by their "AutosavedColumnIndex": negative, zero or positive.
int compareByAutosavedIndex(const QVariantMap& entry, const QVariantMap& other);
