// The untrusted-certificate decision and its dialog: the decision table, the dialog's texts,
// fingerprint, buttons and answers (clicks, Escape and the window manager's close, from an idle
// as the user's action arrives), and the certificate road of a failed first connection.

#include "viewer/src/connection/certificate_dialog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/tests/connection/reconnection_fixture.hpp"

namespace viewer::connection::testing {
namespace {
namespace certificate_dialog_test {

namespace glib = corvanes::glib;
namespace cd = certificate_dialog;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Policy = vyx::CertificateValidationPolicy;
using Acceptance = vyx::CertificateAcceptance;

constexpr char kDialogLog[] = "viewer::certificate_dialog";

glib::Ref<GTlsCertificate> test_certificate() {
  glib::Unique<GError> error;
  auto certificate = glib::Ref<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(corvanes::testing::kCertificatePem, -1, error.out()));
  EXPECT_TRUE(certificate) << (error ? error->message : "");
  return certificate;
}

// The SHA-1 of the certificate's DER form as colon-separated upper-case hex, computed here.
std::string expected_fingerprint(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  glib::Unique<gchar> hex(g_compute_checksum_for_data(G_CHECKSUM_SHA1, der->data, der->len));
  g_byte_array_unref(der);
  std::string out;
  for (const char* c = hex.get(); *c; c += 2) {
    if (!out.empty()) out += ':';
    out += static_cast<char>(g_ascii_toupper(c[0]));
    out += static_cast<char>(g_ascii_toupper(c[1]));
  }
  return out;
}

std::string form_text(VyxConnectionViewer* viewer) {
  auto* form = viewer->pre_session_viewer()->connection_form();
  auto* label = GTK_LABEL(
      gtk_widget_get_template_child(GTK_WIDGET(form), vyx_connection_form_get_type(), "connection_explanation"));
  return gtk_label_get_text(label);
}

// Every label below `widget`, depth first.
void collect_labels(GtkWidget* widget, std::vector<GtkLabel*>& out) {
  if (GTK_IS_LABEL(widget)) out.push_back(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) collect_labels(GTK_WIDGET(l->data), out);
  g_list_free(children);
}

// ---- The decision -------------------------------------------------------------------------------

TEST(CertificateDecision, EachPolicyAndAcceptanceHasItsOutcome) {
  struct Row {
    Policy policy;
    Acceptance acceptance;
    cd::Outcome outcome;
  };
  const Acceptance unknown = Acceptance::from_raw(7);
  const std::vector<Row> rows = {
      {Policy::Strict, Acceptance::Trusted, cd::Outcome::refused},
      {Policy::Strict, Acceptance::Invalid, cd::Outcome::refused},
      {Policy::Strict, Acceptance::UnknownIssuer, cd::Outcome::refused},
      {Policy::Strict, unknown, cd::Outcome::refused},
      {Policy::AskUser, Acceptance::Trusted, cd::Outcome::ask_user},
      {Policy::AskUser, Acceptance::Invalid, cd::Outcome::ask_user},
      {Policy::AskUser, Acceptance::UnknownIssuer, cd::Outcome::ask_user},
      {Policy::AskUser, unknown, cd::Outcome::ask_user},
      {Policy::AcceptUntrusted, Acceptance::Trusted, cd::Outcome::accepted},
      {Policy::AcceptUntrusted, Acceptance::Invalid, cd::Outcome::ask_user},
      {Policy::AcceptUntrusted, Acceptance::UnknownIssuer, cd::Outcome::accepted},
      {Policy::AcceptUntrusted, unknown, cd::Outcome::accepted},
      // A policy this build does not know lets nothing through.
      {Policy::from_raw(3), Acceptance::Trusted, cd::Outcome::refused},
      {Policy::from_raw(-1), Acceptance::Invalid, cd::Outcome::refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "policy " << row.policy.raw() << " acceptance " << row.acceptance.raw());
    EXPECT_EQ(cd::decide(row.policy, row.acceptance), row.outcome);
  }
}

TEST(CertificateDecision, FlagsAreNamedByGlib) {
  EXPECT_EQ(cd::flags_text(G_TLS_CERTIFICATE_UNKNOWN_CA), "G_TLS_CERTIFICATE_UNKNOWN_CA");
  EXPECT_EQ(cd::flags_text(static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED)),
            "G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED");
}

class CertificateTest : public ReconnectionFixture {
 protected:
  void SetUp() override {
    ReconnectionFixture::SetUp();
    if (IsSkipped()) return;
    certificate_ = test_certificate();
  }
  void TearDown() override {
    for (GtkWidget* dialog : open_dialogs()) gtk_widget_destroy(dialog);
    ReconnectionFixture::TearDown();
  }

