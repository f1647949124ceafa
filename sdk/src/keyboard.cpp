// The keyboard channel.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// Keeps the state of the keyboard channel, two feature statuses and two boolean options, in one
// property bag per object, and hands calls to record(). The status properties are read-only to
// callers and change through keyboard_follow_client_status. The two option setters record the call
// first and then store the value, while vyx_keyboard_send_sas records and stores nothing.
struct _VyxKeyboard {
  // Must stay the first member, because GObject casts the instance pointer to its parent type.
  GObject parent_instance;
};

namespace {

// GObject reserves property id 0, so the real ids start at 1 and also serve as indexes into
// keyboard_pspecs.
enum {
  KEYBOARD_PROP_0,
  KEYBOARD_PROP_KEYBOARD_STATUS,
  KEYBOARD_PROP_SAS_STATUS,
  KEYBOARD_PROP_GRAB_ALL_KEYS,
  KEYBOARD_PROP_MAP_CONTROL_ALT_END_TO_SAS,
  KEYBOARD_N_PROPS
};

GParamSpec *keyboard_pspecs[KEYBOARD_N_PROPS];

}  // namespace

struct VyxKeyboardPrivate {
  // The bag points at the static array that class init fills; GObject runs class init before it
  // creates the first instance.
  PropertyBag props{keyboard_pspecs, KEYBOARD_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxKeyboard, vyx_keyboard, G_TYPE_OBJECT)

static void vyx_keyboard_class_init(VyxKeyboardClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_keyboard_finalize;
  object_class->get_property = bag_get_property<vyx_keyboard_bag>;
  object_class->set_property = bag_set_property<vyx_keyboard_bag>;
  keyboard_pspecs[KEYBOARD_PROP_KEYBOARD_STATUS] =
      g_param_spec_enum("keyboard-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  keyboard_pspecs[KEYBOARD_PROP_SAS_STATUS] =
      g_param_spec_enum("sas-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  keyboard_pspecs[KEYBOARD_PROP_GRAB_ALL_KEYS] =
      g_param_spec_boolean("grab-all-keys", nullptr, nullptr, FALSE, kReadWrite);
  keyboard_pspecs[KEYBOARD_PROP_MAP_CONTROL_ALT_END_TO_SAS] =
      g_param_spec_boolean("map-control-alt-end-to-sas", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, KEYBOARD_N_PROPS, keyboard_pspecs);
}

gint vyx_keyboard_get_keyboard_status(VyxKeyboard *keyboard) {
  // A bad pointer gives the same value as the property's default, so the result alone does not
  // tell the two apart.
  g_return_val_if_fail(VYX_IS_KEYBOARD(keyboard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(
      vyx_keyboard_priv(keyboard)->props.get_enum(KEYBOARD_PROP_KEYBOARD_STATUS));
}

gint vyx_keyboard_get_sas_status(VyxKeyboard *keyboard) {
  g_return_val_if_fail(VYX_IS_KEYBOARD(keyboard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_keyboard_priv(keyboard)->props.get_enum(KEYBOARD_PROP_SAS_STATUS));
}

// The SAS status is not consulted: the call is recorded even while the feature is not available.
void vyx_keyboard_send_sas(VyxKeyboard *keyboard) {
  g_return_if_fail(VYX_IS_KEYBOARD(keyboard));
  Args args;
  record("vyx_keyboard_send_sas", keyboard, args);
}

void vyx_keyboard_set_grab_all_keys(VyxKeyboard *keyboard, gboolean grab) {
  g_return_if_fail(VYX_IS_KEYBOARD(keyboard));
  Args args;
  args.boolean("grab", grab);
  // Recorded before the property changes, so calls set off by that change come later in the
  // record. Setting "grab-all-keys" through g_object_set bypasses this line.
  record("vyx_keyboard_set_grab_all_keys", keyboard, args);
  vyx_keyboard_priv(keyboard)->props.set_boolean(G_OBJECT(keyboard), KEYBOARD_PROP_GRAB_ALL_KEYS,
                                                 grab);
}

void vyx_keyboard_set_map_control_alt_end_to_sas(VyxKeyboard *keyboard, gboolean map) {
  g_return_if_fail(VYX_IS_KEYBOARD(keyboard));
  Args args;
  args.boolean("map", map);
  record("vyx_keyboard_set_map_control_alt_end_to_sas", keyboard, args);
  vyx_keyboard_priv(keyboard)->props.set_boolean(G_OBJECT(keyboard),
                                                 KEYBOARD_PROP_MAP_CONTROL_ALT_END_TO_SAS, map);
}

void vyx::standin::keyboard_follow_client_status(VyxKeyboard *keyboard, gint status) {
  g_return_if_fail(VYX_IS_KEYBOARD(keyboard));
  auto &props = vyx_keyboard_priv(keyboard)->props;
  // Each status is worked out from its own current value and the client's, so the two may end up
  // different.
  for (guint id : {KEYBOARD_PROP_KEYBOARD_STATUS, KEYBOARD_PROP_SAS_STATUS}) {
    props.set_enum(G_OBJECT(keyboard), id,
                   feature_status_following(static_cast<gint>(props.get_enum(id)), status));
  }
}
