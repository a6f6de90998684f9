/*
 * Turns a document into a tree of nodes in one pass over the stream reader's tokens, then lets
 * callers walk that tree. A stack of open elements tells where the next child belongs: a start tag
 * pushes, an end tag pops, and text joins the innermost element. The tree owns its nodes, and the
 * lookup methods return pointers into it.
 */
#include "StationXml.h"

#include <QXmlStreamReader>

namespace {

// Depth-first, so "<a>1<b>2</b>3</a>" yields "123". For a parsed tree kMaximumDepth bounds the
// recursion.
void appendStringValue(const StationXmlNode& node, QString& out) {
  if (!node.isElement()) {
    out += node.text;
    return;
  }
  for (const StationXmlNode& child : node.children) appendStringValue(child, out);
}

}  // namespace

QString StationXmlNode::stringValue() const {
  QString out;
  appendStringValue(*this, out);
  return out;
}

// The pointers lead into children and dangle once that vector changes or this node is destroyed.
std::vector<const StationXmlNode*> StationXmlNode::childElements() const {
  std::vector<const StationXmlNode*> elements;
  for (const StationXmlNode& child : children)
    if (child.isElement()) elements.push_back(&child);
  return elements;
}

const StationXmlNode* StationXmlNode::firstChildElement(const QString& childName) const {
  for (const StationXmlNode& child : children)
    if (child.isElement() && child.name == childName) return &child;
  return nullptr;
}

namespace StationXml {

std::optional<StationXmlNode> parseDocument(const QString& document, QString* error) {
  const auto fail = [error](const QString& reason) -> std::optional<StationXmlNode> {
    if (error) *error = reason;
    return std::nullopt;
  };

  QXmlStreamReader reader(document);
  std::optional<StationXmlNode> root;
  // The open elements, innermost last; each points into its parent's children.
  std::vector<StationXmlNode*> open;
  // Elements and text pieces share this one count; a piece merged into the text before it counts
  // too.
  int nodes = 0;

  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (++nodes > kMaximumNodes) return fail(QStringLiteral("The document holds too many elements."));
      // The root opens at size 0, so 64 levels pass and the 65th is refused.
      if (int(open.size()) >= kMaximumDepth) return fail(QStringLiteral("The document is nested too deeply."));
      StationXmlNode element;
      // name() leaves out a namespace prefix, and attributes are keyed the same way: of two that
      // differ only in prefix the later one stays.
      element.name = reader.name().toString();
      for (const QXmlStreamAttribute& attribute : reader.attributes())
        element.attributes.insert(attribute.name().toString(), attribute.value().toString());
      if (open.empty()) {
        if (root) return fail(QStringLiteral("The document has more than one root element."));
        root = std::move(element);
        open.push_back(&*root);
      } else {
        open.back()->children.push_back(std::move(element));
        // Growing children may move the siblings already in it, but those are closed by now and no
        // pointer in the stack leads to them.
        open.push_back(&open.back()->children.back());
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (!open.empty()) open.pop_back();
    } else if (token == QXmlStreamReader::Characters) {
      if (open.empty() || reader.isWhitespace()) continue;
      if (++nodes > kMaximumNodes) return fail(QStringLiteral("The document holds too many texts."));
      std::vector<StationXmlNode>& siblings = open.back()->children;
      // Adjacent texts (a CDATA section beside plain text) are one text, as in a document tree.
      if (!siblings.empty() && !siblings.back().isElement()) {
        siblings.back().text += reader.text();
      } else {
        StationXmlNode text;
        text.type = StationXmlNode::Type::Text;
        text.text = reader.text().toString();
        siblings.push_back(std::move(text));
      }
    }
  }
  // A document cut short also ends the loop with an error, so this check comes before the partly
  // built root is returned.
  if (reader.hasError()) return fail(reader.errorString());
  if (!root) return fail(QStringLiteral("The document has no root element."));
  return root;
}

}  // namespace StationXml
