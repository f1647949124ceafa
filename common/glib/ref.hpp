#pragma once

// Strong ownership of GObject instances.

#include <glib-object.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <utility>

namespace corvanes::glib {

// Owns one strong reference to a GObject. T is the C instance struct of any GObject type
// (GFile, GtkWidget, an own class, ...). Copies add a reference, moves transfer it.
template <class T>
class Ref {
 public:
  using element_type = T;

  constexpr Ref() noexcept = default;
  constexpr Ref(std::nullptr_t) noexcept {}

  // Takes over a reference the caller already owns (a "transfer full" return value).
  [[nodiscard]] static Ref adopt(T* object) noexcept { return Ref(object); }
  // Adds a reference of its own (a "transfer none" return value, a borrowed pointer).
  [[nodiscard]] static Ref retain(T* object) noexcept {
    if (object) g_object_ref(static_cast<gpointer>(object));
    return Ref(object);
  }
  // Claims a floating reference (g_object_ref_sink); adds a reference when the object is not
  // floating. Right for every GInitiallyUnowned, widgets and toplevel windows included.
  [[nodiscard]] static Ref sink(T* object) noexcept {
    if (object) g_object_ref_sink(static_cast<gpointer>(object));
    return Ref(object);
  }

  Ref(const Ref& other) noexcept : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(static_cast<gpointer>(ptr_));
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(const Ref& other) noexcept {
    Ref(other).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~Ref() {
    if (ptr_) g_object_unref(static_cast<gpointer>(ptr_));
  }

  T* get() const noexcept { return ptr_; }
  GObject* object() const noexcept { return reinterpret_cast<GObject*>(ptr_); }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Gives up ownership: the caller now owns the reference.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }

  // The same object seen as another struct of its type chain, unchecked, like GTK's cast
  // macros in release builds (GtkWindow -> GtkWidget, an own class -> GObject).
  template <class U>
  [[nodiscard]] Ref<U> cast() const& noexcept {
    return Ref<U>::retain(reinterpret_cast<U*>(ptr_));
  }
  template <class U>
  [[nodiscard]] Ref<U> cast() && noexcept {
    return Ref<U>::adopt(reinterpret_cast<U*>(release()));
  }
  // The object as a U when it is an instance of `type` (or of a subtype), otherwise empty.
  template <class U>
  [[nodiscard]] Ref<U> downcast(GType type) const noexcept {
    if (!ptr_ || !G_TYPE_CHECK_INSTANCE_TYPE(ptr_, type)) return {};
    return Ref<U>::retain(reinterpret_cast<U*>(ptr_));
  }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Ref& a, const T* b) noexcept { return a.ptr_ == b; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }
  friend std::strong_ordering operator<=>(const Ref& a, const Ref& b) noexcept {
    return std::compare_three_way{}(a.ptr_, b.ptr_);
  }

 private:
  explicit Ref(T* object) noexcept : ptr_(object) {}

  T* ptr_ = nullptr;
};

template <class T>
[[nodiscard]] Ref<T> adopt_ref(T* object) noexcept {
  return Ref<T>::adopt(object);
}
template <class T>
[[nodiscard]] Ref<T> retain_ref(T* object) noexcept {
  return Ref<T>::retain(object);
}
template <class T>
[[nodiscard]] Ref<T> sink_ref(T* object) noexcept {
  return Ref<T>::sink(object);
}

// g_object_new with the terminating NULL added, returning an owned reference: floating
// references (widgets) are sunk, plain objects are adopted. Arguments are property name and
// value pairs passed as C varargs, so values must have the exact C type of the property.
template <class T = GObject, class... NameValuePairs>
[[nodiscard]] Ref<T> new_object(GType type, NameValuePairs... pairs) {
  static_assert(sizeof...(NameValuePairs) % 2 == 0, "property names and values come in pairs");
  gpointer object = g_object_new(type, pairs..., static_cast<const char*>(nullptr));
  if (G_IS_INITIALLY_UNOWNED(object)) return Ref<T>::sink(static_cast<T*>(object));
  return Ref<T>::adopt(static_cast<T*>(object));
}

}  // namespace corvanes::glib

template <class T>
struct std::hash<corvanes::glib::Ref<T>> {
  std::size_t operator()(const corvanes::glib::Ref<T>& ref) const noexcept { return std::hash<T*>{}(ref.get()); }
};
