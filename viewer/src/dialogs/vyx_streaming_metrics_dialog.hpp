#pragma once

// The streaming metrics dialog (class "VyxStreamingMetricsDialog", a GtkDialog with its composite
// template): frame rate, latency, protocol and the bandwidth chart of the session.
//
// It follows the client its window hands it (set_client): the protocol and title follow the
// client's status, frame rate and latency its statistics, and the chart samples them. Given none
// it lets go of the client; the labels keep their last texts and the chart its statistics.
// Closing or answering the dialog only hides it.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "vyx/client.hpp"
#include "vyx/enums.hpp"

namespace viewer::dialogs {

struct VyxChart;

struct VyxStreamingMetricsDialog {
  GtkDialog parent_instance;

  // A new dialog with its title in a header bar; not shown.
  static corvanes::glib::Ref<VyxStreamingMetricsDialog> create();

  // Binds the dialog to `client` (or to none), releasing what was connected for the previous one.
  void set_client(const std::optional<vyx::Client>& client);
  // Title and protocol from the bound client's status and transport.
  void update_protocol();

  std::optional<vyx::Client> client() const;
  // What is connected for the bound client now (status handler, statistics bindings).
  const corvanes::glib::ConnectionSet& client_connections() const;
  VyxChart* chart() const;
};

struct VyxStreamingMetricsDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_streaming_metrics_dialog_get_type();

// "{} fps".
std::string format_fps(std::uint32_t fps);
// "{} ms" from microseconds, truncated toward zero.
std::string format_latency(std::int64_t microseconds);
// "{} bps" below 1000, "{} kbps" below 1000000, else "{} Mbps"; kbps and Mbps with two decimals
// rounded half away from zero, "." as the decimal point in every locale.
std::string format_bandwidth(std::uint32_t bits_per_second);

// The window title (translated) and the protocol text (not translated) for a client with this
// status and transport, or for none.
struct ProtocolTexts {
  std::string title;
  std::string protocol;
  bool operator==(const ProtocolTexts&) const = default;
};
ProtocolTexts protocol_texts(std::optional<vyx::ClientStatus> status, vyx::TransportType transport);

}  // namespace viewer::dialogs
