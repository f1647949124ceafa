/*
 * Backs the class set-up helpers with the code that needs no template: the GTK precondition,
 * signal creation and the fatal ends of property dispatch. The handlers that no_properties
 * installs and the header's Dispatch template end in the same fatal function, so an undefined
 * property is reported alike on both routes.
 */
#include "viewer/src/base/class_setup.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <vector>

#include "common/fatal.hpp"
#include "common/glib/signals.hpp"

namespace viewer::base::class_setup {

void require_gtk() noexcept {
  // gtk_init opens the default display; before that there is none.
  if (gdk_display_get_default() == nullptr) corvanes::fatal("GTK has to be initialized first");
}

guint new_signal(GType owner, const char* name, std::initializer_list<GType> params) {
  return corvanes::glib::new_signal(owner, name, G_SIGNAL_RUN_LAST, G_TYPE_NONE, params);
}

namespace detail {

void fatal_undefined_property(const GParamSpec* pspec) noexcept {
  // A null pspec is tolerated and reported as "(none)".
  corvanes::fatal(fmt::format("property not defined {}", pspec ? pspec->name : "(none)"));
}

}  // namespace detail

namespace {

void undefined_get(GObject*, guint, GValue*, GParamSpec* pspec) noexcept { detail::fatal_undefined_property(pspec); }
void undefined_set(GObject*, guint, const GValue*, GParamSpec* pspec) noexcept {
  detail::fatal_undefined_property(pspec);
}

}  // namespace

void no_properties(gpointer klass) noexcept {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = &undefined_get;
  object_class->set_property = &undefined_set;
}

}  // namespace viewer::base::class_setup
