#pragma once

// Everything connected for one object of interest (an SDK client, say): the signal handlers
// connected on it and on its objects, each with the object it was connected on, and the property
// bindings made from them. The set is released as a whole when that object changes or its owner
// goes: every handler whose object and connection still exist is disconnected, every binding that
// still exists is unbound.
//
// The objects a handler was connected on are held as the owner chooses: strongly (they live at
// least as long as the set) or weakly (a handler goes with its object). Bindings are always held
// weakly: a binding GLib already released (its source or target finalised) needs no unbinding.
//
//   glib::ConnectionSet set(glib::ConnectionSet::Hold::weak);
//   set.connect(client, "notify::status", dialog, [dialog](GParamSpec*) { ... });
//   set.add_binding(g_object_bind_property(stats, "bandwidth", label, "label", G_BINDING_SYNC_CREATE));
//   ...
//   set.release();

#include <glib-object.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::glib {

class ConnectionSet {
 public:
  enum class Hold { strong, weak };

  explicit ConnectionSet(Hold hold) noexcept : hold_(hold) {}
  ConnectionSet(ConnectionSet&&) noexcept = default;
  // Releases what this set holds, then takes over the other's.
  ConnectionSet& operator=(ConnectionSet&& other) noexcept;
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;
  // Releases whatever it still holds.
  ~ConnectionSet();

  // A handler connected on `object` (a GObject); an id of 0 (no connection) is ignored.
  void add_handler(gpointer object, gulong handler_id);
  // Connects as glib::connect does and keeps the handler; returns its id.
  template <class F>
  gulong connect(gpointer object, const char* detailed_signal, gpointer receiver, F&& function) {
    const gulong id = glib::connect(object, detailed_signal, receiver, std::forward<F>(function));
    add_handler(object, id);
    return id;
  }
  // A binding as g_object_bind_property returns it (owned by GLib); NULL is ignored.
  void add_binding(GBinding* binding);

  // Whether the handler `handler_id` on `object` is in the set and still connected.
  bool holds(gpointer object, gulong handler_id) const;

  // Disconnects every handler whose object and connection still exist, unbinds every binding
  // that still exists, and forgets all of them. The set is empty before the first disconnection,
  // so whatever a disconnection sets off finds it so.
  void release() noexcept;

  void swap(ConnectionSet& other) noexcept;

  Hold hold() const noexcept { return hold_; }
  std::size_t handler_count() const noexcept { return handlers_.size(); }
  std::size_t binding_count() const noexcept { return bindings_.size(); }

 private:
  struct Handler {
    Ref<GObject> strong;    // with Hold::strong
    WeakRef<GObject> weak;  // with Hold::weak
    gulong id = 0;
    Ref<GObject> object() const { return strong ? strong : weak.lock(); }
  };

  Hold hold_;
  std::vector<Handler> handlers_;
  std::vector<WeakRef<GBinding>> bindings_;
};

}  // namespace corvanes::glib
