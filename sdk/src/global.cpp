// Process-wide functions: folders, SASL, root certificates, log set-up, the system resource
// monitor and the cursor type.
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// ---- Folders --------------------------------------------------------------------------------

namespace vyx::standin {
namespace {

// Resolves folder paths, writes and rotates log files, and samples resource use, largely from
// state shared by the whole process. A folder lookup tries an override first, then the
// environment, then a default. Log set-up opens the file, stores the levels under the log's mutex
// and then routes GLib's records there too, so sdk_log and glib_writer share one state and one
// lock. A resource monitor samples once when created and again from a timer that it owns.
struct Dirs {
  std::mutex mutex;
  // Kept apart from the path because "no folder" is itself a valid override: after
  // set_dir(Dir::Data, std::nullopt), dir() returns nothing instead of falling back to the
  // default.
  std::array<bool, 5> overridden{};
  std::array<std::optional<std::string>, 5> paths;
};

// Created on first use and never deleted, so code that runs while the process exits can still take
// the mutex.
Dirs &dirs() {
  static auto *d = new Dirs();
  return *d;
}

std::optional<std::string> default_dir(Dir which) {
  // Indexed by the numeric value of Dir, so the order here has to follow that enum.
  static const char *const kEnvironment[] = {
      "VYX_STANDIN_DATA_DIR", "VYX_STANDIN_LOCALE_DIR", "VYX_STANDIN_SASL_CONFIG_DIR",
      "VYX_STANDIN_SASL_PLUGIN_DIR", "VYX_STANDIN_DOWNLOAD_DIR"};
  // Set to the empty text, the SDK has no such folder.
  const char *from_environment = g_getenv(kEnvironment[static_cast<int>(which)]);
  if (from_environment) return opt(*from_environment ? from_environment : nullptr);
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
      // GLib returns null when the user has no download folder configured; the fallback then turns
      // a home of /home/u into /home/u/Downloads. GLib keeps ownership of its string, hence the
      // copy.
      const char *downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      if (downloads) return std::string(downloads);
      OwnedChars fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
      return std::string(fallback.get());
    }
  }
  return std::nullopt;
}

}  // namespace

