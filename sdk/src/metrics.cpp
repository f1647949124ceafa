// The metric registry and its four reporters.
//
// Every metric reported to the default registry (the system resource monitor's samples) goes to
// each of its reporters: the console reporter writes "metric <name> <value>" lines to standard
// error; the log-file reporter appends "<time>,<name>,<value>" lines to "<folder>/<stem>.csv"
// (with a header line when it starts the file); the JSON reporter appends one JSON object a line
// to "<folder>/<stem>.json"; the carbon reporter sends "<prefix>.<name> <value> <seconds>" lines
// as UDP datagrams to a numeric server address (host names are not resolved). Nothing goes to
// standard output.
#include <glib/gstdio.h>
#include <vyx/vyx.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

namespace vyx::standin {
// Fans one metric value out to the reporters of the default registry. A reporter is a GObject that
// holds only its settings; the writing is done in report_metric, which picks the output by the
// reporter's type and reads the settings back as properties by name. Callers create a reporter,
// hand it over to a registry, and that registry must be the default one for its reporters to
// receive anything. One mutex guards the default registry pointer, and a second keeps the output
// of concurrent reports apart.
void sdk_log(gint level, const char *format, ...) G_GNUC_PRINTF(2, 3);
}

// ---- Reporter base --------------------------------------------------------------------------

G_DEFINE_ABSTRACT_TYPE(VyxMetricReporter, vyx_metric_reporter, G_TYPE_OBJECT)

static void vyx_metric_reporter_init(VyxMetricReporter *) {}
// The base class has no virtual report method. A new reporter type therefore also needs its own
// branch in report_metric, or its values go nowhere.
static void vyx_metric_reporter_class_init(VyxMetricReporterClass *) {}

// ---- Console --------------------------------------------------------------------------------

struct _VyxMetricConsoleReporter {
  VyxMetricReporter parent_instance;
};

struct VyxMetricConsoleReporterPrivate {
  // This reporter has no settings, so its bag is empty and class init installs neither property
  // accessors nor param specs.
  PropertyBag props{nullptr, 0};
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricConsoleReporter, vyx_metric_console_reporter,
                         VYX_TYPE_METRIC_REPORTER)

static void vyx_metric_console_reporter_class_init(VyxMetricConsoleReporterClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_metric_console_reporter_finalize;
}

// The caller owns the returned reference until it passes it to
// vyx_metric_registry_register_reporter, which takes it over. The same holds for the other
// reporter constructors.
VyxMetricReporter *vyx_metric_console_reporter_new(void) {
  auto *reporter =
      static_cast<VyxMetricReporter *>(g_object_new(VYX_TYPE_METRIC_CONSOLE_REPORTER, nullptr));
  Args args;
  // Recorded after construction because the new object itself is part of the record.
  record("vyx_metric_console_reporter_new", reporter, args);
  return reporter;
}

// ---- Log file -------------------------------------------------------------------------------

struct _VyxMetricLogReporter {
  VyxMetricReporter parent_instance;
};

namespace {

enum { LOG_PROP_0, LOG_PROP_FILE_STEM, LOG_PROP_FOLDER, LOG_N_PROPS };

// Indexed by the ids above; entry 0 stays null, as g_object_class_install_properties requires.
GParamSpec *log_pspecs[LOG_N_PROPS];

}  // namespace

