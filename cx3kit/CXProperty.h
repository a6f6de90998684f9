#pragma once
// One measured or derived station quantity: its key (which is also its database table name and
// its key in the agent's dictionary and archive), its display name, its kind, its value held in
// the kind's storage unit with the time of that value, and the unit it is shown in. Views follow
// it by observation; the agent's push takes the properties whose value changed.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "CXUnits.h"
#include "KeyedArchiver.h"

struct QVLocalTimeStamp;

// A count of changes that several properties share with the object holding them (an agent), so
// that it can tell whether anything any of them shows has changed by one comparison.
using CXPropertyChangeCounter = std::atomic<quint64>;

// Four-character type codes, big-endian like the station software's other codes.
constexpr quint32 cxFourCharCode(const char (&c)[5]) {
  return (quint32(quint8(c[0])) << 24) | (quint32(quint8(c[1])) << 16) | (quint32(quint8(c[2])) << 8) |
         quint32(quint8(c[3]));
}

// A text-valued property: its value is a text, never graphed or treated as a number.
inline constexpr quint32 kCXStringPropertyType = cxFourCharCode("WPSt");
inline constexpr quint32 kCXNumberPropertyType = cxFourCharCode("WPNm");
inline constexpr quint32 kCXTemperaturePropertyType = cxFourCharCode("WPTm");
inline constexpr quint32 kCXHumidityPropertyType = cxFourCharCode("WPHm");
inline constexpr quint32 kCXPressurePropertyType = cxFourCharCode("WPPr");
inline constexpr quint32 kCXVelocityPropertyType = cxFourCharCode("WPVl");
inline constexpr quint32 kCXDirectionPropertyType = cxFourCharCode("WPDr");
inline constexpr quint32 kCXLengthPropertyType = cxFourCharCode("WPLn");
inline constexpr quint32 kCXHeightPropertyType = cxFourCharCode("WPHt");
inline constexpr quint32 kCXRadiationPropertyType = cxFourCharCode("WPRd");
inline constexpr quint32 kCXVoltagePropertyType = cxFourCharCode("WPEm");
inline constexpr quint32 kCXFlowPropertyType = cxFourCharCode("WPFl");
inline constexpr quint32 kCXDensityPropertyType = cxFourCharCode("WPDn");

// A property's time with its instant beside it: the instant of a local QDateTime costs Qt a look-up
// of the time zone at every reading, and the push and today's extremes read it for every value.
class CXPropertyTime {
 public:
  CXPropertyTime() = default;
  CXPropertyTime(const std::optional<QDateTime>& time) { *this = time; }  // NOLINT: stands for the optional
  CXPropertyTime& operator=(const std::optional<QDateTime>& time);
  void reset() {
    date_.reset();
    msecs_ = 0;
  }
  explicit operator bool() const { return date_.has_value(); }
  operator const std::optional<QDateTime>&() const { return date_; }  // NOLINT
  const QDateTime& operator*() const { return *date_; }
  const QDateTime* operator->() const { return &*date_; }
  QDateTime value_or(const QDateTime& otherwise) const { return date_.value_or(otherwise); }
  // Milliseconds since 1970; 0 without a time.
  qint64 msecs() const { return msecs_; }

 private:
  std::optional<QDateTime> date_;
  qint64 msecs_ = 0;
};

class CXProperty : public QObject, public Archivable {
  Q_OBJECT
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
  Q_PROPERTY(QString unit READ unit WRITE setUnit NOTIFY unitChanged)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
  Q_PROPERTY(QString graphColorName READ graphColorName WRITE setGraphColorName NOTIFY graphColorNameChanged)
  Q_PROPERTY(QString stringValue READ stringValue WRITE setStringValue NOTIFY stringValueChanged)

 public:
  // A plain number without key or name (the keyed archiver's factory; an empty filler element).
  explicit CXProperty(QObject* parent = nullptr);
  CXProperty(CXPropertyKind kind, const QString& key, const QString& name, QObject* parent = nullptr);
  ~CXProperty() override;

  // Factories by kind: `key` is the property's key, `alias` its display name.
  static std::unique_ptr<CXProperty> temperaturePropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> humidityPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> pressurePropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> velocityPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> directionPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> lengthPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> heightPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> radiationPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> electromotiveForcePropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> volumetricFlowPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> densityPropertyNamed(const QString& key, const QString& alias);
  static std::unique_ptr<CXProperty> stringPropertyNamed(const QString& key, const QString& alias);
  // A plain number expected between `min` and `max` (an index, a count).
  static std::unique_ptr<CXProperty> propertyNamed(const QString& key, const QString& alias, double min, double max);
  // A text property without key holding `text` (valid, time now); database rows of text tables.
  static std::unique_ptr<CXProperty> initWithString(const QString& text);

