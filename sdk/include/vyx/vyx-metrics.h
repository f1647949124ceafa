/* libvyx: the metric registry and its reporters. */
#ifndef VYX_METRICS_H
#define VYX_METRICS_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Base class of the four reporters. */
VYX_API GType vyx_metric_reporter_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_REPORTER (vyx_metric_reporter_get_type())
G_DECLARE_DERIVABLE_TYPE(VyxMetricReporter, vyx_metric_reporter, VYX, METRIC_REPORTER, GObject)

struct _VyxMetricReporterClass {
  GObjectClass parent_class;
  gpointer padding[4];
};

typedef struct _VyxMetricConsoleReporter VyxMetricConsoleReporter;
typedef struct _VyxMetricLogReporter VyxMetricLogReporter;
typedef struct _VyxMetricJsonLogReporter VyxMetricJsonLogReporter;
typedef struct _VyxMetricCarbonReporter VyxMetricCarbonReporter;

VYX_API GType vyx_metric_console_reporter_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_CONSOLE_REPORTER (vyx_metric_console_reporter_get_type())
G_DECLARE_FINAL_TYPE(VyxMetricConsoleReporter, vyx_metric_console_reporter, VYX,
                     METRIC_CONSOLE_REPORTER, VyxMetricReporter)
VYX_API GType vyx_metric_log_reporter_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_LOG_REPORTER (vyx_metric_log_reporter_get_type())
G_DECLARE_FINAL_TYPE(VyxMetricLogReporter, vyx_metric_log_reporter, VYX, METRIC_LOG_REPORTER,
                     VyxMetricReporter)
VYX_API GType vyx_metric_json_log_reporter_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_JSON_LOG_REPORTER (vyx_metric_json_log_reporter_get_type())
G_DECLARE_FINAL_TYPE(VyxMetricJsonLogReporter, vyx_metric_json_log_reporter, VYX,
                     METRIC_JSON_LOG_REPORTER, VyxMetricReporter)
VYX_API GType vyx_metric_carbon_reporter_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_CARBON_REPORTER (vyx_metric_carbon_reporter_get_type())
G_DECLARE_FINAL_TYPE(VyxMetricCarbonReporter, vyx_metric_carbon_reporter, VYX,
                     METRIC_CARBON_REPORTER, VyxMetricReporter)

/* What the reporters of the default registry do with a metric: the console reporter writes
 * "metric <name> <value>" to standard error (never standard output); the log reporter appends
 * "<time>,<name>,<value>" lines to "<folder>/<file_stem>.csv", headed "time,name,value"; the
 * JSON reporter appends {"application","time","name","value"} objects, one a line, to
 * "<folder>/<file_stem>.json"; the carbon reporter sends "<prefix>.<name> <value> <seconds>"
 * lines as UDP datagrams to a numeric server address. */
VYX_API VyxMetricReporter *vyx_metric_console_reporter_new(void);
VYX_API VyxMetricReporter *vyx_metric_log_reporter_new(const char *file_stem, const char *folder);
VYX_API VyxMetricReporter *vyx_metric_json_log_reporter_new(const char *file_stem,
                                                            const char *folder,
                                                            const char *application,
                                                            guint32 max_files, guint32 rotate,
                                                            gint suffix);
VYX_API VyxMetricReporter *vyx_metric_carbon_reporter_new(const char *prefix,
                                                          const char *server_address,
                                                          guint16 server_port);

VYX_API GType vyx_metric_registry_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_METRIC_REGISTRY (vyx_metric_registry_get_type())
G_DECLARE_FINAL_TYPE(VyxMetricRegistry, vyx_metric_registry, VYX, METRIC_REGISTRY, GObject)

/* Borrowed; created on first use. */
VYX_API VyxMetricRegistry *vyx_metric_registry_get_default(void);
/* registry may be NULL, which drops the default registry. */
VYX_API void vyx_metric_registry_set_default(VyxMetricRegistry *registry);
/* Takes over the reporter (transfer full). */
VYX_API void vyx_metric_registry_register_reporter(VyxMetricRegistry *registry,
                                                   VyxMetricReporter *reporter);

G_END_DECLS

#endif /* VYX_METRICS_H */
