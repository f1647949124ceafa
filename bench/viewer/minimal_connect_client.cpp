// The baseline of "bench viewer_connect": the least a streaming viewer does to show that it
// streams. A GTK program linked with the SDK stand-in and the binding: it opens one window,
// builds one client for the host and port of its arguments through vyx::ClientBuilder, connects
// it to the session with the token of its arguments and, once connected, writes one status line
// ("Streaming" success) to standard output and keeps running until it is stopped.
//
//   minimal_connect_client HOST PORT SESSION TOKEN

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "protocol/corvane_interface.hpp"
#include "vyx/client.hpp"
#include "vyx/session_target.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT SESSION TOKEN\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  const auto port = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  vyx::Client client =
      vyx::Client::builder().property("host", std::string_view(argv[1])).port(port).web_port(port).build();
  const vyx::SessionTarget target = vyx::SessionTarget::new_(argv[3], argv[4]);
  client.connect(std::nullopt, target, nullptr, [](corvanes::Result<void> connected) {
    if (!connected) {
      std::fprintf(stderr, "minimal_connect_client: the connection failed\n");
      gtk_main_quit();
      return;
    }
    namespace protocol = corvanes::protocol;
    const std::string line = protocol::status_line(protocol::CorvaneMessageType::Streaming,
                                                   protocol::serialize_corvane_streaming_status({"success"}));
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  });
  gtk_main();
  return 0;
}
