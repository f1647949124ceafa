#pragma once

// Translated texts with values. The English text, with a "{}" where each value goes, is the
// message looked up in the viewer's catalogue; the translation is cut at every "{}" and the
// values go in, in order.
//
//   base::translated_text("Print document {} is ready.", name)
//   base::translated_markup("Remove <b>{}</b>?", remote_file_name)   // for labels shown as markup
//
// A translation with more "{}" than values loses what follows the first surplus "{}"; one with
// fewer "{}" than values is not used, the English text is. The markup form escapes every value
// (a remote name such as "R&D <v2>.pdf" shows as it is, bytes that are not UTF-8 as U+FFFD:
// markup_escaped of server_text.hpp) and keeps the message's own markup.

#include <fmt/format.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace viewer::base {

// The text domain of the viewer's message catalogue.
inline constexpr const char kViewerTextDomain[] = "vyxclient";

// The message's translation in the viewer's catalogue; the message itself when there is none.
const char* translate(const char* english);

// `translation` with the values inserted at its "{}" as described above; `english` stands in
// when the translation has fewer "{}" than there are values.
std::string insert_values(std::string_view translation, std::string_view english, std::span<const std::string> values);

// The translated text with the values inserted as they are.
std::string translated_text_with(const char* english, std::span<const std::string> values);
// The same for a text shown as Pango markup: every value is made valid UTF-8 and escaped first.
std::string translated_markup_with(const char* english, std::span<const std::string> values);

namespace detail {
template <class T>
std::string value_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return fmt::to_string(value);
  }
}
}  // namespace detail

// Values of any type fmt can format; texts are taken as they are.
template <class... Values>
std::string translated_text(const char* english, const Values&... values) {
  const std::vector<std::string> texts{detail::value_text(values)...};
  return translated_text_with(english, texts);
}

template <class... Values>
std::string translated_markup(const char* english, const Values&... values) {
  const std::vector<std::string> texts{detail::value_text(values)...};
  return translated_markup_with(english, texts);
}

}  // namespace viewer::base
