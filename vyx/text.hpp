#pragma once

// Text at the SDK boundary: the C strings passed for the span of one call, and the texts the
// SDK hands back (owned ones taken over, borrowed ones copied at once).

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"

namespace vyx {

// An optional text argument: std::nullopt is passed to the SDK as NULL.
using OptionalText = std::optional<std::string_view>;

namespace detail {

// A NUL-terminated copy of a text that lives for the duration of one SDK call.
class CText {
 public:
  explicit CText(OptionalText text) {
    if (text) text_.emplace(*text);
  }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;

  const char* get() const noexcept { return text_ ? text_->c_str() : nullptr; }

 private:
  std::optional<std::string> text_;
};

// The same for a password, a PIN or a token: the copy is overwritten with zeros when the call
// is over.
class SecretCText {
 public:
  explicit SecretCText(OptionalText text);
  SecretCText(const SecretCText&) = delete;
  SecretCText& operator=(const SecretCText&) = delete;

  const char* get() const noexcept { return text_ ? text_->as_str().data() : nullptr; }

 private:
  std::optional<corvanes::SecretText> text_;
};

// A copy of an optional text that outlives the caller's argument (a future keeps it until its
// operation starts).
class KeptText {
 public:
  explicit KeptText(OptionalText text) {
    if (text) text_.emplace(*text);
  }
  OptionalText view() const noexcept { return text_ ? OptionalText(*text_) : std::nullopt; }

 private:
  std::optional<std::string> text_;
};

// The same for a password, a PIN or a token: every copy is overwritten with zeros when released.
class KeptSecret {
 public:
  explicit KeptSecret(OptionalText text) {
    if (text) text_.emplace(*text);
  }
  OptionalText view() const noexcept { return text_ ? OptionalText(text_->as_str()) : std::nullopt; }

 private:
  std::optional<corvanes::SecretText> text_;
};

// Whether a text holds a NUL byte, which would cut it short on its way to the SDK.
inline bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// Owned SDK text, freed with g_free once copied; NULL gives absent.
std::optional<std::string> take_text(char* owned);
// Borrowed SDK text, copied; NULL gives absent.
std::optional<std::string> copy_text(const char* borrowed);
// Owned SDK text that holds a secret: copied into a SecretText, then overwritten with zeros and
// freed with g_free; NULL gives absent.
std::optional<corvanes::SecretText> take_secret(char* owned);
// Borrowed SDK text that holds a secret, copied into a SecretText; NULL gives absent.
std::optional<corvanes::SecretText> copy_secret(const char* borrowed);

}  // namespace detail
}  // namespace vyx