  // The message dialogs on screen.
  static std::vector<GtkWidget*> open_dialogs() {
    std::vector<GtkWidget*> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        out.push_back(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return out;
  }

  GtkWidget* the_dialog() {
    auto dialogs = open_dialogs();
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
  }

  // Gives `response` to the dialog from an idle, as a click would, and waits until it is handled.
  static void answer(GtkWidget* dialog, int response) {
    struct Answer {
      glib::Ref<GtkWidget> dialog;
      int response;
      bool* answered;
    };
    bool answered = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          gtk_dialog_response(GTK_DIALOG(a->dialog.get()), a->response);
          *a->answered = true;
          return G_SOURCE_REMOVE;
        },
        new Answer{glib::Ref<GtkWidget>::retain(dialog), response, &answered},
        [](gpointer data) { delete static_cast<Answer*>(data); });
    EXPECT_TRUE(run_until([&] { return answered; }));
    drain();
  }

  // The pre-session screens met a certificate with `flags` that they could not verify.
  void certificate_error(GTlsCertificateFlags flags) {
    g_signal_emit_by_name(viewer()->pre_session_viewer(), "tls-certificate-errors", "<b>h&</b>", 443u,
                          certificate_.get(), flags);
    drain();
  }

  glib::Ref<GTlsCertificate> certificate_;
};

TEST_F(CertificateTest, ThePolicyInForceComesFromTheConfiguration) {
  EXPECT_EQ(cd::policy_in_force(nullptr), Policy::Strict);
  config::ConnectionConfig config;
  config.fields.certificate_validation_policy.reset();
  EXPECT_EQ(cd::policy_in_force(&config), Policy::AskUser);
  for (Policy policy : {Policy::Strict, Policy::AcceptUntrusted, Policy::AskUser}) {
    config.fields.certificate_validation_policy = policy;
    EXPECT_EQ(cd::policy_in_force(&config), policy);
  }
}