  // Identity.
  QString propertyName() const { return propertyName_; }
  void setPropertyName(const QString& key);
  QString name() const { return name_; }
  void setName(const QString& name);
  quint32 type() const;
  CXPropertyKind kind() const { return kind_; }
  bool isStringProperty() const { return kind_ == CXPropertyKind::Text; }
  // The expected range of a plain number (0 and 0 when none was given).
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }

  // Value in the storage unit.
  double value() const { return value_; }
  // Makes the property valid, stamps it with now and marks it changed when the value is new.
  void setValue(double value);
  void setValue(double value, const QDateTime& time);
  std::optional<QDateTime> time() const { return time_; }
  // The time's instant in milliseconds since 1970, read without a look-up of the time zone.
  std::optional<qint64> timeMSecsSinceEpoch() const {
    return time_ ? std::optional<qint64>(time_.msecs()) : std::nullopt;
  }
  // The time of the value before the current one (none before a second value came).
  std::optional<QDateTime> previousTime() const { return previousTime_; }
  void setTime(const std::optional<QDateTime>& time);
  bool isValid() const { return valid_; }
  void invalidate();
  // Back to a new property's state: no value, no time, today's extremes cleared.
  void reset();
  // YES once a new value came, until a push takes it (setChanged(false)) or it is invalidated.
  bool changed() const { return changed_; }
  void setChanged(bool changed) { changed_ = changed; }

  // Text properties. On a numeric property stringValue() is the display text and
  // setStringValue() reads a number in the storage unit (ignoring a text that holds none).
  QString stringValue() const;
  void setStringValue(const QString& text);
  void setStringValue(const QString& text, const QDateTime& time);

  // The value text in the storage unit, as the database stores it: full precision for numbers,
  // the text itself for text properties.
  QString defaultUnitStringValue() const;
  // The value as a number in the display unit (0 for text).
  double numericValue() const { return unitValue(); }

  // Display unit.
  QString unit() const;
  // Switches the display unit; a name the kind does not know is ignored (answers false).
  bool setUnit(const QString& unitName);
  void setToEnglishUnit();
  void setToMetricUnit();
  // The display names of the units this property is shown in, storage unit first, plus the
  // display unit when it is one of the kind's unlisted units. A plain number has one nameless
  // unit and a text property the unit "Text", so both still give one value text per unit.
  QStringList units() const;
  // Each unit of units(), in the same order, with the value text in it: the lines the station
  // page writes for one reading. The text is read in the unit itself, so each line holds the
  // value of the unit it names.
  struct UnitText {
    QString unit;   // display name ("Miles Per Hour"); empty for a plain number
    QString value;  // as stringValueForUnit() answers it
  };
  QList<UnitText> unitTexts() const;
  double unitValue() const;
  // Value texts in the display unit; "N/A" while the property is not valid.
  QString unitStringValue() const;
  QString unitStringValueWithUnit() const;       // "12.3 Miles Per Hour"
  QString unitStringValueWithUnitShort() const;  // "12.3 mph"
  QString unitSymbol() const;                    // "mph", "°F"
  QString unitShort() const { return unitSymbol(); }
  QString unitCode() const;  // "mph", "F"
  int unitDecimals() const;
  // A fixed number of decimals for every value text of this property, given as "%.Nf" (N from 0
  // to 9); an empty text returns to each unit's own decimals. Other formats are ignored.
  QString numberFormat() const { return numberFormat_; }
  bool setNumberFormat(const QString& format);

  // Per-unit readers by unit name (display name or its bind key). A unit of another kind answers
  // the value in the property's own display unit.
  double valueForUnit(const QString& unitName) const;
  QString stringValueForUnit(const QString& unitName) const;
  // Sets the value from a text typed in the named unit (a text property takes the text itself).
  // Answers false, changing nothing, when the text does not hold a number.
  bool initWithStringValueForUnit(const QString& unitName, const QString& text);

  // Named readers for the units the drivers, services and reports use.
  double fahrenheitValue() const { return valueForUnit(QStringLiteral("Fahrenheit")); }
  QString fahrenheitStringValue() const { return stringValueForUnit(QStringLiteral("Fahrenheit")); }
  double celsiusValue() const { return valueForUnit(QStringLiteral("Celsius")); }
  QString celsiusStringValue() const { return stringValueForUnit(QStringLiteral("Celsius")); }
  double percentValue() const { return valueForUnit(QStringLiteral("Percent")); }
  QString percentStringValue() const { return stringValueForUnit(QStringLiteral("Percent")); }
  double inchesOfMercuryValue() const { return valueForUnit(QStringLiteral("Inches Of Mercury")); }
  QString inchesOfMercuryStringValue() const { return stringValueForUnit(QStringLiteral("Inches Of Mercury")); }
  double millibarsValue() const { return valueForUnit(QStringLiteral("Millibars")); }
  QString millibarsStringValue() const { return stringValueForUnit(QStringLiteral("Millibars")); }
  double hectopascalsValue() const { return valueForUnit(QStringLiteral("Hectopascals")); }
  QString hectopascalsStringValue() const { return stringValueForUnit(QStringLiteral("Hectopascals")); }
  double milesPerHourValue() const { return valueForUnit(QStringLiteral("Miles Per Hour")); }
  QString milesPerHourStringValue() const { return stringValueForUnit(QStringLiteral("Miles Per Hour")); }
  double kilometersPerHourValue() const { return valueForUnit(QStringLiteral("Kilometers Per Hour")); }
  QString kilometersPerHourStringValue() const { return stringValueForUnit(QStringLiteral("Kilometers Per Hour")); }
  double metersPerSecondValue() const { return valueForUnit(QStringLiteral("Meters Per Second")); }
  QString metersPerSecondStringValue() const { return stringValueForUnit(QStringLiteral("Meters Per Second")); }
  double knotsValue() const { return valueForUnit(QStringLiteral("Knots")); }
  QString knotsStringValue() const { return stringValueForUnit(QStringLiteral("Knots")); }
  double inchesValue() const { return valueForUnit(QStringLiteral("Inches")); }
  QString inchesStringValue() const { return stringValueForUnit(QStringLiteral("Inches")); }
  double millimetersValue() const { return valueForUnit(QStringLiteral("Millimeters")); }
  QString millimetersStringValue() const { return stringValueForUnit(QStringLiteral("Millimeters")); }
  double centimetersValue() const { return valueForUnit(QStringLiteral("Centimeters")); }
  QString centimetersStringValue() const { return stringValueForUnit(QStringLiteral("Centimeters")); }
  double milesValue() const { return valueForUnit(QStringLiteral("Miles")); }
  QString milesStringValue() const { return stringValueForUnit(QStringLiteral("Miles")); }
  double kilometersValue() const { return valueForUnit(QStringLiteral("Kilometers")); }
  QString kilometersStringValue() const { return stringValueForUnit(QStringLiteral("Kilometers")); }
  double feetValue() const { return valueForUnit(QStringLiteral("Feet")); }
  QString feetStringValue() const { return stringValueForUnit(QStringLiteral("Feet")); }
  double metersValue() const { return valueForUnit(QStringLiteral("Meters")); }
  QString metersStringValue() const { return stringValueForUnit(QStringLiteral("Meters")); }
  double degreesValue() const { return valueForUnit(QStringLiteral("Degrees")); }
  QString degreesStringValue() const { return stringValueForUnit(QStringLiteral("Degrees")); }
  double wattsPerSquareMeterValue() const { return valueForUnit(QStringLiteral("Watts Per Square Meter")); }
  QString wattsPerSquareMeterStringValue() const {
    return stringValueForUnit(QStringLiteral("Watts Per Square Meter"));
  }
  double cubicFeetPerMinuteValue() const { return valueForUnit(QStringLiteral("Cubic Feet Per Minute")); }
  QString cubicFeetPerMinuteStringValue() const { return stringValueForUnit(QStringLiteral("Cubic Feet Per Minute")); }
  double cubicMetersPerHourValue() const { return valueForUnit(QStringLiteral("Cubic Meters Per Hour")); }
  QString cubicMetersPerHourStringValue() const { return stringValueForUnit(QStringLiteral("Cubic Meters Per Hour")); }
  double poundsPerCubicFootValue() const { return valueForUnit(QStringLiteral("Pounds Per Cubic Foot")); }
  QString poundsPerCubicFootStringValue() const { return stringValueForUnit(QStringLiteral("Pounds Per Cubic Foot")); }
  double kilogramsPerCubicMeterValue() const { return valueForUnit(QStringLiteral("Kilograms Per Cubic Meter")); }
  QString kilogramsPerCubicMeterStringValue() const {
    return stringValueForUnit(QStringLiteral("Kilograms Per Cubic Meter"));
  }
  double centibarsValue() const { return valueForUnit(QStringLiteral("Centibars")); }
  QString centibarsStringValue() const { return stringValueForUnit(QStringLiteral("Centibars")); }
  double voltsValue() const { return valueForUnit(QStringLiteral("Volts")); }
  QString voltsStringValue() const { return stringValueForUnit(QStringLiteral("Volts")); }

  // Today's extremes: companions holding the lowest and highest value since local midnight.
  CXProperty* minValueToday() const { return minToday_.get(); }
  CXProperty* maxValueToday() const { return maxToday_.get(); }
  // Clears both companions when their values are from an earlier local day than now.
  void resetMinMaxTodayIfNeeded();

  // Presentation.
  bool visible() const { return visible_; }
  void setVisible(bool visible);
  QString graphColorName() const { return graphColorName_; }
  void setGraphColorName(const QString& colorName);
  // The names of the colours the graphs draw in, as the user picks them ("Red", "Light Gray").
  static const QStringList& graphColorNames();
  // The colour a property takes when it joins `others` (the properties its agent holds already)
  // without one: of the colours that stand out on the graphs' dark ground, the first of those
  // the fewest shown numeric properties among `others` draw in. The rows of an agent's
  // properties window so differ in colour while there are colours enough, and each property of a
  // station gets the same colour on every site. A text is never graphed and takes none.
  static QString defaultGraphColorName(const QList<CXProperty*>& others);
  // A calibration offset in storage units added to every value set (0 by default).
  double offset() const { return offset_; }
  void setOffset(double offset) { offset_ = offset; }

  // The object (the agent) that holds this property, for scripting; not owned.
  QObject* scriptingContainer() const { return scriptingContainer_; }
  void setScriptingContainer(QObject* container) { scriptingContainer_ = container; }

  // An independent property with the same key, name, kind, unit, value, time and validity.
  std::unique_ptr<CXProperty> copy() const;
  std::unique_ptr<CXProperty> mutableCopy() const { return copy(); }

  // Fragments for the site documents: one `property` element, and one JSON member
  // "key": {...} without surrounding braces.
  QString xmlDescription() const;
  QString jsonDescription() const;
  // A number that grows with every change of anything the property's descriptions show (its
  // name, value, unit, format, validity and time, today's extremes), so a page made from
  // properties may be kept while it stays the same. The local time zone, in which the times are
  // shown, is the caller's to compare (QVDate::localTimeStamp()).
  quint64 descriptionGeneration() const;
  // Every such change is counted in `counter` too (the count an agent keeps of the changes of
  // all its properties).
  void shareChangeCounter(std::shared_ptr<CXPropertyChangeCounter> counter);

  // Archivable
  QString archiveClassName() const override { return QStringLiteral("CXProperty"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  // Also sent when a text property's text changes or a property turns invalid, so that every
  // view can follow "value" alone.
  void valueChanged(double value);
  void unitChanged(const QString& unit);
  void nameChanged(const QString& name);
  void visibleChanged(bool visible);
  void graphColorNameChanged(const QString& colorName);
  void stringValueChanged(const QString& text);

 private:
  struct CompanionTag {};
  static constexpr int kNoFormat = -2;
  // Today's extremes: no companions of their own, no offset, no extremes to keep.
  CXProperty(CompanionTag, CXPropertyKind kind, const QString& key, const QString& name, const QString& unit);

  const CXUnit* displayUnit() const;
  int decimalsFor(const CXUnit& unit) const;
  // Whether `unit` is among units(); the value text in it.
  bool listsUnit(const CXUnit& unit) const { return unit.listed || unit.name == unitName_; }
  QString stringValueIn(const CXUnit& unit) const;
  void storeValue(double storageValue, const QDateTime& time);
  void updateTodayExtremes();
  void clearExtreme();
  void ensureCompanions();
  void copyStateFrom(const CXProperty& other);
  // Something the descriptions show has changed (or may have).
  void noteDescriptionChange();
  void appendXmlValueElements(QString& xml) const;
  void appendJsonValueMembers(QString& json) const;
  QString makeXmlDescription() const;
  QString makeJsonDescription() const;

  // The description fragments are made again only when something they show has changed; web
  // pages ask for them at every request. What they were made from is kept beside them.
  struct DescriptionInputs;
  struct DescriptionCache;
  DescriptionCache& validDescriptionCache(const QVLocalTimeStamp& stamp) const;

  CXPropertyKind kind_ = CXPropertyKind::Number;
  QString propertyName_;
  QString name_;
  QString unitName_;  // empty for plain numbers and texts
  double minimum_ = 0.0;
  double maximum_ = 0.0;
  double value_ = 0.0;
  QString text_;
  CXPropertyTime time_;
  std::optional<QDateTime> previousTime_;
  bool valid_ = false;
  bool changed_ = false;
  bool visible_ = true;
  QString graphColorName_;
  double offset_ = 0.0;
  QString numberFormat_;
  int formatDecimals_ = kNoFormat;  // decimals from numberFormat_
  bool minFromLastValue_ = false;   // the last value set made today's minimum
  bool maxFromLastValue_ = false;
  bool isCompanion_ = false;
  std::unique_ptr<CXProperty> minToday_;
  std::unique_ptr<CXProperty> maxToday_;
  QPointer<QObject> scriptingContainer_;
  quint64 descriptionGeneration_ = 0;
  std::shared_ptr<CXPropertyChangeCounter> sharedChanges_;
  CXProperty* holder_ = nullptr;  // of today's extremes: the property they belong to
  mutable std::mutex descriptionMutex_;
  mutable std::unique_ptr<DescriptionCache> descriptionCache_;
};
