/*
 * Registers classes, enums, flags and boxed types with GObject, and stops the program on a failure
 * instead of handing back an invalid type. Each registration checks the name, calls the matching
 * GObject function and checks the result. The other functions in detail word the fatal errors that
 * ClassDef detects.
 */
#include "common/glib/type_registration.hpp"

#include <fmt/format.h>

#include <string>

namespace corvanes::glib {
namespace {

// The name as a C string, after checking that no type of that name exists.
std::string free_type_name(std::string_view name) {
  // A C string ends at its first NUL, so a name with one inside would be looked up and registered
  // under its shortened form.
  if (name.find('\0') != std::string_view::npos) fatal("Type name contains a NUL byte");
  std::string c_name(name);
  if (g_type_from_name(c_name.c_str()) != G_TYPE_INVALID)
    fatal(fmt::format("Type {} has already been registered", name));
  return c_name;
}

// GObject reports a refused registration, such as a malformed name, by returning G_TYPE_INVALID;
// it must not reach the caller as if it were a type.
GType checked(GType type, std::string_view name) {
  if (type == G_TYPE_INVALID) fatal(fmt::format("Type {} could not be registered", name));
  return type;
}

}  // namespace

namespace detail {

GType register_static_class(std::string_view name, GType parent, std::size_t class_size, GClassInitFunc class_init,
                            std::size_t instance_size, GInstanceInitFunc instance_init) {
  std::string c_name = free_type_name(name);
  GType type = g_type_register_static_simple(parent, c_name.c_str(), static_cast<guint>(class_size), class_init,
                                             static_cast<guint>(instance_size), instance_init, GTypeFlags(0));
  return checked(type, name);
}

void fatal_private_access(GType expected, gconstpointer instance) {
  // The type name is read through the instance, so NULL has to be handled first. expected is 0
  // when priv() is called before the class was registered.
  const char* actual = instance ? G_OBJECT_TYPE_NAME(instance) : "NULL";
  fatal(fmt::format("Private data of {} requested for an instance of {}",
                    expected ? g_type_name(expected) : "an unregistered type", actual));
}

void fatal_finalize_replaced(GType type) {
  fatal(
      fmt::format("The class initialiser of {} replaced finalize; release resources in the "
                  "private struct's destructor instead",
                  g_type_name(type)));
}

// ClassDef keeps its offset, parent class and initialisers in static members, so a second type
// using the same definition would overwrite those of the first.
void fatal_struct_reused(GType registered, std::string_view name) {
  fatal(fmt::format("Type {} reuses the C++ definition already registered as {}", name, g_type_name(registered)));
}

}  // namespace detail

// The value tables belong to the type system from now on and are never freed.
GType register_enum(std::string_view name, std::span<const EnumValue> values) {
  std::string c_name = free_type_name(name);
  // The extra zeroed entry is the terminator GObject looks for: three values need a table of four.
  // Only the name and nick pointers are copied, so their strings must outlive the type.
  auto* table = g_new0(GEnumValue, values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    table[i] = GEnumValue{values[i].value, values[i].name, values[i].nick};
  return checked(g_enum_register_static(c_name.c_str(), table), name);
}

GType register_flags(std::string_view name, std::span<const FlagsValue> values) {
  std::string c_name = free_type_name(name);
  // Ends with a zeroed entry as the enum table does.
  auto* table = g_new0(GFlagsValue, values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    table[i] = GFlagsValue{values[i].value, values[i].name, values[i].nick};
  return checked(g_flags_register_static(c_name.c_str(), table), name);
}

GType register_boxed(std::string_view name, GBoxedCopyFunc copy, GBoxedFreeFunc free) {
  std::string c_name = free_type_name(name);
  return checked(g_boxed_type_register_static(c_name.c_str(), copy, free), name);
}

}  // namespace corvanes::glib
