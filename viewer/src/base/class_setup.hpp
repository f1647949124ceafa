#pragma once

// What the viewer's GObject classes share in their class set-up: the check that GTK is up before
// a widget class is set up, property dispatch that names an undefined property, and signals
// created the one way the viewer creates them (run-last, no accumulator, no return value).
//
//   void class_init(VyxThingClass* klass) {
//     base::class_setup::require_gtk();
//     base::class_setup::install_properties<VyxThing>(klass, {...});
//     thing_signal = base::class_setup::new_signal(vyx_thing_get_type(), "changed", {G_TYPE_STRING});
//     glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/thing.ui", {...});
//   }

#include <glib-object.h>

#include <cstddef>
#include <initializer_list>

#include "common/glib/properties.hpp"

namespace viewer::base::class_setup {

// The resource folder of the viewer's widget templates.
inline constexpr const char* kTemplatePrefix = "/com/ostrel/corvanesclient/ui/";

// Stops the process when GTK has not been initialised yet: a widget class set up before that
// would parse its template without a display.
void require_gtk() noexcept;

// Creates a signal on `owner`: run-last, no accumulator, no return value, `params` in order.
guint new_signal(GType owner, const char* name, std::initializer_list<GType> params);

namespace detail {
[[noreturn]] void fatal_undefined_property(const GParamSpec* pspec) noexcept;

// Wraps the property dispatch of one class so that an id the class does not define stops the
// process with the property's name.
template <class Instance>
struct Dispatch {
  static inline std::size_t count = 0;
  static inline GObjectGetPropertyFunc get = nullptr;
  static inline GObjectSetPropertyFunc set = nullptr;

  static void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) noexcept {
    if (id == 0 || id > count || !get) fatal_undefined_property(pspec);
    get(object, id, value, pspec);
  }
  static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) noexcept {
    if (id == 0 || id > count || !set) fatal_undefined_property(pspec);
    set(object, id, value, pspec);
  }
};
}  // namespace detail

// Installs the class's properties with ids 1, 2, ... in the given order and routes reads and
// writes to their accessors; any other id stops the process ("property not defined <name>").
template <class Instance>
void install_properties(gpointer klass, std::initializer_list<corvanes::glib::Property<Instance>> properties) {
  corvanes::glib::Properties<Instance>::install(klass, properties);
  auto* object_class = G_OBJECT_CLASS(klass);
  using D = detail::Dispatch<Instance>;
  D::count = properties.size();
  D::get = object_class->get_property;
  D::set = object_class->set_property;
  object_class->get_property = &D::get_property;
  object_class->set_property = &D::set_property;
}

// For a class without properties of its own: GObject never routes a property to it, and a
// call that reaches it anyway stops the process ("property not defined <name>").
void no_properties(gpointer klass) noexcept;

}  // namespace viewer::base::class_setup
