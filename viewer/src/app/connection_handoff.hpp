#pragma once

// Handing a window's connection viewer its configuration and starting its connection. A
// connection started here marks the window busy for later targets even before its session
// client exists.

#include <memory>

#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"

namespace viewer::app {

// Hands the configuration to the viewer (none: the viewer keeps what it holds).
void set_connection_config(connection::VyxConnectionViewer* viewer, std::unique_ptr<config::ConnectionConfig> config);
// The configuration handed over last, or NULL.
const config::ConnectionConfig* connection_config(connection::VyxConnectionViewer* viewer);

// Starts the connection that the viewer's configuration names: to its session target when it
// names one with its token, else through the pre-session screens. The viewer counts as busy from
// here on.
void start_connection(connection::VyxConnectionViewer* viewer);
// Counts the viewer as busy before its connection starts (it waits for something first).
void mark_busy(connection::VyxConnectionViewer* viewer);
// Whether a connection was started on the viewer, or it was marked busy.
bool connection_started(connection::VyxConnectionViewer* viewer);

}  // namespace viewer::app
