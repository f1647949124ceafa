/*
 * Keeps proxy passwords in the desktop keyring through libsecret and holds them in memory for the
 * run. Where the keyring is needed, load and save create an Operation, start one asynchronous
 * libsecret call with it and return. The call's callback takes the Operation back, updates the
 * held passwords through keep, runs the caller's function and frees the Operation. The time limit
 * and the cancellable given to save both work by cancelling the Operation's own cancellable, so
 * those endings arrive through the same callback. password_for reads memory alone and never waits
 * for the keyring.
 */
#include "viewer/src/config/proxy_password_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::config {

namespace {

constexpr auto kPasswordStoreLog = logging::Target::viewer("viewer::proxy_password_store");

// The schema name and the attributes together find an item, so changing either leaves passwords
// stored earlier unfound. The entry with a null name ends the attribute list.
const SecretSchema* password_schema() {
  static const SecretSchema schema = {"com.ostrel.corvanesclient.vyx.ProxyPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"proxy-type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The text becomes part of the stored item's attributes, so it must stay the same between runs.
// The empty default is not reached from load or save, which turn such types away through
// has_password first.
std::string_view scheme_of(const vyx::ProxyType& type) {
  switch (type.value()) {
    case vyx::ProxyType::Socksv5:
      return "socks5";
    case vyx::ProxyType::Http:
      return "http";
    case vyx::ProxyType::Https:
      return "https";
    default:
      return "";
  }
}

// The item's attributes; the table holds copies that it frees.
corvanes::glib::Unique<GHashTable> attributes_of(const ProxyIdentity& identity) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("proxy-type"), g_strdup(std::string(scheme_of(identity.type)).c_str()));
  g_hash_table_insert(table, g_strdup("host"), g_strdup(identity.host.c_str()));
  // libsecret takes integer attributes as decimal text in the table, so port 1080 goes in as
  // "1080".
  g_hash_table_insert(table, g_strdup("port"), g_strdup_printf("%u", static_cast<unsigned>(identity.port)));
  g_hash_table_insert(table, g_strdup("user"), g_strdup(identity.username.c_str()));
  return corvanes::glib::Unique<GHashTable>(table);
}

// A copy of a secret with a NUL after it, for the keyring's C calls.
corvanes::SecretText c_secret(std::string_view text) {
  corvanes::SecretText copy;
  // Room for the text and its NUL is reserved up front, so appending need not move the secret to a
  // larger buffer: "abc" needs 4.
  copy.reserve(text.size() + 1);
  copy.append(text);
  copy.push_back('\0');
  return copy;
}

// How a keyring call that did not succeed ended, from its error (none: refused without one).
KeyringOutcome outcome_of(const GError* error, bool timed_out) {
  using Kind = KeyringOutcome::Kind;
  // Tested before the error, because the time limit works by cancelling the call: its error would
  // otherwise read as a cancellation by the user or caller.
  if (timed_out) return {Kind::timed_out, {}};
  if (!error) return {Kind::failed, {}};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {Kind::cancelled, {}};
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return {Kind::no_keyring, {}};
  // Stripping the D-Bus error name rewrites the message in place, so it is done on a copy and the
  // caller's error stays as it was.
  corvanes::glib::Unique<GError> copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return {Kind::failed, copy->message};
}

}  // namespace

bool ProxyIdentity::has_password() const noexcept {
  const auto kind = type.value();
  const bool kept = kind == vyx::ProxyType::Socksv5 || kind == vyx::ProxyType::Http || kind == vyx::ProxyType::Https;
  return kept && !username.empty();
}

// The result is a snapshot: a settings change made while a keyring call is in flight does not
// alter the identity its password is kept under.
ProxyIdentity proxy_identity_from_settings(GSettings* settings) {
  ProxyIdentity identity{vyx::ProxyType::from_raw(g_settings_get_enum(settings, "type")),
                         corvanes::glib::string_setting(settings, "hostname"), settings_u16(settings, "port", 0),
                         corvanes::glib::string_setting(settings, "username")};
  return identity;
}

// One keyring call in flight: what it is for, its time limit and what to do when it ends.
struct ProxyPasswordStore::Operation {
  // Not owned. The callbacks and the destructor write through it, so the store must outlive each
  // of its operations.
  ProxyPasswordStore* store;
  ProxyIdentity identity;
  // Separate from the caller's cancellable, so that running out of time cancels this call and
  // nothing else the caller ties to its own.
  corvanes::glib::Ref<GCancellable> cancellable = corvanes::glib::Ref<GCancellable>::adopt(g_cancellable_new());
  // 0 once the timer has fired, which tells the destructor that there is no source left to remove.
  guint timeout_id = 0;
  bool timed_out = false;
  // The caller's cancellable, whose cancellation cancels this call.
  corvanes::glib::Ref<GCancellable> outer;
  // 0 when there is no caller's cancellable, or when it was already cancelled on connecting.
  gulong outer_handler = 0;
  // For a move out of the settings: the settings to empty once the keyring took the value.
  corvanes::glib::Ref<GSettings> settings;
  // The password moved or stored: held in memory once the keyring took it.
  std::optional<corvanes::SecretText> password;
  std::function<void()> done;
  std::function<void(const KeyringOutcome&)> saved;

