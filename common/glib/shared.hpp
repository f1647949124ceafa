#pragma once

// Shared records: a C++ struct in a reference-counted block (GLib's RcBox) that a boxed GType
// can carry. The boxed copy adds a reference to the same record and the boxed free drops one,
// so every holder (handles, GValues, properties) sees changes made in place. The count is not
// atomic: a record stays on the thread that made it.

#include <glib-object.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "common/glib/type_registration.hpp"

namespace corvanes::glib {

template <class T>
class Shared {
  static_assert(alignof(T) <= 2 * sizeof(gsize), "RcBox aligns to two machine words");

 public:
  using element_type = T;

  constexpr Shared() noexcept = default;
  constexpr Shared(std::nullptr_t) noexcept {}

  // A new record built from `args`, with one reference held by the returned handle.
  template <class... Args>
  [[nodiscard]] static Shared make(Args&&... args) {
    gpointer block = g_rc_box_alloc(sizeof(T));
    try {
      return Shared(::new (block) T(std::forward<Args>(args)...));
    } catch (...) {
      g_rc_box_release(block);
      throw;
    }
  }
  // From a record pointer made by make() (a boxed value): takes over a reference...
  [[nodiscard]] static Shared adopt(T* record) noexcept { return Shared(record); }
  // ...or adds one.
  [[nodiscard]] static Shared retain(T* record) noexcept {
    return Shared(record ? static_cast<T*>(g_rc_box_acquire(record)) : nullptr);
  }

  Shared(const Shared& other) noexcept : Shared(other.ptr_ ? acquire(other.ptr_) : nullptr) {}
  Shared(Shared&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Shared& operator=(const Shared& other) noexcept {
    Shared(other).swap(*this);
    return *this;
  }
  Shared& operator=(Shared&& other) noexcept {
    Shared(std::move(other)).swap(*this);
    return *this;
  }
  ~Shared() {
    if (ptr_) boxed_free(ptr_);
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset() noexcept { Shared().swap(*this); }
  void swap(Shared& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const Shared& a, const Shared& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Shared& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

  // The boxed copy and free functions of the record's GType.
  static gpointer boxed_copy(gpointer record) noexcept { return g_rc_box_acquire(record); }
  static void boxed_free(gpointer record) noexcept { g_rc_box_release_full(record, &destroy); }

 private:
  explicit Shared(T* record) noexcept : ptr_(record) {}
  static T* acquire(T* record) noexcept { return static_cast<T*>(g_rc_box_acquire(record)); }
  static void destroy(gpointer record) noexcept { std::destroy_at(static_cast<T*>(record)); }

  T* ptr_ = nullptr;
};

// Registers the boxed type `name` for records of T handled by Shared<T>.
template <class T>
GType register_shared_boxed(std::string_view name) {
  return register_boxed(name, &Shared<T>::boxed_copy, &Shared<T>::boxed_free);
}

}  // namespace corvanes::glib
