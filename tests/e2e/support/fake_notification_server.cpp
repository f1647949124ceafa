/*
 * Stands in for the desktop's notification services on the session bus, serving both the
 * freedesktop and the GTK interface from one private connection. start() registers the two objects
 * and then claims the two names; from there on_call records what clients send and answers them.
 * For the opposite direction, invoke_action() and close() look up who sent a notification and
 * signal that client. Calls arrive through the main loop, so it has to run for anything to be
 * recorded.
 */
#include "tests/e2e/support/fake_notification_server.hpp"

#include "tests/support/main_loop.hpp"

namespace corvanes::testing {
namespace {

// GDBus checks incoming calls against this description before on_call sees them, and on_call's
// format strings rely on that. Change an argument here and its g_variant_get or reply format
// together.
constexpr const char kFreedesktopXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char kGtkXml[] = R"(<node>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

std::string text_of(GVariant* value) {
  // TRUE adds type annotations, so a number in the text shows its type: an unsigned 5 reads
  // "uint32 5".
  gchar* text = g_variant_print(value, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

}  // namespace

// Undoes whatever start() got done, also after it failed halfway, as an id of 0 or a null
// connection marks a step not reached. The flush sends the name releases out before the connection
// is dropped. The drain comes last, while the object still exists, because the callbacks carry a
// raw pointer to it.
FakeNotificationServer::~FakeNotificationServer() {
  if (freedesktop_owner_) g_bus_unown_name(freedesktop_owner_);
  if (gtk_owner_) g_bus_unown_name(gtk_owner_);
  if (connection_) {
    if (freedesktop_registration_) g_dbus_connection_unregister_object(connection_, freedesktop_registration_);
    if (gtk_registration_) g_dbus_connection_unregister_object(connection_, gtk_registration_);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  drain();
}

// `error` must point to a string and is written only on failure. A failed start leaves its partial
// work in the members for the destructor to take down.
bool FakeNotificationServer::start(std::string* error) {
  GError* gerror = nullptr;
  // A connection of its own, so the names go when the server goes.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  if (address) {
    // The bus flag makes GDBus register with the bus and get a unique name, without which no
    // well-known name could be claimed.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    g_free(address);
  }
  if (!connection_) {
    *error = gerror ? gerror->message : "no session bus";
    g_clear_error(&gerror);
    return false;
  }
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Each tuple carries a pointer to the member that keeps the registration id, so the destructor
  // can undo one registration when the other failed. Both objects are in place before a name is
  // claimed, so a client that reacts to the name finds them ready.
  for (auto [xml, path, registration] :
       {std::tuple{kFreedesktopXml, "/org/freedesktop/Notifications", &freedesktop_registration_},
        std::tuple{kGtkXml, "/org/gtk/Notifications", &gtk_registration_}}) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &gerror);
    if (info) {
      *registration =
          g_dbus_connection_register_object(connection_, path, info->interfaces[0], &vtable, this, nullptr, &gerror);
      // The registration keeps its own reference to the interface description, so the parsed tree
      // can go at once.
      g_dbus_node_info_unref(info);
    }
    if (!*registration) {
      *error = gerror ? gerror->message : "registration failed";
      g_clear_error(&gerror);
      return false;
    }
  }
  auto acquired = [](GDBusConnection*, const gchar*, gpointer data) {
    ++static_cast<FakeNotificationServer*>(data)->names_owned_;
  };
  auto lost = [](GDBusConnection*, const gchar*, gpointer data) {
    ++static_cast<FakeNotificationServer*>(data)->names_lost_;
  };
  // With DO_NOT_QUEUE a name that is already taken is reported through `lost` instead of waiting
  // for its owner to leave.
  freedesktop_owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.Notifications",
                                                    G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost, this, nullptr);
  gtk_owner_ = g_bus_own_name_on_connection(connection_, "org.gtk.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            acquired, lost, this, nullptr);
  // Waits for both names or the first loss. The second test of names_lost_ is needed because a
  // loss also ends the wait: one name owned and one refused still means failure.
  if (!run_until([&] { return names_owned_ == 2 || names_lost_ > 0; }) || names_lost_ > 0) {
    *error = "the notification names could not be owned";
    return false;
  }
  return true;
}

// Serves both interfaces through one function, which works because they have no method name in
// common. Every branch has to answer the invocation exactly once: answering uses it up, and a
// client left without an answer would wait until its call times out.
void FakeNotificationServer::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                     gpointer data) {
  auto* self = static_cast<FakeNotificationServer*>(data);
  const std::string name = method;
  if (name == "Notify") {
    FreedesktopNotification n;
    const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The & formats lend strings that belong to `parameters`, so they are copied below; the @
    // formats hand over new references that need the two unrefs.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &n.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &n.expire_timeout);
    n.app_name = app_name;
    n.app_icon = icon;
    n.summary = summary;
    n.body = body;
    gsize count = 0;
    // Only the array is newly allocated; the strings belong to `actions`, so they are copied
    // before it is released.
    const gchar** keys = g_variant_get_strv(actions, &count);
    for (gsize i = 0; i < count; ++i) n.actions.emplace_back(keys[i]);
    g_free(keys);
    n.hints = text_of(hints);
    g_variant_unref(actions);
    g_variant_unref(hints);
    n.sender = sender ? sender : "";
    // A replacement keeps its id and leaves the counter alone: with next_id_ at 4, replaces_id 0
    // gives id 4 and moves the counter to 5, while replaces_id 2 gives id 2. The list then holds
    // an entry for each call, several of which can share an id.
    n.id = n.replaces_id ? n.replaces_id : self->next_id_++;
    self->notifications_.push_back(n);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // Only records the request; NotificationClosed is sent from close(), when the test decides to.
    self->closed_.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1.0", "1.2"));
  } else if (name == "AddNotification") {
    GtkNotification n;
    const gchar *app_id = nullptr, *id = nullptr;
    GVariant* notification = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &app_id, &id, &notification);
    n.app_id = app_id;
    n.id = id;
    n.notification = text_of(notification);
    n.sender = sender ? sender : "";
    g_variant_unref(notification);
    // Every call adds an entry, even when the same app_id and id came before, so a test sees each
    // update in turn.
    self->gtk_notifications_.push_back(n);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "RemoveNotification") {
    const gchar *app_id = nullptr, *id = nullptr;
    g_variant_get(parameters, "(&s&s)", &app_id, &id);
    self->gtk_removed_.emplace_back(app_id, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

std::string FakeNotificationServer::sender_of(std::uint32_t id) const {
  // Searches from the newest entry, because a replacement repeats an id: if :1.5 sent id 3 and
  // :1.9 later replaced it, the answer is :1.9. An unknown id gives an empty string.
  for (auto it = notifications_.rbegin(); it != notifications_.rend(); ++it)
    if (it->id == id) return it->sender;
  return {};
}

bool FakeNotificationServer::invoke_action(std::uint32_t id, const std::string& action_key) {
  const std::string destination = sender_of(id);
  if (destination.empty()) return false;
  // Addressed to the sender alone, so other clients on the bus do not get it. True means the
  // signal was handed to the connection, not that the client has handled it.
  return g_dbus_connection_emit_signal(connection_, destination.c_str(), "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "ActionInvoked",
                                       g_variant_new("(us)", id, action_key.c_str()), nullptr) != FALSE;
}

// The entry stays in notifications_, so an id can still be looked up after it was closed. `reason`
// is passed on unchecked.
bool FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
  const std::string destination = sender_of(id);
  if (destination.empty()) return false;
  return g_dbus_connection_emit_signal(connection_, destination.c_str(), "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "NotificationClosed",
                                       g_variant_new("(uu)", id, reason), nullptr) != FALSE;
}

}  // namespace corvanes::testing
