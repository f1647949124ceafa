// The authenticator: sign-in before a session exists; yields session targets.
#include <vyx/vyx.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Models the sign-in that comes before a session and hands out the session targets it yields.
// Connect and authenticate calls go through start(), and their finish functions read the outcome
// back from the GAsyncResult. Once a user has been added, authenticate calls carry hooks: one
// decides the outcome from the stored users and counters, the other puts that decision into the
// "requires-interaction" and "completed" properties. The vyx_standin_authenticator_* functions set
// up the users, limits and targets that the public functions work with.
struct _VyxAuthenticator {
  GObject parent_instance;
};

namespace {

enum {
  AUTHENTICATOR_PROP_0,
  AUTHENTICATOR_PROP_HOST,
  AUTHENTICATOR_PROP_PORT,
  AUTHENTICATOR_PROP_PROXY,
  AUTHENTICATOR_PROP_WEB_URL_PATH,
  AUTHENTICATOR_PROP_COMPLETED,
  AUTHENTICATOR_PROP_REQUIRES_INTERACTION,
  AUTHENTICATOR_N_PROPS
};

// Indexed by the enum above; slot 0 stays empty because GObject reserves that property id.
GParamSpec *authenticator_pspecs[AUTHENTICATOR_N_PROPS];

}  // namespace

struct VyxAuthenticatorPrivate {
  PropertyBag props{authenticator_pspecs, AUTHENTICATOR_N_PROPS};
  std::vector<VyxSessionTarget *> targets;
  HttpsStatus https;
  // Sign-in engine: on while it knows a user. Passwords by user name; failed attempts so far;
  // the failures after which the account is locked (0: never); the mechanisms left to try
  // (-1: no limit); the session count reported, which may exceed the targets held (-1: as held).
  std::map<std::string, std::string> users;
  // Counted for the authenticator as a whole, not by user name: wrong attempts under two names add
  // up, and one successful sign-in sets the count back to 0.
  guint failures = 0;
  guint lockout_after = 0;
  gint mechanisms_left = -1;
  gint session_count = -1;

