/*
 * Gives a connection viewer its configuration and starts its connection, either straight to a
 * session target or through the pre-session screens. The configuration stays in the viewer; the
 * one thing added here is a busy mark, kept as object data on the viewer's GObject.
 * start_connection reads the configuration back from the viewer, so a new one has to be handed
 * over first.
 */
#include "viewer/src/app/connection_handoff.hpp"

#include <fmt/format.h>

#include <string>

#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::app {
namespace {

constexpr auto kLog = log::Target::application("viewer::application");
constexpr const char kStartedKey[] = "vyx-connection-started";

}  // namespace

void set_connection_config(connection::VyxConnectionViewer* viewer, std::unique_ptr<config::ConnectionConfig> config) {
  if (config)
    log::debug(kLog, "Connection configuration handed over{}",
               config->fields.host ? fmt::format(" for {}", *config->fields.host) : std::string(" without target"));
  else
    log::debug(kLog, "No connection configuration handed over");
  // The move comes after the logging, which still reads the host through the pointer.
  viewer->set_config(std::move(config));
}

const config::ConnectionConfig* connection_config(connection::VyxConnectionViewer* viewer) { return viewer->config(); }

void mark_busy(connection::VyxConnectionViewer* viewer) {
  // The value 1 is no address, just something non-null for connection_started to find.
  g_object_set_data(G_OBJECT(viewer), kStartedKey, GINT_TO_POINTER(1));
}

void start_connection(connection::VyxConnectionViewer* viewer) {
  // Marked first, so that anything run by the connect calls below already finds the viewer busy.
  mark_busy(viewer);
  const config::ConnectionConfig* config = viewer->config();
  if (config && config->fields.host && config->fields.session_id)
    log::debug(kLog, "Connecting to session {} on {}", *config->fields.session_id, *config->fields.host);
  else
    log::debug(kLog, "Starting the connection flow");
  // A configuration that names its session with a token connects straight away; any other goes
  // through the pre-session screens (sign-in, session choice).
  if (auto target = viewer->session_target_from_config())
    viewer->connect_to_target(std::move(*target));
  else if (auto* pre_session = viewer->pre_session_viewer())
    pre_session->connect();
}

bool connection_started(connection::VyxConnectionViewer* viewer) {
  return g_object_get_data(G_OBJECT(viewer), kStartedKey) != nullptr;
}

}  // namespace viewer::app
