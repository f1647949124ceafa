/*
 * Reads the time-out and attempt count out of resolver configuration text. resolver_timing_of
 * gathers the file's text and RES_OPTIONS, resolver_timing starts from the defaults and picks out
 * the options lines, and apply_options overwrites the values in the order it meets them, so the
 * last setting wins.
 */
#include "client/src/network/resolver_timing.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "common/glib/unique.hpp"

namespace corvanes::network {
namespace {

constexpr int kMaxTimeoutSeconds = 30;
constexpr int kMaxAttempts = 5;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The leading decimal number of `text` (an optional sign, then digits), 0 without one, as the
// system resolver reads it; a large value saturates instead of overflowing.
long leading_number(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long value = 0;
  // Stops at the first other character, so "12x" gives 12. The cap is applied per digit, which
  // keeps the product in range for a number of any length.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = std::min(value * 10 + (text[at] - '0'), 1000000L);
  return negative ? -value : value;
}

// Applies the blank-separated options of `text` to `timing`; unknown ones are skipped.
void apply_options(std::string_view text, ResolverTiming& timing) {
  constexpr std::string_view kTimeout = "timeout:";
  constexpr std::string_view kAttempts = "attempts:";
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    // After trailing blanks the option is empty and matches neither prefix.
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    std::string_view option = text.substr(at, end - at);
    at = end;
    if (option.starts_with(kTimeout)) {
      // "timeout:90" becomes 30 s, so 30000 ms; "timeout:" alone reads as 0 and becomes 1 s.
      long seconds = std::clamp(leading_number(option.substr(kTimeout.size())), 1L, long{kMaxTimeoutSeconds});
      timing.timeout_ms = static_cast<int>(seconds) * 1000;
    } else if (option.starts_with(kAttempts)) {
      timing.attempts =
          static_cast<int>(std::clamp(leading_number(option.substr(kAttempts.size())), 1L, long{kMaxAttempts}));
    }
  }
}

}  // namespace

ResolverTiming resolver_timing(std::string_view resolv_conf, std::optional<std::string_view> res_options) {
  constexpr std::string_view kOptions = "options";
  ResolverTiming timing;
  // Lines of the form "options" + blank + options; comment lines start with "#" or ";".
  while (!resolv_conf.empty()) {
    std::size_t end = resolv_conf.find('\n');
    std::string_view line = resolv_conf.substr(0, end);
    resolv_conf = end == std::string_view::npos ? std::string_view() : resolv_conf.substr(end + 1);
    // The blank must follow directly, so "options" alone or "optionsx" is passed over; the size
    // test guards the index.
    if (line.size() > kOptions.size() && line.starts_with(kOptions) && is_blank(line[kOptions.size()]))
      apply_options(line.substr(kOptions.size()), timing);
  }
  // A file with "options timeout:3 attempts:4" and a RES_OPTIONS of "timeout:1" give 1000 ms and 4
  // attempts.
  if (res_options) apply_options(*res_options, timing);
  return timing;
}

ResolverTiming resolver_timing_of(const std::string& resolv_conf_path) {
  glib::Unique<gchar> text;
  gsize length = 0;
  std::string_view conf;
  // conf points into text, which must stay alive until resolver_timing returns.
  if (g_file_get_contents(resolv_conf_path.c_str(), text.out(), &length, nullptr))
    conf = std::string_view(text.get(), length);
  const char* res_options = g_getenv("RES_OPTIONS");
  return resolver_timing(conf, res_options ? std::optional<std::string_view>(res_options) : std::nullopt);
}

}  // namespace corvanes::network