struct VyxMetricLogReporterPrivate {
  PropertyBag props{log_pspecs, LOG_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricLogReporter, vyx_metric_log_reporter, VYX_TYPE_METRIC_REPORTER)

static void vyx_metric_log_reporter_class_init(VyxMetricLogReporterClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_metric_log_reporter_finalize;
  object_class->get_property = bag_get_property<vyx_metric_log_reporter_bag>;
  object_class->set_property = bag_set_property<vyx_metric_log_reporter_bag>;
  // Construct-only, so the file a reporter writes to is fixed for its lifetime. append_to_file
  // looks up "file-stem" and "folder" by these names for both file reporters, so a rename must be
  // made in all three places.
  log_pspecs[LOG_PROP_FILE_STEM] =
      g_param_spec_string("file-stem", nullptr, nullptr, nullptr, kConstructOnly);
  log_pspecs[LOG_PROP_FOLDER] =
      g_param_spec_string("folder", nullptr, nullptr, nullptr, kConstructOnly);
  g_object_class_install_properties(object_class, LOG_N_PROPS, log_pspecs);
}

// Null arguments are accepted here: string_property later reads them as empty strings, and
// append_to_file then writes nothing.
VyxMetricReporter *vyx_metric_log_reporter_new(const char *file_stem, const char *folder) {
  auto *reporter = static_cast<VyxMetricReporter *>(g_object_new(
      VYX_TYPE_METRIC_LOG_REPORTER, "file-stem", file_stem, "folder", folder, nullptr));
  Args args;
  args.text("file_stem", file_stem).text("folder", folder);
  record("vyx_metric_log_reporter_new", reporter, args);
  return reporter;
}

// ---- JSON log file --------------------------------------------------------------------------

struct _VyxMetricJsonLogReporter {
  VyxMetricReporter parent_instance;
};

namespace {

enum {
  JSON_PROP_0,
  JSON_PROP_FILE_STEM,
  JSON_PROP_FOLDER,
  JSON_PROP_APPLICATION,
  JSON_PROP_MAX_FILES,
  JSON_PROP_ROTATE,
  JSON_PROP_ROTATION_SUFFIX,
  JSON_N_PROPS
};

GParamSpec *json_pspecs[JSON_N_PROPS];

}  // namespace

// The settings are kept apart from the log reporter's, although both types share the "file-stem"
// and "folder" names that append_to_file depends on.
struct VyxMetricJsonLogReporterPrivate {
  PropertyBag props{json_pspecs, JSON_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricJsonLogReporter, vyx_metric_json_log_reporter,
                         VYX_TYPE_METRIC_REPORTER)

static void vyx_metric_json_log_reporter_class_init(VyxMetricJsonLogReporterClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_metric_json_log_reporter_finalize;
  object_class->get_property = bag_get_property<vyx_metric_json_log_reporter_bag>;
  object_class->set_property = bag_set_property<vyx_metric_json_log_reporter_bag>;
  json_pspecs[JSON_PROP_FILE_STEM] =
      g_param_spec_string("file-stem", nullptr, nullptr, nullptr, kConstructOnly);
  json_pspecs[JSON_PROP_FOLDER] =
      g_param_spec_string("folder", nullptr, nullptr, nullptr, kConstructOnly);
  // Ends up in each JSON line through json_escape, so it may hold quotes or control characters. A
  // null application is written as an empty string.
  json_pspecs[JSON_PROP_APPLICATION] =
      g_param_spec_string("application", nullptr, nullptr, nullptr, kConstructOnly);
  // The range covers the whole of guint32, so GObject's range validation never alters a value
  // given to the constructor.
  json_pspecs[JSON_PROP_MAX_FILES] =
      g_param_spec_uint("max-files", nullptr, nullptr, 0, G_MAXUINT32, 0, kConstructOnly);
  json_pspecs[JSON_PROP_ROTATE] =
      g_param_spec_uint("rotate", nullptr, nullptr, 0, G_MAXUINT32, 0, kConstructOnly);
  json_pspecs[JSON_PROP_ROTATION_SUFFIX] =
      g_param_spec_int("rotation-suffix", nullptr, nullptr, G_MININT, G_MAXINT, 0, kConstructOnly);
  g_object_class_install_properties(object_class, JSON_N_PROPS, json_pspecs);
}

VyxMetricReporter *vyx_metric_json_log_reporter_new(const char *file_stem, const char *folder,
                                                    const char *application, guint32 max_files,
                                                    guint32 rotate, gint suffix) {
  // g_object_new reads its variable arguments by the type of each property, so every value must
  // match its param spec in type, and the list must end with a null pointer.
  auto *reporter = static_cast<VyxMetricReporter *>(
      g_object_new(VYX_TYPE_METRIC_JSON_LOG_REPORTER, "file-stem", file_stem, "folder", folder,
                   "application", application, "max-files", max_files, "rotate", rotate,
                   "rotation-suffix", static_cast<int>(suffix), nullptr));
  Args args;
  args.text("file_stem", file_stem)
      .text("folder", folder)
      .text("application", application)
      .unsigned_number("max_files", max_files)
      .unsigned_number("rotate", rotate)
      .number("suffix", suffix);
  record("vyx_metric_json_log_reporter_new", reporter, args);
  return reporter;
}

// ---- Carbon server --------------------------------------------------------------------------

struct _VyxMetricCarbonReporter {
  VyxMetricReporter parent_instance;
};

namespace {

enum {
  CARBON_PROP_0,
  CARBON_PROP_PREFIX,
  CARBON_PROP_SERVER_ADDRESS,
  CARBON_PROP_SERVER_PORT,
  CARBON_N_PROPS
};

GParamSpec *carbon_pspecs[CARBON_N_PROPS];

}  // namespace

struct VyxMetricCarbonReporterPrivate {
  PropertyBag props{carbon_pspecs, CARBON_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricCarbonReporter, vyx_metric_carbon_reporter,
                         VYX_TYPE_METRIC_REPORTER)

static void vyx_metric_carbon_reporter_class_init(VyxMetricCarbonReporterClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_metric_carbon_reporter_finalize;
  object_class->get_property = bag_get_property<vyx_metric_carbon_reporter_bag>;
  object_class->set_property = bag_set_property<vyx_metric_carbon_reporter_bag>;
  carbon_pspecs[CARBON_PROP_PREFIX] =
      g_param_spec_string("prefix", nullptr, nullptr, nullptr, kConstructOnly);
  carbon_pspecs[CARBON_PROP_SERVER_ADDRESS] =
      g_param_spec_string("server-address", nullptr, nullptr, nullptr, kConstructOnly);
  // GObject has no 16-bit property type, so the port is held as a guint. The upper bound of 65535
  // is what lets send_to_carbon cast it back to guint16 without loss. The default of 0 means that
  // nothing is sent.
  carbon_pspecs[CARBON_PROP_SERVER_PORT] =
      g_param_spec_uint("server-port", nullptr, nullptr, 0, G_MAXUINT16, 0, kConstructOnly);
  g_object_class_install_properties(object_class, CARBON_N_PROPS, carbon_pspecs);
}

// The address is not checked here. It is parsed anew at each send, and one that does not parse as
// a numeric address makes send_to_carbon return without output.
VyxMetricReporter *vyx_metric_carbon_reporter_new(const char *prefix, const char *server_address,
                                                  guint16 server_port) {
  auto *reporter = static_cast<VyxMetricReporter *>(
      g_object_new(VYX_TYPE_METRIC_CARBON_REPORTER, "prefix", prefix, "server-address",
                   server_address, "server-port", static_cast<guint>(server_port), nullptr));
  Args args;
  args.text("prefix", prefix)
      .text("server_address", server_address)
      .unsigned_number("server_port", server_port);
  record("vyx_metric_carbon_reporter_new", reporter, args);
  return reporter;
}

// ---- Registry -------------------------------------------------------------------------------

struct _VyxMetricRegistry {
  GObject parent_instance;
};

struct VyxMetricRegistryPrivate {
  PropertyBag props{nullptr, 0};
  // Holds a reference to each reporter until the registry is finalized. Duplicates are not
  // filtered: a reporter registered twice, with a reference for each call, gets every value twice.
  std::vector<Ref<VyxMetricReporter>> reporters;
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricRegistry, vyx_metric_registry, G_TYPE_OBJECT)

static void vyx_metric_registry_class_init(VyxMetricRegistryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_metric_registry_finalize;
}

namespace {

// Guards the pointer held by default_registry(). As a function-local static it is built on first
// use, so callers do not depend on the order in which static objects are initialized.
std::mutex &default_mutex() {
  static std::mutex m;
  return m;
}

// Allocated on the heap and never deleted, so no destructor runs at process exit while another
// thread may still report. Callers hold default_mutex() while they use the returned reference.
Ref<VyxMetricRegistry> &default_registry() {
  static auto *registry = new Ref<VyxMetricRegistry>();
  return *registry;
}

}  // namespace

// The returned pointer is borrowed: the default slot keeps the reference, so a caller that needs
// the registry beyond a later vyx_metric_registry_set_default must take its own.
VyxMetricRegistry *vyx_metric_registry_get_default(void) {
  std::lock_guard lock(default_mutex());
  auto &registry = default_registry();
  // Created on first demand, and again after the default was set to null; the new registry starts
  // without reporters.
  if (!registry) {
    registry = Ref<VyxMetricRegistry>::adopt(
        static_cast<VyxMetricRegistry *>(g_object_new(VYX_TYPE_METRIC_REGISTRY, nullptr)));
  }
  return registry.get();
}

// Null is allowed and empties the slot. report_metric then does nothing, until
// vyx_metric_registry_get_default creates a fresh registry and reporters are added to it.
void vyx_metric_registry_set_default(VyxMetricRegistry *registry) {
  g_return_if_fail(!registry || VYX_IS_METRIC_REGISTRY(registry));
  Args args;
  args.object("registry", registry);
  record("vyx_metric_registry_set_default", registry, args);
  Ref<VyxMetricRegistry> next = Ref<VyxMetricRegistry>::take(registry);
  {
    std::lock_guard lock(default_mutex());
    // After the swap `next` holds the previous registry. It was declared outside this block, so
    // that registry is released after the mutex is unlocked, and finalizing it and its reporters
    // does not happen under the lock.
    default_registry().swap(next);
  }
}

void vyx_metric_registry_register_reporter(VyxMetricRegistry *registry,
                                           VyxMetricReporter *reporter) {
  // Takes over the caller's reference before the arguments are checked, so the reference is
  // consumed even when the check below fails. The caller must not unref the reporter after this
  // call in either case.
  Ref<VyxMetricReporter> owned = Ref<VyxMetricReporter>::adopt(reporter);
  g_return_if_fail(VYX_IS_METRIC_REGISTRY(registry) && VYX_IS_METRIC_REPORTER(reporter));
  Args args;
  args.object("reporter", reporter);
  record("vyx_metric_registry_register_reporter", registry, args);
  sdk_log(VYX_LOG_LEVEL_INFO, "Metric reporter %s registered", G_OBJECT_TYPE_NAME(reporter));
  // Must stay last: the move leaves `owned` empty, while the lines above still use the object that
  // it keeps alive.
  vyx_metric_registry_priv(registry)->reporters.push_back(std::move(owned));
}

guint vyx_standin_metric_registry_get_n_reporters(VyxMetricRegistry *registry) {
  g_return_val_if_fail(VYX_IS_METRIC_REGISTRY(registry), 0);
  return static_cast<guint>(vyx_metric_registry_priv(registry)->reporters.size());
}

// ---- Reporting --------------------------------------------------------------------------------

namespace vyx::standin {
namespace {

// Separate from default_mutex(), so a slow disk or terminal holds up other reports but not a
// lookup or change of the default registry.
std::mutex &write_mutex() {
  static std::mutex m;
  return m;
}

// `name` must be a string property, because g_object_get writes a newly allocated char pointer
// through the address it is given. OwnedChars holds that copy, and a null value becomes an empty
// string.
std::string string_property(gpointer object, const char *name) {
  OwnedChars text;
  g_object_get(object, name, text.out(), nullptr);
  return text ? text.get() : "";
}

// Appends `line` to "<folder>/<stem><extension>", writing `header` first into a new file.
void append_to_file(gpointer reporter, const char *extension, const char *header,
                    const std::string &line) {
  std::string stem = string_property(reporter, "file-stem");
  std::string folder = string_property(reporter, "folder");
  // A stem containing a directory separator is refused so that the file stays directly in the
  // folder: "a/b" would name a file in a subfolder. Without a stem or a folder the line is dropped
  // silently.
  if (stem.empty() || folder.empty() || stem.find(G_DIR_SEPARATOR) != std::string::npos) return;
  // Stem "vm", folder "/tmp" and extension ".csv" give "/tmp/vm.csv".
  OwnedChars path(g_build_filename(folder.c_str(), (stem + extension).c_str(), nullptr));
  // Has to be tested before the file is opened, since append mode creates a missing file. A file
  // that exists but is empty does not count as fresh and gets no header.
  const bool fresh = !g_file_test(path.get(), G_FILE_TEST_EXISTS);
  FILE *file = g_fopen(path.get(), "a");
  // The folder is not created here, so if it is missing the open fails and this line is lost
  // without a message.
  if (!file) return;
  if (fresh && header) std::fputs(header, file);
  std::fputs(line.c_str(), file);
  // Opening and closing for every line flushes each one at once. If the file is moved away between
  // two metrics, the next one starts a new file, with its header.
  std::fclose(file);
}

// A JSON string's content: quotes, backslashes and control characters escaped.
std::string json_escape(const std::string &text) {
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
  // into the control character branch. This way the bytes of UTF-8 text pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Sends one datagram on a socket opened for this call alone. Every failure, from an unusable
// address to a refused send, drops the value without a message.
void send_to_carbon(gpointer reporter, const char *name, const char *value, gint64 seconds) {
  std::string address = string_property(reporter, "server-address");
  guint port = 0;
  // The variable must be a guint, the width of the property, and not a guint16, or g_object_get
  // would write past it.
  g_object_get(reporter, "server-port", &port, nullptr);
  Ref<GInetAddress> inet =
      Ref<GInetAddress>::adopt(g_inet_address_new_from_string(address.c_str()));
  if (!inet || port == 0) return;
  std::string prefix = string_property(reporter, "prefix");
  // The dot belongs to the prefix: "vm" and "cpu" give "vm.cpu", while an empty prefix gives plain
  // "cpu".
  OwnedChars line(g_strdup_printf("%s%s%s %s %" G_GINT64_FORMAT "\n", prefix.c_str(),
                                  prefix.empty() ? "" : ".", name, value, seconds));
  Ref<GSocketAddress> target =
      Ref<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), static_cast<guint16>(port)));
  // The family comes from the parsed address, so the same code serves IPv4 and IPv6.
  Ref<GSocket> socket =
      Ref<GSocket>::adopt(g_socket_new(g_inet_address_get_family(inet.get()),
                                       G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr));
  if (!socket) return;
  // The caller holds write_mutex() here, so a send that cannot proceed at once must fail rather
  // than wait and hold up the other reporters.
  g_socket_set_blocking(socket.get(), FALSE);
  g_socket_send_to(socket.get(), target.get(), line.get(), std::strlen(line.get()), nullptr,
                   nullptr);
}

}  // namespace

void report_metric(const char *name, double value) {
  // Holding references of its own lets the loop below run without default_mutex(): a reporter
  // stays alive even if its registry is replaced meanwhile. The list outlives the write lock
  // declared further down, so the references are dropped after that lock is released.
  std::vector<Ref<VyxMetricReporter>> reporters;
  {
    std::lock_guard lock(default_mutex());
    // Reads the slot directly instead of calling vyx_metric_registry_get_default, which would lock
    // the same non-recursive mutex again and would create a registry merely to find it empty.
    if (auto &registry = default_registry()) {
      for (const auto &reporter : vyx_metric_registry_priv(registry.get())->reporters) {
        reporters.push_back(reporter);
      }
    }
  }
  if (reporters.empty()) return;
  char number[G_ASCII_DTOSTR_BUF_SIZE];
  // Formats with a dot as the decimal separator whatever the locale, since a comma would split the
  // CSV field and break the JSON. Seventeen significant digits are enough to read the same double
  // back, so 0.1 appears as 0.10000000000000001.
  g_ascii_formatd(number, sizeof number, "%.17g", value);
  OwnedDateTime now(g_date_time_new_now_utc());
  // Time is taken once, before the loop, so all reporters show the same moment for this value. The
  // text form carries microseconds; carbon gets whole seconds.
  OwnedChars stamp(g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%S.%fZ"));
  const gint64 seconds = g_date_time_to_unix(now.get());

  // Keeps lines of different threads from mixing, and makes the check for a fresh file and the
  // writing of its header one step among the threads of this process.
  std::lock_guard lock(write_mutex());
  for (const auto &reporter : reporters) {
    gpointer object = reporter.get();
    // The concrete types are siblings, so at most one branch matches; a reporter of some other
    // type is skipped.
    if (VYX_IS_METRIC_CONSOLE_REPORTER(object)) {
      std::fprintf(stderr, "metric %s %s\n", name, number);
    } else if (VYX_IS_METRIC_LOG_REPORTER(object)) {
      append_to_file(object, ".csv", "time,name,value\n",
                     std::string(stamp.get()) + "," + name + "," + number + "\n");
    } else if (VYX_IS_METRIC_JSON_LOG_REPORTER(object)) {
      // No header is passed, as each line is a complete JSON object by itself. The number stands
      // unquoted, so readers get a JSON number and not a string.
      append_to_file(object, ".json", nullptr,
                     std::string("{\"application\":\"") +
                         json_escape(string_property(object, "application")) + "\",\"time\":\"" +
                         stamp.get() + "\",\"name\":\"" + json_escape(name) +
                         "\",\"value\":" + number + "}\n");
    } else if (VYX_IS_METRIC_CARBON_REPORTER(object)) {
      send_to_carbon(object, name, number, seconds);
    }
  }
}

}  // namespace vyx::standin