// Without an override the environment is read again on each call, so a changed variable shows at
// the next lookup.
std::optional<std::string> dir(Dir which) {
  auto index = static_cast<std::size_t>(which);
  {
    // The lock covers the flag and the path together, so a concurrent set_dir cannot be seen half
    // done. It is released before the default is worked out, which needs no shared state of this
    // struct.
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
  // The number becomes an index into five-element arrays, so values outside the enum are refused
  // here.
  g_return_if_fail(which >= VYX_STANDIN_DIR_DATA && which <= VYX_STANDIN_DIR_DOWNLOAD);
  set_dir(static_cast<Dir>(which), opt(path));
}

// ---- The SDK's own log ----------------------------------------------------------------------

namespace vyx::standin {

void report_metric(const char *name, double value);

namespace {

// Indexed by level, 0 to 4. An index from a caller has to be clamped first, as sdk_log does.
constexpr const char *kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};

// A level from its name ("trace" ... "error", "warn", any letter case); -1 for anything else.
int parse_level(const char *text) {
  if (!text) return -1;
  static const struct {
    const char *name;
    int level;
  } kNames[] = {{"trace", 0}, {"debug", 1}, {"info", 2}, {"warning", 3}, {"warn", 3}, {"error", 4}};
  for (const auto &entry : kNames) {
    if (g_ascii_strcasecmp(text, entry.name) == 0) return entry.level;
  }
  return -1;
}

// A file name without folders, "." or "..".
bool plain_file_name(const char *name) {
  // The name is joined to a folder by the callers, so it must stay a single path component: "../x"
  // fails on its separator, while "a..b" passes.
  return name && *name && !std::strchr(name, G_DIR_SEPARATOR) && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// The mutex guards all the other fields and is held during writing as well, so lines from two
// threads do not mix and the file cannot be closed in the middle of a line. Until set-up, file is
// null and to_stderr is false, which makes sdk_log drop everything.
struct Log {
  std::mutex mutex;
  FILE *file = nullptr;
  int file_level = 2;
  int stderr_level = 2;
  bool to_stderr = false;
  bool utc = true;
};

Log &sdk_log_state() {
  static auto *log = new Log();
  return *log;
}

}  // namespace

// Renames `path` aside as the newest of at most `keep` older copies: "<path>.1" (the older ones
// move up by one) with the index suffix, "<path>.<date-time>" with the time-stamp suffix. Copies
// beyond `keep` are removed; `keep` 0 removes the file. Nothing happens when there is no file.
void rotate_file(const std::string &path, gint suffix, guint32 keep) {
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return;
  if (keep == 0) {
    g_unlink(path.c_str());
    return;
  }
  if (suffix == VYX_LOG_ROTATION_SUFFIX_TIMESTAMP) {
    OwnedDateTime now(g_date_time_new_now_utc());
    OwnedChars stamp(g_date_time_format(now.get(), "%Y%m%dT%H%M%S"));
    std::string target = path + "." + stamp.get();
    // Two rotations within one second get the same stamp, and a plain rename would replace the
    // first copy. The loop tries "<stamp>-1", "<stamp>-2" and so on until a name is free.
    for (int n = 1; g_file_test(target.c_str(), G_FILE_TEST_EXISTS); ++n) {
      target = path + "." + stamp.get() + "-" + std::to_string(n);
    }
    g_rename(path.c_str(), target.c_str());
    // The names sort by time; the oldest go first.
    OwnedChars folder(g_path_get_dirname(path.c_str()));
    OwnedChars base(g_path_get_basename(path.c_str()));
    std::string prefix = std::string(base.get()) + ".";
    std::vector<std::string> copies;
    // The listing comes after the rename, so the new copy counts towards keep. With keep 3 and
    // three older copies it finds four names, and the loop below removes the first.
    if (GDir *dir = g_dir_open(folder.get(), 0, nullptr)) {
      while (const char *entry = g_dir_read_name(dir)) {
        if (g_str_has_prefix(entry, prefix.c_str())) copies.emplace_back(entry);
      }
      g_dir_close(dir);
    }
    std::sort(copies.begin(), copies.end());
    while (copies.size() > keep) {
      OwnedChars old(g_build_filename(folder.get(), copies.front().c_str(), nullptr));
      g_unlink(old.get());
      copies.erase(copies.begin());
    }
    return;
  }
  // The oldest copy goes first to free its number. With keep 3, ".3" is removed, ".2" becomes
  // ".3", ".1" becomes ".2" and the file itself becomes ".1".
  g_unlink((path + "." + std::to_string(keep)).c_str());
  // Runs from the highest number down, so each target has already been vacated; going upwards
  // would overwrite copies not yet moved. Gaps in the numbering are skipped.
  for (guint32 i = keep; i > 1; --i) {
    std::string from = path + "." + std::to_string(i - 1);
    if (g_file_test(from.c_str(), G_FILE_TEST_EXISTS)) {
      g_rename(from.c_str(), (path + "." + std::to_string(i)).c_str());
    }
  }
  g_rename(path.c_str(), (path + ".1").c_str());
}

// One line of the SDK's log: into its file at or above the file's level, and to standard error
// at or above the standard-error level when that was asked for. Nothing before vyx_log_setup();
// never to standard output.
void sdk_log(gint level, const char *format, ...) {
  Log &log = sdk_log_state();
  // Held until the line is written. A caller must not hold this mutex already, since std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard lock(log.mutex);
  const int value = static_cast<int>(level);
  const bool to_file = log.file && value >= log.file_level;
  const bool to_stderr = log.to_stderr && value >= log.stderr_level;
  // Leaves before any formatting, so a dropped line costs only the lock and two comparisons.
  if (!to_file && !to_stderr) return;
  va_list args;
  va_start(args, format);
  OwnedChars message(g_strdup_vprintf(format, args));
  va_end(args);
  // The time is taken in the zone the format below claims: the UTC format ends in a literal Z, the
  // local one in an offset such as +02:00.
  OwnedDateTime now(log.utc ? g_date_time_new_now_utc() : g_date_time_new_now_local());
  OwnedChars stamp(
      g_date_time_format(now.get(), log.utc ? "%Y-%m-%dT%H:%M:%S.%fZ" : "%Y-%m-%dT%H:%M:%S.%f%:z"));
  // The clamp keeps the array index within the five names: a level of 9 is printed as ERROR.
  OwnedChars line(g_strdup_printf("%s %s vyx: %s\n", stamp.get(),
                                  kLevelNames[std::clamp(value, 0, 4)], message.get()));
  if (to_file) {
    std::fputs(line.get(), log.file);
    // Flushing each line hands it to the system at once, so it is not lost in the stdio buffer if
    // the process aborts next.
    std::fflush(log.file);
  }
  if (to_stderr) std::fputs(line.get(), stderr);
}

namespace {

// The SDK's level of a GLib record.
int level_of(GLogLevelFlags level) {
  // The level is a set of bits, tested from the most severe down. Extra flags do not matter: a
  // warning that also carries the fatal flag is still WARNING here, and glib_writer looks at the
  // fatal flag separately.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return VYX_LOG_LEVEL_ERROR;
  if (level & G_LOG_LEVEL_WARNING) return VYX_LOG_LEVEL_WARNING;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return VYX_LOG_LEVEL_INFO;
  return VYX_LOG_LEVEL_DEBUG;
}

// In a GLogField a negative length means null-terminated text. Otherwise exactly that many bytes
// count, and there need not be a terminator.
std::string field_text(const GLogField &field) {
  if (!field.value) return {};
  const auto *text = static_cast<const char *>(field.value);
  return field.length < 0 ? std::string(text)
                          : std::string(text, static_cast<std::size_t>(field.length));
}

// The SDK's records ("vyx") and the viewer's ("VYX:application", "VYX:viewer", ...).
bool own_domain(const std::string &domain) {
  return domain == "vyx" || g_str_has_prefix(domain.c_str(), "VYX:");
}

// GLib's records of the whole process, once the SDK's log is set up: into the SDK's log file
// and to standard error at the levels set there, each as "<time> LEVEL <domain>: <message>".
// Never to standard output. A fatal record always reaches standard error.
GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                             gpointer) {
  std::string domain;
  std::string message;
  // Fields are found by key, not by position, and other keys are ignored. Without a domain field
  // the text stays empty and the line says "default".
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
      domain = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      message = field_text(fields[i]);
  }
  const int value = level_of(level);
  // GLib aborts the process after a fatal record has been written, so this may be the last chance
  // to show it. That is why the flag bypasses both the domain filter and the standard-error level.
  const bool fatal = (level & G_LOG_FLAG_FATAL) != 0;
  // Other libraries' debug and informational records stay out, as GLib's own writer keeps them
  // out, unless G_MESSAGES_DEBUG asks for their domain.
  if (!fatal && value < VYX_LOG_LEVEL_WARNING && !own_domain(domain) &&
      g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) {
    // Reported as handled although nothing was written: on an unhandled result GLib passes the
    // record to its fallback writer, which would print it after all.
    return G_LOG_WRITER_HANDLED;
  }
  Log &log = sdk_log_state();
  // The same mutex as in sdk_log, so both sources can write whole lines to one file.
  std::lock_guard lock(log.mutex);
  const bool to_file = log.file && value >= log.file_level;
  const bool to_stderr = fatal || (log.to_stderr && value >= log.stderr_level);
  if (!to_file && !to_stderr) return G_LOG_WRITER_HANDLED;
  OwnedDateTime now(log.utc ? g_date_time_new_now_utc() : g_date_time_new_now_local());
  OwnedChars stamp(
      g_date_time_format(now.get(), log.utc ? "%Y-%m-%dT%H:%M:%S.%fZ" : "%Y-%m-%dT%H:%M:%S.%f%:z"));
  // No clamp is needed for the name, because level_of returns nothing but the level constants.
  std::string line = std::string(stamp.get()) + " " + kLevelNames[value] + " " +
                     (domain.empty() ? std::string("default") : domain) + ": " + message + "\n";
  if (to_file) {
    std::fputs(line.c_str(), log.file);
    std::fflush(log.file);
  }
  if (to_stderr) std::fputs(line.c_str(), stderr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// GLib takes one writer per process: the first successful set-up installs it, later ones only
// change where it writes.
void take_over_glib_log() {
  // g_log_set_writer_func may be called just once in a process, and two threads can reach their
  // first set-up together; call_once lets one of them install the writer while the other waits.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
}

}  // namespace vyx::standin

gboolean vyx_log_setup(const char *name, const char *folder, const char *level,
                       guint32 max_file_size, guint32 rotate, gint suffix, gint level_value,
                       gboolean log_to_stderr, gint timestamps) {
  Args args;
  // The shared Log is touched only after the arguments are checked, the folder exists and the new
  // file is open, so a call that returns FALSE leaves an earlier set-up's file and levels in use.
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
  if (!plain_file_name(name) || !folder || !*folder) return FALSE;
  // Folders created here are open to their owner alone; one that already exists keeps its mode.
  if (g_mkdir_with_parents(folder, 0700) != 0) return FALSE;

  OwnedChars file_name(g_strconcat(name, ".log", nullptr));
  OwnedChars path(g_build_filename(folder, file_name.get(), nullptr));
  GStatBuf status;
  // The size is compared at set-up, not while lines are written, so a file can grow past the limit
  // during a run. With a limit of 1000, a file of 1000 bytes is rotated and one of 999 is appended
  // to. A limit of 0 turns this off.
  if (max_file_size > 0 && g_stat(path.get(), &status) == 0 &&
      static_cast<guint64>(status.st_size) >= max_file_size) {
    rotate_file(path.get(), suffix, rotate);
  }
  FILE *file = g_fopen(path.get(), "a");
  if (!file) return FALSE;

  // A recognised level name wins over level_value for the file: "debug" with a level_value of 3
  // gives file level 1. A null or unknown name falls back to the clamped number. That number also
  // counts towards the terminal's level, whichever of the two wins.
  const int value = std::clamp(static_cast<int>(level_value), 0, 4);
  const int named_level = parse_level(level);
  const int file_level = named_level >= 0 ? named_level : value;
  {
    Log &log = sdk_log_state();
    std::lock_guard lock(log.mutex);
    // Closed under the mutex, so no other thread can be writing to the old file at this moment.
    if (log.file) std::fclose(log.file);
    log.file = file;
    log.file_level = file_level;
    // The terminal gets warnings and errors, never more than the file.
    log.stderr_level = std::max({value, file_level, static_cast<int>(VYX_LOG_LEVEL_WARNING)});
    log.to_stderr = log_to_stderr != FALSE;
    // Anything but the local constant means UTC, including numbers outside the enum.
    log.utc = timestamps != VYX_LOG_TIMESTAMPS_LOCAL;
  }
  // Runs after the block above has released the mutex: sdk_log takes it again and would otherwise
  // deadlock.
  take_over_glib_log();
  sdk_log(VYX_LOG_LEVEL_INFO, "Logging of %s set up in %s", name, path.get());
  return TRUE;
}

gboolean vyx_log_setup_metrics(const char *name, const char *extra) {
  Args args;
  args.text("name", name).text("extra", extra);
  if (!record_fallible("vyx_log_setup_metrics", nullptr, args, nullptr)) return FALSE;
  if (!name || !*name) return FALSE;
  sdk_log(VYX_LOG_LEVEL_INFO, "Metrics of %s go to the registered reporters", name);
  return TRUE;
}

void vyx_metrics_rotate_files(const char *file_name, const char *folder, gint suffix,
                              guint32 count) {
  Args args;
  args.text("file_name", file_name)
      .text("folder", folder)
      .number("suffix", suffix)
      .unsigned_number("count", count);
  record("vyx_metrics_rotate_files", nullptr, args);
  if (!plain_file_name(file_name) || !folder || !*folder) return;
  OwnedChars path(g_build_filename(folder, file_name, nullptr));
  // rotate_file makes the same test but returns nothing; asking here keeps "Rotated" out of the
  // log when there was no file. A count of 0 still logs it, although the file is then deleted.
  if (!g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) return;
  rotate_file(path.get(), suffix, count);
  sdk_log(VYX_LOG_LEVEL_INFO, "Rotated %s", path.get());
}

// ---- SASL and certificates ------------------------------------------------------------------

gboolean vyx_sasl_init_client(const char *plugin_dir, const char *config_dir, GError **error) {
  Args args;
  args.text("plugin_dir", plugin_dir).text("config_dir", config_dir);
  if (!record_fallible("vyx_sasl_init_client", nullptr, args, error)) return FALSE;
  // Either folder being null fails the call. GLib accepts a null error pointer here, so a caller
  // may leave out the details.
  if (!plugin_dir || !config_dir) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                        "SASL needs a plug-in folder and a configuration folder");
    return FALSE;
  }
  sdk_log(VYX_LOG_LEVEL_INFO, "SASL client set up with plug-ins from %s and configuration from %s",
          plugin_dir, config_dir);
  return TRUE;
}

