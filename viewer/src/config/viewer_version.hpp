#pragma once

// The version the viewer reports: in its version banner, its start-up log line and its about
// dialog.

namespace viewer::config {

inline constexpr const char kViewerVersion[] = "2023.1 (r0)";

}  // namespace viewer::config
