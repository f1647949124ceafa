// The baseline of "bench client_start", "bench client_rss" and "bench client_idle_wakeups": the
// least a WebKitGTK program does to show a page, a window with one web view loading one address,
// through a custom proxy when one is given, trusting the certificate in CERTIFICATE (a PEM file)
// for the address's host when one is given.
//
//   minimal_webkit_window ADDRESS [PROXY [CERTIFICATE]]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc > 2) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(argv[2], nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  if (argc > 3) {
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[3], nullptr);
    GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
    if (!certificate || !uri || !g_uri_get_host(uri)) return 2;
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
    g_uri_unref(uri);
    g_object_unref(certificate);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
