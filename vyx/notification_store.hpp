#pragma once

// The session's list of notifications (a GListModel of Notification), with the properties
// "num-items" and "needs-attention".

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/notification.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class NotificationStore : public ObjectWrapper<VyxNotificationStore> {
 public:
  explicit NotificationStore(corvanes::glib::Ref<VyxNotificationStore> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_notification_store_get_type(); }

  void add_notification(const Notification& notification) const;
  void remove_notification(const Notification& notification) const;
  void remove_notification_by_id(std::uint64_t id) const;
  // Absent for an id the store does not hold.
  std::optional<Notification> lookup(std::uint64_t id) const;
  void clear_all() const;
  // The list of Notification objects (a new reference to the store's own model).
  corvanes::glib::Ref<GListModel> model() const;
};

}  // namespace vyx
