#pragma once

// The client starts its streaming child with this variable set to kViewerChildValue in the
// child's environment; a viewer that sees it knows it runs under the client (one process per
// stream, not the single instance a user-started viewer is).
//
// The words of the page's stream request (the allocation's connection URI with its token, and any
// options the page adds) do not go on the viewer's command line, which every local user can read
// (ps, /proc/PID/cmdline). The client writes them into a pipe, each word followed by a NUL byte,
// closes its end and hands the other to the viewer as descriptor kPrivateArgumentsDescriptor; in
// the words' place the command line holds the one word "--private-arguments-fd=3". Before it
// parses its command line, the viewer reads the descriptor to its end, closes it and puts the
// words back where that word stood, so it parses the same argument vector as if the words had
// been on its command line (protocol/private_arguments.hpp).
namespace corvanes::protocol {

inline constexpr char kViewerChildVariable[] = "CORVANES_VIEWER_CHILD";
inline constexpr char kViewerChildValue[] = "1";

inline constexpr char kPrivateArgumentsOption[] = "--private-arguments-fd";
inline constexpr int kPrivateArgumentsDescriptor = 3;
// The most bytes the words may take together.
inline constexpr unsigned kPrivateArgumentsLimit = 1024 * 1024;

}  // namespace corvanes::protocol
