/*
 * Connects named widget actions to calls on the session client's file storage, printer and
 * notification store. Installation puts a table of handlers on a widget together with a resolver,
 * which looks up the client at activation and bundles it with the log target and the context. The
 * handler then unpacks the action's parameter and calls the client. The stop handlers leave the
 * notification alone, while discarding a print or dismissing removes it by id.
 */
#include "viewer/src/session/notification_actions.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/glib/actions.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "viewer/src/session/print.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/notification_store.hpp"
#include "vyx/printer.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;

// What an action's handler gets once the widget and its client are there.
struct Activation {
  // This and the context are references into what the resolver lambda owns, so an Activation must
  // not be kept beyond the handler call.
  const logging::Target& log;
  const NotificationActionContext& context;
  GtkWidget* widget;
  vyx::Client client;
};

// (st): a name and a notification id.
std::pair<std::string, std::uint64_t> name_and_id(GVariant* parameter) {
  const gchar* name = nullptr;
  guint64 id = 0;
  // With "&s" the name points into the variant's own memory; building the returned std::string
  // copies it, so the result does not depend on the variant's lifetime.
  g_variant_get(parameter, "(&st)", &name, &id);
  return {name, id};
}

void stop_download(Activation a, GVariant* parameter) {
  auto [path, id] = name_and_id(parameter);
  logging::debug(a.log, "Stopping download of '{}' (notification id {})", path, id);
  a.client.filestorage().stop_download(path);
}

void stop_upload(Activation a, GVariant* parameter) {
  guint32 upload = 0;
  guint64 id = 0;
  // The variables must have exactly the widths that "u" and "t" name, 32 and 64 bits, since
  // g_variant_get writes through untyped pointers.
  g_variant_get(parameter, "(ut)", &upload, &id);
  logging::debug(a.log, "Stopping upload of files with id '{}' (notification id {})", upload, id);
  a.client.filestorage().stop_upload(upload);
}

void open_print(Activation a, GVariant* parameter) {
  auto [name, id] = name_and_id(parameter);
  logging::debug(a.log, "Opening print of '{}' (notification id {})", name, id);
  // Named arguments: GCC 12 may destroy a temporary passed to a coroutine twice.
  glib::Ref<GtkWindow> parent = glib::retain_ref(a.context.parent ? a.context.parent(a.widget) : nullptr);
  const vyx::Printer printer = a.client.printer();
  const vyx::NotificationStore store = a.client.notification_store();
  corvanes::rt::Task<void> run = print::open_printed_file(printer, name, id, parent, store);
  // The handler returns without waiting for the print to open. The task was therefore given the
  // printer, store and parent handles, not the Activation.
  corvanes::rt::spawn_local(std::move(run));
}

void discard_print(Activation a, GVariant* parameter) {
  auto [name, id] = name_and_id(parameter);
  logging::debug(a.log, "Discarding print of '{}' (notification id {})", name, id);
  // Whatever the printer answers, the notification goes.
  static_cast<void>(a.client.printer().discard_file(name));
  a.client.notification_store().remove_notification_by_id(id);
}

void stop_print(Activation a, GVariant* parameter) {
  auto [name, id] = name_and_id(parameter);
  logging::debug(a.log, "Stopping print of '{}' (notification id {})", name, id);
  a.client.printer().stop_retrieve_file(name);
}

void dismiss(Activation a, GVariant* parameter) {
  const guint64 id = g_variant_get_uint64(parameter);
  logging::debug(a.log, "Dismissing notification id {}", id);
  a.client.notification_store().remove_notification_by_id(id);
}

// The type string must agree with what the handler unpacks: "dismiss" reads a bare 64-bit id,
// whereas an "(st)" handler expects a tuple such as ('report.pdf', 7).
constexpr glib::ActionEntry<Activation> kActions[] = {
    {"filestorage-stop-download", stop_download, "(st)"}, {"filestorage-stop-upload", stop_upload, "(ut)"},
    {"printer-open-print", open_print, "(st)"},           {"printer-discard-print", discard_print, "(st)"},
    {"printer-stop-print", stop_print, "(st)"},           {"dismiss", dismiss, "t"},
};

}  // namespace

void install_notification_actions(GtkWidget* widget, logging::Target log, NotificationActionContext context) {
  // Shared ownership lets copies of the resolver use one context, which lives as long as any of
  // them does.
  auto shared = std::make_shared<const NotificationActionContext>(std::move(context));
  glib::Ref<GSimpleActionGroup> group = glib::adopt_ref(g_simple_action_group_new());
  glib::add_actions(G_ACTION_MAP(group.get()), widget, kActions,
                    [log, shared](GtkWidget* alive) -> std::optional<Activation> {
                      std::optional<vyx::Client> client = shared->client ? shared->client(alive) : std::nullopt;
                      // An unset callback and a callback that finds no client end alike: no
                      // Activation, so no handler has to check for a client.
                      if (!client) return std::nullopt;
                      return Activation{log, *shared, alive, *std::move(client)};
                    });
  // The widget takes its own reference to the group, so the local one may go at the end of this
  // function.
  gtk_widget_insert_action_group(widget, kNotificationActionGroup, G_ACTION_GROUP(group.get()));
}

}  // namespace viewer::session