void vyx_sasl_shutdown(void) {
  Args args;
  record("vyx_sasl_shutdown", nullptr, args);
  sdk_log(VYX_LOG_LEVEL_INFO, "SASL client shut down");
}

void vyx_root_certificates_init(void) {
  Args args;
  record("vyx_root_certificates_init", nullptr, args);
  sdk_log(VYX_LOG_LEVEL_INFO, "Root certificates loaded");
}

// Accepts a comma-separated list in which each entry is a known name, used at most once. Case and
// spaces count: "Kqt10,Vyx20Basic" passes, while "Kqt10, Vyx20Basic" fails on the space,
// "Kqt10,Kqt10" on the repeat and "Kqt10," on the empty last part.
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

// ---- System resource monitor ----------------------------------------------------------------

// Samples the process's resources when created and then every minute on the creating thread's
// main context, and reports them as "<name>.memory.resident_bytes" and "<name>.cpu.time_ms" to
// the reporters of the default metric registry.
struct _VyxSystemResourceMonitor {
  LiveCount live{"VyxSystemResourceMonitor"};
  RefCount refs;
  std::string name;
  // The monitor's own reference, held in addition to the one the main context takes on attaching.
  GSource *timer = nullptr;

  ~_VyxSystemResourceMonitor() {
    // Destroying detaches the timer from its context, which the callback's bare pointer to this
    // monitor depends on. Dropping the reference alone would leave the context running it with
    // freed data.
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }
};

