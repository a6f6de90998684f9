#include "CXProperty.h"

#include "QuorvaneStringAdditions.h"
#include "QVDateUtilities.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "Clock.h"
#include "TextNumber.h"

namespace {

const ArchivableRegistration<CXProperty> kRegistration(QStringLiteral("CXProperty"));

struct KindCode {
  CXPropertyKind kind;
  quint32 code;
};

constexpr KindCode kKindCodes[] = {
    {CXPropertyKind::Number, kCXNumberPropertyType},           {CXPropertyKind::Text, kCXStringPropertyType},
    {CXPropertyKind::Temperature, kCXTemperaturePropertyType}, {CXPropertyKind::Humidity, kCXHumidityPropertyType},
    {CXPropertyKind::Pressure, kCXPressurePropertyType},       {CXPropertyKind::Velocity, kCXVelocityPropertyType},
    {CXPropertyKind::Direction, kCXDirectionPropertyType},     {CXPropertyKind::Length, kCXLengthPropertyType},
    {CXPropertyKind::Height, kCXHeightPropertyType},           {CXPropertyKind::Radiation, kCXRadiationPropertyType},
    {CXPropertyKind::Voltage, kCXVoltagePropertyType},         {CXPropertyKind::Flow, kCXFlowPropertyType},
    {CXPropertyKind::Density, kCXDensityPropertyType},
};

quint32 codeForKind(CXPropertyKind kind) {
  for (const KindCode& entry : kKindCodes)
    if (entry.kind == kind) return entry.code;
  return kCXNumberPropertyType;
}

std::optional<CXPropertyKind> kindForCode(quint32 code) {
  for (const KindCode& entry : kKindCodes)
    if (entry.code == code) return entry.kind;
  return std::nullopt;
}

QString codeText(quint32 code) {
  QString text;
  for (int shift = 24; shift >= 0; shift -= 8) text.append(QChar(char((code >> shift) & 0xff)));
  return text;
}

std::optional<QDateTime> validTime(const std::optional<QDateTime>& time) {
  if (time && time->isValid()) return time;
  return std::nullopt;
}

// Local date and time with the numeric zone offset, the form every site document uses.
QString formattedTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return QString();
  return QVDate::localizedFullDescription(*time);
}

// Character data and attribute values alike: one-line fragments that read back unchanged.
QString xmlEscaped(const QString& text) { return QVString::stringByEscapingXMLAttribute(text); }

QString jsonEscaped(const QString& text) { return QVString::stringByEscapingJSONString(text); }

// The fragments are built by appending to one text: a page of readings writes them for every
// property at every request.
void appendJsonString(QString& out, const QString& text) {
  out += QLatin1Char('"');
  out += jsonEscaped(text);
  out += QLatin1Char('"');
}

// Symbols written straight after the number ("270°", "45%"); all others after a blank.
bool symbolJoinsNumber(const QString& symbol) {
  return symbol == QStringLiteral("°") || symbol == QStringLiteral("%");
}

const QString kNotAvailable = QStringLiteral("N/A");

}  // namespace

