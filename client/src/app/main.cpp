// corvanesclient: the desktop client. The application object and its window come in later;
// for now the program opens an empty main window.
#include <gtk/gtk.h>

namespace {

void on_activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Corvanes");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  GtkApplication* app = gtk_application_new("com.ostrel.corvanesclient", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
