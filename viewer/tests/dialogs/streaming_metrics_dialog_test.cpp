// The streaming metrics dialog: its texts (also under a decimal-comma locale), the protocol
// table, and the real dialog bound to stand-in clients, their statistics and its chart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/dialogs/chart_geometry.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using ::testing::Contains;
using viewer::testing::LogRecord;

// One expected text; `bits` is a rate in bits per second and also names the failing row in the
// messages.
struct BandwidthCase {
  std::uint32_t bits;
  const char* text;
};
// Halves round up: 1005 gives 1.01 and 1125 gives 1.13, where printf's "%.2f" of 1.125 gives 1.12.
// The unit is chosen before rounding, so 999995 reads 1000.00 kbps, not 1.00 Mbps.
const BandwidthCase kBandwidth[] = {
    {0, "0 bps"},
    {999, "999 bps"},
    {1000, "1.00 kbps"},
    {1004, "1.00 kbps"},
    {1005, "1.01 kbps"},
    {1125, "1.13 kbps"},
    {999994, "999.99 kbps"},
    {999995, "1000.00 kbps"},
    {999999, "1000.00 kbps"},
    {1000000, "1.00 Mbps"},
    {1004999, "1.00 Mbps"},
    {1005000, "1.01 Mbps"},
    {4294967295u, "4294.97 Mbps"},
};

TEST(MetricsTexts, Bandwidth) {
  for (const auto& c : kBandwidth) EXPECT_EQ(format_bandwidth(c.bits), c.text) << c.bits;
}

// de_DE.UTF-8 from the build tree (LOCPATH), for this thread only.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char* before = g_getenv("LOCPATH");
    // Copied, because the pointer from g_getenv may not outlive the g_setenv below.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    g_setenv("LOCPATH", VYX_TEST_LOCPATH, TRUE);
    // LOCPATH matters only while newlocale loads the locale, so it is put back right after. On
    // failure the result is null and the object tests false.
    locale_ = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (saved) {
      g_setenv("LOCPATH", saved->c_str(), TRUE);
    } else {
      // A variable that was not set is removed again rather than left empty.
      g_unsetenv("LOCPATH");
    }
    // uselocale returns the locale it replaces, which the destructor needs.
    if (locale_) previous_ = uselocale(locale_);
  }
  ~DecimalCommaLocale() {
    if (!locale_) return;
    // The thread must leave the locale before it is freed; using a freed locale is undefined.
    uselocale(previous_);
    freelocale(locale_);
  }
  // A copy would free the same locale a second time.
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  explicit operator bool() const { return locale_ != nullptr; }

 private:
  locale_t locale_ = nullptr;
  locale_t previous_ = nullptr;
};

TEST(MetricsTexts, BandwidthKeepsItsPointUnderADecimalCommaLocale) {
  DecimalCommaLocale locale;
  if (!locale) {
    GTEST_SKIP() << "de_DE.UTF-8 was not built into " << VYX_TEST_LOCPATH
                 << " (localedef or the sources of Debian's locales package missing)";
  }
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", 1.5);
  // Without this check the loop below could pass under a locale that prints a point, and prove
  // nothing.
  ASSERT_STREQ(printed, "1,50") << "the locale is not in use";
  for (const auto& c : kBandwidth) EXPECT_EQ(format_bandwidth(c.bits), c.text) << c.bits;
}

TEST(MetricsTexts, LatencyAndFrameRate) {
  // Microseconds are cut towards zero, not rounded: 1999 gives 1 and -1999 gives -1. -999 gives "0
  // ms" with no minus sign, and both ends of the range must convert without overflow.
  const std::pair<std::int64_t, const char*> latencies[] = {
      {0, "0 ms"},
      {999, "0 ms"},
      {1000, "1 ms"},
      {1999, "1 ms"},
      {-999, "0 ms"},
      {-1999, "-1 ms"},
      {-2000, "-2 ms"},
      {INT64_MAX, "9223372036854775 ms"},
      {INT64_MIN, "-9223372036854775 ms"},
  };
  for (const auto& [us, text] : latencies) EXPECT_EQ(format_latency(us), text) << us;
  EXPECT_EQ(format_fps(0), "0 fps");
  EXPECT_EQ(format_fps(60), "60 fps");
  EXPECT_EQ(format_fps(UINT32_MAX), "4294967295 fps");
}

