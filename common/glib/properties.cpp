/*
 * Builds GParamSpecs and installs a class's properties with GObject. Each builder passes a null
 * nick and blurb and runs its flags through param_flags, so GLib keeps the name pointer instead of
 * copying the text. Properties<Instance>::install fills its accessor table first, then passes
 * install_properties a summary in the same order, so the id GObject hands back later finds the
 * matching accessors.
 */
#include "common/glib/properties.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/fatal.hpp"

namespace corvanes::glib {

GParamSpec* string_param(const char* name, const char* default_value, Param flags) {
  return g_param_spec_string(name, nullptr, nullptr, default_value, param_flags(flags));
}

GParamSpec* bool_param(const char* name, bool default_value, Param flags) {
  return g_param_spec_boolean(name, nullptr, nullptr, default_value, param_flags(flags));
}

// GLib returns null unless minimum <= default_value <= maximum: a range of 0 to 10 with default 11
// gives no pspec, and install_properties then stops the process. The other numeric builders follow
// the same rule.
GParamSpec* int_param(const char* name, gint minimum, gint maximum, gint default_value, Param flags) {
  return g_param_spec_int(name, nullptr, nullptr, minimum, maximum, default_value, param_flags(flags));
}

GParamSpec* uint_param(const char* name, guint minimum, guint maximum, guint default_value, Param flags) {
  return g_param_spec_uint(name, nullptr, nullptr, minimum, maximum, default_value, param_flags(flags));
}

GParamSpec* int64_param(const char* name, gint64 minimum, gint64 maximum, gint64 default_value, Param flags) {
  return g_param_spec_int64(name, nullptr, nullptr, minimum, maximum, default_value, param_flags(flags));
}

GParamSpec* uint64_param(const char* name, guint64 minimum, guint64 maximum, guint64 default_value, Param flags) {
  return g_param_spec_uint64(name, nullptr, nullptr, minimum, maximum, default_value, param_flags(flags));
}

GParamSpec* double_param(const char* name, double minimum, double maximum, double default_value, Param flags) {
  return g_param_spec_double(name, nullptr, nullptr, minimum, maximum, default_value, param_flags(flags));
}

// default_value must be a registered value of enum_type, otherwise GLib returns null.
GParamSpec* enum_param(const char* name, GType enum_type, gint default_value, Param flags) {
  return g_param_spec_enum(name, nullptr, nullptr, enum_type, default_value, param_flags(flags));
}

GParamSpec* flags_param(const char* name, GType flags_type, guint default_value, Param flags) {
  return g_param_spec_flags(name, nullptr, nullptr, flags_type, default_value, param_flags(flags));
}

GParamSpec* object_param(const char* name, GType object_type, Param flags) {
  return g_param_spec_object(name, nullptr, nullptr, object_type, param_flags(flags));
}

GParamSpec* boxed_param(const char* name, GType boxed_type, Param flags) {
  return g_param_spec_boxed(name, nullptr, nullptr, boxed_type, param_flags(flags));
}

namespace detail {

void install_properties(GObjectClass* klass, std::span<const PropertyCheck> properties) {
  const char* type_name = G_OBJECT_CLASS_NAME(klass);
  // g_object_class_install_properties takes ids from array positions; position 0 stays empty.
  std::vector<GParamSpec*> pspecs(properties.size() + 1, nullptr);
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const PropertyCheck& p = properties[i];
    // Checked before the flags are read through the pointer; i + 1 is the id the property would
    // have had.
    if (!p.pspec) fatal(fmt::format("Property {} of {} has no valid GParamSpec", i + 1, type_name));
    if ((p.pspec->flags & G_PARAM_READABLE) && !p.has_get)
      fatal(fmt::format("Readable property {} of {} has no getter", p.pspec->name, type_name));
    if ((p.pspec->flags & G_PARAM_WRITABLE) && !p.has_set)
      fatal(fmt::format("Writable property {} of {} has no setter", p.pspec->name, type_name));
    pspecs[i + 1] = p.pspec;
  }
  // Three properties make four slots, so the count passed is 4 and the ids run from 1 to 3.
  g_object_class_install_properties(klass, static_cast<guint>(pspecs.size()), pspecs.data());
}

void fatal_unknown_property(GObject* object, guint id) {
  // The object is null when the id came through pspec() or notify(), which look it up without an
  // instance.
  fatal(fmt::format("Property id {} is not declared by {}", id, object ? G_OBJECT_TYPE_NAME(object) : "this class"));
}

}  // namespace detail
}  // namespace corvanes::glib
