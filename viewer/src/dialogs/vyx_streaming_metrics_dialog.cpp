/*
 * Shows a session's figures as label text, mostly through GObject property bindings. The chart's
 * bandwidth properties are tied to their labels once, at construction, while the latency, frame
 * rate and status connections are made anew for each client given to set_client. A bound value
 * passes through a transform that checks its GValue type and calls a format function. Title and
 * protocol take another path: update_protocol reads the bound client and writes the widgets
 * directly. Disposal lets go of the client before the parent class runs.
 */
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"

#include <fmt/format.h>

#include "common/fatal.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;

constexpr auto kMetricsDialogLog = logging::Target::viewer("viewer::streaming_metrics_dialog::imp");

struct MetricsDialogPrivate {
  GtkLabel* protocol_label = nullptr;
  GtkLabel* framerate_label = nullptr;
  GtkLabel* network_latency_label = nullptr;
  GtkWidget* chart = nullptr;
  GtkLabel* current_label = nullptr;
  GtkLabel* average_label = nullptr;
  GtkLabel* peak_label = nullptr;
  widgets::DialogClientBindings client;
};

using MetricsDialogDef =
    glib::ClassDef<VyxStreamingMetricsDialog, VyxStreamingMetricsDialogClass, MetricsDialogPrivate>;

// "<whole>.<two digits>" of value / divisor, rounded half away from zero.
std::string two_decimals(std::uint32_t value, std::uint64_t divisor) {
  // Counts in whole hundredths; adding half the divisor first makes the integer division round.
  // For 1234567 over 1000000 this is (123456700 + 500000) / 1000000 = 123, printed as 1.23. The
  // product needs 64 bits, since a large 32-bit value times 100 no longer fits in 32.
  const std::uint64_t hundredths = (std::uint64_t{value} * 100 + divisor / 2) / divisor;
  return fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
}

gboolean fps_text(GBinding*, const GValue* from, GValue* to, gpointer) {
  if (!G_VALUE_HOLDS_UINT(from)) corvanes::fatal("The frame rate is not an unsigned 32-bit value");
  g_value_set_string(to, format_fps(g_value_get_uint(from)).c_str());
  // TRUE tells GBinding that the transform worked; on FALSE the label would keep its old text.
  return TRUE;
}

gboolean latency_text(GBinding*, const GValue* from, GValue* to, gpointer) {
  if (!G_VALUE_HOLDS_INT64(from)) corvanes::fatal("The latency is not a signed 64-bit value");
  g_value_set_string(to, format_latency(g_value_get_int64(from)).c_str());
  return TRUE;
}

gboolean bandwidth_text(GBinding*, const GValue* from, GValue* to, gpointer) {
  if (!G_VALUE_HOLDS_UINT(from)) corvanes::fatal("The bandwidth is not an unsigned 32-bit value");
  g_value_set_string(to, format_bandwidth(g_value_get_uint(from)).c_str());
  return TRUE;
}

GBinding* bind_label(gpointer source, const char* property, GtkLabel* label, GBindingTransformFunc transform) {
  // G_BINDING_SYNC_CREATE fills the label at once instead of at the next change. The binding runs
  // one way only, so there is no reverse transform.
  return g_object_bind_property_full(source, property, label, "label", G_BINDING_SYNC_CREATE, transform, nullptr,
                                     nullptr, nullptr);
}

void metrics_dialog_constructed(GObject* object) noexcept {
  MetricsDialogDef::parent_class()->constructed(object);
  auto* widget = GTK_WIDGET(object);
  widgets::install_hide_on_delete(widget);
  widgets::install_hide_on_response(widget);
  // These live as long as the dialog.
  MetricsDialogPrivate& p = MetricsDialogDef::priv(object);
  // The template children exist by now, because instance_init runs before constructed. Both ends
  // belong to this dialog, so these bindings stay out of the per-client lists.
  bind_label(p.chart, "bandwidth", p.current_label, bandwidth_text);
  bind_label(p.chart, "average", p.average_label, bandwidth_text);
  bind_label(p.chart, "peak", p.peak_label, bandwidth_text);
}

void metrics_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxStreamingMetricsDialog*>(object);
  logging::debug(kMetricsDialogLog, "Disposing streaming metrics dialog");
  // The status handler calls into this object and the statistics bindings write to its labels, so
  // both must go before the parent class takes the widget apart.
  self->set_client(std::nullopt);
  MetricsDialogDef::parent_class()->dispose(object);
}