CXPropertyTime& CXPropertyTime::operator=(const std::optional<QDateTime>& time) {
  date_ = time;
  msecs_ = time ? QVDate::msecsSinceEpoch(*time) : 0;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Construction

CXProperty::CXProperty(QObject* parent) : CXProperty(CXPropertyKind::Number, QString(), QString(), parent) {}

CXProperty::CXProperty(CXPropertyKind kind, const QString& key, const QString& name, QObject* parent)
    : QObject(parent), kind_(kind), propertyName_(key), name_(name) {
  if (const CXUnit* unit = CXUnits::storageUnit(kind)) unitName_ = unit->name;
  ensureCompanions();
}

CXProperty::CXProperty(CompanionTag, CXPropertyKind kind, const QString& key, const QString& name, const QString& unit)
    : kind_(kind), propertyName_(key), name_(name), unitName_(unit), isCompanion_(true) {}

CXProperty::~CXProperty() = default;

void CXProperty::ensureCompanions() {
  if (isCompanion_ || (minToday_ && maxToday_)) return;
  for (std::unique_ptr<CXProperty>* companion : {&minToday_, &maxToday_}) {
    if (*companion) continue;
    companion->reset(new CXProperty(CompanionTag{}, kind_, propertyName_, name_, unitName_));
    (*companion)->holder_ = this;
  }
  noteDescriptionChange();
}

// A change of today's extremes is a change of the property that shows them.
void CXProperty::noteDescriptionChange() {
  if (holder_) {
    holder_->noteDescriptionChange();
    return;
  }
  ++descriptionGeneration_;
  if (sharedChanges_) sharedChanges_->fetch_add(1, std::memory_order_relaxed);
}

quint64 CXProperty::descriptionGeneration() const {
  return holder_ ? holder_->descriptionGeneration_ : descriptionGeneration_;
}

void CXProperty::shareChangeCounter(std::shared_ptr<CXPropertyChangeCounter> counter) {
  if (holder_) return;
  sharedChanges_ = std::move(counter);
  noteDescriptionChange();
}

std::unique_ptr<CXProperty> CXProperty::temperaturePropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Temperature, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::humidityPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Humidity, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::pressurePropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Pressure, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::velocityPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Velocity, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::directionPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Direction, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::lengthPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Length, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::heightPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Height, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::radiationPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Radiation, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::electromotiveForcePropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Voltage, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::volumetricFlowPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Flow, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::densityPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Density, key, alias);
}
std::unique_ptr<CXProperty> CXProperty::stringPropertyNamed(const QString& key, const QString& alias) {
  return std::make_unique<CXProperty>(CXPropertyKind::Text, key, alias);
}

std::unique_ptr<CXProperty> CXProperty::propertyNamed(const QString& key, const QString& alias, double min,
                                                      double max) {
  auto property = std::make_unique<CXProperty>(CXPropertyKind::Number, key, alias);
  property->minimum_ = min;
  property->maximum_ = max;
  return property;
}

std::unique_ptr<CXProperty> CXProperty::initWithString(const QString& text) {
  auto property = std::make_unique<CXProperty>(CXPropertyKind::Text, QString(), QString());
  property->setStringValue(text);
  return property;
}

// ---------------------------------------------------------------------------------------------
// Identity

void CXProperty::setPropertyName(const QString& key) {
  propertyName_ = key;
  if (minToday_) minToday_->propertyName_ = key;
  if (maxToday_) maxToday_->propertyName_ = key;
  noteDescriptionChange();
}

void CXProperty::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  if (minToday_) minToday_->setName(name);
  if (maxToday_) maxToday_->setName(name);
  noteDescriptionChange();
  emit nameChanged(name_);
}

quint32 CXProperty::type() const {
  return codeForKind(kind_);
}

// ---------------------------------------------------------------------------------------------
// Value

void CXProperty::setValue(double value) {
  setValue(value, Clock::now());
}

void CXProperty::setValue(double value, const QDateTime& time) {
  // Texts are never numbers; a number that is not finite is no reading (a decoder's fault) and
  // must not reach the database as "nan".
  if (kind_ == CXPropertyKind::Text || !std::isfinite(value)) return;
  storeValue(value + offset_, time);
}

void CXProperty::storeValue(double storageValue, const QDateTime& time) {
  const bool isNew = !valid_ || storageValue != value_;
  previousTime_ = time_;
  value_ = storageValue;
  time_ = validTime(time);
  valid_ = true;
  changed_ = changed_ || isNew;
  minFromLastValue_ = maxFromLastValue_ = false;
  noteDescriptionChange();
  if (!isCompanion_) updateTodayExtremes();
  if (isNew) emit valueChanged(value_);
}

void CXProperty::setTime(const std::optional<QDateTime>& time) {
  time_ = validTime(time);
  // A driver that sets a value and then the record's time means that time for the extremes the
  // value has just made, too.
  if (time_) {
    if (minFromLastValue_ && minToday_) minToday_->time_ = time_;
    if (maxFromLastValue_ && maxToday_) maxToday_->time_ = time_;
  }
  noteDescriptionChange();
}

