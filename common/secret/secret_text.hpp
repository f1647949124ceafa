#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace corvanes {

// Text that holds a secret (password, PIN, token, auth code, blob).
//
// The bytes always live in a heap buffer of their own (never in a small-string buffer inside
// the object), and every buffer is overwritten with zeros before it is released: on
// replacement, on growth, on clear and on destruction. Formatting prints "<redacted>"; the
// text is reachable only through as_str().
class SecretText {
 public:
  SecretText() noexcept = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  // Replaces the text; the previous bytes are zeroed first.
  void assign(std::string_view text);
  // Appends; when the buffer has to grow, the old one is zeroed before it is freed. `text`
  // may be a part of this text's own bytes.
  void append(std::string_view text) {
    if (text.size() <= capacity_ - size_) {
      if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
      size_ += text.size();
    } else {
      append_growing(text);
    }
  }
  void push_back(char c) {
    if (size_ < capacity_)
      data_[size_++] = c;
    else
      append_growing(std::string_view(&c, 1));
  }
  // Makes room for `capacity` bytes in total without moving the bytes again later.
  void reserve(std::size_t capacity);
  // Zeroes and releases the bytes.
  void clear() noexcept;

  std::string_view as_str() const noexcept { return {data_ ? data_ : "", size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Constant-time in the length of the longer text for equal lengths.
  friend bool operator==(const SecretText& a, const SecretText& b) noexcept;

  // Test hook: once set, every buffer a SecretText releases is shown to `observer` after it was
  // overwritten and before it is freed (the whole capacity). Tests use it to check that no
  // released buffer still holds a secret; nullptr removes it. Costs one load when unset.
  using ReleaseObserver = void (*)(const char* bytes, std::size_t size);
  static void set_release_observer(ReleaseObserver observer) noexcept;

 private:
  static void release(char* data, std::size_t capacity) noexcept;
  void grow(std::size_t capacity);
  void append_growing(std::string_view text);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites the bytes of `text` with zeros (for temporary copies of a secret).
void wipe(std::string& text) noexcept;
void wipe(void* data, std::size_t size) noexcept;

inline std::ostream& operator<<(std::ostream& out, const SecretText&) { return out << "<redacted>"; }

}  // namespace corvanes

template <>
struct fmt::formatter<corvanes::SecretText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const corvanes::SecretText&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format("<redacted>", ctx);
  }
};
