#include "PropertyDragData.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include "CXPropertySource.h"
#include "QVLog.h"

namespace {

constexpr const char* kComponent = "PropertyDrag";
// One stream version for writing and reading, whatever Qt the program was built with.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

}  // namespace

namespace PropertyDragData {

QString mimeType(const QString& agentUniqueIdentifier) {
  return QStringLiteral("application/x-cirrolux-property-keys-%1").arg(agentUniqueIdentifier);
}

QByteArray encode(const QStringList& keys) {
  QByteArray data;
  QDataStream stream(&data, QIODevice::WriteOnly);
  stream.setVersion(kStreamVersion);
  stream << quint32(keys.size());
  for (const QString& key : keys) stream << key;
  return data;
}

std::optional<QStringList> decode(const QByteArray& data) {
  QDataStream stream(data);
  stream.setVersion(kStreamVersion);
  quint32 count = 0;
  stream >> count;
  if (stream.status() != QDataStream::Ok) return std::nullopt;
  // Every text takes at least its four-byte length: a count beyond that is no list of texts.
  if (count > quint32((data.size() - 4) / 4)) return std::nullopt;
  QStringList names;
  names.reserve(qsizetype(count));
  for (quint32 i = 0; i < count; ++i) {
    QString name;
    stream >> name;
    if (stream.status() != QDataStream::Ok) return std::nullopt;
    names.append(name);
  }
  if (!stream.atEnd()) return std::nullopt;
  return names;
}

std::optional<QStringList> namesFrom(const QMimeData& mime, const QString& type) {
  if (!mime.hasFormat(type)) return std::nullopt;
  std::optional<QStringList> names = decode(mime.data(type));
  if (!names) QVLog::log(QVLog::kWarning, QStringLiteral("Ignored a property drag whose data is not a list of texts"), kComponent);
  return names;
}

QStringList agentKeys(const CXPropertySource* agent, const QStringList& names, const QString& where) {
  QStringList keys;
  for (const QString& name : names) {
    if (!agent || !agent->propertyForKey(name)) {
      QVLog::log(QVLog::kWarning,
                 QStringLiteral("Dropped \"%1\" from %2: the site has no property of that key").arg(name.left(80), where),
                 kComponent);
      continue;
    }
    if (!keys.contains(name)) keys.append(name);
  }
  return keys;
}

}  // namespace PropertyDragData