void CXProperty::invalidate() {
  changed_ = false;
  if (!valid_) return;
  valid_ = false;
  noteDescriptionChange();
  emit valueChanged(value_);
  if (kind_ == CXPropertyKind::Text) emit stringValueChanged(text_);
}

void CXProperty::reset() {
  const bool wasValid = valid_;
  const bool hadText = !text_.isEmpty();
  value_ = 0.0;
  text_.clear();
  time_.reset();
  previousTime_.reset();
  valid_ = false;
  changed_ = false;
  minFromLastValue_ = maxFromLastValue_ = false;
  if (minToday_) minToday_->reset();
  if (maxToday_) maxToday_->reset();
  noteDescriptionChange();
  if (wasValid) emit valueChanged(value_);
  if (hadText) emit stringValueChanged(text_);
}

void CXProperty::updateTodayExtremes() {
  ensureCompanions();
  // Days compared as instants against the local day's bounds: no conversion per value.
  const QVLocalDayBounds day =
      QVDate::localDayBounds(time_ ? time_.msecs() : QVDate::msecsSinceEpoch(Clock::now()));
  for (CXProperty* companion : {minToday_.get(), maxToday_.get()}) {
    if (!companion->valid_ || !companion->time_) continue;
    const qint64 companionTime = companion->time_.msecs();
    if (companionTime < day.startMSecs) companion->clearExtreme();
    // A value older than today's extremes (a late record) leaves them alone.
    else if (companionTime >= day.endMSecs)
      return;
  }
  const QDateTime time = time_.value_or(QDateTime());
  if (!minToday_->valid_ || value_ < minToday_->value_) {
    minToday_->storeValue(value_, time);
    minFromLastValue_ = true;
  }
  if (!maxToday_->valid_ || value_ > maxToday_->value_) {
    maxToday_->storeValue(value_, time);
    maxFromLastValue_ = true;
  }
}

void CXProperty::clearExtreme() {
  const bool wasValid = valid_;
  valid_ = false;
  changed_ = false;
  time_.reset();
  previousTime_.reset();
  noteDescriptionChange();
  if (wasValid) emit valueChanged(value_);
}

void CXProperty::resetMinMaxTodayIfNeeded() {
  if (isCompanion_) return;
  const QVLocalDayBounds today = QVDate::localDayBounds(QVDate::msecsSinceEpoch(Clock::now()));
  for (CXProperty* companion : {minToday_.get(), maxToday_.get()}) {
    if (!companion || !companion->valid_) continue;
    if (!companion->time_ || companion->time_.msecs() < today.startMSecs) companion->clearExtreme();
  }
}

// ---------------------------------------------------------------------------------------------
// Text

QString CXProperty::stringValue() const {
  if (kind_ == CXPropertyKind::Text) return text_;
  return unitStringValue();
}

void CXProperty::setStringValue(const QString& text) {
  setStringValue(text, Clock::now());
}

void CXProperty::setStringValue(const QString& text, const QDateTime& time) {
  if (kind_ != CXPropertyKind::Text) {
    // A number typed or received as text, in the storage unit.
    bool ok = false;
    const double value = leadingDouble(text.trimmed(), &ok);
    if (ok) setValue(value, time);
    return;
  }
  const bool isNew = !valid_ || text != text_;
  previousTime_ = time_;
  text_ = text;
  time_ = validTime(time);
  valid_ = true;
  changed_ = changed_ || isNew;
  noteDescriptionChange();
  if (isNew) {
    emit stringValueChanged(text_);
    emit valueChanged(value_);
  }
}

QString CXProperty::defaultUnitStringValue() const {
  if (kind_ == CXPropertyKind::Text) return text_;
  return CXUnits::formatRoundTrip(value_);
}

// ---------------------------------------------------------------------------------------------
// Display unit

const CXUnit* CXProperty::displayUnit() const {
  if (const CXUnit* unit = CXUnits::unitNamed(kind_, unitName_)) return unit;
  return CXUnits::storageUnit(kind_);
}

int CXProperty::decimalsFor(const CXUnit& unit) const {
  return formatDecimals_ >= 0 ? formatDecimals_ : unit.decimals;
}

