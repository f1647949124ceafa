// Security-key (WebAuthn) redirection.
#include <vyx/vyx.h>

#include <optional>
#include <string>
#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Holds at most one pending security-key request per object and settles it from the viewer's
// answers. The control call that begins a request stores it as a flow and emits the signal for its
// kind. The viewer's calls are recorded first, then matched against the kind of the pending flow,
// and an answer meant for another kind leaves it untouched. Whatever settles a flow goes through
// finish(), which drops it, stores the outcome and emits "complete-request". A wrong PIN with
// attempts left keeps the flow and asks again. The outcome and the selected index stay readable
// until the next request begins.
struct _VyxWebauthn {
  GObject parent_instance;
};

namespace {

enum {
  WEBAUTHN_SIGNAL_TOUCH_REQUEST,
  WEBAUTHN_SIGNAL_PIN_REQUEST,
  WEBAUTHN_SIGNAL_PIN_SETUP,
  WEBAUTHN_SIGNAL_CONFIRM_REGISTRATION,
  WEBAUTHN_SIGNAL_CREDENTIAL_SELECTION,
  WEBAUTHN_SIGNAL_COMPLETE_REQUEST,
  WEBAUTHN_N_SIGNALS
};

// Filled by class init and indexed by the enum above; GObject runs class init before the first
// instance exists, so an emission finds its id set.
guint webauthn_signals[WEBAUTHN_N_SIGNALS];

}  // namespace

// One request of the server, answered by the viewer.
struct WebauthnFlow {
  gint kind = VYX_STANDIN_WEBAUTHN_REGISTRATION;
  std::string relying_party;
  std::vector<std::string> credentials;
  std::optional<std::string> pin;  // the PIN the key expects, overwritten when the flow ends
  // Wrong PINs still allowed; only a request of the PIN kind counts them down.
  guint64 attempts = 0;

  WebauthnFlow() = default;
  // Deleting the copy operations also suppresses the implicit moves, so a flow can only be built
  // where it stays and its PIN is never left behind in a moved-from string.
  WebauthnFlow(const WebauthnFlow &) = delete;
  WebauthnFlow &operator=(const WebauthnFlow &) = delete;
  ~WebauthnFlow() {
    if (!pin) return;
    // The memory is about to be freed, so a compiler could drop plain stores as dead; writing
    // through a volatile pointer keeps them.
    volatile char *p = pin->data();
    for (std::size_t i = 0; i < pin->size(); ++i) p[i] = 0;
  }
};

struct VyxWebauthnPrivate {
  PropertyBag props{nullptr, 0};
  std::optional<WebauthnFlow> flow;
  gint outcome = VYX_STANDIN_WEBAUTHN_NONE;
  // Index into the offered credentials, or -1 as long as no selection has completed; a cancelled
  // selection leaves it at -1.
  gint selected = -1;
};

VYX_STANDIN_DEFINE_FINAL(VyxWebauthn, vyx_webauthn, G_TYPE_OBJECT)

static void vyx_webauthn_class_init(VyxWebauthnClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_webauthn_finalize;
  GType type = G_TYPE_FROM_CLASS(klass);
  webauthn_signals[WEBAUTHN_SIGNAL_TOUCH_REQUEST] =
      g_signal_new("touch-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_STRING);
  webauthn_signals[WEBAUTHN_SIGNAL_PIN_REQUEST] =
      g_signal_new("pin-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_UINT64);
  webauthn_signals[WEBAUTHN_SIGNAL_PIN_SETUP] = g_signal_new(
      "pin-setup", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  webauthn_signals[WEBAUTHN_SIGNAL_CONFIRM_REGISTRATION] =
      g_signal_new("confirm-registration", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
  webauthn_signals[WEBAUTHN_SIGNAL_CREDENTIAL_SELECTION] =
      g_signal_new("credential-selection", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_STRV, G_TYPE_STRING);
  webauthn_signals[WEBAUTHN_SIGNAL_COMPLETE_REQUEST] = g_signal_new(
      "complete-request", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

namespace {

// Ends the pending flow. The signal goes out last because handlers run inside the emission: they
// already see the outcome and no pending flow, and may begin the next request. The flow is
// destroyed here, so a caller must not use a reference into it afterwards.
void finish(VyxWebauthn *webauthn, gint outcome) {
  auto *priv = vyx_webauthn_priv(webauthn);
  priv->flow.reset();
  priv->outcome = outcome;
  g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_COMPLETE_REQUEST], 0);
}

}  // namespace

void vyx_webauthn_set_device_pin(VyxWebauthn *webauthn, const char *pin) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  args.secret("pin", pin);
  record("vyx_webauthn_set_device_pin", webauthn, args);
  auto *priv = vyx_webauthn_priv(webauthn);
  // Without a pending request the call is only recorded.
  if (!priv->flow) return;
  auto &flow = *priv->flow;
  // A new PIN: the one the request expects completes it, any other ends it.
  if (flow.kind == VYX_STANDIN_WEBAUTHN_PIN_SETUP) {
    // The comparison is evaluated before finish() destroys the flow. A NULL PIN, or a request that
    // was begun without one, counts as a mismatch; NULL has to be ruled out first because a
    // std::string cannot be compared with it.
    finish(webauthn, pin && flow.pin && *flow.pin == pin ? VYX_STANDIN_WEBAUTHN_COMPLETED
                                                         : VYX_STANDIN_WEBAUTHN_CANCELLED);
    return;
  }
  if (flow.kind != VYX_STANDIN_WEBAUTHN_PIN) return;
  if (pin && flow.pin && *flow.pin == pin) {
    finish(webauthn, VYX_STANDIN_WEBAUTHN_COMPLETED);
    return;
  }
  // With 3 attempts, the first two wrong PINs leave 2 and 1 and ask again, and the third reaches 0
  // and locks. The test before the decrement keeps the unsigned counter from wrapping, so a
  // request begun with 0 attempts locks at its first wrong PIN.
  if (flow.attempts > 0) --flow.attempts;
  if (flow.attempts == 0) {
    finish(webauthn, VYX_STANDIN_WEBAUTHN_LOCKED);
    return;
  }
  // TRUE marks a repeated request after a wrong PIN; the first one, sent when the request begins,
  // carries FALSE.
  g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_PIN_REQUEST], 0, TRUE, flow.attempts);
}

void vyx_webauthn_set_selected_credential(VyxWebauthn *webauthn, gint index) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  args.number("index", index);
  record("vyx_webauthn_set_selected_credential", webauthn, args);
  auto *priv = vyx_webauthn_priv(webauthn);
  if (!priv->flow || priv->flow->kind != VYX_STANDIN_WEBAUTHN_SELECTION) return;
  // An index outside the offered list is no choice: the request is cancelled.
  if (index < 0 || static_cast<std::size_t>(index) >= priv->flow->credentials.size()) {
    finish(webauthn, VYX_STANDIN_WEBAUTHN_CANCELLED);
    return;
  }
  // Stored before finish(), since a "complete-request" handler may read the selection during the
  // emission.
  priv->selected = index;
  finish(webauthn, VYX_STANDIN_WEBAUTHN_COMPLETED);
}

