// The session's notification store.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// Keeps the session's notifications in a GListStore and derives two read-only properties from it,
// the item count and whether some item has a level of at least warning. Adding connects a level
// handler and removing disconnects it, so the store follows level changes of exactly the items it
// holds. Every change to the list must be followed by update(), which recomputes both properties
// from scratch. Clearing spares the notifications of transfers that are still running.
struct _VyxNotificationStore {
  GObject parent_instance;
};

namespace {

enum { STORE_PROP_0, STORE_PROP_NUM_ITEMS, STORE_PROP_NEEDS_ATTENTION, STORE_N_PROPS };

GParamSpec *store_pspecs[STORE_N_PROPS];

}  // namespace

struct VyxNotificationStorePrivate {
  PropertyBag props{store_pspecs, STORE_N_PROPS};
  // The list holds a reference to each notification, which is why lookups can return borrowed
  // pointers.
  Ref<GListStore> model = Ref<GListStore>::adopt(g_list_store_new(VYX_TYPE_NOTIFICATION));
};

VYX_STANDIN_DEFINE_FINAL(VyxNotificationStore, vyx_notification_store, G_TYPE_OBJECT)

static void vyx_notification_store_dispose(GObject *object) {
  // Level handlers hold the store as their data; they go with the notifications.
  auto *priv = vyx_notification_store_priv(object);
  GListModel *model = G_LIST_MODEL(priv->model.get());
  // Others may hold references to a notification and change its level after the store is gone; a
  // handler left connected would then run with a dangling store pointer. The list itself stays
  // filled, so a repeated dispose finds the same items and has nothing left to disconnect.
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    gpointer item = g_list_model_get_item(model, i);
    g_signal_handlers_disconnect_by_data(item, object);
    g_object_unref(item);
  }
  G_OBJECT_CLASS(vyx_notification_store_parent_class)->dispose(object);
}

static void vyx_notification_store_class_init(VyxNotificationStoreClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = vyx_notification_store_dispose;
  object_class->finalize = vyx_notification_store_finalize;
  object_class->get_property = bag_get_property<vyx_notification_store_bag>;
  object_class->set_property = bag_set_property<vyx_notification_store_bag>;
  store_pspecs[STORE_PROP_NUM_ITEMS] =
      g_param_spec_uint("num-items", nullptr, nullptr, 0, G_MAXUINT, 0, kReadOnly);
  store_pspecs[STORE_PROP_NEEDS_ATTENTION] =
      g_param_spec_boolean("needs-attention", nullptr, nullptr, FALSE, kReadOnly);
  g_object_class_install_properties(object_class, STORE_N_PROPS, store_pspecs);
}

namespace {

void update(VyxNotificationStore *store) {
  auto *priv = vyx_notification_store_priv(store);
  GListModel *model = G_LIST_MODEL(priv->model.get());
  guint n = g_list_model_get_n_items(model);
  bool attention = false;
  // Stops at the first item that needs attention. The count was read before the loop, so leaving
  // early does not affect it.
  for (guint i = 0; i < n && !attention; ++i) {
    gpointer item = g_list_model_get_item(model, i);
    gint level = VYX_NOTIFICATION_LEVEL_INFO;
    g_object_get(item, "level", &level, nullptr);
    // Relies on the enum values growing with severity: any level above warning counts as well.
    attention = level >= VYX_NOTIFICATION_LEVEL_WARNING;
    g_object_unref(item);
  }
  // Both properties are set before handlers are told, so one that reads the count also sees the
  // matching attention flag.
  g_object_freeze_notify(G_OBJECT(store));
  priv->props.set_uint(G_OBJECT(store), STORE_PROP_NUM_ITEMS, n);
  priv->props.set_boolean(G_OBJECT(store), STORE_PROP_NEEDS_ATTENTION, attention);
  g_object_thaw_notify(G_OBJECT(store));
}

void on_level_changed(GObject *, GParamSpec *, gpointer store) {
  update(VYX_NOTIFICATION_STORE(store));
}

// Compares by pointer, not by id or content. `position` may be null when only membership matters.
bool find(VyxNotificationStore *store, gpointer notification, guint *position) {
  return g_list_store_find(vyx_notification_store_priv(store)->model.get(), notification, position);
}

// `position` must be valid. The caller runs update() afterwards, which lets
// vyx_notification_store_clear_all remove many items and recompute once.
void remove_at(VyxNotificationStore *store, guint position) {
  GListStore *model = vyx_notification_store_priv(store)->model.get();
  // The extra reference keeps the notification alive through its removal, even if the list held
  // the last one.
  gpointer item = g_list_model_get_item(G_LIST_MODEL(model), position);
  g_signal_handlers_disconnect_by_data(item, store);
  g_list_store_remove(model, position);
  g_object_unref(item);
}

}  // namespace

