// The metric registry and its four reporters.
#include <vyx/vyx.h>

#include <mutex>
#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// ---- Reporter base --------------------------------------------------------------------------

G_DEFINE_ABSTRACT_TYPE(VyxMetricReporter, vyx_metric_reporter, G_TYPE_OBJECT)

static void vyx_metric_reporter_init(VyxMetricReporter *) {}
static void vyx_metric_reporter_class_init(VyxMetricReporterClass *) {}

// ---- Console --------------------------------------------------------------------------------

struct _VyxMetricConsoleReporter {
  VyxMetricReporter parent_instance;
};

struct VyxMetricConsoleReporterPrivate {
  PropertyBag props{nullptr, 0};
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricConsoleReporter, vyx_metric_console_reporter,
                         VYX_TYPE_METRIC_REPORTER)

static void vyx_metric_console_reporter_class_init(VyxMetricConsoleReporterClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_metric_console_reporter_finalize;
}

VyxMetricReporter *vyx_metric_console_reporter_new(void) {
  auto *reporter =
      static_cast<VyxMetricReporter *>(g_object_new(VYX_TYPE_METRIC_CONSOLE_REPORTER, nullptr));
  Args args;
  record("vyx_metric_console_reporter_new", reporter, args);
  return reporter;
}

// ---- Log file -------------------------------------------------------------------------------

struct _VyxMetricLogReporter {
  VyxMetricReporter parent_instance;
};

namespace {

enum { LOG_PROP_0, LOG_PROP_FILE_STEM, LOG_PROP_FOLDER, LOG_N_PROPS };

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
  log_pspecs[LOG_PROP_FILE_STEM] =
      g_param_spec_string("file-stem", nullptr, nullptr, nullptr, kConstructOnly);
  log_pspecs[LOG_PROP_FOLDER] =
      g_param_spec_string("folder", nullptr, nullptr, nullptr, kConstructOnly);
  g_object_class_install_properties(object_class, LOG_N_PROPS, log_pspecs);
}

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
  json_pspecs[JSON_PROP_APPLICATION] =
      g_param_spec_string("application", nullptr, nullptr, nullptr, kConstructOnly);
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
                                                    guint32 rotate, VyxLogRotationSuffix suffix) {
  auto *reporter = static_cast<VyxMetricReporter *>(g_object_new(
      VYX_TYPE_METRIC_JSON_LOG_REPORTER, "file-stem", file_stem, "folder", folder, "application",
      application, "max-files", max_files, "rotate", rotate, "rotation-suffix",
      static_cast<int>(suffix), nullptr));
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
  carbon_pspecs[CARBON_PROP_SERVER_PORT] =
      g_param_spec_uint("server-port", nullptr, nullptr, 0, G_MAXUINT16, 0, kConstructOnly);
  g_object_class_install_properties(object_class, CARBON_N_PROPS, carbon_pspecs);
}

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
  std::vector<Ref<VyxMetricReporter>> reporters;
};

VYX_STANDIN_DEFINE_FINAL(VyxMetricRegistry, vyx_metric_registry, G_TYPE_OBJECT)

static void vyx_metric_registry_class_init(VyxMetricRegistryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_metric_registry_finalize;
}

namespace {

std::mutex &default_mutex() {
  static std::mutex m;
  return m;
}

Ref<VyxMetricRegistry> &default_registry() {
  static auto *registry = new Ref<VyxMetricRegistry>();
  return *registry;
}

}  // namespace

VyxMetricRegistry *vyx_metric_registry_get_default(void) {
  std::lock_guard lock(default_mutex());
  auto &registry = default_registry();
  if (!registry) {
    registry = Ref<VyxMetricRegistry>::adopt(
        static_cast<VyxMetricRegistry *>(g_object_new(VYX_TYPE_METRIC_REGISTRY, nullptr)));
  }
  return registry.get();
}

void vyx_metric_registry_set_default(VyxMetricRegistry *registry) {
  g_return_if_fail(!registry || VYX_IS_METRIC_REGISTRY(registry));
  Args args;
  args.object("registry", registry);
  record("vyx_metric_registry_set_default", registry, args);
  Ref<VyxMetricRegistry> next = Ref<VyxMetricRegistry>::take(registry);
  {
    std::lock_guard lock(default_mutex());
    default_registry().swap(next);
  }
}

void vyx_metric_registry_register_reporter(VyxMetricRegistry *registry,
                                           VyxMetricReporter *reporter) {
  Ref<VyxMetricReporter> owned = Ref<VyxMetricReporter>::adopt(reporter);
  g_return_if_fail(VYX_IS_METRIC_REGISTRY(registry) && VYX_IS_METRIC_REPORTER(reporter));
  Args args;
  args.object("reporter", reporter);
  record("vyx_metric_registry_register_reporter", registry, args);
  vyx_metric_registry_priv(registry)->reporters.push_back(std::move(owned));
}

guint vyx_standin_metric_registry_get_n_reporters(VyxMetricRegistry *registry) {
  g_return_val_if_fail(VYX_IS_METRIC_REGISTRY(registry), 0);
  return static_cast<guint>(vyx_metric_registry_priv(registry)->reporters.size());
}
