// Process-wide functions: folders, SASL, root certificates, log set-up, the system resource
// monitor and the cursor type.
#include <vyx/vyx.h>

#include <array>
#include <mutex>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// ---- Folders --------------------------------------------------------------------------------

namespace vyx::standin {
namespace {

struct Dirs {
  std::mutex mutex;
  std::array<bool, 5> overridden{};
  std::array<std::optional<std::string>, 5> paths;
};

Dirs &dirs() {
  static auto *d = new Dirs();
  return *d;
}

std::optional<std::string> default_dir(Dir which) {
  static const char *const kEnvironment[] = {"VYX_STANDIN_DATA_DIR", "VYX_STANDIN_LOCALE_DIR",
                                             "VYX_STANDIN_SASL_CONFIG_DIR",
                                             "VYX_STANDIN_SASL_PLUGIN_DIR",
                                             "VYX_STANDIN_DOWNLOAD_DIR"};
  const char *from_environment = g_getenv(kEnvironment[static_cast<int>(which)]);
  if (from_environment && *from_environment) return std::string(from_environment);
  switch (which) {
    case Dir::Data:
      return std::string(VYX_STANDIN_DEFAULT_DATA_DIR);
    case Dir::Locale:
      return std::string(VYX_STANDIN_DEFAULT_LOCALE_DIR);
    case Dir::SaslConfig:
      return std::string(VYX_STANDIN_DEFAULT_SASL_CONFIG_DIR);
    case Dir::SaslPlugin:
      return std::string(VYX_STANDIN_DEFAULT_SASL_PLUGIN_DIR);
    case Dir::Download: {
      const char *downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      if (downloads) return std::string(downloads);
      OwnedChars fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
      return std::string(fallback.get());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> dir(Dir which) {
  auto index = static_cast<std::size_t>(which);
  {
    std::lock_guard lock(dirs().mutex);
    if (dirs().overridden[index]) return dirs().paths[index];
  }
  return default_dir(which);
}

void set_dir(Dir which, std::optional<std::string> path) {
  auto index = static_cast<std::size_t>(which);
  std::lock_guard lock(dirs().mutex);
  dirs().overridden[index] = true;
  dirs().paths[index] = std::move(path);
}

void reset_dirs() {
  std::lock_guard lock(dirs().mutex);
  dirs().overridden = {};
  dirs().paths = {};
}

}  // namespace vyx::standin

char *vyx_dirs_get_data_dir(void) { return dup(dir(Dir::Data)); }
char *vyx_dirs_get_locale_dir(void) { return dup(dir(Dir::Locale)); }
char *vyx_dirs_get_sasl_config_dir(void) { return dup(dir(Dir::SaslConfig)); }
char *vyx_dirs_get_sasl_plugin_dir(void) { return dup(dir(Dir::SaslPlugin)); }

void vyx_standin_set_dir(VyxStandinDir which, const char *path) {
  g_return_if_fail(which >= VYX_STANDIN_DIR_DATA && which <= VYX_STANDIN_DIR_DOWNLOAD);
  set_dir(static_cast<Dir>(which), opt(path));
}

// ---- SASL and certificates ------------------------------------------------------------------

gboolean vyx_sasl_init_client(const char *plugin_dir, const char *config_dir, GError **error) {
  Args args;
  args.text("plugin_dir", plugin_dir).text("config_dir", config_dir);
  if (!record_fallible("vyx_sasl_init_client", nullptr, args, error)) return FALSE;
  if (!plugin_dir || !config_dir) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                        "SASL needs a plug-in folder and a configuration folder");
    return FALSE;
  }
  return TRUE;
}

void vyx_sasl_shutdown(void) {
  Args args;
  record("vyx_sasl_shutdown", nullptr, args);
}

void vyx_root_certificates_init(void) {
  Args args;
  record("vyx_root_certificates_init", nullptr, args);
}

gboolean vyx_is_valid_kqt_alpn_versions(const char *versions) {
  static const char *const kKnown[] = {"Kqt10", "Kqt02Draft", "Kqt01Draft", "Vyx20Basic"};
  if (!versions || !*versions) return FALSE;
  OwnedStrv parts(g_strsplit(versions, ",", -1));
  std::array<bool, G_N_ELEMENTS(kKnown)> seen{};
  for (char **part = parts.get(); *part; ++part) {
    bool known = false;
    for (std::size_t i = 0; i < G_N_ELEMENTS(kKnown); ++i) {
      if (g_str_equal(*part, kKnown[i])) {
        if (seen[i]) return FALSE;
        seen[i] = known = true;
      }
    }
    if (!known) return FALSE;
  }
  return TRUE;
}

// ---- Logging --------------------------------------------------------------------------------

gboolean vyx_log_setup(const char *name, const char *folder, const char *level,
                       guint32 max_file_size, guint32 rotate, VyxLogRotationSuffix suffix,
                       VyxLogLevel level_value, gboolean log_to_stderr,
                       VyxLogTimestamps timestamps) {
  Args args;
  args.text("name", name)
      .text("folder", folder)
      .text("level", level)
      .unsigned_number("max_file_size", max_file_size)
      .unsigned_number("rotate", rotate)
      .number("suffix", suffix)
      .number("level_value", level_value)
      .boolean("log_to_stderr", log_to_stderr)
      .number("timestamps", timestamps);
  if (!record_fallible("vyx_log_setup", nullptr, args, nullptr)) return FALSE;
  return name && *name && folder && *folder;
}

gboolean vyx_log_setup_metrics(const char *name, const char *extra) {
  Args args;
  args.text("name", name).text("extra", extra);
  if (!record_fallible("vyx_log_setup_metrics", nullptr, args, nullptr)) return FALSE;
  return name && *name;
}

void vyx_metrics_rotate_files(const char *file_name, const char *folder,
                              VyxLogRotationSuffix suffix, guint32 count) {
  Args args;
  args.text("file_name", file_name)
      .text("folder", folder)
      .number("suffix", suffix)
      .unsigned_number("count", count);
  record("vyx_metrics_rotate_files", nullptr, args);
}

// ---- System resource monitor ----------------------------------------------------------------

struct _VyxSystemResourceMonitor {
  LiveCount live{"VyxSystemResourceMonitor"};
  RefCount refs;
  std::string name;
};

namespace {

VyxSystemResourceMonitor *monitor_ref(VyxSystemResourceMonitor *monitor) {
  monitor->refs.ref();
  return monitor;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxSystemResourceMonitor, vyx_system_resource_monitor, monitor_ref,
                    vyx_system_resource_monitor_unref)

VyxSystemResourceMonitor *vyx_system_resource_monitor_new(const char *name) {
  auto *monitor = new _VyxSystemResourceMonitor();
  monitor->name = name ? name : "";
  Args args;
  args.text("name", name);
  record("vyx_system_resource_monitor_new", monitor, args);
  return monitor;
}

void vyx_system_resource_monitor_unref(VyxSystemResourceMonitor *monitor) {
  if (monitor && monitor->refs.unref()) delete monitor;
}

// ---- Cursor ---------------------------------------------------------------------------------

struct _VyxCursor {
  GObject parent_instance;
};

struct VyxCursorPrivate {
  PropertyBag props{nullptr, 0};
};

VYX_STANDIN_DEFINE_FINAL(VyxCursor, vyx_cursor, G_TYPE_OBJECT)

static void vyx_cursor_class_init(VyxCursorClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_cursor_finalize;
}
