// The pointer channel.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// Keeps the pointer channel's three boolean settings as GObject properties in a per-object
// property bag. The getters check the type and then read the bag, so they see the same values as
// the property interface. The one setter records its call before it writes.
// supports-relative-mouse is installed read-only, and control-click-as-right-click has no accessor
// function here.
struct _VyxPointer {
  GObject parent_instance;
};

namespace {

// GObject reserves property id 0, so the real ids run from 1 to 3 and POINTER_N_PROPS is 4, which
// is also the array size that the class setup passes on.
enum {
  POINTER_PROP_0,
  POINTER_PROP_SUPPORTS_RELATIVE_MOUSE,
  POINTER_PROP_USES_RELATIVE_POSITION,
  POINTER_PROP_CONTROL_CLICK_AS_RIGHT_CLICK,
  POINTER_N_PROPS
};

GParamSpec *pointer_pspecs[POINTER_N_PROPS];

}  // namespace

struct VyxPointerPrivate {
  PropertyBag props{pointer_pspecs, POINTER_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxPointer, vyx_pointer, G_TYPE_OBJECT)

static void vyx_pointer_class_init(VyxPointerClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_pointer_finalize;
  object_class->get_property = bag_get_property<vyx_pointer_bag>;
  object_class->set_property = bag_set_property<vyx_pointer_bag>;
  pointer_pspecs[POINTER_PROP_SUPPORTS_RELATIVE_MOUSE] =
      g_param_spec_boolean("supports-relative-mouse", nullptr, nullptr, FALSE, kReadOnly);
  pointer_pspecs[POINTER_PROP_USES_RELATIVE_POSITION] =
      g_param_spec_boolean("uses-relative-position", nullptr, nullptr, FALSE, kReadWrite);
  pointer_pspecs[POINTER_PROP_CONTROL_CLICK_AS_RIGHT_CLICK] =
      g_param_spec_boolean("control-click-as-right-click", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, POINTER_N_PROPS, pointer_pspecs);
}

gboolean vyx_pointer_get_supports_relative_mouse(VyxPointer *pointer) {
  g_return_val_if_fail(VYX_IS_POINTER(pointer), FALSE);
  return vyx_pointer_priv(pointer)->props.get_boolean(POINTER_PROP_SUPPORTS_RELATIVE_MOUSE);
}

gboolean vyx_pointer_get_uses_relative_position(VyxPointer *pointer) {
  g_return_val_if_fail(VYX_IS_POINTER(pointer), FALSE);
  return vyx_pointer_priv(pointer)->props.get_boolean(POINTER_PROP_USES_RELATIVE_POSITION);
}

void vyx_pointer_set_uses_relative_position(VyxPointer *pointer, gboolean relative) {
  g_return_if_fail(VYX_IS_POINTER(pointer));
  Args args;
  args.boolean("relative", relative);
  // Recorded on every valid call, even when the value equals the one already held.
  record("vyx_pointer_set_uses_relative_position", pointer, args);
  vyx_pointer_priv(pointer)->props.set_boolean(G_OBJECT(pointer),
                                               POINTER_PROP_USES_RELATIVE_POSITION, relative);
}
