#pragma once

// What a session dialog connects for the SDK client it is bound to: the client itself, the
// signal handlers it connected on the client and the client's objects (each with the object it
// was connected on), and the property bindings it made from them to its widgets.
//
// Binding to a client, or to none, runs in this order: the new client replaces the old one; with
// a client, `connect` fills fresh lists; then everything of the old lists is disconnected and
// unbound, and the fresh lists take their place. Binding with none therefore leaves nothing
// connected, and so does the destruction of the bindings (a dialog's dispose).
//
//   bindings_.bind(client, [&](const vyx::Client& c, DialogClientBindings::Lists& lists) {
//     lists.add_handler(c.object(), connect_close_on_client_status(dialog, c));
//     lists.add_binding(g_object_bind_property(c.stats().object(), "bandwidth", label, "label",
//                                              G_BINDING_SYNC_CREATE));
//   });
//
// Objects and bindings are held weakly: a handler whose object has gone went with it, and a
// binding that GLib already released (its source or target finalised) needs no unbinding.

#include <glib-object.h>

#include <optional>
#include <utility>

#include "common/glib/connection_set.hpp"
#include "vyx/client.hpp"

namespace viewer::widgets {

class DialogClientBindings {
 public:
  // The handlers and bindings made for one client; their objects are held weakly.
  using Lists = corvanes::glib::ConnectionSet;

  DialogClientBindings() = default;
  DialogClientBindings(const DialogClientBindings&) = delete;
  DialogClientBindings& operator=(const DialogClientBindings&) = delete;
  // Releases the client and everything connected for it.
  ~DialogClientBindings();

  // Binds to `client` (or to none): stores it, releasing the previous one; with a client, calls
  // `connect(client, fresh_lists)`; then releases the previous lists and keeps the fresh ones.
  template <class Connect>
  void bind(std::optional<vyx::Client> client, Connect&& connect) {
    client_ = std::move(client);
    Lists fresh(Lists::Hold::weak);
    if (client_) std::forward<Connect>(connect)(*client_, fresh);
    current_.swap(fresh);
    fresh.release();
  }

  // Binding with none: no client, nothing connected.
  void unbind() noexcept;
  // Lets go of the client only (a dialog that hides): what is connected for it stays until the
  // next binding.
  void release_client() noexcept { client_.reset(); }

  // The bound client, if any.
  const std::optional<vyx::Client>& client() const noexcept { return client_; }
  // What is connected for it now.
  const Lists& current() const noexcept { return current_; }

 private:
  std::optional<vyx::Client> client_;
  Lists current_{Lists::Hold::weak};
};

}  // namespace viewer::widgets
