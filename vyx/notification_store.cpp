/*
 * Passes operations on the session's notifications straight to the SDK's store and keeps no copy
 * of the list, so lookup and model read the store's own state.
 */
#include "vyx/notification_store.hpp"

namespace vyx {

void NotificationStore::add_notification(const Notification& notification) const {
  vyx_notification_store_add_notification(raw(), notification.raw());
}

void NotificationStore::remove_notification(const Notification& notification) const {
  vyx_notification_store_remove_notification(raw(), notification.raw());
}

void NotificationStore::remove_notification_by_id(std::uint64_t id) const {
  vyx_notification_store_remove_notification_by_id(raw(), id);
}

// An id that is not held is a normal outcome and gives an empty optional, whereas model() treats a
// missing list as an error.
std::optional<Notification> NotificationStore::lookup(std::uint64_t id) const {
  return detail::borrowed_object<Notification>(vyx_notification_store_lookup(raw(), id));
}

void NotificationStore::clear_all() const { vyx_notification_store_clear_all(raw()); }

corvanes::glib::Ref<GListModel> NotificationStore::model() const {
  return detail::required_ref(vyx_notification_store_get_model(raw()), "The notification store has no model");
}

}  // namespace vyx
