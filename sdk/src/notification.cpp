// In-session notifications.
#include <vyx/vyx.h>

#include <atomic>
#include <cmath>

#include "internal.hpp"

using namespace vyx::standin;

// Holds the content of one notification as GObject properties and gives each object an id of its
// own when it is constructed. The setters write into the property bag with the object at hand, so
// that others can follow changes; the notification store watches "level" this way. An action
// arrives as one detailed string and is split into a name and a target, which are stored beside
// its label. Progress is normalized before it is stored, and the store later reads it to tell
// whether a transfer is running.
struct _VyxNotification {
  GObject parent_instance;
};

namespace {

// Label, name and target of each action must stay adjacent and in this order, because class init
// and set_action reach them as first, first + 1 and first + 2.
enum {
  NOTIFICATION_PROP_0,
  NOTIFICATION_PROP_ID,
  NOTIFICATION_PROP_HEADING_TEXT,
  NOTIFICATION_PROP_TEXT,
  NOTIFICATION_PROP_LEVEL,
  NOTIFICATION_PROP_PERSISTENT,
  NOTIFICATION_PROP_PROGRESS,
  NOTIFICATION_PROP_PRIMARY_ACTION_LABEL,
  NOTIFICATION_PROP_PRIMARY_ACTION_NAME,
  NOTIFICATION_PROP_PRIMARY_ACTION_TARGET,
  NOTIFICATION_PROP_SECONDARY_ACTION_LABEL,
  NOTIFICATION_PROP_SECONDARY_ACTION_NAME,
  NOTIFICATION_PROP_SECONDARY_ACTION_TARGET,
  NOTIFICATION_N_PROPS
};

GParamSpec *notification_pspecs[NOTIFICATION_N_PROPS];

// Shared by all notifications of the process and atomic, so objects made on different threads get
// different ids. It starts at 1, which leaves 0 free as the result of vyx_notification_get_id for
// a bad pointer.
std::atomic<guint64> next_id{1};

}  // namespace

struct VyxNotificationPrivate {
  PropertyBag props{notification_pspecs, NOTIFICATION_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxNotification, vyx_notification, G_TYPE_OBJECT)

static void vyx_notification_constructed(GObject *object) {
  G_OBJECT_CLASS(vyx_notification_parent_class)->constructed(object);
  // fetch_add returns the value before the increment, so the first notification gets 1 and the
  // second 2. This runs inside g_object_new, so the id is in place before the creator sees the
  // object.
  vyx_notification_priv(object)->props.set_uint64(nullptr, NOTIFICATION_PROP_ID,
                                                  next_id.fetch_add(1));
}

static void vyx_notification_class_init(VyxNotificationClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_notification_finalize;
  object_class->constructed = vyx_notification_constructed;
  object_class->get_property = bag_get_property<vyx_notification_bag>;
  object_class->set_property = bag_set_property<vyx_notification_bag>;
  notification_pspecs[NOTIFICATION_PROP_ID] =
      g_param_spec_uint64("id", nullptr, nullptr, 0, G_MAXUINT64, 0, kReadOnly);
  notification_pspecs[NOTIFICATION_PROP_HEADING_TEXT] =
      g_param_spec_string("heading-text", nullptr, nullptr, nullptr, kReadWrite);
  notification_pspecs[NOTIFICATION_PROP_TEXT] =
      g_param_spec_string("text", nullptr, nullptr, nullptr, kReadWrite);
  notification_pspecs[NOTIFICATION_PROP_LEVEL] =
      g_param_spec_enum("level", nullptr, nullptr, VYX_TYPE_NOTIFICATION_LEVEL,
                        VYX_NOTIFICATION_LEVEL_INFO, kReadWrite);
  notification_pspecs[NOTIFICATION_PROP_PERSISTENT] =
      g_param_spec_boolean("persistent", nullptr, nullptr, FALSE, kReadWrite);
  // The lower bound and the default are both -1, so a new notification starts without progress.
  notification_pspecs[NOTIFICATION_PROP_PROGRESS] =
      g_param_spec_double("progress", nullptr, nullptr, -1.0, 1.0, -1.0, kReadWrite);
  const char *names[2][3] = {
      {"primary-action-label", "primary-action-name", "primary-action-target"},
      {"secondary-action-label", "secondary-action-name", "secondary-action-target"}};
  // With the ids as listed, the primary action fills entries 7 to 9 and the secondary one 10 to
  // 12.
  for (int button = 0; button < 2; ++button) {
    guint first = button == 0 ? NOTIFICATION_PROP_PRIMARY_ACTION_LABEL
                              : NOTIFICATION_PROP_SECONDARY_ACTION_LABEL;
    notification_pspecs[first] =
        g_param_spec_string(names[button][0], nullptr, nullptr, nullptr, kReadWrite);
    notification_pspecs[first + 1] =
        g_param_spec_string(names[button][1], nullptr, nullptr, nullptr, kReadWrite);
    // Any variant type is accepted, since the type of the target depends on the action it is meant
    // for.
    notification_pspecs[first + 2] = g_param_spec_variant(names[button][2], nullptr, nullptr,
                                                          G_VARIANT_TYPE_ANY, nullptr, kReadWrite);
  }
  g_object_class_install_properties(object_class, NOTIFICATION_N_PROPS, notification_pspecs);
}

namespace {

// `first` is the id of the action's label property. A null detailed action clears the name and
// target but still sets the label.
void set_action(VyxNotification *notification, guint first, const char *label,
                const char *detailed_action) {
  char *name = nullptr;
  GVariant *target = nullptr;
  // Splits "app.open::report" into the name "app.open" and the string target "report"; "app.open"
  // alone leaves the target null. A string that does not parse is treated like a missing one, and
  // the error is not reported.
  if (detailed_action && !g_action_parse_detailed_name(detailed_action, &name, &target, nullptr)) {
    name = nullptr;
    target = nullptr;
  }
  auto &props = vyx_notification_priv(notification)->props;
  GObject *object = G_OBJECT(notification);
  // Notifications are held back until all three properties are set, so a handler never sees the
  // new label with the old name or target.
  g_object_freeze_notify(object);
  props.set_string(object, first, label);
  props.set_string(object, first + 1, name);
  props.set_variant(object, first + 2, target);
  g_object_thaw_notify(object);
  // Parsing hands over ownership of both results, so they are released here. g_free accepts null,
  // but g_variant_unref does not, hence the test.
  g_free(name);
  if (target) g_variant_unref(target);
}

}  // namespace

VyxNotification *vyx_notification_new(void) {
  return static_cast<VyxNotification *>(g_object_new(VYX_TYPE_NOTIFICATION, nullptr));
}

guint64 vyx_notification_get_id(VyxNotification *notification) {
  g_return_val_if_fail(VYX_IS_NOTIFICATION(notification), 0);
  return vyx_notification_priv(notification)->props.get_uint64(NOTIFICATION_PROP_ID);
}

void vyx_notification_set_heading_text(VyxNotification *notification, const char *text) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  vyx_notification_priv(notification)
      ->props.set_string(G_OBJECT(notification), NOTIFICATION_PROP_HEADING_TEXT, text);
}