void vyx_webauthn_confirm_registration(VyxWebauthn *webauthn) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  record("vyx_webauthn_confirm_registration", webauthn, args);
  auto *priv = vyx_webauthn_priv(webauthn);
  if (priv->flow && priv->flow->kind == VYX_STANDIN_WEBAUTHN_REGISTRATION) {
    finish(webauthn, VYX_STANDIN_WEBAUTHN_COMPLETED);
  }
}

void vyx_webauthn_cancel_operation(VyxWebauthn *webauthn) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  Args args;
  record("vyx_webauthn_cancel_operation", webauthn, args);
  // Cancels a request of any kind; with none pending, no "complete-request" is emitted.
  if (vyx_webauthn_priv(webauthn)->flow) finish(webauthn, VYX_STANDIN_WEBAUTHN_CANCELLED);
}

// ---- Control --------------------------------------------------------------------------------

void vyx_standin_webauthn_begin(VyxWebauthn *webauthn, gint kind, const char *relying_party,
                                const char *const *credentials, const char *pin, guint64 attempts) {
  g_return_if_fail(VYX_IS_WEBAUTHN(webauthn));
  auto *priv = vyx_webauthn_priv(webauthn);
  // A request that is still pending is dropped silently: its PIN is overwritten, but no
  // "complete-request" is emitted for it.
  priv->flow.reset();
  // Built in place, so the PIN has one copy, overwritten when the flow ends.
  WebauthnFlow &flow = priv->flow.emplace();
  flow.kind = kind;
  flow.relying_party = relying_party ? relying_party : "";
  // The list ends at its first NULL entry, and a NULL list counts as empty.
  for (auto p = credentials; p && *p; ++p) flow.credentials.emplace_back(*p);
  if (pin) flow.pin.emplace(pin);
  flow.attempts = attempts;
  // Both results are reset before the signal below, because a handler may answer from within the
  // emission; resetting them afterwards would erase that answer.
  priv->outcome = VYX_STANDIN_WEBAUTHN_NONE;
  priv->selected = -1;
  const auto &f = *priv->flow;
  switch (kind) {
    case VYX_STANDIN_WEBAUTHN_REGISTRATION:
      // The first credential is passed as the first argument, or an empty string if there is none.
      // GLib copies string arguments for the emission, so a handler that answers at once, and so
      // destroys the flow, does not pull them away from later handlers.
      g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_CONFIRM_REGISTRATION], 0,
                    f.credentials.empty() ? "" : f.credentials[0].c_str(), f.relying_party.c_str());
      break;
    case VYX_STANDIN_WEBAUTHN_PIN:
      g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_PIN_REQUEST], 0, FALSE, f.attempts);
      break;
    case VYX_STANDIN_WEBAUTHN_PIN_SETUP:
      g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_PIN_SETUP], 0);
      break;
    case VYX_STANDIN_WEBAUTHN_SELECTION: {
      // These pointers borrow from the flow's strings, and the closing NULL is what a G_TYPE_STRV
      // argument needs to find its end.
      std::vector<const char *> names;
      for (const auto &name : f.credentials) names.push_back(name.c_str());
      names.push_back(nullptr);
      g_signal_emit(webauthn, webauthn_signals[WEBAUTHN_SIGNAL_CREDENTIAL_SELECTION], 0,
                    names.data(), f.relying_party.c_str());
      break;
    }
    default:
      g_warning("Unknown security-key request kind %d", kind);
      // Dropped without finish(): the outcome stays at NONE, no signal is emitted, and later
      // answers find nothing pending.
      priv->flow.reset();
      break;
  }
}

// NONE means that no request has been settled since the last begin, or that none was ever begun.
// `selected` may be NULL.
gint vyx_standin_webauthn_get_outcome(VyxWebauthn *webauthn, gint *selected) {
  g_return_val_if_fail(VYX_IS_WEBAUTHN(webauthn), VYX_STANDIN_WEBAUTHN_NONE);
  auto *priv = vyx_webauthn_priv(webauthn);
  if (selected) *selected = priv->selected;
  return priv->outcome;
}
