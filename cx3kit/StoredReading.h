#pragma once
// What a stored value of a number table is as a reading, read by one rule wherever rows are read
// (the windows' points and cells, the export, the day summaries and the figures beside a graph):
// a number as it is stored; a text by the number at its front, the blanks and a plus sign before
// it skipped ("47.5F" is 47.5); and no reading at all for NULL, a blob, a text with no number in
// front or a number that is not finite (what another program may have stored).

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

template <typename Number>
std::optional<Number> leadingNumberOf(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  Number value{};
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  (void)end;
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A stored value as a reading, by the rule above.
inline std::optional<double> readingOf(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      const double number = sqlite3_value_double(value);
      return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return leadingNumberOf<double>(std::string_view(text ? text : "", size_t(sqlite3_value_bytes(value))));
    }
    default:
      return std::nullopt;
  }
}
