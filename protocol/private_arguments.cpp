/*
 * Packs argument words into NUL-terminated bytes and unpacks them again; an empty word survives as
 * a lone NUL.
 */
#include "protocol/private_arguments.hpp"

#include <fmt/format.h>

namespace corvanes::protocol {

SecretText encode_private_arguments(const std::vector<std::string>& words) {
  std::size_t size = 0;
  // Counts one NUL per word: "a" and "bc" need 2 + 3 = 5 bytes.
  for (const std::string& word : words) size += word.size() + 1;
  SecretText bytes;
  bytes.reserve(size);
  for (const std::string& word : words) {
    bytes.append(std::string_view(word).substr(0, word.find('\0')));
    bytes.push_back('\0');
  }
  return bytes;
}

Result<std::vector<std::string>> decode_private_arguments(std::string_view bytes) {
  if (bytes.size() > kPrivateArgumentsLimit)
    return Error(fmt::format("The handed-over arguments are longer than {} bytes", kPrivateArgumentsLimit));
  // The loop below relies on this check: without a final NUL, find would give npos, end + 1 would
  // wrap to 0 and nothing would be removed.
  if (!bytes.empty() && bytes.back() != '\0') return Error("The handed-over arguments end inside a word");
  std::vector<std::string> words;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    words.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return words;
}

std::string private_arguments_word(int descriptor) { return fmt::format("{}={}", kPrivateArgumentsOption, descriptor); }

}  // namespace corvanes::protocol