namespace {

constexpr guint kSampleIntervalSeconds = 60;

// Serves as the boxed type's copy function: a copied value shares the same monitor and timer
// instead of starting a second one.
VyxSystemResourceMonitor *monitor_ref(VyxSystemResourceMonitor *monitor) {
  monitor->refs.ref();
  return monitor;
}

// The second number in statm is the resident size in pages: 2560 pages of 4096 bytes are reported
// as 10485760. If the file cannot be opened or parsed, the memory value is 0 and the processor
// time is still reported.
void sample(const std::string &name) {
  long pages = 0;
  if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time since the process started, not since the last sample: 2 s plus 500000 µs
  // gives 2500 ms. A rate has to be worked out from two samples.
  const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  report_metric((name + ".memory.resident_bytes").c_str(),
                static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)));
  report_metric((name + ".cpu.time_ms").c_str(), cpu_ms);
}

gboolean on_sample_due(gpointer data) {
  sample(static_cast<VyxSystemResourceMonitor *>(data)->name);
  return G_SOURCE_CONTINUE;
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
  sdk_log(VYX_LOG_LEVEL_INFO, "Monitoring system resources as %s", monitor->name.c_str());
  // Taken at once on the calling thread, so reporters need not wait a minute for the first values.
  sample(monitor->name);
  // Returns a reference, released below once the source is attached. Later samples depend on this
  // context being iterated; if no loop runs it, the first sample stays the only one.
  GMainContext *context = g_main_context_ref_thread_default();
  monitor->timer = g_timeout_source_new_seconds(kSampleIntervalSeconds);
  g_source_set_name(monitor->timer, "vyx system resource monitor");
  // The monitor outlives its timer: the timer goes with the monitor's last reference.
  g_source_set_callback(monitor->timer, on_sample_due, monitor, nullptr);
  g_source_attach(monitor->timer, context);
  g_main_context_unref(context);
  return monitor;
}

// Null is accepted. The last reference deletes the monitor, and its destructor stops the timer.
void vyx_system_resource_monitor_unref(VyxSystemResourceMonitor *monitor) {
  if (monitor && monitor->refs.unref()) delete monitor;
}

// ---- Cursor ---------------------------------------------------------------------------------

struct _VyxCursor {
  GObject parent_instance;
};

struct VyxCursorPrivate {
  // The cursor declares no properties, so its bag has no specs, and class set-up below only needs
  // to connect finalize.
  PropertyBag props{nullptr, 0};
};

VYX_STANDIN_DEFINE_FINAL(VyxCursor, vyx_cursor, G_TYPE_OBJECT)

static void vyx_cursor_class_init(VyxCursorClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_cursor_finalize;
}
