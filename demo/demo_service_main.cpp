// corvanes-demo-service: the demo service for scripts/run. One loopback port serves the demo
// pages under the demo host names and is the client's web proxy (TLS inside CONNECT tunnels, with
// a certificate made at start in the given folder). Until SIGINT or SIGTERM.
//
//   corvanes-demo-service --folder DIR [--port N] [--pace MS]
//
// Once listening it prints "port=<port>" and "certificate=<PEM file>" on standard output, each on a
// line of its own; then, on standard error, each step the pages take.

#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo_hosts.hpp"
#include "demo/demo_pages.hpp"
#include "demo/loopback_service.hpp"
#include "demo/run_time_certificate.hpp"

namespace {

using namespace corvanes::demo;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "corvanes-demo-service: %s\nusage: corvanes-demo-service --folder DIR [--port N] [--pace MS]\n",
               why);
  std::exit(2);
}

struct Watch {
  LoopbackService* service = nullptr;
  std::size_t seen = 0;
};

// Reports the pages' steps as the service records them.
gboolean report_steps(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  const auto& requests = watch->service->requests();
  for (; watch->seen < requests.size(); ++watch->seen) {
    const std::string& path = requests[watch->seen].path;
    if (path.rfind("/step?name=", 0) == 0) std::fprintf(stderr, "demo service: page step %s\n", path.c_str() + 11);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  long port = 0;
  DemoPageOptions options;
  options.pace_ms = 1200;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("a value is missing");
    if (arg == "--folder")
      folder = argv[++i];
    else if (arg == "--port")
      port = std::strtol(argv[++i], nullptr, 10);
    else if (arg == "--pace")
      options.pace_ms = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    else
      usage("unknown option");
  }
  if (folder.empty()) usage("--folder is required");
  if (port < 0 || port > 65535) usage("--port must be from 0 to 65535");
  if (options.pace_ms < 0 || options.pace_ms > 60000) usage("--pace must be from 0 to 60000");
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) usage("the folder cannot be made");

  std::vector<std::string> names(kDemoCertificateNames.begin(), kDemoCertificateNames.end());
  auto certificate = RunTimeCertificate::generate(folder, names);
  if (!certificate) {
    std::fprintf(stderr, "corvanes-demo-service: %s\n", certificate.error().message.c_str());
    return 1;
  }
  auto started = LoopbackService::start(certificate->certificate.get(), static_cast<guint16>(port));
  if (!started) {
    std::fprintf(stderr, "corvanes-demo-service: %s\n", started.error().message.c_str());
    return 1;
  }
  LoopbackService& service = *started.value();
  serve_demo_pages(service, options);

  std::printf("port=%u\ncertificate=%s\n", service.port(), certificate->certificate_file.c_str());
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  Watch watch{&service, 0};
  g_timeout_add(250, report_steps, &watch);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
