#pragma once
// Escaping for the texts the web documents take from stations, site documents and the network
// (site names, locations, coordinates, file paths, property names and values, request URIs).
// Each document writes such a text only through the helper for the context it lands in, so no
// station text can add markup or end a JSON string early. Texts without special characters come
// out unchanged.

#include <QString>

namespace GCXWebText {

// XML character data: "&", "<" and ">" as entity references; the control characters XML 1.0
// cannot carry at all (everything below U+0020 but tab, line feed and carriage return, and the
// non-characters U+FFFE and U+FFFF) are dropped.
QString xml(const QString& text);

// The content of a JSON string: quotation mark, backslash and every control character escaped.
QString json(const QString& text);

// HTML text and attribute values: "&", "<", ">", quotation mark and apostrophe as references;
// the control characters an HTML page cannot carry (everything below U+0020 but tab, line feed
// and carriage return, U+007F to U+009F, and the non-characters U+FFFE and U+FFFF) are dropped,
// and so are the directional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069), so that no text can reverse the cells and lines after it.
QString html(const QString& text);

// One value inside a URL's query: everything but ASCII letters, digits, "-._~" and the blank
// percent-encoded as UTF-8, so a "&", "#" or "+" in a site name stays part of the value. The
// blank is kept because browsers encode it themselves and the common names stay readable.
QString urlQueryValue(const QString& text);

}  // namespace GCXWebText
