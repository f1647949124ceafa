#pragma once

// The page's telemetry endpoints kept in the settings, and the platform's name and version.

#include <gio/gio.h>

#include <string>

#include "protocol/platform_records.hpp"

namespace corvanes::telemetry {

// Writes each endpoint present in `settings` (an empty text counts as present) to its key of
// the registration-details settings: region, metric, dual-stack IPv6 metric. A key that cannot
// be set is logged and does not stop the others; the registration code and the web client
// address are not written here.
void store_endpoints(const protocol::UserSettings& settings);
// The same through `backend` (the default backend when null).
void store_endpoints(const protocol::UserSettings& settings, GSettingsBackend* backend);

// Where the operating system describes itself.
struct ReleaseFiles {
  std::string os_release = "/etc/os-release";
  std::string lsb_release = "/etc/lsb-release";
};

// "<name> <version>": the name from "NAME=" of the os-release file, else "DISTRIB_ID=" of the
// lsb-release file, else "Linux"; the version from "VERSION_ID=", else "DISTRIB_RELEASE=", else
// the empty text (which leaves a trailing blank). Double quotes are removed from the values.
// Reads the files on every call.
std::string read_platform_version(const ReleaseFiles& files);

// read_platform_version of the system's files, read once per process and kept.
std::string platform_version();
// The kept text; when there is none yet, read from `files` and kept.
std::string platform_version(const ReleaseFiles& files);

}  // namespace corvanes::telemetry
