#pragma once

// The process environment of the tests that start GLib, GTK or a whole program, set before any
// of them reads it: a private HOME with its XDG folders (one temporary folder kept for the whole
// process), in-memory settings from a given schema folder and no accessibility bus, so that
// nothing a test does reaches the real user's files, settings or desktop.

#include "tests/support/temp_folder.hpp"

namespace corvanes::testing {

// The session bus the tests see.
enum class SessionBus {
  // The one the environment names (a test runner's private bus, for instance).
  Inherited,
  // None: the address names a socket that does not exist in the private folder.
  Absent,
};

// Sets the environment above and gives the private HOME. GSettings reads the compiled schemas of
// `schema_dir` unless the environment names a schema folder already (a test run may choose
// another set); a null `schema_dir` leaves the environment's. Call it first thing in a test
// process; later calls change nothing more.
const TempFolder& use_private_environment(const char* schema_dir, SessionBus bus = SessionBus::Inherited);

}  // namespace corvanes::testing
