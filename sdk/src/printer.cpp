// The printing channel.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxPrinter {
  GObject parent_instance;
};

namespace {

enum { PROP_0, PROP_ENABLE_PRINTER_REDIRECTION, N_PROPS };

GParamSpec *pspecs[N_PROPS];

enum { SIGNAL_FILE_PRINTED, N_SIGNALS };

guint signals[N_SIGNALS];

}  // namespace

struct VyxPrinterPrivate {
  PropertyBag props{pspecs, N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxPrinter, vyx_printer, G_TYPE_OBJECT)

static void vyx_printer_class_init(VyxPrinterClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_printer_finalize;
  object_class->get_property = bag_get_property<vyx_printer_bag>;
  object_class->set_property = bag_set_property<vyx_printer_bag>;
  pspecs[PROP_ENABLE_PRINTER_REDIRECTION] =
      g_param_spec_boolean("enable-printer-redirection", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);
  signals[SIGNAL_FILE_PRINTED] =
      g_signal_new("file-printed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
}

gboolean vyx_printer_discard_file(VyxPrinter *printer, const char *file_name) {
  g_return_val_if_fail(VYX_IS_PRINTER(printer), FALSE);
  Args args;
  args.text("file_name", file_name);
  if (!record_fallible("vyx_printer_discard_file", printer, args, nullptr)) return FALSE;
  return file_name != nullptr;
}

void vyx_printer_retrieve_file_async(VyxPrinter *printer, const char *file_name,
                                     GFileProgressCallback progress_callback,
                                     gpointer progress_data, GAsyncReadyCallback callback,
                                     gpointer user_data) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  std::string name = file_name ? file_name : "";
  Args args;
  args.text("file_name", file_name).boolean("progress", progress_callback != nullptr);
  Transfer transfer{progress_callback, progress_data, "retrieve:" + name};
  start("vyx_printer_retrieve_file_async",
        reinterpret_cast<gpointer>(vyx_printer_retrieve_file_async), printer, nullptr, callback,
        user_data, args, &transfer, [name] { return local_copy(name.c_str(), "printed-file"); });
}

GFile *vyx_printer_retrieve_file_finish(VyxPrinter *printer, GAsyncResult *result,
                                        GError **error) {
  return static_cast<GFile *>(finish_pointer(
      printer, result, reinterpret_cast<gpointer>(vyx_printer_retrieve_file_async), error));
}

void vyx_printer_stop_retrieve_file(VyxPrinter *printer, const char *file_name) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  Args args;
  args.text("file_name", file_name);
  record("vyx_printer_stop_retrieve_file", printer, args);
  if (file_name) stop(printer, std::string("retrieve:") + file_name);
}

void vyx_printer_set_enable_printer_redirection(VyxPrinter *printer, gboolean enable) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  Args args;
  args.boolean("enable", enable);
  record("vyx_printer_set_enable_printer_redirection", printer, args);
  vyx_printer_priv(printer)->props.set_boolean(G_OBJECT(printer), PROP_ENABLE_PRINTER_REDIRECTION,
                                               enable);
}
