#pragma once

// The client starts its streaming child with this variable set to kViewerChildValue in the
// child's environment; a viewer that sees it knows it runs under the client (one process per
// stream, not the single instance a user-started viewer is).
namespace corvanes::protocol {

inline constexpr char kViewerChildVariable[] = "CORVANES_VIEWER_CHILD";
inline constexpr char kViewerChildValue[] = "1";

}  // namespace corvanes::protocol
