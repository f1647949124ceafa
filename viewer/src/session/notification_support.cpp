/*
 * Builds the action strings and targets that notification buttons carry, and gives a notification
 * its dismissable form.
 */
#include "viewer/src/session/notification_support.hpp"

#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"

namespace viewer::session {

namespace glib = corvanes::glib;

std::string detailed_action_name(const char* action, GVariant* target) {
  // Sinking takes over a floating target; one already owned gains a reference that is dropped
  // here, leaving the caller's intact.
  glib::Unique<GVariant> kept{target ? g_variant_ref_sink(target) : nullptr};
  glib::Unique<gchar> detailed{g_action_print_detailed_name(action, kept.get())};
  return detailed.get();
}

GVariant* name_and_id_target(std::string_view name, std::uint64_t id) {
  const std::string text(name);
  // The varargs call needs a NUL-terminated string and an exact 64-bit integer, hence the copy and
  // the cast.
  return g_variant_new("(st)", text.c_str(), static_cast<guint64>(id));
}

void notification_set_dismissable(const vyx::Notification& notification, std::string_view heading,
                                  std::string_view text) {
  notification.set_heading_text(heading);
  notification.set_text(text);
  notification.set_primary_action(
      std::string_view(base::translate("Dismiss")),
      detailed_action_name("notification.dismiss", g_variant_new_uint64(notification.id())));
}

}  // namespace viewer::session
