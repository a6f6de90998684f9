#include <gtest/gtest.h>

#include "QuorvaneStringAdditions.h"

namespace {

struct EscapeCase {
  const char* input;
  const char* xmlText;
  const char* xmlAttribute;
  const char* json;
  const char* html;
};

// Every context escapes what can end or break it there, and nothing else.
const EscapeCase kCases[] = {
    {"Plain Site 42", "Plain Site 42", "Plain Site 42", "Plain Site 42", "Plain Site 42"},
    {"A&B \"q\"", "A&amp;B \"q\"", "A&amp;B &quot;q&quot;", "A&B \\\"q\\\"", "A&amp;B &quot;q&quot;"},
    {"<script>", "&lt;script&gt;", "&lt;script&gt;", "<script>", "&lt;script&gt;"},
    {"it's", "it's", "it&apos;s", "it's", "it&#39;s"},
    {"a\\b", "a\\b", "a\\b", "a\\\\b", "a\\b"},
    {"one\ntwo\tthree", "one\ntwo\tthree", "one&#10;two&#9;three", "one\\ntwo\\tthree", "one\ntwo\tthree"},
    {"bell\x07", "bell", "bell", "bell\\u0007", "bell\x07"},
};

TEST(EscapingTest, EachContextEscapesWhatBreaksIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const QString input = QString::fromUtf8(c.input);
    EXPECT_EQ(QVString::stringByEscapingXMLText(input), QString::fromUtf8(c.xmlText));
    EXPECT_EQ(QVString::stringByEscapingXMLAttribute(input), QString::fromUtf8(c.xmlAttribute));
    EXPECT_EQ(QVString::stringByEscapingJSONString(input), QString::fromUtf8(c.json));
    EXPECT_EQ(QVString::stringByEscapingHTML(input), QString::fromUtf8(c.html));
  }
}

TEST(EscapingTest, NonCharactersNeverReachAnXMLDocument) {
  const QString input = QStringLiteral("a") + QChar(0xFFFE) + QChar(0x0001) + QStringLiteral("b");
  EXPECT_EQ(QVString::stringByEscapingXMLText(input), QStringLiteral("ab"));
  EXPECT_EQ(QVString::stringByEscapingXMLAttribute(input), QStringLiteral("ab"));
}

}  // namespace
