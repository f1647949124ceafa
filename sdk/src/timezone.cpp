// Time-zone redirection.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxTimezone {
  GObject parent_instance;
};

namespace {

enum { TIMEZONE_PROP_0, TIMEZONE_PROP_ENABLE_TIMEZONE_REDIRECTION, TIMEZONE_N_PROPS };

GParamSpec *timezone_pspecs[TIMEZONE_N_PROPS];

}  // namespace

struct VyxTimezonePrivate {
  // The array is filled in class_init, which GObject runs before any instance exists.
  PropertyBag props{timezone_pspecs, TIMEZONE_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxTimezone, vyx_timezone, G_TYPE_OBJECT)

static void vyx_timezone_class_init(VyxTimezoneClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_timezone_finalize;
  object_class->get_property = bag_get_property<vyx_timezone_bag>;
  // The generic setter is enough here, because no state outside the bag depends on the property.
  object_class->set_property = bag_set_property<vyx_timezone_bag>;
  timezone_pspecs[TIMEZONE_PROP_ENABLE_TIMEZONE_REDIRECTION] =
      g_param_spec_boolean("enable-timezone-redirection", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, TIMEZONE_N_PROPS, timezone_pspecs);
}

void vyx_timezone_set_enable_timezone_redirection(VyxTimezone *tz, gboolean enable) {
  g_return_if_fail(VYX_IS_TIMEZONE(tz));
  Args args;
  args.boolean("enable", enable);
  // Recorded before the property changes, so that anything the change sets off is recorded after
  // this call. A call that repeats the current value is recorded too.
  record("vyx_timezone_set_enable_timezone_redirection", tz, args);
  vyx_timezone_priv(tz)->props.set_boolean(G_OBJECT(tz), TIMEZONE_PROP_ENABLE_TIMEZONE_REDIRECTION,
                                           enable);
}