TEST_F(CertificateTest, TheWidgetAsksRefusesOrAcceptsAsTheTableSays) {
  struct Row {
    const char* name;
    std::optional<std::optional<Policy>> policy;  // outer absent: no configuration at all
    GTlsCertificateFlags flags;
    bool dialog;
    const char* form;  // after a refusal or an acceptance
  };
  const auto unknown_ca = G_TLS_CERTIFICATE_UNKNOWN_CA;
  const auto expired = static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_UNKNOWN_CA);
  const std::vector<Row> rows = {
      {"no configuration", std::nullopt, unknown_ca, false, "The certificate is not valid"},
      {"strict", std::optional<Policy>(Policy::Strict), unknown_ca, false, "The certificate is not valid"},
      {"unset, unknown issuer", std::optional<Policy>(), unknown_ca, true, nullptr},
      {"unset, trusted flags", std::optional<Policy>(), G_TLS_CERTIFICATE_NO_FLAGS, true, nullptr},
      {"ask, expired", std::optional<Policy>(Policy::AskUser), expired, true, nullptr},
      {"accept untrusted, expired", std::optional<Policy>(Policy::AcceptUntrusted), expired, true, nullptr},
      {"accept untrusted, unknown issuer", std::optional<Policy>(Policy::AcceptUntrusted), unknown_ca, false,
       "Unexpected certificate error"},
      {"accept untrusted, no flags", std::optional<Policy>(Policy::AcceptUntrusted), G_TLS_CERTIFICATE_NO_FLAGS, false,
       "Unexpected certificate error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    if (row.policy) {
      viewer()->set_config(make_config([&](auto& f) { f.certificate_validation_policy = *row.policy; }));
    }
    gtk_stack_set_visible_child_name(priv().stack, "spinner_frame");
    const guint connects = vyx_standin_count_calls(kConnect);
    log().take();
    certificate_error(row.flags);
    auto infos = log().take(kDomain);
    EXPECT_THAT(infos, ::testing::Contains(viewer::testing::LogRecord{
                           kDomain, G_LOG_LEVEL_INFO, kViewerLog,
                           "Certificate error, TLS certificate flags: " + cd::flags_text(row.flags)}));
    if (row.dialog) {
      EXPECT_NE(the_dialog(), nullptr);
      EXPECT_EQ(page(), "spinner_frame");
      for (GtkWidget* dialog : open_dialogs()) gtk_widget_destroy(dialog);
    } else {
      EXPECT_THAT(open_dialogs(), IsEmpty());
      EXPECT_EQ(page(), "pre_session_viewer");
      EXPECT_EQ(form_text(viewer()), row.form);
      const bool accepted = std::string(row.form) == "Unexpected certificate error";
      EXPECT_EQ(std::count(infos.begin(), infos.end(),
                           viewer::testing::LogRecord{kDomain, G_LOG_LEVEL_WARNING, kViewerLog,
                                                      "Unexpected certificate error"}),
                accepted ? 1 : 0);
    }
    // Nothing connects to an untrusted server.
    EXPECT_EQ(vyx_standin_count_calls(kConnect), connects);
    gtk_widget_destroy(window_);
    drain();
  }
}

TEST_F(CertificateTest, TheDialogShowsTheServerEscapedAndTheFingerprint) {
  GtkWidget* dialog = cd::new_dialog(GTK_WINDOW(window_), "<b>h&</b>", 8443, certificate_.get());
  ASSERT_NE(dialog, nullptr);
  gtk_widget_show(dialog);
  glib::Unique<gchar> text;
  gboolean use_markup = FALSE;
  glib::Unique<gchar> secondary;
  GtkMessageType type = GTK_MESSAGE_INFO;
  g_object_get(dialog, "text", text.out(), "use-markup", &use_markup, "secondary-text", secondary.out(), "message-type",
               &type, nullptr);
  EXPECT_STREQ(text.get(),
               "\n<big><big><b>Your connection to </b>&lt;b&gt;h&amp;&lt;/b&gt;:8443<b> is not secure</b></big></big>");
  EXPECT_TRUE(use_markup);
  EXPECT_EQ(type, GTK_MESSAGE_OTHER);
  EXPECT_STREQ(secondary.get(),
               "\nThe server cannot prove its identity since its security certificate cannot be verified by the "
               "client.\n\nBefore proceeding, trust the server certificate by verifying its SHA-1 fingerprint "
               "matches the following value:");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog)));

  std::vector<GtkLabel*> labels;
  collect_labels(dialog, labels);
  bool primary_seen = false;
  GtkLabel* fingerprint = nullptr;
  for (GtkLabel* label : labels) {
    if (std::string(gtk_label_get_text(label)) == "\nYour connection to <b>h&</b>:8443 is not secure")
      primary_seen = true;
    if (gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(label)), "fingerprint"))
      fingerprint = label;
  }
  EXPECT_TRUE(primary_seen) << "the host shows literally";
  ASSERT_NE(fingerprint, nullptr);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(fingerprint)), gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  EXPECT_EQ(gtk_label_get_text(fingerprint), expected_fingerprint(certificate_.get()));
  EXPECT_EQ(std::string(gtk_label_get_label(fingerprint)), "<tt>" + expected_fingerprint(certificate_.get()) + "</tt>");
  EXPECT_TRUE(gtk_label_get_selectable(fingerprint));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(fingerprint)));

  // Buttons in order, Yes the default.
  GtkWidget* area = gtk_widget_get_parent(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO));
  ASSERT_TRUE(GTK_IS_CONTAINER(area));
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
  std::vector<std::pair<std::string, int>> seen;
  for (GList* l = buttons; l; l = l->next)
    seen.emplace_back(gtk_button_get_label(GTK_BUTTON(l->data)),
                      gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(l->data)));
  g_list_free(buttons);
  EXPECT_THAT(seen, ElementsAre(std::pair<std::string, int>("_Go Back", GTK_RESPONSE_NO),
                                std::pair<std::string, int>("Trust & Connect", GTK_RESPONSE_YES)));
  GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  EXPECT_TRUE(gtk_widget_has_default(yes));

  // Kept for a look: the dialog as drawn.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_width(dialog) > 1; }));
  bool drawn = false;
  g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  gtk_widget_queue_draw(dialog);
  ASSERT_TRUE(run_until([&] { return drawn; }));
  gdk_display_sync(gtk_widget_get_display(dialog));
  drain();
  GdkWindow* surface = gtk_widget_get_window(dialog);
  auto shot = glib::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
  ASSERT_TRUE(shot);
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  glib::Unique<GError> error;
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (std::string(VYX_TEST_ARTEFACT_DIR) + "/certificate_dialog.png").c_str(),
                              "png", error.out(), nullptr))
      << (error ? error->message : "");
  gtk_widget_destroy(dialog);
}

