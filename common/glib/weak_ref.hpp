#pragma once

// Weak references to GObjects (GWeakRef: thread-safe, cleared when the object goes).

#include <glib-object.h>

#include "common/glib/ref.hpp"

namespace corvanes::glib {

template <class T>
class WeakRef {
 public:
  WeakRef() noexcept { g_weak_ref_init(&ref_, nullptr); }
  explicit WeakRef(T* object) noexcept { g_weak_ref_init(&ref_, object); }
  explicit WeakRef(const Ref<T>& object) noexcept : WeakRef(object.get()) {}

  // A GWeakRef is registered by address with its object, so copies and moves re-register.
  WeakRef(const WeakRef& other) noexcept : WeakRef(other.lock().get()) {}
  WeakRef(WeakRef&& other) noexcept : WeakRef(other.lock().get()) { other.reset(); }
  WeakRef& operator=(const WeakRef& other) noexcept {
    if (this != &other) reset(other.lock().get());
    return *this;
  }
  WeakRef& operator=(WeakRef&& other) noexcept {
    if (this != &other) {
      reset(other.lock().get());
      other.reset();
    }
    return *this;
  }
  ~WeakRef() { g_weak_ref_clear(&ref_); }

  // A strong reference while the object lives, otherwise empty.
  [[nodiscard]] Ref<T> lock() const noexcept { return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }
  void reset(T* object = nullptr) noexcept { g_weak_ref_set(&ref_, object); }

 private:
  mutable GWeakRef ref_;
};

}  // namespace corvanes::glib
