/*
 * Builds translated messages by cutting a text at its "{}" marks and laying the values into the
 * gaps. Both public forms look up the translation and give it to insert_values along with the
 * English text; the markup form escapes the values first.
 */
#include "viewer/src/base/translated_text.hpp"

#include <glib.h>

#include <algorithm>

#include "viewer/src/base/server_text.hpp"

namespace viewer::base {
namespace {

constexpr std::string_view kPlaceholder = "{}";

// N marks give N + 1 pieces, some perhaps empty: "Remove {}?" gives "Remove " and "?". There is
// thus at least one piece, which front() and size() - 1 below rely on. The pieces are views into
// `text`.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(kPlaceholder); at != std::string_view::npos; at = text.find(kPlaceholder, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + kPlaceholder.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

const char* translate(const char* english) { return g_dgettext(kViewerTextDomain, english); }

std::string insert_values(std::string_view translation, std::string_view english, std::span<const std::string> values) {
  auto pieces = pieces_of(translation);
  // A translation that has no place for every value would lose some of them: the English text
  // is used instead.
  if (pieces.size() - 1 < values.size()) pieces = pieces_of(english);
  std::string text(pieces.front());
  // The English text may itself have fewer marks than values; the surplus values are then left
  // out.
  const std::size_t inserted = std::min(values.size(), pieces.size() - 1);
  for (std::size_t i = 0; i < inserted; ++i) {
    text.append(values[i]);
    text.append(pieces[i + 1]);
  }
  return text;
}

std::string translated_text_with(const char* english, std::span<const std::string> values) {
  return insert_values(translate(english), english, values);
}

std::string translated_markup_with(const char* english, std::span<const std::string> values) {
  std::vector<std::string> escaped_values;
  escaped_values.reserve(values.size());
  for (const auto& value : values) escaped_values.push_back(markup_escaped(value));
  return insert_values(translate(english), english, escaped_values);
}

}  // namespace viewer::base