QString CXProperty::unit() const {
  const CXUnit* unit = displayUnit();
  return unit ? unit->name : QString();
}

bool CXProperty::setUnit(const QString& unitName) {
  const CXUnit* unit = CXUnits::unitNamed(kind_, unitName);
  if (!unit) return false;
  if (unit->name == unitName_) return true;
  unitName_ = unit->name;
  if (minToday_) minToday_->setUnit(unitName_);
  if (maxToday_) maxToday_->setUnit(unitName_);
  noteDescriptionChange();
  emit unitChanged(unitName_);
  return true;
}

void CXProperty::setToEnglishUnit() {
  if (const CXUnit* unit = CXUnits::englishCounterpart(kind_, unitName_)) setUnit(unit->name);
}

void CXProperty::setToMetricUnit() {
  if (const CXUnit* unit = CXUnits::metricCounterpart(kind_, unitName_)) setUnit(unit->name);
}

QStringList CXProperty::units() const {
  QStringList names;
  for (const CXUnit& unit : CXUnits::unitsForKind(kind_))
    if (listsUnit(unit)) names.append(unit.name);
  return names;
}

QList<CXProperty::UnitText> CXProperty::unitTexts() const {
  QList<UnitText> texts;
  for (const CXUnit& unit : CXUnits::unitsForKind(kind_))
    if (listsUnit(unit)) texts.append({unit.name, stringValueIn(unit)});
  return texts;
}

double CXProperty::unitValue() const {
  if (kind_ == CXPropertyKind::Text) return 0.0;
  const CXUnit* unit = displayUnit();
  return unit ? unit->fromStorage(value_) : value_;
}

int CXProperty::unitDecimals() const {
  const CXUnit* unit = displayUnit();
  return unit ? decimalsFor(*unit) : 0;
}

bool CXProperty::setNumberFormat(const QString& format) {
  if (format.isEmpty()) {
    numberFormat_.clear();
    formatDecimals_ = kNoFormat;
    if (minToday_) minToday_->setNumberFormat(format);
    if (maxToday_) maxToday_->setNumberFormat(format);
    noteDescriptionChange();
    return true;
  }
  // "%.Nf" or "%.Nlf", N one digit.
  const bool fixed = (format.size() == 4 || (format.size() == 5 && format[3] == u'l')) && format.startsWith(u"%.") &&
                     format[2] >= u'0' && format[2] <= u'9' && format.endsWith(u'f');
  if (!fixed) return false;
  numberFormat_ = format;
  formatDecimals_ = format[2].unicode() - u'0';
  if (minToday_) minToday_->setNumberFormat(format);
  if (maxToday_) maxToday_->setNumberFormat(format);
  noteDescriptionChange();
  return true;
}

QString CXProperty::unitStringValue() const {
  if (!valid_) return kNotAvailable;
  if (kind_ == CXPropertyKind::Text) return text_;
  return CXUnits::formatFixed(unitValue(), unitDecimals());
}

QString CXProperty::unitStringValueWithUnit() const {
  const QString text = unitStringValue();
  if (!valid_ || kind_ == CXPropertyKind::Text || unit().isEmpty()) return text;
  return text + QLatin1Char(' ') + unit();
}

QString CXProperty::unitStringValueWithUnitShort() const {
  const QString text = unitStringValue();
  const QString symbol = unitSymbol();
  if (!valid_ || kind_ == CXPropertyKind::Text || symbol.isEmpty()) return text;
  return symbolJoinsNumber(symbol) ? text + symbol : text + QLatin1Char(' ') + symbol;
}

QString CXProperty::unitSymbol() const {
  const CXUnit* unit = displayUnit();
  return unit ? unit->symbol : QString();
}

QString CXProperty::unitCode() const {
  const CXUnit* unit = displayUnit();
  return unit ? unit->code : QString();
}

double CXProperty::valueForUnit(const QString& unitName) const {
  if (kind_ == CXPropertyKind::Text) return 0.0;
  const CXUnit* unit = CXUnits::unitNamed(kind_, unitName);
  if (!unit) return unitValue();
  return unit->fromStorage(value_);
}

