/*
 * Manages the one heap buffer behind a secret text. Buffers are given up only through release(),
 * which zeroes, reports and frees in that order; clear(), grow() and append_growing() call it, and
 * the destructor and move assignment get there through clear(). Two rules hold between calls:
 * size_ never exceeds capacity_, and data_ is null exactly when capacity_ is 0.
 */
#include "common/secret/secret_text.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace corvanes {

void wipe(void* data, std::size_t size) noexcept {
  // explicit_bzero is not optimised away, while a plain memset just before delete[] could be
  // dropped as a dead store.
  if (data && size) explicit_bzero(data, size);
}

namespace {
std::atomic<SecretText::ReleaseObserver> release_observer{nullptr};
}  // namespace

void SecretText::set_release_observer(ReleaseObserver observer) noexcept {
  release_observer.store(observer, std::memory_order_release);
}

void SecretText::release(char* data, std::size_t capacity) noexcept {
  if (!data) return;
  wipe(data, capacity);
  if (auto observer = release_observer.load(std::memory_order_acquire)) observer(data, capacity);
  delete[] data;
}

void wipe(std::string& text) noexcept {
  // The whole capacity: a shorter text may have left older bytes behind.
  wipe(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(std::string_view text) { assign(text); }

SecretText::SecretText(const SecretText& other) { assign(other.as_str()); }

SecretText::SecretText(SecretText&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) assign(other.as_str());
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecretText::~SecretText() { clear(); }

// Resetting the fields makes a second call do nothing, since release() returns on null.
void SecretText::clear() noexcept {
  release(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void SecretText::grow(std::size_t capacity) {
  // Allocated before the old buffer is released, so a throwing new leaves the text as it was.
  char* fresh = new char[capacity];
  if (size_) memcpy(fresh, data_, size_);
  release(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

void SecretText::reserve(std::size_t capacity) {
  if (capacity > capacity_) grow(capacity);
}

void SecretText::assign(std::string_view text) {
  if (data_ && text.data() >= data_ && text.data() < data_ + capacity_) {
    // A part of our own bytes: copy it out before the buffer is zeroed.
    SecretText copy(text);
    *this = std::move(copy);
    return;
  }
  if (data_) wipe(data_, capacity_);
  size_ = 0;
  append(text);
}

void SecretText::append_growing(std::string_view text) {
  if (text.size() > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::length_error("SecretText too long");
  const std::size_t size = size_ + text.size();
  // Doubling keeps repeated push_back cheap, and a long text gets just its size: "abc" plus "defg"
  // gives max(7, 6) = 7, "ab" plus one byte gives max(3, 4) = 4.
  const std::size_t capacity = std::max(size, capacity_ * 2);
  // `text` may lie in the old buffer: both parts are copied before that buffer is released.
  char* fresh = new char[capacity];
  if (size_) memcpy(fresh, data_, size_);
  memcpy(fresh + size_, text.data(), text.size());
  release(data_, capacity_);
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

bool operator==(const SecretText& a, const SecretText& b) noexcept {
  if (a.size_ != b.size_) return false;
  unsigned char diff = 0;
  // Collects the differences of all bytes instead of stopping at the first, so the time does not
  // show where two texts part.
  for (std::size_t i = 0; i < a.size_; ++i) diff |= static_cast<unsigned char>(a.data_[i] ^ b.data_[i]);
  return diff == 0;
}

}  // namespace corvanes