  // Counts itself as pending and starts its time limit at once, before the keyring call is made.
  // The default limit of 10 seconds arrives here as 10000 milliseconds.
  Operation(ProxyPasswordStore* owner, ProxyIdentity who) : store(owner), identity(std::move(who)) {
    ++store->pending_;
    const auto limit = static_cast<guint>(store->time_limit_.count());
    timeout_id = g_timeout_add(limit, on_timeout, this);
  }
  // The handler on the caller's cancellable holds a bare pointer to this operation's cancellable,
  // and the timer one to the operation, so both go before the members are released. The pending
  // count drops last, so a caller's function run from a callback still sees this operation
  // counted.
  ~Operation() {
    if (outer_handler) g_cancellable_disconnect(outer.get(), outer_handler);
    if (timeout_id) g_source_remove(timeout_id);
    --store->pending_;
  }

  // If the caller's cancellable is already cancelled, GLib runs the handler during the connect and
  // returns 0. The keyring call then starts with a cancelled cancellable and still ends through
  // its callback.
  void follow(GCancellable* caller) {
    if (!caller) return;
    outer = corvanes::glib::Ref<GCancellable>::retain(caller);
    outer_handler = g_cancellable_connect(
        caller, G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
        cancellable.get(), nullptr);
  }

  // Does not free the operation: the cancelled keyring call still reports to its callback, which
  // owns it. The flag is set before cancelling so that the callback can tell a timeout from
  // another cancellation.
  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<Operation*>(data);
    self->timeout_id = 0;
    self->timed_out = true;
    g_cancellable_cancel(self->cancellable.get());
    return G_SOURCE_REMOVE;
  }

  // The password is kept before the caller's function runs, so password_for already answers with
  // the new one there. After a removal the password is empty, and keep then just drops the held
  // entry.
  void finish_save(bool ok, const GError* error) {
    const KeyringOutcome outcome = ok ? KeyringOutcome{} : outcome_of(error, timed_out);
    // Only what the keyring took is held: a failed store leaves the earlier password.
    if (ok) store->keep(identity, std::move(password));
    if (saved) saved(outcome);
  }

  // Finding no item is not an error: the list is null, nothing is logged and a password already
  // held stays. The caller's function runs in each case and is not told which it was.
  static void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Operation> self(static_cast<Operation*>(data));
    GError* error = nullptr;
    GList* items = secret_service_search_finish(nullptr, result, &error);
    corvanes::glib::Unique<GError> failure(error);
    if (failure) {
      logging::warn(kPasswordStoreLog, "The proxy password could not be read from the keyring: {}", failure->message);
    } else if (items) {
      // One item per proxy identity; should there be more, the first one found serves.
      if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
        // The text is null when the stored secret is not plain text; such an item is passed over.
        if (const gchar* text = secret_value_get_text(value))
          self->store->keep(self->identity, corvanes::SecretText(text));
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    if (self->done) self->done();
  }

  static void on_move(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Operation> self(static_cast<Operation*>(data));
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(result, &error) != FALSE;
    corvanes::glib::Unique<GError> failure(error);
    if (stored) {
      // Only now that the keyring holds it does the settings value go.
      g_settings_set_string(self->settings.get(), "password", "");
      // GSettings writes in the background; waiting here gets the emptied key written even if the
      // process ends soon after.
      g_settings_sync();
      logging::info(kPasswordStoreLog, "The proxy password was moved from the settings into the keyring");
    } else {
      logging::warn(kPasswordStoreLog,
                    "The proxy password could not be moved into the keyring ({}); it stays in the settings",
                    failure ? failure->message : "no reason given");
    }
    // Either way this run uses the value it read.
    self->store->keep(self->identity, std::move(self->password));
    if (self->done) self->done();
  }

  static void on_save(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Operation> self(static_cast<Operation*>(data));
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(result, &error) != FALSE;
    corvanes::glib::Unique<GError> failure(error);
    if (!stored) {
      logging::warn(kPasswordStoreLog, "The proxy password could not be stored in the keyring: {}",
                    self->timed_out ? "no answer in time"
                    : failure       ? failure->message
                                    : "no reason given");
    }
    // The error is still owned here, and the outcome takes its own copy of the message.
    self->finish_save(stored, failure.get());
  }

  static void on_clear(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Operation> self(static_cast<Operation*>(data));
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    corvanes::glib::Unique<GError> failure(error);
    if (failure) {
      logging::warn(kPasswordStoreLog, "The proxy password could not be removed from the keyring: {}",
                    self->timed_out ? "no answer in time" : failure->message);
    }
    // Success is judged by the error and not by the returned flag, which is also false when no
    // item matched. Removing a password that was never stored therefore counts as done.
    self->finish_save(!failure, failure.get());
  }
};