QString CXProperty::stringValueForUnit(const QString& unitName) const {
  const CXUnit* unit = CXUnits::unitNamed(kind_, unitName);
  return unit ? stringValueIn(*unit) : unitStringValue();
}

QString CXProperty::stringValueIn(const CXUnit& unit) const {
  if (kind_ == CXPropertyKind::Text || !valid_) return unitStringValue();
  return CXUnits::formatFixed(unit.fromStorage(value_), decimalsFor(unit));
}

bool CXProperty::initWithStringValueForUnit(const QString& unitName, const QString& text) {
  // An edit of a stored reading keeps that reading's time.
  const QDateTime time = time_.value_or(Clock::now());
  if (kind_ == CXPropertyKind::Text) {
    setStringValue(text, time);
    return true;
  }
  bool ok = false;
  const double typed = leadingDouble(text.trimmed(), &ok);
  if (!ok || !std::isfinite(typed)) return false;
  const CXUnit* unit = CXUnits::unitNamed(kind_, unitName);
  if (!unit) unit = displayUnit();
  const double storage = unit ? unit->toStorage(typed) : typed;
  if (!std::isfinite(storage)) return false;
  storeValue(storage, time);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Presentation

void CXProperty::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  emit visibleChanged(visible_);
}

void CXProperty::setGraphColorName(const QString& colorName) {
  if (colorName == graphColorName_) return;
  graphColorName_ = colorName;
  emit graphColorNameChanged(graphColorName_);
}

const QStringList& CXProperty::graphColorNames() {
  static const QStringList names{QStringLiteral("Red"),       QStringLiteral("Cyan"),       QStringLiteral("Yellow"),
                                 QStringLiteral("Green"),     QStringLiteral("Magenta"),    QStringLiteral("Orange"),
                                 QStringLiteral("White"),     QStringLiteral("Light Gray"), QStringLiteral("Blue"),
                                 QStringLiteral("Brown"),     QStringLiteral("Purple"),     QStringLiteral("Gray"),
                                 QStringLiteral("Dark Gray"), QStringLiteral("Black"),      QStringLiteral("Clear")};
  return names;
}

QString CXProperty::defaultGraphColorName(const QList<CXProperty*>& others) {
  // Dark Gray, Black and Clear hardly show on the dark plot area: chosen by hand only.
  constexpr qsizetype kDefaultColors = 12;
  const QStringList& names = graphColorNames();
  QList<int> uses(kDefaultColors, 0);
  // Only the colours the properties window shows count: a text draws no curve and shows no
  // colour, and a hidden property shows no row.
  for (const CXProperty* other : others) {
    if (!other || other->isStringProperty() || !other->visible()) continue;
    const qsizetype index = names.indexOf(other->graphColorName());
    if (index >= 0 && index < kDefaultColors) ++uses[index];
  }
  const auto fewest = std::min_element(uses.cbegin(), uses.cend());
  return names.at(fewest - uses.cbegin());
}

// ---------------------------------------------------------------------------------------------
// Copying

void CXProperty::copyStateFrom(const CXProperty& other) {
  minimum_ = other.minimum_;
  maximum_ = other.maximum_;
  unitName_ = other.unitName_;
  value_ = other.value_;
  text_ = other.text_;
  time_ = other.time_;
  previousTime_ = other.previousTime_;
  valid_ = other.valid_;
  changed_ = other.changed_;
  visible_ = other.visible_;
  graphColorName_ = other.graphColorName_;
  offset_ = other.offset_;
  numberFormat_ = other.numberFormat_;
  formatDecimals_ = other.formatDecimals_;
  noteDescriptionChange();
}

