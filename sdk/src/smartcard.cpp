// Smart-card redirection.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxSmartcard {
  GObject parent_instance;
};

namespace {

// GObject reserves property id 0, so the real ids start at 1 and double as indexes into the pspec
// array.
enum { SMARTCARD_PROP_0, SMARTCARD_PROP_STATUS, SMARTCARD_N_PROPS };

GParamSpec *smartcard_pspecs[SMARTCARD_N_PROPS];

}  // namespace

struct VyxSmartcardPrivate {
  PropertyBag props{smartcard_pspecs, SMARTCARD_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxSmartcard, vyx_smartcard, G_TYPE_OBJECT)

static void vyx_smartcard_class_init(VyxSmartcardClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_smartcard_finalize;
  object_class->get_property = bag_get_property<vyx_smartcard_bag>;
  object_class->set_property = bag_set_property<vyx_smartcard_bag>;
  // The slot must be filled before the install call below, which reads the array and skips index
  // 0.
  smartcard_pspecs[SMARTCARD_PROP_STATUS] =
      g_param_spec_enum("status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  g_object_class_install_properties(object_class, SMARTCARD_N_PROPS, smartcard_pspecs);
}

namespace {

gint status_of(VyxSmartcard *smartcard) {
  return static_cast<gint>(vyx_smartcard_priv(smartcard)->props.get_enum(SMARTCARD_PROP_STATUS));
}

// The status changes in this file all go through here, including those that a caller of the public
// API triggers by attaching or detaching.
void set_status(VyxSmartcard *smartcard, gint status) {
  vyx_smartcard_priv(smartcard)->props.set_enum(G_OBJECT(smartcard), SMARTCARD_PROP_STATUS, status);
}

}  // namespace

void vyx_smartcard_attach(VyxSmartcard *smartcard) {
  g_return_if_fail(VYX_IS_SMARTCARD(smartcard));
  Args args;
  // The call is logged before the status is looked at, so an attach that changes nothing still
  // appears in the log.
  record("vyx_smartcard_attach", smartcard, args);
  // An available reader attaches at once: Attaching, then Attached.
  if (status_of(smartcard) == VYX_FEATURE_STATUS_AVAILABLE) {
    set_status(smartcard, VYX_FEATURE_STATUS_ATTACHING);
    set_status(smartcard, VYX_FEATURE_STATUS_ATTACHED);
  }
}

void vyx_smartcard_detach(VyxSmartcard *smartcard) {
  g_return_if_fail(VYX_IS_SMARTCARD(smartcard));
  Args args;
  record("vyx_smartcard_detach", smartcard, args);
  const gint status = status_of(smartcard);
  // Passes through Detaching and ends at Available, from which a later attach can succeed. In any
  // other status, the call is only logged.
  if (status == VYX_FEATURE_STATUS_ATTACHED || status == VYX_FEATURE_STATUS_ACTIVE) {
    set_status(smartcard, VYX_FEATURE_STATUS_DETACHING);
    set_status(smartcard, VYX_FEATURE_STATUS_AVAILABLE);
  }
}

gint vyx_smartcard_get_status(VyxSmartcard *smartcard) {
  // The fallback for an invalid object equals the default of the "status" property.
  g_return_val_if_fail(VYX_IS_SMARTCARD(smartcard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_smartcard_priv(smartcard)->props.get_enum(SMARTCARD_PROP_STATUS));
}

void vyx::standin::smartcard_follow_client_status(VyxSmartcard *smartcard, gint status) {
  g_return_if_fail(VYX_IS_SMARTCARD(smartcard));
  // The client's status is not copied over directly: the new value is worked out from the current
  // status and the client's together, so the current one must be read before it is replaced.
  set_status(smartcard, feature_status_following(status_of(smartcard), status));
}
