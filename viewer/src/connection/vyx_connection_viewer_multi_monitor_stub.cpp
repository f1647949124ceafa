// The widget's multi-monitor mode is not built yet: the window's ways out of fullscreen call this,
// and without secondary windows there is nothing to return from.
#include "viewer/src/connection/vyx_connection_viewer.hpp"

namespace viewer::connection {

void VyxConnectionViewer::set_multi_monitor_layout(const std::optional<vyx::DisplayLayout>&) {}

}  // namespace viewer::connection
