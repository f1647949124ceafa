#pragma once

// Typed access to GObject properties by name. Reading or writing a property that the object
// does not have, or whose type is not the one asked for, is a programming error and stops the
// process.
//
//   auto fps = vyx::property<std::uint32_t>(stats, "fps");
//   auto status = vyx::property<vyx::FeatureStatus>(webcam, "status");

#include <glib-object.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "vyx/enumeration.hpp"

namespace vyx {
namespace detail {

// The GParamSpec of the property; stops the process unless `object` has a property `name` whose
// value type is `expected`.
GParamSpec* checked_property(gpointer object, const char* name, GType expected);

template <class T>
struct PropertyType;

// Overwrites the text a string GValue owns with zeros (a text the object lent as static is left
// alone: it is not the value's to change).
void wipe_string_value(GValue* value) noexcept;

template <>
struct PropertyType<bool> {
  static GType gtype() noexcept { return G_TYPE_BOOLEAN; }
  static bool get(const GValue* v) { return g_value_get_boolean(v) != FALSE; }
  static void set(GValue* v, bool value) { g_value_set_boolean(v, value ? TRUE : FALSE); }
};
template <>
struct PropertyType<std::int32_t> {
  static GType gtype() noexcept { return G_TYPE_INT; }
  static std::int32_t get(const GValue* v) { return g_value_get_int(v); }
  static void set(GValue* v, std::int32_t value) { g_value_set_int(v, value); }
};
template <>
struct PropertyType<std::uint32_t> {
  static GType gtype() noexcept { return G_TYPE_UINT; }
  static std::uint32_t get(const GValue* v) { return g_value_get_uint(v); }
  static void set(GValue* v, std::uint32_t value) { g_value_set_uint(v, value); }
};
template <>
struct PropertyType<std::int64_t> {
  static GType gtype() noexcept { return G_TYPE_INT64; }
  static std::int64_t get(const GValue* v) { return g_value_get_int64(v); }
  static void set(GValue* v, std::int64_t value) { g_value_set_int64(v, value); }
};
template <>
struct PropertyType<std::uint64_t> {
  static GType gtype() noexcept { return G_TYPE_UINT64; }
  static std::uint64_t get(const GValue* v) { return g_value_get_uint64(v); }
  static void set(GValue* v, std::uint64_t value) { g_value_set_uint64(v, value); }
};
template <>
struct PropertyType<double> {
  static GType gtype() noexcept { return G_TYPE_DOUBLE; }
  static double get(const GValue* v) { return g_value_get_double(v); }
  static void set(GValue* v, double value) { g_value_set_double(v, value); }
};
// A text property; NULL reads as absent.
template <>
struct PropertyType<std::optional<std::string>> {
  static GType gtype() noexcept { return G_TYPE_STRING; }
  static std::optional<std::string> get(const GValue* v) {
    const char* text = g_value_get_string(v);
    return text ? std::optional<std::string>(text) : std::nullopt;
  }
  static void set(GValue* v, const std::optional<std::string>& value) {
    g_value_set_string(v, value ? value->c_str() : nullptr);
  }
};
// A text property that holds a secret (a token), read only: copied into a SecretText, and the
// value's own copy overwritten with zeros before it is released.
template <>
struct PropertyType<std::optional<corvanes::SecretText>> {
  static GType gtype() noexcept { return G_TYPE_STRING; }
  static std::optional<corvanes::SecretText> get(const GValue* v) {
    const char* text = g_value_get_string(v);
    return text ? std::optional<corvanes::SecretText>(std::in_place, std::string_view(text)) : std::nullopt;
  }
  static void wipe(GValue* v) noexcept { wipe_string_value(v); }
};
// An enumeration: of the SDK's GEnum type where it has one, else a plain integer property.
template <AnyEnumeration E>
struct PropertyType<E> {
  static GType gtype() noexcept {
    if constexpr (GEnumEnumeration<E>)
      return E::gtype();
    else
      return G_TYPE_INT;
  }
  static E get(const GValue* v) {
    if constexpr (GEnumEnumeration<E>)
      return E::from_raw(g_value_get_enum(v));
    else
      return E::from_raw(g_value_get_int(v));
  }
  static void set(GValue* v, const E& value) {
    if constexpr (GEnumEnumeration<E>)
      g_value_set_enum(v, value.raw());
    else
      g_value_set_int(v, value.raw());
  }
};

}  // namespace detail

template <class T>
T property(gpointer object, const char* name) {
  using Type = detail::PropertyType<T>;
  GParamSpec* pspec = detail::checked_property(object, name, Type::gtype());
  GValue value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  g_object_get_property(G_OBJECT(object), name, &value);
  T result = Type::get(&value);
  if constexpr (requires { Type::wipe(&value); }) Type::wipe(&value);
  g_value_unset(&value);
  return result;
}

template <class T>
void set_property(gpointer object, const char* name, const T& value) {
  using Type = detail::PropertyType<T>;
  GParamSpec* pspec = detail::checked_property(object, name, Type::gtype());
  GValue gvalue = G_VALUE_INIT;
  g_value_init(&gvalue, pspec->value_type);
  Type::set(&gvalue, value);
  g_object_set_property(G_OBJECT(object), name, &gvalue);
  g_value_unset(&gvalue);
}

}  // namespace vyx
