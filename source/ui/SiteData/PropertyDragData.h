#pragma once
// The drag of properties from a site's property list onto the drop zones of its graph and
// custodian windows. The MIME type carries the site agent's unique identifier, so a drag never
// crosses from one site document to another. The data is a plain sequential stream of one list of
// texts (the property keys); decoding accepts that and nothing else.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class CXPropertySource;
class QMimeData;

namespace PropertyDragData {

// The drag type of the site whose agent has this unique identifier.
QString mimeType(const QString& agentUniqueIdentifier);

QByteArray encode(const QStringList& keys);
// The list of texts the data holds, or nothing when the data is anything else (another type of
// value, a truncated or overlong stream, trailing bytes).
std::optional<QStringList> decode(const QByteArray& data);

// The names of `mime` for `type`, decoded; nothing when the drag has no data of that type or the
// data is not a list of texts (logged).
std::optional<QStringList> namesFrom(const QMimeData& mime, const QString& type);

// Keeps the names that are property keys of `agent`, in order and each once; every other name is
// dropped with a log line naming `where` it came from.
QStringList agentKeys(const CXPropertySource* agent, const QStringList& names, const QString& where);

}  // namespace PropertyDragData
