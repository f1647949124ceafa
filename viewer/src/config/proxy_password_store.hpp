#pragma once

// The proxy password in the desktop keyring (Secret Service), one item per proxy type, host,
// port and user, held in memory as secret text once looked up. The proxy settings keep no
// password: an old non-empty "password" key is moved into the keyring once and written empty
// only after the keyring took it. Without a Secret Service, or when it refuses, the old value
// serves this run from memory and the key stays for a later run.
//
// A password typed later is held in memory only once the keyring took it: a store that fails
// leaves the password held before (and the keyring's item) as it was, and says why.
//
// Look-ups are asynchronous on the thread-default main context and bounded in time; only a
// SOCKS5, HTTP or HTTPS proxy with a user touches the keyring, and only one that requires a
// password is looked up (an old settings value is still moved out of the settings).

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/secret/secret_text.hpp"
#include "vyx/enums.hpp"

namespace viewer::config {

// What names one keyring item.
struct ProxyIdentity {
  vyx::ProxyType type;
  std::string host;
  std::uint16_t port = 0;
  std::string username;

  // SOCKS5, HTTP or HTTPS with a user: the only proxies whose password is kept.
  bool has_password() const noexcept;
  bool operator==(const ProxyIdentity&) const = default;
};

// The identity the proxy settings describe now.
ProxyIdentity proxy_identity_from_settings(GSettings* proxy_settings);

// How a keyring store or removal ended.
struct KeyringOutcome {
  enum class Kind {
    done,        // the keyring took it
    no_keyring,  // no Secret Service answers on the session bus
    timed_out,   // the keyring did not answer within the time limit
    cancelled,   // the keyring's prompt was dismissed, or the caller cancelled
    failed,      // the keyring refused it; `detail` says how
  };
  Kind kind = Kind::done;
  // The keyring's own message (without a D-Bus error name) for `failed`.
  std::string detail;

  bool ok() const noexcept { return kind == Kind::done; }
};

class ProxyPasswordStore {
 public:
  // The process's store.
  static ProxyPasswordStore& instance();

  ProxyPasswordStore() = default;
  ProxyPasswordStore(const ProxyPasswordStore&) = delete;
  ProxyPasswordStore& operator=(const ProxyPasswordStore&) = delete;

  // Loads the password of the proxy the settings describe: moves an old "password" key into the
  // keyring, or looks the password up there. `done` runs on the main context when it is over
  // (at once when the proxy has no password to keep).
  void load(GSettings* proxy_settings, std::function<void()> done = {});
  // Stores a password typed by the user for `identity` (empty deletes the item); once the
  // keyring took it, it is also what `password_for` gives. `done` gets how it ended; cancelling
  // `cancellable` gives up waiting (the keyring may still have taken it).
  void save(const ProxyIdentity& identity, std::string_view password,
            std::function<void(const KeyringOutcome&)> done = {}, GCancellable* cancellable = nullptr);

  // The password held for `identity`, if any.
  std::optional<corvanes::SecretText> password_for(const ProxyIdentity& identity) const;
  // Operations started and not yet over.
  unsigned pending() const noexcept { return pending_; }
  // Forgets every password held in memory (wiped).
  void forget();

  // How long one keyring operation may take before it is cancelled.
  void set_time_limit(std::chrono::milliseconds limit) noexcept { time_limit_ = limit; }
  std::chrono::milliseconds time_limit() const noexcept { return time_limit_; }

  struct Operation;

 private:
  friend struct Operation;
  void keep(const ProxyIdentity& identity, std::optional<corvanes::SecretText> password);

  struct Held {
    ProxyIdentity identity;
    corvanes::SecretText password;
  };
  std::vector<Held> held_;
  unsigned pending_ = 0;
  std::chrono::milliseconds time_limit_ = std::chrono::seconds(10);
};

}  // namespace viewer::config
