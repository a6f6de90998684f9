#pragma once
// The small XML documents that HTTP-polled stations and the Weather Underground data source
// publish, read into a tree of elements and texts with QXmlStreamReader (the core links no DOM
// library). Whitespace-only texts between elements are dropped, as a document reader without the
// preserve-whitespace option drops them, so that a pretty-printed document has the same children
// as the one-line form the stations send.
//
// Station documents are untrusted input: the reader refuses documents nested deeper than
// kMaximumDepth or holding more than kMaximumNodes nodes, and every text it answers is plain text
// (entities resolved), to be escaped wherever it is written into markup.

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

struct StationXmlNode {
  enum class Type { Element, Text };

  Type type = Type::Element;
  QString name;  // the element's name; empty for a text
  QString text;  // a text node's characters; empty for an element
  QHash<QString, QString> attributes;
  std::vector<StationXmlNode> children;

  bool isElement() const { return type == Type::Element; }
  // The text of every text node below this one, in document order (an element's string value).
  QString stringValue() const;
  // The child elements, in document order.
  std::vector<const StationXmlNode*> childElements() const;
  // The first child element called `childName`, or nullptr.
  const StationXmlNode* firstChildElement(const QString& childName) const;
};

namespace StationXml {

inline constexpr int kMaximumDepth = 64;
inline constexpr int kMaximumNodes = 20000;

// The root element of a document, or none with a short reason in `error` when the text is not a
// well-formed document within the limits.
std::optional<StationXmlNode> parseDocument(const QString& document, QString* error = nullptr);

}  // namespace StationXml
