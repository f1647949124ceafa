#pragma once

// The wrapper kinds of the binding. Each wrapper owns exactly what its kind says; copying one
// takes one more reference (or a copy) and destroying it gives one back.
//
//   object           one strong reference to an SDK GObject     g_object_ref / g_object_unref
//   counted record   one reference to an SDK record             vyx_<record>_ref / _unref
//   released record  a record the holder owns alone (move-only) vyx_<record>_unref
//   freed record     a record the holder owns alone (move-only) vyx_<record>_free
//   boxed record     a record of a boxed GType, owned alone     g_boxed_copy / g_boxed_free
//   handed-over      owned until handed to the SDK, then nothing
//
// Object getters of the SDK return borrowed objects: the binding takes its own reference with
// g_object_ref_sink, so every object getter yields a new strong reference.

#include <glib-object.h>

#include <optional>
#include <string_view>
#include <utility>

#include "common/fatal.hpp"
#include "common/glib/ref.hpp"
#include "vyx/properties.hpp"

namespace vyx {

// ---- Objects ----------------------------------------------------------------------------------

template <class C>
class ObjectWrapper {
 public:
  using c_type = C;

  C* raw() const noexcept { return ref_.get(); }
  GObject* object() const noexcept { return ref_.object(); }
  const corvanes::glib::Ref<C>& ref() const noexcept { return ref_; }

  // Typed property access by name: a missing property or another type stops the process.
  template <class T>
  T property(const char* name) const {
    return vyx::property<T>(object(), name);
  }
  template <class T>
  void set_property(const char* name, const T& value) const {
    vyx::set_property<T>(object(), name, value);
  }

  friend bool operator==(const ObjectWrapper& a, const ObjectWrapper& b) noexcept { return a.ref_ == b.ref_; }

 protected:
  ObjectWrapper() noexcept = default;
  explicit ObjectWrapper(corvanes::glib::Ref<C> ref) noexcept : ref_(std::move(ref)) {}

 private:
  corvanes::glib::Ref<C> ref_;
};

namespace detail {

// A new reference to an object that an SDK getter returned (borrowed), absent for NULL.
template <class W>
std::optional<W> borrowed_object(typename W::c_type* object) {
  if (!object) return std::nullopt;
  return W(corvanes::glib::Ref<typename W::c_type>::sink(object));
}

// A new reference to an object that an SDK getter always returns; stops the process with
// `missing` when it returns NULL all the same.
template <class W>
W required_object(typename W::c_type* object, std::string_view missing) {
  if (!object) corvanes::fatal(missing);
  return W(corvanes::glib::Ref<typename W::c_type>::sink(object));
}

// A new reference to an object (or an interface such as a list model) that an SDK getter lends
// and always returns; stops the process with `missing` when it returns NULL all the same.
template <class T>
corvanes::glib::Ref<T> required_ref(T* object, std::string_view missing) {
  if (!object) corvanes::fatal(missing);
  return corvanes::glib::Ref<T>::sink(object);
}

// An object that an SDK constructor returned (a new reference).
template <class W>
W new_object(typename W::c_type* object) {
  return W(corvanes::glib::Ref<typename W::c_type>::adopt(object));
}

}  // namespace detail

// ---- Counted records --------------------------------------------------------------------------

template <class C, C* (*Ref)(C*), void (*Unref)(C*)>
class CountedRecord {
 public:
  using c_type = C;

  CountedRecord(const CountedRecord& other) noexcept : record_(other.record_ ? Ref(other.record_) : nullptr) {}
  CountedRecord(CountedRecord&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  CountedRecord& operator=(const CountedRecord& other) noexcept {
    CountedRecord copy(other);
    std::swap(record_, copy.record_);
    return *this;
  }
  CountedRecord& operator=(CountedRecord&& other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~CountedRecord() {
    if (record_) Unref(record_);
  }

  C* raw() const noexcept { return record_; }

 protected:
  // Takes over one reference.
  explicit CountedRecord(C* owned) noexcept : record_(owned) {}

 private:
  C* record_ = nullptr;
};

// ---- Released and freed records ---------------------------------------------------------------

template <class C, void (*Release)(C*)>
class UniqueRecord {
 public:
  using c_type = C;

  UniqueRecord(UniqueRecord&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  UniqueRecord& operator=(UniqueRecord&& other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  UniqueRecord(const UniqueRecord&) = delete;
  UniqueRecord& operator=(const UniqueRecord&) = delete;
  ~UniqueRecord() {
    if (record_) Release(record_);
  }

  C* raw() const noexcept { return record_; }

 protected:
  explicit UniqueRecord(C* owned) noexcept : record_(owned) {}

 private:
  C* record_ = nullptr;
};

// Released with vyx_<record>_unref.
template <class C, void (*Unref)(C*)>
using ReleasedRecord = UniqueRecord<C, Unref>;
// Freed with vyx_<record>_free.
template <class C, void (*Free)(C*)>
using FreedRecord = UniqueRecord<C, Free>;

// ---- Boxed records ----------------------------------------------------------------------------

template <class C, GType (*Type)()>
class BoxedRecord {
 public:
  using c_type = C;

  BoxedRecord(const BoxedRecord& other) : record_(copy(other.record_)) {}
  BoxedRecord(BoxedRecord&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  BoxedRecord& operator=(const BoxedRecord& other) {
    BoxedRecord copied(other);
    std::swap(record_, copied.record_);
    return *this;
  }
  BoxedRecord& operator=(BoxedRecord&& other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~BoxedRecord() {
    if (record_) g_boxed_free(Type(), record_);
  }

  C* raw() const noexcept { return record_; }
  static GType static_type() noexcept { return Type(); }

 protected:
  explicit BoxedRecord(C* owned) noexcept : record_(owned) {}
  // A copy of a record the SDK only lends.
  static C* copy(const C* borrowed) { return borrowed ? static_cast<C*>(g_boxed_copy(Type(), borrowed)) : nullptr; }

 private:
  C* record_ = nullptr;
};

// ---- Handed-over objects ----------------------------------------------------------------------

// Owned until handed to the SDK, which then keeps it; released if never handed over.
template <class C>
class HandedOver {
 public:
  using c_type = C;

  HandedOver(HandedOver&&) noexcept = default;
  HandedOver& operator=(HandedOver&&) noexcept = default;
  HandedOver(const HandedOver&) = delete;
  HandedOver& operator=(const HandedOver&) = delete;

  C* raw() const noexcept { return ref_.get(); }
  // Gives the reference to the SDK; the wrapper holds nothing afterwards.
  [[nodiscard]] C* hand_over() && noexcept { return ref_.release(); }

 protected:
  explicit HandedOver(C* owned) noexcept : ref_(corvanes::glib::Ref<C>::adopt(owned)) {}

 private:
  corvanes::glib::Ref<C> ref_;
};

}  // namespace vyx