std::unique_ptr<CXProperty> CXProperty::copy() const {
  auto result = std::make_unique<CXProperty>(kind_, propertyName_, name_);
  result->copyStateFrom(*this);
  if (minToday_) result->minToday_->copyStateFrom(*minToday_);
  if (maxToday_) result->maxToday_->copyStateFrom(*maxToday_);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Descriptions

// The units of units(), as table entries.
template <typename F>
void forEachShownUnit(CXPropertyKind kind, const QString& displayUnitName, F&& f) {
  for (const CXUnit& unit : CXUnits::unitsForKind(kind))
    if (unit.listed || unit.name == displayUnitName) f(unit);
}

void CXProperty::appendXmlValueElements(QString& xml) const {
  xml += valid_ ? QLatin1String("<valid>YES</valid><time>") : QLatin1String("<valid>NO</valid><time>");
  xml += xmlEscaped(formattedTime(time_));
  xml += QLatin1String("</time>");
  if (!valid_) return;
  if (kind_ == CXPropertyKind::Text) {
    xml += QLatin1String("<value>");
    xml += xmlEscaped(text_);
    xml += QLatin1String("</value>");
    return;
  }
  forEachShownUnit(kind_, unitName_, [&](const CXUnit& unit) {
    const QString value = CXUnits::formatFixed(unit.fromStorage(value_), decimalsFor(unit));
    if (unit.name.isEmpty()) {
      xml += QLatin1String("<value>");
    } else {
      xml += QLatin1String("<value unit=\"");
      xml += xmlEscaped(unit.name);
      xml += QLatin1String("\" symbol=\"");
      xml += xmlEscaped(unit.symbol);
      xml += QLatin1String("\">");
    }
    xml += xmlEscaped(value);
    xml += QLatin1String("</value>");
  });
}

QString CXProperty::makeXmlDescription() const {
  QString xml;
  xml.reserve(512);
  xml += QLatin1String("<property key=\"");
  xml += xmlEscaped(propertyName_);
  xml += QLatin1String("\" type=\"");
  xml += xmlEscaped(codeText(type()));
  xml += QLatin1String("\"><name>");
  xml += xmlEscaped(name_);
  xml += QLatin1String("</name><unit>");
  if (kind_ != CXPropertyKind::Text) xml += xmlEscaped(unit());
  xml += QLatin1String("</unit>");
  appendXmlValueElements(xml);
  if (minToday_ && maxToday_ && kind_ != CXPropertyKind::Text) {
    xml += QLatin1String("<minValueToday>");
    minToday_->appendXmlValueElements(xml);
    xml += QLatin1String("</minValueToday><maxValueToday>");
    maxToday_->appendXmlValueElements(xml);
    xml += QLatin1String("</maxValueToday>");
  }
  xml += QLatin1String("</property>");
  return xml;
}

void CXProperty::appendJsonValueMembers(QString& json) const {
  json += valid_ ? QLatin1String("\"valid\": \"YES\", \"time\": ") : QLatin1String("\"valid\": \"NO\", \"time\": ");
  appendJsonString(json, formattedTime(time_));
  if (!valid_) return;
  json += QLatin1String(", \"value\": ");
  appendJsonString(json, unitStringValue());
  if (kind_ == CXPropertyKind::Text || unit().isEmpty()) return;
  json += QLatin1String(", \"values\": {");
  bool first = true;
  forEachShownUnit(kind_, unitName_, [&](const CXUnit& unit) {
    if (!first) json += QLatin1String(", ");
    first = false;
    appendJsonString(json, unit.name);
    json += QLatin1String(": ");
    appendJsonString(json, CXUnits::formatFixed(unit.fromStorage(value_), decimalsFor(unit)));
  });
  json += QLatin1Char('}');
}

QString CXProperty::makeJsonDescription() const {
  QString json;
  json.reserve(640);
  appendJsonString(json, propertyName_);
  json += QLatin1String(": {\"name\": ");
  appendJsonString(json, name_);
  json += QLatin1String(", \"type\": ");
  appendJsonString(json, codeText(type()));
  if (kind_ != CXPropertyKind::Text) {
    const CXUnit* shown = displayUnit();
    json += QLatin1String(", \"unit\": ");
    appendJsonString(json, shown ? shown->name : QString());
    json += QLatin1String(", \"unitSymbol\": ");
    appendJsonString(json, shown ? shown->symbol : QString());
  }
  json += QLatin1String(", ");
  appendJsonValueMembers(json);
  if (minToday_ && maxToday_ && kind_ != CXPropertyKind::Text) {
    json += QLatin1String(", \"minValueToday\": {");
    minToday_->appendJsonValueMembers(json);
    json += QLatin1String("}, \"maxValueToday\": {");
    maxToday_->appendJsonValueMembers(json);
    json += QLatin1Char('}');
  }
  json += QLatin1Char('}');
  return json;
}

// Everything of one property (or companion) that its fragments show.
struct CXProperty::DescriptionInputs {
  CXPropertyKind kind = CXPropertyKind::Number;
  QString propertyName;
  QString name;
  QString unitName;
  QString text;
  quint64 valueBits = 0;  // the value's bits, so that 0 and -0 count as different
  std::optional<QDateTime> time;
  bool valid = false;
  int formatDecimals = 0;

  static DescriptionInputs of(const CXProperty* property) {
    if (!property) return {};
    return {property->kind_,  property->propertyName_, property->name_,  property->unitName_,
            property->text_,  std::bit_cast<quint64>(property->value_), property->time_,
            property->valid_, property->formatDecimals_};
  }
  // Whether these are the inputs of `property` now; compared in place, as this is asked at
  // every request of a page. A text kept since is still shared with the property's, so its
  // characters need comparing only when it was set again.
  bool describe(const CXProperty* property) const {
    if (!property) return *this == DescriptionInputs{};
    const auto same = [](const QString& kept, const QString& now) {
      return (kept.constData() == now.constData() && kept.size() == now.size()) || kept == now;
    };
    return kind == property->kind_ && valueBits == std::bit_cast<quint64>(property->value_) &&
           valid == property->valid_ && formatDecimals == property->formatDecimals_ &&
           same(propertyName, property->propertyName_) && same(name, property->name_) &&
           same(unitName, property->unitName_) && same(text, property->text_) &&
           time == static_cast<const std::optional<QDateTime>&>(property->time_);
  }
  friend bool operator==(const DescriptionInputs&, const DescriptionInputs&) = default;
};

struct CXProperty::DescriptionCache {
  DescriptionInputs self;
  DescriptionInputs minToday;
  DescriptionInputs maxToday;
  bool hasCompanions = false;
  QVLocalTimeStamp stamp;
  std::optional<QString> json;
  std::optional<QString> xml;
};

// Called with descriptionMutex_ held.
CXProperty::DescriptionCache& CXProperty::validDescriptionCache(const QVLocalTimeStamp& stamp) const {
  const bool hasCompanions = minToday_ && maxToday_;
  DescriptionCache* cache = descriptionCache_.get();
  if (cache && cache->hasCompanions == hasCompanions && cache->stamp == stamp && cache->self.describe(this) &&
      cache->minToday.describe(minToday_.get()) && cache->maxToday.describe(maxToday_.get()))
    return *cache;
  if (!cache) {
    descriptionCache_ = std::make_unique<DescriptionCache>();
    cache = descriptionCache_.get();
  }
  *cache = {DescriptionInputs::of(this),
            DescriptionInputs::of(minToday_.get()),
            DescriptionInputs::of(maxToday_.get()),
            hasCompanions,
            stamp,
            {},
            {}};
  return *cache;
}

QString CXProperty::xmlDescription() const {
  const std::lock_guard lock(descriptionMutex_);
  DescriptionCache& cache = validDescriptionCache(QVDate::localTimeStamp());
  if (!cache.xml) cache.xml = makeXmlDescription();
  return *cache.xml;
}

QString CXProperty::jsonDescription() const {
  const std::lock_guard lock(descriptionMutex_);
  DescriptionCache& cache = validDescriptionCache(QVDate::localTimeStamp());
  if (!cache.json) cache.json = makeJsonDescription();
  return *cache.json;
}

// ---------------------------------------------------------------------------------------------
// Archiving

void CXProperty::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(QStringLiteral("propertyName"), propertyName_);
  coder.encodeString(QStringLiteral("name"), name_);
  coder.encodeInt(QStringLiteral("type"), type());
  coder.encodeString(QStringLiteral("unit"), unitName_);
  coder.encodeDouble(QStringLiteral("value"), value_);
  if (kind_ == CXPropertyKind::Text) coder.encodeString(QStringLiteral("stringValue"), text_);
  coder.encodeDate(QStringLiteral("time"), time_);
  coder.encodeDate(QStringLiteral("previousTime"), previousTime_);
  coder.encodeBool(QStringLiteral("valid"), valid_);
  coder.encodeBool(QStringLiteral("visible"), visible_);
  coder.encodeString(QStringLiteral("graphColorName"), graphColorName_);
  coder.encodeDouble(QStringLiteral("offset"), offset_);
  coder.encodeDouble(QStringLiteral("minimum"), minimum_);
  coder.encodeDouble(QStringLiteral("maximum"), maximum_);
  if (!numberFormat_.isEmpty()) coder.encodeString(QStringLiteral("numberFormat"), numberFormat_);
  for (const auto& [prefix, companion] : {std::pair{QStringLiteral("minValueToday"), minToday_.get()},
                                          std::pair{QStringLiteral("maxValueToday"), maxToday_.get()}}) {
    if (!companion || !companion->valid_) continue;
    coder.encodeDouble(prefix + QStringLiteral("Value"), companion->value_);
    coder.encodeDate(prefix + QStringLiteral("Time"), companion->time_);
  }
}

