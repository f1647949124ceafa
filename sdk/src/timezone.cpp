// Time-zone redirection.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxTimezone {
  GObject parent_instance;
};

namespace {

enum { PROP_0, PROP_ENABLE_TIMEZONE_REDIRECTION, N_PROPS };

GParamSpec *pspecs[N_PROPS];

}  // namespace

struct VyxTimezonePrivate {
  PropertyBag props{pspecs, N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxTimezone, vyx_timezone, G_TYPE_OBJECT)

static void vyx_timezone_class_init(VyxTimezoneClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_timezone_finalize;
  object_class->get_property = bag_get_property<vyx_timezone_bag>;
  object_class->set_property = bag_set_property<vyx_timezone_bag>;
  pspecs[PROP_ENABLE_TIMEZONE_REDIRECTION] =
      g_param_spec_boolean("enable-timezone-redirection", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);
}

void vyx_timezone_set_enable_timezone_redirection(VyxTimezone *tz, gboolean enable) {
  g_return_if_fail(VYX_IS_TIMEZONE(tz));
  Args args;
  args.boolean("enable", enable);
  record("vyx_timezone_set_enable_timezone_redirection", tz, args);
  vyx_timezone_priv(tz)->props.set_boolean(G_OBJECT(tz), PROP_ENABLE_TIMEZONE_REDIRECTION, enable);
}