  // Passwords are wiped before the map frees their memory. The vector holds one reference to each
  // target, given back here.
  ~VyxAuthenticatorPrivate() {
    for (auto &[user, password] : users) wipe(password);
    for (auto *target : targets) vyx_session_target_unref(target);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxAuthenticator, vyx_authenticator, G_TYPE_OBJECT)

// Every authenticator is logged with the values it was constructed with.
static void vyx_authenticator_constructed(GObject *object) {
  // The parent is chained up first. Construct-only properties are already set when constructed()
  // runs, so the bag can be read for the record.
  G_OBJECT_CLASS(vyx_authenticator_parent_class)->constructed(object);
  auto &props = vyx_authenticator_priv(object)->props;
  auto *proxy = static_cast<VyxProxy *>(props.get_boxed(AUTHENTICATOR_PROP_PROXY));
  Args args;
  args.text("host", props.get_string(AUTHENTICATOR_PROP_HOST))
      .unsigned_number("port", props.get_uint(AUTHENTICATOR_PROP_PORT))
      .pointer("proxy", proxy, describe_proxy(proxy))
      .text("web-url-path", props.get_string(AUTHENTICATOR_PROP_WEB_URL_PATH));
  record("vyx_authenticator_constructed", object, args);
}

static void vyx_authenticator_class_init(VyxAuthenticatorClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_authenticator_finalize;
  object_class->constructed = vyx_authenticator_constructed;
  object_class->get_property = bag_get_property<vyx_authenticator_bag>;
  object_class->set_property = bag_set_property<vyx_authenticator_bag>;
  authenticator_pspecs[AUTHENTICATOR_PROP_HOST] =
      g_param_spec_string("host", nullptr, nullptr, nullptr, kConstructOnly);
  authenticator_pspecs[AUTHENTICATOR_PROP_PORT] =
      g_param_spec_uint("port", nullptr, nullptr, 0, G_MAXUINT, 0, kConstructOnly);
  authenticator_pspecs[AUTHENTICATOR_PROP_PROXY] =
      g_param_spec_boxed("proxy", nullptr, nullptr, VYX_TYPE_PROXY, kConstructOnly);
  authenticator_pspecs[AUTHENTICATOR_PROP_WEB_URL_PATH] =
      g_param_spec_string("web-url-path", nullptr, nullptr, nullptr, kConstructOnly);
  // The two results of a sign-in are read-only to callers; the on_complete hook of the
  // authenticate call writes them.
  authenticator_pspecs[AUTHENTICATOR_PROP_COMPLETED] =
      g_param_spec_boolean("completed", nullptr, nullptr, FALSE, kReadOnly);
  authenticator_pspecs[AUTHENTICATOR_PROP_REQUIRES_INTERACTION] =
      g_param_spec_boolean("requires-interaction", nullptr, nullptr, FALSE, kReadOnly);
  g_object_class_install_properties(object_class, AUTHENTICATOR_N_PROPS, authenticator_pspecs);
}

namespace vyx::standin {

// Returns a reference into the private data, so what the library changes through it is what
// vyx_authenticator_get_https_status() reports. It must not be kept longer than the authenticator.
HttpsStatus &authenticator_https_status(VyxAuthenticator *authenticator) {
  return vyx_authenticator_priv(authenticator)->https;
}

}  // namespace vyx::standin

void vyx_authenticator_connect_async(VyxAuthenticator *authenticator, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  Args args;
  args.boolean("cancellable", cancellable != nullptr);
  // The address of this function serves as the tag of the operation. The finish function passes
  // the same address, which ties a result to the call that started it.
  start("vyx_authenticator_connect_async",
        reinterpret_cast<gpointer>(vyx_authenticator_connect_async), authenticator, cancellable,
        callback, user_data, args);
}

gboolean vyx_authenticator_connect_finish(VyxAuthenticator *authenticator, GAsyncResult *result,
                                          GError **error) {
  return finish_boolean(authenticator, result,
                        reinterpret_cast<gpointer>(vyx_authenticator_connect_async), error);
}

void vyx_authenticator_authenticate_async(VyxAuthenticator *authenticator, const char *username,
                                          const char *password, GCancellable *cancellable,
                                          GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  Args args;
  // The password is entered with secret(), unlike the user name; keep it that way, since these
  // arguments describe the call to start().
  args.text("username", username)
      .secret("password", password)
      .boolean("cancellable", cancellable != nullptr);
  auto *priv = vyx_authenticator_priv(authenticator);
  Hooks hooks;
  // Checked when the call starts: without users the hooks stay empty and the engine has no part in
  // the outcome. A user added later affects only calls started after that.
  if (!priv->users.empty()) {
    // What the engine decided, applied to the properties when the call completes.
    struct Decision {
      bool engaged = false;
      bool requires_interaction = false;
      bool completed = false;
    };
    // Shared by both hooks: the first one fills it in, the second reads it.
    auto decision = std::make_shared<Decision>();
    // A std::string must not be built from NULL, hence the empty text in its place.
    std::string user = username ? username : "";
    // Held through a shared pointer so that both hooks wipe the same buffer; a string captured by
    // value would leave a second copy of the password behind.
    auto given = std::make_shared<std::string>(password ? password : "");
    // NULL and empty text count alike as missing, for the user name and for the password.
    const bool has_credentials = username && *username && password && *password;
    hooks.answer = [priv, decision, user, given, has_credentials]() -> std::optional<Failure> {
      decision->engaged = true;
      std::optional<Failure> failure;
      // Tested before the credentials, so a locked account refuses even the right password. With
      // lockout_after 3, three wrong attempts each report invalid credentials and the fourth call
      // reports the lock.
      if (priv->lockout_after > 0 && priv->failures >= priv->lockout_after) {
        // A locked account ends the sign-in: no mechanism and no credentials can go on.
        decision->completed = true;
        failure = Failure{VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_ACCOUNT_LOCKED,
                          "The account is locked", 0};
      } else if (!has_credentials) {
        // Missing credentials only ask for interaction; they use up neither a failure nor a
        // mechanism.
        decision->requires_interaction = true;
        failure = Failure{VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED,
                          "Credentials are required", 0};
      } else {
        auto it = priv->users.find(user);
        // An unknown user name and a wrong password take the same branch below and give the same
        // error.
        if (it != priv->users.end() && it->second == *given) {
          priv->failures = 0;
          decision->completed = true;
        } else {
          priv->failures++;
          decision->requires_interaction = true;
          failure = Failure{VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_INVALID_CREDENTIALS,
                            "Wrong user name or password", 0};
          // With 2 mechanisms, the first wrong attempt leaves 1 and the sign-in goes on; the
          // second leaves 0 and completes it, though the call still fails. At -1 neither test
          // holds, so attempts are not limited.
          if (priv->mechanisms_left > 0) priv->mechanisms_left--;
          if (priv->mechanisms_left == 0) decision->completed = true;
        }
      }
      wipe(*given);
      return failure;
    };
    hooks.on_complete = [authenticator, decision, given](const GError *) {
      // Wiped here as well, for a call that completes without its answer hook having run. In that
      // case engaged is still false and the properties keep their values.
      wipe(*given);
      if (!decision->engaged) return;
      auto *p = vyx_authenticator_priv(authenticator);
      // Written before "completed", so code reacting to that property finds this one up to date.
      // It is also cleared here, after a success or a lock.
      p->props.set_boolean(G_OBJECT(authenticator), AUTHENTICATOR_PROP_REQUIRES_INTERACTION,
                           decision->requires_interaction);
      // Only TRUE is ever written: a later failed attempt does not take back a completed sign-in.
      if (decision->completed) {
        p->props.set_boolean(G_OBJECT(authenticator), AUTHENTICATOR_PROP_COMPLETED, TRUE);
      }
    };
  }
  start("vyx_authenticator_authenticate_async",
        reinterpret_cast<gpointer>(vyx_authenticator_authenticate_async), authenticator,
        cancellable, callback, user_data, args, nullptr, {}, std::move(hooks));
}

gboolean vyx_authenticator_authenticate_finish(VyxAuthenticator *authenticator,
                                               GAsyncResult *result, GError **error) {
  return finish_boolean(authenticator, result,
                        reinterpret_cast<gpointer>(vyx_authenticator_authenticate_async), error);
}

gboolean vyx_authenticator_requires_interaction(VyxAuthenticator *authenticator) {
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), FALSE);
  return vyx_authenticator_priv(authenticator)
      ->props.get_boolean(AUTHENTICATOR_PROP_REQUIRES_INTERACTION);
}

