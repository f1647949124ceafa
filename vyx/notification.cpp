/*
 * Forwards each setter and getter to the SDK's notification object, which holds all the state;
 * that is why even the setters are const. progress_fraction stands apart and turns byte counts
 * into the value that set_progress expects.
 */
#include "vyx/notification.hpp"

namespace vyx {

Notification Notification::new_() { return detail::new_object<Notification>(vyx_notification_new()); }

std::uint64_t Notification::id() const { return vyx_notification_get_id(raw()); }

void Notification::set_heading_text(std::string_view text) const {
  detail::CText c_text(text);
  vyx_notification_set_heading_text(raw(), c_text.get());
}

void Notification::set_text(std::string_view text) const {
  detail::CText c_text(text);
  vyx_notification_set_text(raw(), c_text.get());
}

void Notification::set_level(NotificationLevel level) const { vyx_notification_set_level(raw(), level.raw()); }
void Notification::set_persistent(bool persistent) const {
  vyx_notification_set_persistent(raw(), persistent ? TRUE : FALSE);
}
// The fraction is passed on as given, without clamping; progress_fraction keeps its own results
// within 0 to 1.
void Notification::set_progress(double fraction) const { vyx_notification_set_progress(raw(), fraction); }
double Notification::progress() const { return vyx_notification_get_progress(raw()); }

void Notification::set_primary_action(OptionalText label, OptionalText detailed_action) const {
  detail::CText c_label(label);
  detail::CText c_action(detailed_action);
  vyx_notification_set_primary_action(raw(), c_label.get(), c_action.get());
}

void Notification::set_secondary_action(OptionalText label, OptionalText detailed_action) const {
  detail::CText c_label(label);
  detail::CText c_action(detailed_action);
  vyx_notification_set_secondary_action(raw(), c_label.get(), c_action.get());
}

// The zero test must come first: 0 of 0 would otherwise count as complete. 50 of 200 gives 0.25,
// while 250 of 200 stops at 1.0.
double progress_fraction(std::uint64_t done, std::uint64_t total) noexcept {
  if (total == 0) return 0.0;
  if (done >= total) return 1.0;
  return static_cast<double>(done) / static_cast<double>(total);
}

}  // namespace vyx
