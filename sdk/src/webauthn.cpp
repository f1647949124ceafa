// Security-key (WebAuthn) redirection.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxWebauthn {
  GObject parent_instance;
};

namespace {

enum {
  SIGNAL_TOUCH_REQUEST,
  SIGNAL_PIN_REQUEST,
  SIGNAL_PIN_SETUP,
  SIGNAL_CONFIRM_REGISTRATION,
  SIGNAL_CREDENTIAL_SELECTION,
  SIGNAL_COMPLETE_REQUEST,
  N_SIGNALS
};

guint signals[N_SIGNALS];

}  // namespace

struct VyxWebauthnPrivate {
  PropertyBag props{nullptr, 0};
};

VYX_STANDIN_DEFINE_FINAL(VyxWebauthn, vyx_webauthn, G_TYPE_OBJECT)

static void vyx_webauthn_class_init(VyxWebauthnClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_webauthn_finalize;
  GType type = G_TYPE_FROM_CLASS(klass);
  signals[SIGNAL_TOUCH_REQUEST] =
      g_signal_new("touch-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_STRING);
  signals[SIGNAL_PIN_REQUEST] =
      g_signal_new("pin-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_UINT64);
  signals[SIGNAL_PIN_SETUP] = g_signal_new("pin-setup", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_CONFIRM_REGISTRATION] =
      g_signal_new("confirm-registration", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
  signals[SIGNAL_CREDENTIAL_SELECTION] =
      g_signal_new("credential-selection", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_STRV, G_TYPE_STRING);
  signals[SIGNAL_COMPLETE_REQUEST] = g_signal_new(
      "complete-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

void vyx_webauthn_set_device_pin(VyxWebauthn *webauthn, const char *pin) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  args.secret("pin", pin);
  record("vyx_webauthn_set_device_pin", webauthn, args);
}

void vyx_webauthn_set_selected_credential(VyxWebauthn *webauthn, gint index) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  args.number("index", index);
  record("vyx_webauthn_set_selected_credential", webauthn, args);
}

void vyx_webauthn_confirm_registration(VyxWebauthn *webauthn) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  record("vyx_webauthn_confirm_registration", webauthn, args);
}

void vyx_webauthn_cancel_operation(VyxWebauthn *webauthn) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  record("vyx_webauthn_cancel_operation", webauthn, args);
}