void CXProperty::initWithCoder(KeyedUnarchiver& coder) {
  const auto kind = kindForCode(quint32(coder.decodeInt(QStringLiteral("type"), kCXNumberPropertyType)));
  kind_ = kind.value_or(CXPropertyKind::Number);
  propertyName_ = coder.decodeString(QStringLiteral("propertyName"));
  name_ = coder.decodeString(QStringLiteral("name"));
  const QString unitName = coder.decodeString(QStringLiteral("unit"));
  const CXUnit* unit = CXUnits::unitNamed(kind_, unitName);
  if (!unit) unit = CXUnits::storageUnit(kind_);
  unitName_ = unit ? unit->name : QString();
  const double value = coder.decodeDouble(QStringLiteral("value"));
  value_ = std::isfinite(value) ? value : 0.0;
  text_ = kind_ == CXPropertyKind::Text ? coder.decodeString(QStringLiteral("stringValue")) : QString();
  time_ = validTime(coder.decodeDate(QStringLiteral("time")));
  previousTime_ = validTime(coder.decodeDate(QStringLiteral("previousTime")));
  valid_ = coder.decodeBool(QStringLiteral("valid"));
  changed_ = false;  // what was stored before the save is not new after opening
  visible_ = coder.decodeBool(QStringLiteral("visible"), true);
  graphColorName_ = coder.decodeString(QStringLiteral("graphColorName"));
  const double offset = coder.decodeDouble(QStringLiteral("offset"));
  offset_ = std::isfinite(offset) ? offset : 0.0;
  minimum_ = coder.decodeDouble(QStringLiteral("minimum"));
  maximum_ = coder.decodeDouble(QStringLiteral("maximum"));
  if (!setNumberFormat(coder.decodeString(QStringLiteral("numberFormat")))) setNumberFormat(QString());

  minToday_.reset();
  maxToday_.reset();
  ensureCompanions();
  minToday_->setNumberFormat(numberFormat_);
  maxToday_->setNumberFormat(numberFormat_);
  for (const auto& [prefix, companion] : {std::pair{QStringLiteral("minValueToday"), minToday_.get()},
                                          std::pair{QStringLiteral("maxValueToday"), maxToday_.get()}}) {
    const QString valueKey = prefix + QStringLiteral("Value");
    if (!coder.containsKey(valueKey) || kind_ == CXPropertyKind::Text) continue;
    const double extreme = coder.decodeDouble(valueKey);
    if (!std::isfinite(extreme)) continue;
    companion->value_ = extreme;
    companion->time_ = validTime(coder.decodeDate(prefix + QStringLiteral("Time")));
    companion->valid_ = true;
  }
  // A document opened on a later day does not show the day it was saved as today.
  resetMinMaxTodayIfNeeded();
  noteDescriptionChange();
}
