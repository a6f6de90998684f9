#pragma once
// The kinds of reading most stations report, the property each is held in and the value entries
// each adds to the site dictionary (besides "_Name", "_Time" and, where it has one, "_Unit").
// A driver keeps its own list of properties; this is only what a row of a common kind means.

#include <QList>
#include <QString>
#include <memory>

class CXProperty;

enum class ReadingKind { Pressure, Temperature, Humidity, Speed, Direction, Length, Voltage };

// A new property of the kind, under `key` and shown as `name`.
std::unique_ptr<CXProperty> makeReadingProperty(ReadingKind kind, const QString& key, const QString& name);

// A site-dictionary entry of a property's value: the key's suffix and the unit its text is in.
struct ReadingEntry {
  const char* suffix;
  const char* unit;
};

QList<ReadingEntry> readingEntries(ReadingKind kind);