TEST(MetricsTexts, ProtocolByStatusAndTransport) {
  const ProtocolTexts quic{"Streaming Metrics (QUIC)", "QUIC / UDP"};
  const ProtocolTexts web{"Streaming Metrics", "WS / TCP"};
  const ProtocolTexts none{"Streaming Metrics", "N / A"};
  const auto websocket = vyx::TransportType(vyx::TransportType::Websocket);
  const auto quic_transport = vyx::TransportType(vyx::TransportType::Quic);
  // A transport that is neither of the two above gets the WebSocket texts while the session is
  // live.
  const auto unknown = vyx::TransportType::from_raw(7);
  for (int status = 0; status <= 9; ++status) {
    // Of the raw statuses tried, only 2 and 3 name a protocol; the others give "N / A" whatever
    // the transport.
    const bool live = status == 2 || status == 3;
    const auto s = vyx::ClientStatus::from_raw(status);
    EXPECT_EQ(protocol_texts(s, quic_transport), live ? quic : none) << status;
    EXPECT_EQ(protocol_texts(s, websocket), live ? web : none) << status;
    EXPECT_EQ(protocol_texts(s, unknown), live ? web : none) << status;
  }
  EXPECT_EQ(protocol_texts(std::nullopt, quic_transport), none);
}

class MetricsDialogTest : public viewer::testing::SessionDialogTest {
 protected:
  void TearDown() override {
    // GTK holds its own reference to a toplevel window, so dropping ours would not close it. The
    // dialog goes before the base class tears down; a test may already have emptied `dialog_`.
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = {};
    SessionDialogTest::TearDown();
  }

  VyxStreamingMetricsDialog* new_dialog() {
    dialog_ = VyxStreamingMetricsDialog::create();
    // The chart reads `now_` through this fixture, so its time stands still until a test moves it.
    dialog_->chart()->use_clock([this] { return now_; });
    return dialog_.get();
  }
  vyx::Client quic_client() {
    auto client = vyx::Client::builder().transport_type(vyx::TransportType::Quic).build();
    set_status(client, 3);
    return client;
  }
  std::string label(const char* name) {
    auto* widget =
        gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_streaming_metrics_dialog_get_type(), name);
    return gtk_label_get_text(GTK_LABEL(widget));
  }
  std::string title() { return gtk_window_get_title(GTK_WINDOW(dialog_.get())); }
  // The value is handed on with the type the caller gives it, hence the `u` suffixes and the
  // gint64 and guint64 casts at the calls.
  static void set_stat(const vyx::Client& client, const char* name, auto value) {
    vyx_standin_set(client.stats().raw(), name, value, nullptr);
  }
  // One driven second of the chart with the statistics' counter at `bytes`.
  void second(const vyx::Client& client, std::uint64_t bytes) {
    // `bytes` is the running total, not the increase, and must be set before the tick that samples
    // it.
    set_stat(client, "bytes-received", static_cast<guint64>(bytes));
    now_ += G_USEC_PER_SEC;
    dialog_->chart()->tick();
  }

  std::int64_t now_ = 500 * G_USEC_PER_SEC;
  glib::Ref<VyxStreamingMetricsDialog> dialog_;
};

TEST_F(MetricsDialogTest, ShowsTheSessionOverQuicAndNoProtocolOnceItEnds) {
  make_warnings_fatal();
  new_dialog();
  EXPECT_EQ(title(), "Streaming Mode");
  EXPECT_EQ(label("current_label"), "0 bps");
  auto client = quic_client();
  // Set before the client is bound, so the labels must pick up values that are already there, not
  // just later changes.
  set_stat(client, "fps", 30u);
  set_stat(client, "latency", static_cast<gint64>(25999));
  dialog_->set_client(client);
  EXPECT_EQ(title(), "Streaming Metrics (QUIC)");
  EXPECT_EQ(label("protocol_label"), "QUIC / UDP");
  EXPECT_EQ(label("framerate_label"), "30 fps");
  EXPECT_EQ(label("network_latency_label"), "25 ms");

  // 125000 more bytes in each second are 1000000 bits per second.
  for (int i = 1; i <= 3; ++i) second(client, 125000u * i);
  EXPECT_EQ(label("current_label"), "1.00 Mbps");
  EXPECT_EQ(label("peak_label"), "1.00 Mbps");
  EXPECT_EQ(label("average_label"), "48.39 kbps");  // 3 x (1000000 / 62)
  VyxChart* chart = dialog_->chart();
  ChartInput in;
  // The text width is added for the value labels, which leaves 420 for the plot.
  in.width = 420 + chart->text_width();
  in.height = 200;
  in.text_width = chart->text_width();
  in.text_height = chart->text_height();
  in.bottom_margin = chart->bottom_margin();
  in.axis_max = chart->model().axis_max();
  // The axis tops out at 2000000 for a peak of 1000000. Only the label's text is compared, so the
  // measuring function may return empty sizes.
  EXPECT_EQ(chart_geometry(in, [](std::string_view) { return ChartLabelSize{}; }).value_labels[0].text, "2.0\u00a0Mb");

  set_stat(client, "fps", 0u);
  EXPECT_EQ(label("framerate_label"), "0 fps");
  // Status 2 is still live and keeps the protocol; status 5 is not and clears it.
  set_status(client, 2);
  EXPECT_EQ(label("protocol_label"), "QUIC / UDP");
  set_status(client, 5);
  EXPECT_EQ(title(), "Streaming Metrics");
  EXPECT_EQ(label("protocol_label"), "N / A");
}

