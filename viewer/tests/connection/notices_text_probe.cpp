// A helper program of notices_test: builds the three notices in a process whose language is
// the one its environment names (LANGUAGE), with the viewer's catalogue taken from the folder
// given as its argument, and prints their texts, one "name=text" line each. It then sends one
// idle warning for session "s-7" through a registered application of its own and ends once the
// message has left for the session bus.
//
//   notices_text_probe LOCALE_DIR    (on the test display and the test's session bus)

#include <gtk/gtk.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "common/glib/ref.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/disconnect_confirmation.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/notification_store.hpp"

namespace {

void print(const char* name, const char* text) { std::printf("%s=%s\n", name, text ? text : "(none)"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::setlocale(LC_ALL, "C.UTF-8");
  if (!bindtextdomain(viewer::base::kViewerTextDomain, argv[1]) ||
      !bind_textdomain_codeset(viewer::base::kViewerTextDomain, "UTF-8"))
    return 3;
  if (!viewer::app::register_resource_bundle()) return 4;
  viewer::app::register_template_types();
  if (!gtk_init_check(nullptr, nullptr)) return 5;

  {
    auto client = vyx::Client::builder().build();
    vyx_standin_set(client.raw(), "session-id", "s-7", nullptr);
    auto widget = viewer::connection::VyxConnectionViewer::create();
    widget->on_file_printed(client, "R&D.pdf");
    auto model = client.notification_store().model();
    if (g_list_model_get_n_items(model.get()) != 1) return 6;
    auto notification = corvanes::glib::adopt_ref(static_cast<GObject*>(g_list_model_get_item(model.get(), 0)));
    for (const char* property : {"heading-text", "text", "primary-action-label", "secondary-action-label"}) {
      gchar* text = nullptr;
      g_object_get(notification.get(), property, &text, nullptr);
      print(property, text);
      g_free(text);
    }

    GtkWidget* dialog = viewer::connection::new_disconnect_confirmation_dialog(nullptr);
    gchar* question = nullptr;
    g_object_get(dialog, "text", &question, nullptr);
    print("question", question);
    g_free(question);
    for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      print(response == GTK_RESPONSE_CANCEL ? "cancel" : "disconnect",
            button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr);
    }
    gtk_widget_destroy(dialog);

    GApplication* application =
        g_application_new("com.ostrel.corvanesclient.notices_probe", G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
      std::fprintf(stderr, "%s\n", error->message);
      g_error_free(error);
      g_object_unref(application);
      return 7;
    }
    g_application_set_default(application);
    GDateTime* deadline = g_date_time_new_from_iso8601("2026-12-14T05:05:09Z", nullptr);
    viewer::connection::VyxConnectionViewer::on_idle_warning(client, deadline);
    g_date_time_unref(deadline);
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
    std::fflush(stdout);
    g_object_unref(application);
    gtk_widget_destroy(GTK_WIDGET(widget.get()));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}
