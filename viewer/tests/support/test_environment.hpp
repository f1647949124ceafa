#pragma once

// The process environment of the viewer's GUI tests, set before GTK starts: a private HOME with
// its XDG folders (one temporary folder kept for the whole process), in-memory settings, no
// accessibility bus and no session bus (the address names a socket that does not exist), so that
// nothing a test does reaches the real user's files or desktop.

namespace viewer::testing {

// Sets the environment above; later calls change nothing more.
void use_private_environment();

}  // namespace viewer::testing
