#pragma once

// Property declaration: GParamSpec builders (no nick, no blurb, static strings) and a per-class
// table that installs the properties with ids 1..N in declared order and routes
// get_property/set_property to one C++ accessor pair per property:
//
//   enum : guint { kStatus = 1, kLabel };
//   glib::Properties<CvThing>::install(klass, {
//       {glib::enum_param("status", cv_status_get_type(), 0, Param::readable | Param::explicit_notify),
//        [](CvThing* self, GValue* v) { g_value_set_enum(v, Def::priv(self).status); }},
//       {glib::string_param("label", nullptr, Param::read_write),
//        [](CvThing* self, GValue* v) { glib::set_value(v, Def::priv(self).label); },
//        [](CvThing* self, const GValue* v) { Def::priv(self).label = glib::value_string(v); }},
//   });
//   glib::Properties<CvThing>::notify(self, kStatus);

#include <glib-object.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

namespace corvanes::glib {

// Property flags; every GParamSpec built here also carries G_PARAM_STATIC_STRINGS, so names must be
// string literals (or otherwise live for the whole process).
enum class Param : guint {
  readable = G_PARAM_READABLE,
  writable = G_PARAM_WRITABLE,
  read_write = G_PARAM_READWRITE,
  construct = G_PARAM_CONSTRUCT,
  construct_only = G_PARAM_CONSTRUCT_ONLY,
  explicit_notify = G_PARAM_EXPLICIT_NOTIFY,
};
constexpr Param operator|(Param a, Param b) noexcept {
  return static_cast<Param>(static_cast<guint>(a) | static_cast<guint>(b));
}
// The GParamFlags of `flags`, static strings added.
constexpr GParamFlags param_flags(Param flags) noexcept {
  return static_cast<GParamFlags>(static_cast<guint>(flags) | G_PARAM_STATIC_STRINGS);
}

GParamSpec* string_param(const char* name, const char* default_value, Param flags);
GParamSpec* bool_param(const char* name, bool default_value, Param flags);
GParamSpec* int_param(const char* name, gint minimum, gint maximum, gint default_value, Param flags);
GParamSpec* uint_param(const char* name, guint minimum, guint maximum, guint default_value, Param flags);
GParamSpec* int64_param(const char* name, gint64 minimum, gint64 maximum, gint64 default_value, Param flags);
GParamSpec* uint64_param(const char* name, guint64 minimum, guint64 maximum, guint64 default_value, Param flags);
GParamSpec* double_param(const char* name, double minimum, double maximum, double default_value, Param flags);
GParamSpec* enum_param(const char* name, GType enum_type, gint default_value, Param flags);
GParamSpec* flags_param(const char* name, GType flags_type, guint default_value, Param flags);
GParamSpec* object_param(const char* name, GType object_type, Param flags);
GParamSpec* boxed_param(const char* name, GType boxed_type, Param flags);

namespace detail {

struct PropertyCheck {
  GParamSpec* pspec;
  bool has_get;
  bool has_set;
};
// Checks the declarations (a pspec each, accessors matching the flags) and installs the pspecs on
// `klass` with ids 1..N. Any fault is a programming error and fatal.
void install_properties(GObjectClass* klass, std::span<const PropertyCheck> properties);
[[noreturn]] void fatal_unknown_property(GObject* object, guint id);

}  // namespace detail

// One property: its GParamSpec, and the accessors GObject calls. A readable property needs `get`, a
// writable one `set`.
template <class Instance>
struct Property {
  GParamSpec* pspec;
  void (*get)(Instance* self, GValue* value) = nullptr;
  void (*set)(Instance* self, const GValue* value) = nullptr;
};

// The properties of the class whose instance struct is Instance.
template <class Instance>
class Properties {
 public:
  // Installs `properties` with ids 1..N in the given order and sets the class's get_property
  // and set_property. Call once, from the class initialiser.
  static void install(gpointer klass, std::initializer_list<Property<Instance>> properties) {
    std::vector<detail::PropertyCheck> checks;
    checks.reserve(properties.size());
    for (const Property<Instance>& p : properties) checks.push_back({p.pspec, p.get != nullptr, p.set != nullptr});
    // Lives as long as the class, that is for the whole process.
    table_ = new Property<Instance>[properties.size()];
    std::copy(properties.begin(), properties.end(), table_);
    count_ = properties.size();
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->get_property = &get_property;
    object_class->set_property = &set_property;
    detail::install_properties(object_class, checks);
  }

  // The GParamSpec of property `id` (1-based).
  static GParamSpec* pspec(guint id) noexcept { return slot(nullptr, id).pspec; }

  // Emits "notify" for property `id`: the way to announce a change of an explicit-notify
  // property, or of a read-only one.
  static void notify(Instance* self, guint id) noexcept {
    g_object_notify_by_pspec(reinterpret_cast<GObject*>(self), pspec(id));
  }

 private:
  static const Property<Instance>& slot(GObject* object, guint id) noexcept {
    if (id == 0 || id > count_) detail::fatal_unknown_property(object, id);
    return table_[id - 1];
  }
  static void get_property(GObject* object, guint id, GValue* value, GParamSpec*) noexcept {
    slot(object, id).get(reinterpret_cast<Instance*>(object), value);
  }
  static void set_property(GObject* object, guint id, const GValue* value, GParamSpec*) noexcept {
    slot(object, id).set(reinterpret_cast<Instance*>(object), value);
  }

  static inline Property<Instance>* table_ = nullptr;
  static inline std::size_t count_ = 0;
};

}  // namespace corvanes::glib
