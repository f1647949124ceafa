// Connection targets as the viewer reads them: the same text as a connection URI and as a
// connection file, each applied to a fresh configuration through the SDK stand-in's parsers,
// and the target saved and read back.

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/glib/ref.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/conversions.hpp"
#include "vyx-standin/control.h"

using viewer::config::ConnectionConfig;

namespace {

// The viewer's schemas from the build tree with the memory backend, set before GSettings is
// first used; a scratch file of this process for the file form.
struct Environment {
  std::string scratch;
  std::string saved;
  Environment() {
    g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // The SDK warns about every value of a file it cannot interpret (the key reads as absent):
    // those warnings are not what is checked here.
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
          for (gsize i = 0; i < n; ++i)
            if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0 &&
                g_strcmp0(static_cast<const char*>(fields[i].value), "vyx") == 0)
              return G_LOG_WRITER_HANDLED;
          return g_log_writer_default(level, fields, n, data);
        },
        nullptr, nullptr);
    // Memory-backed when the system has it: a disk file system may wait for the device on
    // every truncation.
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : g_get_tmp_dir();
    const std::string base = folder + "/fuzz_connection_target." + std::to_string(getpid());
    scratch = base + ".vyx";
    saved = base + ".saved.vyx";
  }
  ~Environment() {
    unlink(scratch.c_str());
    unlink(saved.c_str());
  }
};

Environment& environment() {
  static Environment env;
  return env;
}

corvanes::glib::Ref<GFile> file_at(const std::string& path) {
  return corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
}

// What any source leaves in a configuration.
void check_fields(const ConnectionConfig& config, std::string_view source) {
  const auto& f = config.fields;
  if (f.web_url_path) {
    FUZZ_CHECK(f.web_url_path->empty() || f.web_url_path->back() != '/', std::string(source) + ": a trailing slash");
  }
  if (f.custom_channels) {
    FUZZ_CHECK(viewer::config::normalize_comma_list(*f.custom_channels) == *f.custom_channels,
               std::string(source) + ": channels not normalised: " + *f.custom_channels);
  }
  if (f.transport_selection) FUZZ_CHECK(!f.transport_selection->is_unknown(), std::string(source) + ": transport");
  (void)config.proxy();
  (void)config.extended_endpoints();
}

// The same text, or the same but for ASCII white space at either end (the SDK's file format
// keeps a leading space or tab, not a leading or trailing form feed or vertical tab).
bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  auto trim = [](std::string_view t) {
    while (!t.empty() && g_ascii_isspace(t.front())) t.remove_prefix(1);
    while (!t.empty() && g_ascii_isspace(t.back())) t.remove_suffix(1);
    return t;
  };
  return trim(*a) == trim(*b);
}

// Saved and read back, the target's host, port, session, user and path are the same.
void check_saved(const ConnectionConfig& config) {
  // A new file each time: replacing an existing one syncs it to disk, which is slow.
  unlink(environment().saved.c_str());
  auto saved = file_at(environment().saved);
  if (!config.save_connection_file(saved.get()).ok()) return;
  ConnectionConfig again;
  auto loaded = again.apply_connection_file(saved.get());
  FUZZ_CHECK(loaded.ok(), "a saved file does not load: " + loaded.error().message);
  const auto& a = config.fields;
  const auto& b = again.fields;
  FUZZ_CHECK(same_text(a.host, b.host), "host");
  FUZZ_CHECK(same_text(a.session_id, b.session_id), "session id");
  FUZZ_CHECK(same_text(a.username, b.username), "user");
  FUZZ_CHECK(same_text(a.web_url_path, b.web_url_path), "path");
  if (a.web_port && *a.web_port != 0) FUZZ_CHECK(b.web_port == a.web_port, "web port");
  FUZZ_CHECK(!b.password && !b.auth_token && !b.extension_data && !b.proxy, "a secret or proxy was saved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& env = environment();
  std::string_view text = corvanes::fuzz::as_text(data, size);

  {
    ConnectionConfig config;
    if (text.find('\0') == std::string_view::npos) config.apply_uri(text);
    check_fields(config, "URI");
    check_saved(config);
  }
  {
    ConnectionConfig config;
    FILE* scratch = std::fopen(env.scratch.c_str(), "wb");
    FUZZ_CHECK(scratch != nullptr, "the scratch file cannot be opened");
    const bool written = std::fwrite(text.data(), 1, size, scratch) == size;
    FUZZ_CHECK(std::fclose(scratch) == 0 && written, "the scratch file cannot be written");
    auto file = file_at(env.scratch);
    if (config.apply_connection_file(file.get()).ok()) {
      check_fields(config, "connection file");
      check_saved(config);
    } else {
      FUZZ_CHECK(!config.fields.host && !config.fields.password && !config.fields.proxy,
                 "a failed load changed the configuration");
    }
  }
  // Nothing is left behind, not even by a run that ends on a failed check.
  unlink(env.scratch.c_str());
  unlink(env.saved.c_str());
  // The stand-in records every load and save; the log would otherwise grow without end.
  vyx_standin_clear_calls();
  return 0;
}