ProxyPasswordStore& ProxyPasswordStore::instance() {
  static ProxyPasswordStore store;
  return store;
}

// Removing the old entry first leaves at most one per identity. A missing or empty password only
// removes.
void ProxyPasswordStore::keep(const ProxyIdentity& identity, std::optional<corvanes::SecretText> password) {
  std::erase_if(held_, [&](const Held& held) { return held.identity == identity; });
  if (password && !password->empty()) held_.push_back({identity, std::move(*password)});
}

std::optional<corvanes::SecretText> ProxyPasswordStore::password_for(const ProxyIdentity& identity) const {
  for (const auto& held : held_) {
    if (held.identity == identity) return held.password;
  }
  return std::nullopt;
}

// The keyring is not touched, and an operation still in flight can add its password afterwards.
void ProxyPasswordStore::forget() { held_.clear(); }

void ProxyPasswordStore::load(GSettings* proxy_settings, std::function<void()> done) {
  // Read before anything asynchronous starts, together with the old password, so both describe the
  // same proxy.
  ProxyIdentity identity = proxy_identity_from_settings(proxy_settings);
  corvanes::glib::Unique<gchar> old_value(g_settings_get_string(proxy_settings, "password"));
  corvanes::SecretText old_password(old_value.get());
  // SecretText has its own copy by now; the plain one from GSettings is overwritten before it is
  // freed.
  corvanes::wipe(old_value.get(), std::char_traits<char>::length(old_value.get()));
  // A proxy that asks for no password is not looked up (no keyring prompt for a password that
  // is not sent); an old settings value is still moved out of the settings.
  const bool required = g_settings_get_boolean(proxy_settings, "require-password") != FALSE;
  // A SOCKS5 proxy with a user, no required password and no old value ends here, while the same
  // proxy with an old value goes on to the move. A proxy without a user ends here too, its old
  // value left in the settings.
  if (!identity.has_password() || (!required && old_password.empty())) {
    // Runs before load returns, unlike the other paths, where it runs later from the main loop.
    if (done) done();
    return;
  }
  auto operation = std::make_unique<Operation>(this, std::move(identity));
  operation->done = std::move(done);
  auto attributes = attributes_of(operation->identity);
  auto* raw = operation.get();
  if (!old_password.empty()) {
    operation->settings = corvanes::glib::Ref<GSettings>::retain(proxy_settings);
    const std::string label = "Proxy password of " + raw->identity.username + " at " + raw->identity.host;
    const corvanes::SecretText c_password = c_secret(old_password.as_str());
    secret_password_storev(password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                           c_password.as_str().data(), raw->cancellable.get(), Operation::on_move, raw);
    // Moving it after the call has started is in time, because on_move runs from the main loop and
    // not inside the starting call.
    operation->password = std::move(old_password);
  } else {
    // A search that loads the secret (rather than secret_password_lookup, whose reply libsecret
    // 0.20 never releases).
    secret_service_search(nullptr, password_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
                          raw->cancellable.get(), Operation::on_lookup, raw);
  }
  // From here the callback owns the operation and frees it.
  operation.release();
}

void ProxyPasswordStore::save(const ProxyIdentity& identity, std::string_view password,
                              std::function<void(const KeyringOutcome&)> done, GCancellable* cancellable) {
  if (!identity.has_password()) {
    // Nothing of it goes to the keyring; it is held for the run like any other.
    keep(identity, corvanes::SecretText(password));
    if (done) done(KeyringOutcome{});
    return;
  }
  auto operation = std::make_unique<Operation>(this, identity);
  operation->saved = std::move(done);
  operation->password = corvanes::SecretText(password);
  // Connected before the keyring call starts, so an earlier cancellation already counts.
  operation->follow(cancellable);
  auto attributes = attributes_of(identity);
  auto* raw = operation.release();
  // An empty password is a removal; on_clear then also drops the held one.
  if (password.empty()) {
    secret_password_clearv(password_schema(), attributes.get(), raw->cancellable.get(), Operation::on_clear, raw);
    return;
  }
  const corvanes::SecretText copy = c_secret(password);
  // The label is for people looking through the keyring. Items are matched by attributes, so
  // storing again for the same identity replaces the item.
  const std::string label = "Proxy password of " + identity.username + " at " + identity.host;
  secret_password_storev(password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         copy.as_str().data(), raw->cancellable.get(), Operation::on_save, raw);
}

}  // namespace viewer::config