gboolean vyx_authenticator_get_completed(VyxAuthenticator *authenticator) {
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), FALSE);
  return vyx_authenticator_priv(authenticator)->props.get_boolean(AUTHENTICATOR_PROP_COMPLETED);
}

guint vyx_authenticator_get_n_session_targets(VyxAuthenticator *authenticator) {
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), 0);
  auto *priv = vyx_authenticator_priv(authenticator);
  // A count that was set wins over the real number. With a count of 3 and one target held, this
  // returns 3, while vyx_authenticator_get_session_target() gives NULL for indexes 1 and 2.
  if (priv->session_count >= 0) return static_cast<guint>(priv->session_count);
  return static_cast<guint>(priv->targets.size());
}

VyxSessionTarget *vyx_authenticator_get_session_target(VyxAuthenticator *authenticator,
                                                       guint index) {
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), nullptr);
  auto &targets = vyx_authenticator_priv(authenticator)->targets;
  // The caller gets its own reference, which stays valid after the target list is replaced, and
  // must release it.
  return index < targets.size() ? vyx_session_target_ref(targets[index]) : nullptr;
}

VyxSessionTarget *vyx_authenticator_get_session_target_by_id(VyxAuthenticator *authenticator,
                                                             const char *session_id) {
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), nullptr);
  // g_str_equal() does not accept NULL, so a missing id ends the search here.
  if (!session_id) return nullptr;
  for (auto *target : vyx_authenticator_priv(authenticator)->targets) {
    // The comparison is exact, including letter case. If two targets share an id, the first in the
    // list is returned, with a reference for the caller.
    if (g_str_equal(vyx_session_target_get_session_id(target), session_id)) {
      return vyx_session_target_ref(target);
    }
  }
  return nullptr;
}

gboolean vyx_authenticator_get_https_status(VyxAuthenticator *authenticator,
                                            GTlsCertificate **certificate,
                                            GTlsCertificateFlags *flags) {
  // The outputs are cleared before the instance check, so the caller finds defined values even
  // when that check fails. Either pointer may be NULL.
  if (certificate) *certificate = nullptr;
  if (flags) *flags = G_TLS_CERTIFICATE_NO_FLAGS;
  g_return_val_if_fail(VYX_IS_AUTHENTICATOR(authenticator), FALSE);
  return vyx_authenticator_priv(authenticator)->https.get(certificate, flags);
}

void vyx_standin_authenticator_set_session_targets(VyxAuthenticator *authenticator,
                                                   VyxSessionTarget *const *targets,
                                                   guint n_targets) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  // The new references are taken before the old ones are released, so a target present in both
  // lists survives the change. A NULL array empties the list.
  std::vector<VyxSessionTarget *> next;
  for (guint i = 0; targets && i < n_targets; ++i) {
    // NULL entries are skipped and the rest move up: for A, NULL, B the target B gets index 1.
    if (targets[i]) next.push_back(vyx_session_target_ref(targets[i]));
  }
  auto &current = vyx_authenticator_priv(authenticator)->targets;
  // After the swap, next holds the former targets, which the loop releases.
  next.swap(current);
  for (auto *target : next) vyx_session_target_unref(target);
}

void vyx_standin_authenticator_add_user(VyxAuthenticator *authenticator, const char *username,
                                        const char *password) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator) && username && password);
  auto &users = vyx_authenticator_priv(authenticator)->users;
  // Creates an empty entry for a new name. For a known name the old password is wiped before the
  // new one replaces it.
  auto &stored = users[username];
  wipe(stored);
  stored = password;
}

void vyx_standin_authenticator_set_lockout(VyxAuthenticator *authenticator, guint failures) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  // The failures counted so far are kept: after 3 of them, a limit of 2 locks the next call at
  // once, and a limit of 5 allows two more wrong attempts.
  vyx_authenticator_priv(authenticator)->lockout_after = failures;
}

void vyx_standin_authenticator_set_mechanisms(VyxAuthenticator *authenticator, gint n_mechanisms) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  // Any negative number becomes -1, no limit. With 0, the first wrong attempt already completes
  // the sign-in.
  vyx_authenticator_priv(authenticator)->mechanisms_left = n_mechanisms < 0 ? -1 : n_mechanisms;
}

void vyx_standin_authenticator_set_session_count(VyxAuthenticator *authenticator, gint count) {
  g_return_if_fail(VYX_IS_AUTHENTICATOR(authenticator));
  // A negative count returns to reporting the number of targets held. The targets themselves are
  // not touched.
  vyx_authenticator_priv(authenticator)->session_count = count < 0 ? -1 : count;
}
