#pragma once

// An in-session notification: heading, text, level, persistence, progress and up to two
// actions (a label and a detailed action name with its target).

#include <vyx/vyx.h>

#include <cstdint>

#include "vyx/enums.hpp"
#include "vyx/text.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Notification : public ObjectWrapper<VyxNotification> {
 public:
  explicit Notification(corvanes::glib::Ref<VyxNotification> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_notification_get_type(); }

  // A new notification with an id of its own.
  static Notification new_();

  std::uint64_t id() const;
  void set_heading_text(std::string_view text) const;
  void set_text(std::string_view text) const;
  void set_level(NotificationLevel level) const;
  void set_persistent(bool persistent) const;
  // The fraction done (done divided by total).
  void set_progress(double fraction) const;
  double progress() const;
  // `detailed_action` is an action name with an optional target ("notification.open('x')");
  // both absent (passed as two NULLs) remove the button.
  void set_primary_action(OptionalText label, OptionalText detailed_action) const;
  void set_secondary_action(OptionalText label, OptionalText detailed_action) const;
};

// The fraction of a transfer for a notification's progress: 0 while the total is unknown (0),
// never more than 1.
double progress_fraction(std::uint64_t done, std::uint64_t total) noexcept;

}  // namespace vyx