void vyx_notification_set_text(VyxNotification *notification, const char *text) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  vyx_notification_priv(notification)
      ->props.set_string(G_OBJECT(notification), NOTIFICATION_PROP_TEXT, text);
}

// A store that holds this notification listens for the change of "level" and recomputes its
// "needs-attention" from it.
void vyx_notification_set_level(VyxNotification *notification, gint level) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  vyx_notification_priv(notification)
      ->props.set_enum(G_OBJECT(notification), NOTIFICATION_PROP_LEVEL, level);
}

// The flag is only stored; vyx_notification_store_clear_all decides by progress and the primary
// action and does not read it.
void vyx_notification_set_persistent(VyxNotification *notification, gboolean persistent) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  vyx_notification_priv(notification)
      ->props.set_boolean(G_OBJECT(notification), NOTIFICATION_PROP_PERSISTENT, persistent);
}

void vyx_notification_set_progress(VyxNotification *notification, gdouble progress) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  // -1 stands for no progress (nothing transferred, or a notification of no transfer).
  if (std::isnan(progress)) progress = -1.0;
  // NaN had to be replaced first: both comparisons in CLAMP are false for it, so it would pass
  // through. Otherwise 1.7 becomes 1.0 and -3 becomes -1, while -0.3 is kept and counts as no
  // running transfer in the store.
  vyx_notification_priv(notification)
      ->props.set_double(G_OBJECT(notification), NOTIFICATION_PROP_PROGRESS,
                         CLAMP(progress, -1.0, 1.0));
}

gdouble vyx_notification_get_progress(VyxNotification *notification) {
  // A bad pointer gives 0.0, not the -1 that stands for no progress.
  g_return_val_if_fail(VYX_IS_NOTIFICATION(notification), 0.0);
  return vyx_notification_priv(notification)->props.get_double(NOTIFICATION_PROP_PROGRESS);
}

void vyx_notification_set_primary_action(VyxNotification *notification, const char *label,
                                         const char *detailed_action) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  set_action(notification, NOTIFICATION_PROP_PRIMARY_ACTION_LABEL, label, detailed_action);
}

void vyx_notification_set_secondary_action(VyxNotification *notification, const char *label,
                                           const char *detailed_action) {
  g_return_if_fail(VYX_IS_NOTIFICATION(notification));
  set_action(notification, NOTIFICATION_PROP_SECONDARY_ACTION_LABEL, label, detailed_action);
}
