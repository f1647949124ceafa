#include "viewer/tests/classes/gui_setup.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::testing {
namespace {

std::mutex log_mutex;
std::vector<LogRecord> records;

std::string field_text(const GLogField& field) {
  if (!field.value) return {};
  if (field.length < 0) return static_cast<const char*>(field.value);
  return std::string(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

// Keeps every record; warnings and worse also go to GLib's default writer (standard error).
GLogWriterOutput keep_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  LogRecord record{static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), {}, {}, {}};
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
      record.domain = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      record.message = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, viewer::log::kModuleField) == 0)
      record.module_path = field_text(fields[i]);
  }
  {
    std::lock_guard lock(log_mutex);
    records.push_back(std::move(record));
  }
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    return g_log_writer_default(level, fields, n_fields, nullptr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::vector<LogRecord> take_log() {
  std::lock_guard lock(log_mutex);
  return std::exchange(records, {});
}

bool gui_ready() {
  static const bool ready = [] {
    static const corvanes::testing::TempFolder home;
    g_setenv("HOME", home.path().c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", home.path().c_str(), TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // No session bus: the test application registers as a plain non-unique one.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus")).c_str(), TRUE);
    g_log_set_writer_func(keep_record, nullptr, nullptr);
    viewer::log::install_logger();
    if (!viewer::register_resource_bundle()) return false;
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

void drain_main_context() { corvanes::testing::drain(); }

}  // namespace viewer::testing
