/*
 * Copies text across the C boundary in both directions, keeping absent apart from empty: a null
 * pointer gives absent, "" a present empty text. Owned strings are freed only after copying, and
 * secret ones are overwritten in between.
 */
#include "vyx/text.hpp"

#include <cstring>

namespace vyx::detail {

SecretCText::SecretCText(OptionalText text) {
  if (!text) return;
  auto& copy = text_.emplace();
  // Room for the terminator too, so neither append below needs to grow the buffer: a 4-byte PIN
  // reserves 5.
  copy.reserve(text->size() + 1);
  copy.append(*text);
  copy.push_back('\0');
}

std::optional<std::string> take_text(char* owned) {
  if (!owned) return std::nullopt;
  std::optional<std::string> text(std::in_place, owned);
  g_free(owned);
  return text;
}

std::optional<std::string> copy_text(const char* borrowed) {
  if (!borrowed) return std::nullopt;
  return std::optional<std::string>(std::in_place, borrowed);
}

std::optional<corvanes::SecretText> take_secret(char* owned) {
  if (!owned) return std::nullopt;
  // Measured before the wipe, which would leave nothing for strlen to count.
  const std::size_t size = std::strlen(owned);
  std::optional<corvanes::SecretText> text(std::in_place, std::string_view(owned, size));
  corvanes::wipe(owned, size);
  g_free(owned);
  return text;
}

std::optional<corvanes::SecretText> copy_secret(const char* borrowed) {
  if (!borrowed) return std::nullopt;
  return std::optional<corvanes::SecretText>(std::in_place, std::string_view(borrowed));
}

}  // namespace vyx::detail