void class_init(VyxStreamingMetricsDialogClass* klass) {
  base::class_setup::require_gtk();
  // GtkBuilder looks types up by name when it builds the template, so the chart's type has to be
  // registered before the first dialog is made.
  g_type_ensure(vyx_chart_get_type());
  G_OBJECT_CLASS(klass)->constructed = metrics_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = metrics_dialog_dispose;
  base::class_setup::no_properties(klass);
  glib::set_template<MetricsDialogDef>(GTK_WIDGET_CLASS(klass),
                                       "/com/ostrel/corvanesclient/ui/streaming_metrics_dialog.ui",
                                       {{"protocol_label", &MetricsDialogPrivate::protocol_label},
                                        {"framerate_label", &MetricsDialogPrivate::framerate_label},
                                        {"network_latency_label", &MetricsDialogPrivate::network_latency_label},
                                        {"chart", &MetricsDialogPrivate::chart},
                                        {"current_label", &MetricsDialogPrivate::current_label},
                                        {"average_label", &MetricsDialogPrivate::average_label},
                                        {"peak_label", &MetricsDialogPrivate::peak_label}});
}

void instance_init(VyxStreamingMetricsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

std::string format_fps(std::uint32_t fps) { return base::translated_text("{} fps", fps); }

// The integer division drops the remainder: 1999 gives 1 ms and 999 gives 0 ms.
std::string format_latency(std::int64_t microseconds) { return base::translated_text("{} ms", microseconds / 1000); }

std::string format_bandwidth(std::uint32_t bits_per_second) {
  if (bits_per_second < 1000) return base::translated_text("{} bps", bits_per_second);
  // The unit is picked from the exact value, before rounding: 1500 reads 1.50 kbps, and 999999
  // reads 1000.00 kbps.
  if (bits_per_second < 1000000) return base::translated_text("{} kbps", two_decimals(bits_per_second, 1000));
  return base::translated_text("{} Mbps", two_decimals(bits_per_second, 1000000));
}

ProtocolTexts protocol_texts(std::optional<vyx::ClientStatus> status, vyx::TransportType transport) {
  // The status is tested before the transport, so a client whose status fails keeps_dialog_open
  // shows N / A over either transport.
  if (!status || !widgets::keeps_dialog_open(*status)) return {base::translate("Streaming Metrics"), "N / A"};
  if (transport.value() == vyx::TransportType::Quic) return {base::translate("Streaming Metrics (QUIC)"), "QUIC / UDP"};
  return {base::translate("Streaming Metrics"), "WS / TCP"};
}

corvanes::glib::Ref<VyxStreamingMetricsDialog> VyxStreamingMetricsDialog::create() {
  return corvanes::glib::new_object<VyxStreamingMetricsDialog>(vyx_streaming_metrics_dialog_get_type(),
                                                               "use-header-bar", 1);
}

void VyxStreamingMetricsDialog::set_client(const std::optional<vyx::Client>& client) {
  MetricsDialogPrivate& p = MetricsDialogDef::priv(this);
  p.client.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    // update_protocol takes the client from p.client, not from c, so this call relies on bind
    // having stored the new client before it runs the lambda.
    update_protocol();
    lists.connect(c.object(), "notify::status", this, [self = this](GParamSpec*) { self->update_protocol(); });
    const vyx::Stats stats = c.stats();
    reinterpret_cast<VyxChart*>(p.chart)->start_sampling(stats);
    // The source of these two bindings is this client's statistics object, so they go into the
    // lists that are released when another client is bound.
    lists.add_binding(bind_label(stats.object(), "latency", p.network_latency_label, latency_text));
    lists.add_binding(bind_label(stats.object(), "fps", p.framerate_label, fps_text));
  });
}

void VyxStreamingMetricsDialog::update_protocol() {
  MetricsDialogPrivate& p = MetricsDialogDef::priv(this);
  const auto& client = p.client.client();
  // The transport passed for a missing client is only a filler: protocol_texts returns on the
  // empty status before looking at it.
  const ProtocolTexts texts = client ? protocol_texts(client->status(), client->transport())
                                     : protocol_texts(std::nullopt, vyx::TransportType::Websocket);
  gtk_window_set_title(GTK_WINDOW(this), texts.title.c_str());
  gtk_label_set_text(p.protocol_label, texts.protocol.c_str());
}

std::optional<vyx::Client> VyxStreamingMetricsDialog::client() const {
  return MetricsDialogDef::priv(this).client.client();
}

const corvanes::glib::ConnectionSet& VyxStreamingMetricsDialog::client_connections() const {
  return MetricsDialogDef::priv(this).client.current();
}

VyxChart* VyxStreamingMetricsDialog::chart() const {
  return reinterpret_cast<VyxChart*>(MetricsDialogDef::priv(this).chart);
}

GType vyx_streaming_metrics_dialog_get_type() {
  static glib::TypeId id;
  // A GType name can be registered only once per process, so the id is static and later calls
  // reuse it.
  return id.get([] {
    return MetricsDialogDef::register_type({"VyxStreamingMetricsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
