#include "viewer/src/session/notification_actions.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/session/print.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/notification_store.hpp"
#include "vyx/printer.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;

// What an action's handler gets once the widget, its client and the parameter are there.
struct Activation {
  GtkWidget* widget;
  const vyx::Client& client;
  GVariant* parameter;
};

using Handler = void (*)(const log::Target& log, const NotificationActionContext& context, const Activation& a);

// (st): a name and a notification id.
std::pair<std::string, std::uint64_t> name_and_id(GVariant* parameter) {
  const gchar* name = nullptr;
  guint64 id = 0;
  g_variant_get(parameter, "(&st)", &name, &id);
  return {name, id};
}

void stop_download(const log::Target& log, const NotificationActionContext&, const Activation& a) {
  auto [path, id] = name_and_id(a.parameter);
  log::debug(log, "Stopping download of '{}' (notification id {})", path, id);
  a.client.filestorage().stop_download(path);
}

void stop_upload(const log::Target& log, const NotificationActionContext&, const Activation& a) {
  guint32 upload = 0;
  guint64 id = 0;
  g_variant_get(a.parameter, "(ut)", &upload, &id);
  log::debug(log, "Stopping upload of files with id '{}' (notification id {})", upload, id);
  a.client.filestorage().stop_upload(upload);
}

void open_print(const log::Target& log, const NotificationActionContext& context, const Activation& a) {
  auto [name, id] = name_and_id(a.parameter);
  log::debug(log, "Opening print of '{}' (notification id {})", name, id);
  // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
  glib::Ref<GtkWindow> parent = glib::retain_ref(context.parent ? context.parent(a.widget) : nullptr);
  const vyx::Printer printer = a.client.printer();
  const vyx::NotificationStore store = a.client.notification_store();
  corvanes::rt::Task<void> run = print::open_printed_file(printer, name, id, parent, store);
  corvanes::rt::spawn_local(std::move(run));
}

void discard_print(const log::Target& log, const NotificationActionContext&, const Activation& a) {
  auto [name, id] = name_and_id(a.parameter);
  log::debug(log, "Discarding print of '{}' (notification id {})", name, id);
  // Whatever the printer answers, the notification goes.
  static_cast<void>(a.client.printer().discard_file(name));
  a.client.notification_store().remove_notification_by_id(id);
}

void stop_print(const log::Target& log, const NotificationActionContext&, const Activation& a) {
  auto [name, id] = name_and_id(a.parameter);
  log::debug(log, "Stopping print of '{}' (notification id {})", name, id);
  a.client.printer().stop_retrieve_file(name);
}

void dismiss(const log::Target& log, const NotificationActionContext&, const Activation& a) {
  const guint64 id = g_variant_get_uint64(a.parameter);
  log::debug(log, "Dismissing notification id {}", id);
  a.client.notification_store().remove_notification_by_id(id);
}

struct ActionEntry {
  const char* name;
  const char* parameter_type;
  Handler handler;
};

constexpr ActionEntry kActions[] = {
    {"filestorage-stop-download", "(st)", stop_download}, {"filestorage-stop-upload", "(ut)", stop_upload},
    {"printer-open-print", "(st)", open_print},           {"printer-discard-print", "(st)", discard_print},
    {"printer-stop-print", "(st)", stop_print},           {"dismiss", "t", dismiss},
};

}  // namespace

void install_notification_actions(GtkWidget* widget, log::Target log, NotificationActionContext context) {
  auto shared = std::make_shared<const NotificationActionContext>(std::move(context));
  glib::Ref<GSimpleActionGroup> group = glib::adopt_ref(g_simple_action_group_new());
  for (const ActionEntry& entry : kActions) {
    glib::Ref<GSimpleAction> action =
        glib::adopt_ref(g_simple_action_new(entry.name, G_VARIANT_TYPE(entry.parameter_type)));
    glib::connect(action.get(), "activate", widget,
                  [weak = glib::WeakRef<GtkWidget>(widget), log, shared, entry](GVariant* parameter) {
                    auto alive = weak.lock();
                    if (!alive) return;
                    std::optional<vyx::Client> client = shared->client ? shared->client(alive.get()) : std::nullopt;
                    if (!client) return;
                    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE(entry.parameter_type))) return;
                    entry.handler(log, *shared, Activation{alive.get(), *client, parameter});
                  });
    g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
  }
  gtk_widget_insert_action_group(widget, kNotificationActionGroup, G_ACTION_GROUP(group.get()));
}

}  // namespace viewer::session
