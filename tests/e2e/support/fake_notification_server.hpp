#pragma once

// A desktop notification server for tests, on the session bus of the test: owns
// "org.freedesktop.Notifications" (the freedesktop interface at /org/freedesktop/Notifications)
// and "org.gtk.Notifications" (GTK's interface at /org/gtk/Notifications), records every call it
// receives, and can emit ActionInvoked as if the user clicked a button. It runs on the calling
// thread's default main context.
//
//   FakeNotificationServer server;
//   ASSERT_TRUE(server.start(&error));
//   ... the program under test sends a notification ...
//   run_until([&] { return !server.notifications().empty(); });
//   server.invoke_action(server.notifications()[0].id, "app.reset-idle-timeout");

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvanes::testing {

class FakeNotificationServer {
 public:
  // One Notify call (freedesktop interface).
  struct FreedesktopNotification {
    std::uint32_t id = 0;
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    std::string hints;                 // the a{sv} in GVariant text form
    std::int32_t expire_timeout = -1;
    std::string sender;  // the unique bus name of the caller
  };
  // One AddNotification call (GTK interface).
  struct GtkNotification {
    std::string app_id;
    std::string id;
    std::string notification;  // the a{sv} in GVariant text form
    std::string sender;
  };

  FakeNotificationServer() = default;
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Connects to the session bus, exports both interfaces and waits (bounded) until both names
  // are owned; false with the reason in `error`.
  bool start(std::string* error);

  const std::vector<FreedesktopNotification>& notifications() const { return notifications_; }
  const std::vector<std::uint32_t>& closed() const { return closed_; }
  const std::vector<GtkNotification>& gtk_notifications() const { return gtk_notifications_; }
  const std::vector<std::pair<std::string, std::string>>& gtk_removed() const { return gtk_removed_; }

  // Emits ActionInvoked(id, action_key) to the sender of notification `id` (freedesktop).
  bool invoke_action(std::uint32_t id, const std::string& action_key);
  // Emits NotificationClosed(id, reason) to the sender of notification `id`.
  bool close(std::uint32_t id, std::uint32_t reason);

  GDBusConnection* connection() const { return connection_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  std::string sender_of(std::uint32_t id) const;

  GDBusConnection* connection_ = nullptr;
  guint freedesktop_registration_ = 0;
  guint gtk_registration_ = 0;
  guint freedesktop_owner_ = 0;
  guint gtk_owner_ = 0;
  int names_owned_ = 0;
  int names_lost_ = 0;
  std::uint32_t next_id_ = 1;
  std::vector<FreedesktopNotification> notifications_;
  std::vector<std::uint32_t> closed_;
  std::vector<GtkNotification> gtk_notifications_;
  std::vector<std::pair<std::string, std::string>> gtk_removed_;
};

}  // namespace corvanes::testing
