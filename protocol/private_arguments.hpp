#pragma once

// The words the client hands its streaming viewer through a pipe rather than on the command line
// (see protocol/viewer_child.hpp): each word followed by a NUL byte.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/viewer_child.hpp"

namespace corvanes::protocol {

// The bytes for `words`. A word is cut at its first NUL byte, as the word of an argument vector
// ends there.
SecretText encode_private_arguments(const std::vector<std::string>& words);

// The words of `bytes`: every word ends with a NUL byte; bytes after the last NUL (a word cut
// short) or more than kPrivateArgumentsLimit bytes are an error. No bytes are no words.
Result<std::vector<std::string>> decode_private_arguments(std::string_view bytes);

// The command-line word that stands in for the handed words: "--private-arguments-fd=3".
std::string private_arguments_word(int descriptor = kPrivateArgumentsDescriptor);

}  // namespace corvanes::protocol
