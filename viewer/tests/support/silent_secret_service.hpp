#pragma once

// A Secret Service that takes every call and never answers, on a connection of its own to the
// session bus: the keyring that does not answer, for the tests of the proxy password. It owns
// "org.freedesktop.secrets" while it lives (owned() says whether it got the name).

#include <gio/gio.h>

#include <atomic>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace viewer::config::testing {

class SilentSecretService {
 public:
  SilentSecretService() {
    GError* error = nullptr;
    corvanes::glib::Unique<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    corvanes::glib::Unique<GError> no_address(error);
    if (!address) return;
    connection_ = corvanes::glib::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    corvanes::glib::Unique<GError> no_connection(error);
    if (!connection_) return;
    filter_ = g_dbus_connection_add_filter(connection_.get(), on_message, this, nullptr);
    corvanes::glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    corvanes::glib::Unique<GError> refused(error);
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    owned_ = result == 1;
  }
  ~SilentSecretService() {
    if (connection_) {
      g_dbus_connection_remove_filter(connection_.get(), filter_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
  }
  bool owned() const { return owned_; }
  unsigned calls() const { return calls_.load(); }

 private:
  // Runs on GDBus's worker thread: every method call to the service is swallowed unanswered.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<SilentSecretService*>(data);
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0) {
      ++self->calls_;
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  corvanes::glib::Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  bool owned_ = false;
  std::atomic<unsigned> calls_{0};
};

}  // namespace viewer::config::testing
