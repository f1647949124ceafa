#include "viewer/src/widgets/dialog_client_bindings.hpp"

namespace viewer::widgets {

namespace glib = corvanes::glib;

DialogClientBindings::Lists& DialogClientBindings::Lists::operator=(Lists&& other) noexcept {
  if (this != &other) {
    release();
    handlers_ = std::move(other.handlers_);
    bindings_ = std::move(other.bindings_);
    other.handlers_.clear();
    other.bindings_.clear();
  }
  return *this;
}

DialogClientBindings::Lists::~Lists() { release(); }

void DialogClientBindings::Lists::add_handler(gpointer object, gulong handler_id) {
  if (!object || handler_id == 0) return;
  handlers_.push_back({glib::WeakRef<GObject>(G_OBJECT(object)), handler_id});
}

void DialogClientBindings::Lists::add_binding(GBinding* binding) {
  if (binding) bindings_.emplace_back(binding);
}

void DialogClientBindings::Lists::release() noexcept {
  // Taken out first, so that whatever a disconnection sets off finds the lists already empty.
  auto handlers = std::move(handlers_);
  auto bindings = std::move(bindings_);
  handlers_.clear();
  bindings_.clear();
  for (const auto& handler : handlers) {
    auto object = handler.object.lock();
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

DialogClientBindings::~DialogClientBindings() { unbind(); }

void DialogClientBindings::unbind() noexcept {
  client_.reset();
  current_.release();
}

}  // namespace viewer::widgets
