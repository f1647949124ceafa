// Smart-card redirection.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxSmartcard {
  GObject parent_instance;
};

namespace {

enum { PROP_0, PROP_STATUS, N_PROPS };

GParamSpec *pspecs[N_PROPS];

}  // namespace

struct VyxSmartcardPrivate {
  PropertyBag props{pspecs, N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxSmartcard, vyx_smartcard, G_TYPE_OBJECT)

static void vyx_smartcard_class_init(VyxSmartcardClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_smartcard_finalize;
  object_class->get_property = bag_get_property<vyx_smartcard_bag>;
  object_class->set_property = bag_set_property<vyx_smartcard_bag>;
  pspecs[PROP_STATUS] = g_param_spec_enum("status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                                          VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);
}

void vyx_smartcard_attach(VyxSmartcard *smartcard) {
  g_return_if_fail(VYX_IS_SMARTCARD(smartcard));
  Args args;
  record("vyx_smartcard_attach", smartcard, args);
}

void vyx_smartcard_detach(VyxSmartcard *smartcard) {
  g_return_if_fail(VYX_IS_SMARTCARD(smartcard));
  Args args;
  record("vyx_smartcard_detach", smartcard, args);
}

gint vyx_smartcard_get_status(VyxSmartcard *smartcard) {
  g_return_val_if_fail(VYX_IS_SMARTCARD(smartcard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_smartcard_priv(smartcard)->props.get_enum(PROP_STATUS));
}