TEST_F(CertificateTest, WithoutAFingerprintTheDialogSaysSoAndStillDecides) {
  viewer()->set_config(make_config());
  vyx_standin_queue_error("vyx_certificate_fingerprint", G_IO_ERROR, G_IO_ERROR_FAILED, "no digest");
  log().take();
  certificate_error(G_TLS_CERTIFICATE_UNKNOWN_CA);
  GtkWidget* dialog = the_dialog();
  ASSERT_NE(dialog, nullptr);
  glib::Unique<gchar> secondary;
  g_object_get(dialog, "secondary-text", secondary.out(), nullptr);
  EXPECT_STREQ(secondary.get(),
               "\nThe server cannot prove its identity since its security certificate cannot be verified by the "
               "client.\n\n Unable to obtain the certificate fingerprint.");
  std::vector<GtkLabel*> labels;
  collect_labels(dialog, labels);
  for (GtkLabel* label : labels)
    EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(label)), "fingerprint"));
  EXPECT_THAT(log().take(kDomain), ::testing::Contains(viewer::testing::LogRecord{
                                       kDomain, G_LOG_LEVEL_WARNING, kDialogLog,
                                       "Unable to obtain the certificate fingerprint: no digest"}));
  answer(dialog, GTK_RESPONSE_NO);
  EXPECT_THAT(open_dialogs(), IsEmpty());
  EXPECT_EQ(form_text(viewer()), "The certificate is not valid");
}

