#include "common/glib/connection_set.hpp"

namespace corvanes::glib {

ConnectionSet& ConnectionSet::operator=(ConnectionSet&& other) noexcept {
  if (this != &other) {
    release();
    hold_ = other.hold_;
    handlers_ = std::move(other.handlers_);
    bindings_ = std::move(other.bindings_);
    other.handlers_.clear();
    other.bindings_.clear();
  }
  return *this;
}

ConnectionSet::~ConnectionSet() { release(); }

void ConnectionSet::add_handler(gpointer object, gulong handler_id) {
  if (!object || handler_id == 0) return;
  Handler handler;
  if (hold_ == Hold::strong)
    handler.strong = Ref<GObject>::retain(G_OBJECT(object));
  else
    handler.weak.reset(G_OBJECT(object));
  handler.id = handler_id;
  handlers_.push_back(std::move(handler));
}

void ConnectionSet::add_binding(GBinding* binding) {
  if (binding) bindings_.emplace_back(binding);
}

bool ConnectionSet::holds(gpointer object, gulong handler_id) const {
  if (!object || handler_id == 0) return false;
  for (const Handler& handler : handlers_) {
    if (handler.id != handler_id) continue;
    auto held = handler.object();
    if (held.get() == object) return g_signal_handler_is_connected(object, handler_id) != FALSE;
  }
  return false;
}

void ConnectionSet::release() noexcept {
  auto handlers = std::move(handlers_);
  auto bindings = std::move(bindings_);
  handlers_.clear();
  bindings_.clear();
  for (const Handler& handler : handlers) {
    auto object = handler.object();
    // A handler tied to a receiver that has gone was already disconnected by GLib.
    if (object && g_signal_handler_is_connected(object.get(), handler.id))
      g_signal_handler_disconnect(object.get(), handler.id);
  }
  for (const auto& weak : bindings) {
    // The strong reference taken here keeps the binding valid through g_binding_unbind, which
    // drops the reference the bound objects held; it is freed when `binding` goes.
    if (auto binding = weak.lock()) g_binding_unbind(binding.get());
  }
}

void ConnectionSet::swap(ConnectionSet& other) noexcept {
  std::swap(hold_, other.hold_);
  handlers_.swap(other.handlers_);
  bindings_.swap(other.bindings_);
}

}  // namespace corvanes::glib