TEST_F(MetricsDialogTest, AWebSocketSession) {
  new_dialog();
  auto client = new_client(2);
  dialog_->set_client(client);
  EXPECT_EQ(title(), "Streaming Metrics");
  EXPECT_EQ(label("protocol_label"), "WS / TCP");
}

// Counts the announcements of the dialog's title.
void count_title(GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }

TEST_F(MetricsDialogTest, BindingTheSameClientTwiceConnectsItOnce) {
  make_warnings_fatal();
  new_dialog();
  auto client = quic_client();
  dialog_->set_client(client);
  dialog_->set_client(client);
  // Connecting twice without letting go of the first set would give two handlers and four
  // bindings.
  EXPECT_EQ(dialog_->client_connections().handler_count(), 1u);
  EXPECT_EQ(dialog_->client_connections().binding_count(), 2u);
  int updates = 0;
  g_signal_connect(dialog_.get(), "notify::title", G_CALLBACK(count_title), &updates);
  // What one setting of the title announces (the header bar adds its own).
  gtk_window_set_title(GTK_WINDOW(dialog_.get()), "x");
  // Measured rather than taken as 1, so a doubled handler stands out as twice this number.
  const int per_update = updates;
  ASSERT_GT(per_update, 0);
  updates = 0;
  set_status(client, 2);
  EXPECT_EQ(updates, per_update) << "one status handler";

  // Another client: nothing of the first stays connected.
  auto other = new_client(3);
  dialog_->set_client(other);
  EXPECT_EQ(dialog_->client_connections().handler_count(), 1u);
  EXPECT_EQ(title(), "Streaming Metrics");
  updates = 0;
  // The first client still changes here, but the dialog now follows the other one, so its title
  // must not be set again.
  set_status(client, 5);
  EXPECT_EQ(updates, 0);
  set_stat(client, "fps", 99u);
  EXPECT_NE(label("framerate_label"), "99 fps");
}

TEST_F(MetricsDialogTest, WithoutAClientTheLabelsStayAndTheChartSamplesOn) {
  new_dialog();
  auto client = quic_client();
  set_stat(client, "fps", 24u);
  dialog_->set_client(client);
  second(client, 12500);
  dialog_->set_client(std::nullopt);
  EXPECT_FALSE(dialog_->client());
  EXPECT_EQ(dialog_->client_connections().handler_count(), 0u);
  EXPECT_EQ(dialog_->client_connections().binding_count(), 0u);

  // Changes made after the unbinding must not reach the labels, which keep the last values shown.
  set_stat(client, "fps", 12u);
  set_status(client, 5);
  EXPECT_EQ(label("framerate_label"), "24 fps");
  EXPECT_EQ(label("protocol_label"), "QUIC / UDP");
  EXPECT_EQ(title(), "Streaming Metrics (QUIC)");
  // The chart keeps the statistics it was given.
  second(client, 12500 + 250);
  // 250 bytes over one second are 2000 bits per second; the earlier 12500 were counted by the
  // previous sample.
  EXPECT_EQ(label("current_label"), "2.00 kbps");
}

TEST_F(MetricsDialogTest, ClosingOrAnsweringOnlyHides) {
  new_dialog();
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog_.get()));
  // 42 stands for any other response: it hides the dialog too.
  for (int response : {int{GTK_RESPONSE_DELETE_EVENT}, int{GTK_RESPONSE_CLOSE}, 42}) {
    gtk_widget_show(GTK_WIDGET(dialog_.get()));
    gtk_dialog_response(GTK_DIALOG(dialog_.get()), response);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get()))) << response;
  }
  // The loop left the dialog hidden; it is shown again for the other way to close it, a delete
  // event from the window system.
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog_.get()))));
  // GTK destroys a window on a delete event unless a handler stops it, so this checks that the
  // dialog does.
  gtk_main_do_event(event);
  gdk_event_free(event);
  drain();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
  EXPECT_TRUE(alive.lock());
}

TEST_F(MetricsDialogTest, DisposalLetsGoOfTheClient) {
  new_dialog();
  auto client = quic_client();
  dialog_->set_client(client);
  // Drops the records so far, so that the disposal message found below comes from the destruction.
  log().take();
  gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
  dialog_ = {};
  EXPECT_THAT(log().take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::streaming_metrics_dialog::imp",
                                               "Disposing streaming metrics dialog"}));
  const guint notify = g_signal_lookup("notify", G_OBJECT_TYPE(client.object()));
  // A handler left on the client's status would still be called after the dialog is gone.
  EXPECT_FALSE(g_signal_has_handler_pending(client.object(), notify, g_quark_from_string("status"), FALSE));
  // Only `client` itself still holds the object; a reference kept by the dialog would raise the
  // count.
  EXPECT_EQ(G_OBJECT(client.object())->ref_count, 1u);
}

}  // namespace
}  // namespace viewer::dialogs