void vyx_notification_store_add_notification(VyxNotificationStore *store,
                                             VyxNotification *notification) {
  g_return_if_fail(VYX_IS_NOTIFICATION_STORE(store) && VYX_IS_NOTIFICATION(notification));
  // Adding the same object twice is ignored. A second entry would also bring a second level
  // handler.
  if (find(store, notification, nullptr)) return;
  g_signal_connect(notification, "notify::level", G_CALLBACK(on_level_changed), store);
  // The list announces the new item during this call, before update() runs, so handlers of the
  // model still see the old "num-items".
  g_list_store_append(vyx_notification_store_priv(store)->model.get(), notification);
  update(store);
}

void vyx_notification_store_remove_notification(VyxNotificationStore *store,
                                                VyxNotification *notification) {
  g_return_if_fail(VYX_IS_NOTIFICATION_STORE(store));
  guint position = 0;
  // Null is accepted without a warning, because vyx_notification_store_remove_notification_by_id
  // passes on the result of a lookup that may have found nothing.
  if (!notification || !find(store, notification, &position)) return;
  remove_at(store, position);
  update(store);
}

void vyx_notification_store_remove_notification_by_id(VyxNotificationStore *store, guint64 id) {
  g_return_if_fail(VYX_IS_NOTIFICATION_STORE(store));
  Args args;
  args.unsigned_number("id", id);
  // Recorded before the lookup, so a call with an unknown id is recorded too, although it removes
  // nothing.
  record("vyx_notification_store_remove_notification_by_id", store, args);
  vyx_notification_store_remove_notification(store, vyx_notification_store_lookup(store, id));
}

// Searches the list from the start and returns a borrowed pointer, valid as long as the
// notification stays in the store or the caller holds a reference.
VyxNotification *vyx_notification_store_lookup(VyxNotificationStore *store, guint64 id) {
  g_return_val_if_fail(VYX_IS_NOTIFICATION_STORE(store), nullptr);
  GListModel *model = G_LIST_MODEL(vyx_notification_store_priv(store)->model.get());
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    auto *item = static_cast<VyxNotification *>(g_list_model_get_item(model, i));
    g_object_unref(item);  // the model keeps it
    if (vyx_notification_get_id(item) == id) return item;
  }
  return nullptr;
}

namespace {

// The actions that stop a transfer: a notification offering one shows a transfer that runs, also
// before its first progress report (progress still -1). When the transfer ends, its flow replaces
// the action ("Dismiss") or removes the notification.
constexpr const char *kStopActions[] = {"notification.filestorage-stop-download",
                                        "notification.filestorage-stop-upload",
                                        "notification.printer-stop-print"};

bool offers_stop(VyxNotification *notification) {
  char *name = nullptr;
  g_object_get(notification, "primary-action-name", &name, nullptr);
  bool stop = false;
  // Compares the bare action name, since set_action has already split off the target:
  // "notification.printer-stop-print::7" still matches. g_strcmp0 accepts the null name of a
  // notification without an action, which matches nothing.
  for (const char *action : kStopActions) stop = stop || g_strcmp0(name, action) == 0;
  g_free(name);
  return stop;
}

bool transfer_running(VyxNotification *notification) {
  const gdouble progress = vyx_notification_get_progress(notification);
  // Progress 0.0 and 0.5 count as running and 1.0 as finished. A notification at -1 or 1.0 still
  // counts as running while its primary action is a stop action.
  return (progress >= 0.0 && progress < 1.0) || offers_stop(notification);
}

}  // namespace

// Every notification goes but those of a running transfer (progress at least 0 and below 1, or
// a Stop offered): they go when the transfer ends. "persistent" only says that the SDK never
// removes a notification by itself.
void vyx_notification_store_clear_all(VyxNotificationStore *store) {
  g_return_if_fail(VYX_IS_NOTIFICATION_STORE(store));
  Args args;
  record("vyx_notification_store_clear_all", store, args);
  GListModel *model = G_LIST_MODEL(vyx_notification_store_priv(store)->model.get());
  // Goes from the end because a removal shifts only the items behind it. With three items and the
  // middle one running, positions 2 and 0 are removed and 1 stays. Counting i down to 1 and using
  // i - 1 also keeps the unsigned index from wrapping on an empty store.
  for (guint i = g_list_model_get_n_items(model); i > 0; --i) {
    gpointer item = g_list_model_get_item(model, i - 1);
    const bool running = transfer_running(VYX_NOTIFICATION(item));
    g_object_unref(item);
    if (!running) remove_at(store, i - 1);
  }
  update(store);
}

// The model is borrowed and follows later changes. Items should be added and removed through the
// store's functions, as these connect the level handlers and call update().
GListModel *vyx_notification_store_get_model(VyxNotificationStore *store) {
  g_return_val_if_fail(VYX_IS_NOTIFICATION_STORE(store), nullptr);
  return G_LIST_MODEL(vyx_notification_store_priv(store)->model.get());
}
