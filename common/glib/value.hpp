#pragma once

// GValue conversions that involve ownership: strings, objects, shared records. Plain numbers,
// booleans and enums go through g_value_get_int, g_value_set_enum, ... directly.

#include <glib-object.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"

namespace corvanes::glib {

void set_value(GValue* value, const char* text);
void set_value(GValue* value, const std::string& text);
// An absent text is stored as NULL.
void set_value(GValue* value, const std::optional<std::string>& text);

// Stores the object with an added reference (NULL when empty).
template <class T>
void set_value(GValue* value, const Ref<T>& object) {
  g_value_set_object(value, object.get());
}
// Stores the record with an added reference (no deep copy).
template <class T>
void set_value(GValue* value, const Shared<T>& record) {
  g_value_set_boxed(value, record.get());
}

// The text of a string GValue; absent for NULL.
std::optional<std::string> value_string(const GValue* value);

// The object of an object GValue, with a reference of its own.
template <class T>
Ref<T> value_object(const GValue* value) {
  return Ref<T>::retain(static_cast<T*>(g_value_get_object(value)));
}

// The shared record of a boxed GValue, with a reference of its own.
template <class T>
Shared<T> value_shared(const GValue* value) {
  return Shared<T>::retain(static_cast<T*>(g_value_get_boxed(value)));
}

}  // namespace corvanes::glib