// Every way the user leaves the dialog ends on the form: "_Go Back", Escape and the window's close
// button go back; "Trust & Connect" cannot connect and says so. A response no user gives changes
// nothing.
TEST_F(CertificateTest, EachAnswerEndsOnTheFormAndClosingGoesBack) {
  const auto click = [](int response) {
    return [response](GtkWidget* dialog) {
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
    };
  };
  struct Row {
    const char* name;
    std::function<void(GtkWidget* dialog)> act;  // from an idle, as the user's action arrives
    const char* page;
    const char* form;  // nullptr: as it was
    std::vector<std::string> warnings;
  };
  const std::vector<Row> rows = {
      {"go back", click(GTK_RESPONSE_NO), "pre_session_viewer", "The certificate is not valid", {}},
      {"trust and connect",
       click(GTK_RESPONSE_YES),
       "pre_session_viewer",
       "Unexpected certificate error",
       {"Unexpected certificate error"}},
      {"Escape",
       [](GtkWidget* dialog) { EXPECT_TRUE(viewer::testing::press_key(dialog, GDK_KEY_Escape)); },
       "pre_session_viewer",
       "The certificate is not valid",
       {}},
      {"the window's close button",
       [](GtkWidget* dialog) { viewer::testing::send_close(dialog); },
       "pre_session_viewer",
       "The certificate is not valid",
       {}},
      {"another response",
       [](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); },
       "spinner_frame",
       nullptr,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    // The certificate road of a first connection that failed: the client keeps its HTTPS status.
    vyx_standin_set_hold(kConnect, TRUE);
    vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 4, "bad certificate");
    viewer()->set_config(make_config());
    viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", "auth-secret"));
    ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
    vyx_standin_set_https_status(viewer()->client()->raw(), TRUE, certificate_.get(), G_TLS_CERTIFICATE_UNKNOWN_CA);
    const guint connects = vyx_standin_count_calls(kConnect);
    events_.clear();
    log().take();
    vyx_standin_set_hold(kConnect, FALSE);
    vyx_standin_release_all(kConnect);
    ASSERT_TRUE(run_until([&] { return the_dialog() != nullptr && gtk_widget_get_mapped(the_dialog()); }));
    EXPECT_THAT(events_, ElementsAre("failed prompt bad certificate"));
    EXPECT_EQ(page(), "spinner_frame");
    EXPECT_THAT(viewer_messages(G_LOG_LEVEL_WARNING),
                ElementsAre("Connection failed for all specified endpoints. Disconnecting client..."));
    const std::string form_before = form_text(viewer());
    GtkWidget* dialog = the_dialog();
    glib::WeakRef<GtkWidget> alive(dialog);
    struct Step {
      glib::Ref<GtkWidget> dialog;
      const std::function<void(GtkWidget*)>* act;
      bool* done;
    };
    bool done = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* step = static_cast<Step*>(data);
          (*step->act)(step->dialog.get());
          *step->done = true;
          return G_SOURCE_REMOVE;
        },
        new Step{glib::Ref<GtkWidget>::retain(dialog), &row.act, &done},
        [](gpointer data) { delete static_cast<Step*>(data); });
    ASSERT_TRUE(run_until([&] { return done; }));
    const bool stays = row.form == nullptr;
    // (Escape closes the dialog from an idle of its own.)
    if (!stays) {
      EXPECT_TRUE(run_until([&] { return !alive.lock(); }));
    }
    drain();
    EXPECT_EQ(page(), row.page);
    EXPECT_EQ(form_text(viewer()), row.form ? row.form : form_before);
    EXPECT_EQ(viewer_messages(G_LOG_LEVEL_WARNING), row.warnings);
    EXPECT_EQ(vyx_standin_count_calls(kConnect), connects);
    EXPECT_EQ(bool(alive.lock()), stays);
    if (auto left = alive.lock()) gtk_widget_destroy(left.get());
    EXPECT_THAT(status_.lines(), IsEmpty());
    viewer()->set_client(std::nullopt);
    gtk_widget_destroy(window_);
    drain();
  }
}

TEST_F(CertificateTest, TheDialogGoesWithItsWindow) {
  viewer()->set_config(make_config());
  certificate_error(G_TLS_CERTIFICATE_UNKNOWN_CA);
  GtkWidget* dialog = the_dialog();
  ASSERT_NE(dialog, nullptr);
  glib::WeakRef<GtkWidget> alive(dialog);
  // The dialog goes with its parent window.
  gtk_widget_destroy(window_);
  viewer_ = {};
  drain();
  EXPECT_FALSE(alive.lock());
}

}  // namespace certificate_dialog_test
}  // namespace
}  // namespace viewer::connection::testing
