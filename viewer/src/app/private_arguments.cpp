/*
 * Replaces a hand-over word in the argument vector by the words read from the descriptor it names.
 * The scan first goes through the whole vector, then the number is checked, the descriptor is read
 * and closed, and its bytes are decoded into words. The vector is changed last, after the final
 * step that can return an error, so a failed call leaves it intact.
 */
#include "viewer/src/app/private_arguments.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "protocol/private_arguments.hpp"
#include "protocol/viewer_child.hpp"

namespace viewer::app {
namespace {

namespace protocol = corvanes::protocol;
using corvanes::Error;
using corvanes::Result;

// The descriptor a hand-over word names: decimal digits only, within the range of a descriptor.
std::optional<int> descriptor_number(std::string_view text) {
  // Ten digits hold the largest int, 2147483647, and cannot overflow the long long sum;
  // "2147483648" gets past this test and is refused by the range check after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// Reads `descriptor` to its end, at most one byte beyond the limit, and closes it.
Result<corvanes::SecretText> read_to_end(int descriptor) {
  corvanes::SecretText bytes;
  std::array<char, 4096> chunk{};
  int failure = 0;
  while (bytes.size() <= protocol::kPrivateArgumentsLimit) {
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    // A signal interrupted the read before any byte came; this is no failure, so try again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    bytes.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
  // The chunk still holds a plain copy of the words read; the loop has no return in it, so failed
  // reads reach this too.
  corvanes::wipe(chunk.data(), chunk.size());
  // EBADF means that no open descriptor has this number, so there is nothing to close. The read's
  // errno was saved in failure because close may change it.
  if (failure != EBADF) ::close(descriptor);
  if (failure != 0)
    return Error(fmt::format("Could not read the arguments handed over on descriptor {}: {}", descriptor,
                             std::strerror(failure)));
  return bytes;
}

}  // namespace

Result<void> take_private_arguments(std::vector<std::string>& arguments) {
  const std::string_view option = protocol::kPrivateArgumentsOption;
  std::optional<std::size_t> first;
  std::size_t count = 0;
  std::string_view number;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    std::size_t taken = 0;
    std::string_view value;
    if (word == option) {
      if (i + 1 == arguments.size()) return Error(fmt::format("Missing argument for {}", option));
      taken = 2;
      value = arguments[i + 1];
    } else if (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=') {
      taken = 1;
      value = word.substr(option.size() + 1);
    } else {
      continue;
    }
    if (first) return Error(fmt::format("{} given more than once", option));
    first = i;
    count = taken;
    number = value;
    // Skips the number of the two-word form: found at 3, i becomes 4 here and 5 by the loop's
    // increment. The "=" form adds nothing.
    i += taken - 1;
  }
  if (!first) return {};
  const std::optional<int> descriptor = descriptor_number(number);
  if (!descriptor) return Error(fmt::format("Not a descriptor number for {}: '{}'", option, number));
  auto bytes = read_to_end(*descriptor);
  if (!bytes) return bytes.error();
  auto words = protocol::decode_private_arguments(bytes->as_str());
  if (!words) return Error(fmt::format("{} (descriptor {})", words.error().message, *descriptor));
  // With "viewer", the option, "7", "x" and the decoded words "a", "b", first is 1 and count 2,
  // which gives "viewer", "a", "b", "x". The view in number points into the vector and must not be
  // used after the erase.
  const auto at = arguments.begin() + static_cast<std::ptrdiff_t>(*first);
  arguments.erase(at, at + static_cast<std::ptrdiff_t>(count));
  // The position is worked out anew because the erase invalidated the earlier iterator.
  arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(*first), std::make_move_iterator(words->begin()),
                   std::make_move_iterator(words->end()));
  return {};
}

}  // namespace viewer::app
