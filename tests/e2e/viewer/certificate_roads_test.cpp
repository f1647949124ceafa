// The untrusted-certificate road as the whole program runs it: the dialog over the window, its two
// buttons, closing it (its close button, Escape), and the strict policy that asks nothing; each run
// ends with the secret audit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/glib/unique.hpp"
#include "demo/run_time_certificate.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/e2e/viewer/shown_texts.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::e2e::viewer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The SHA-1 fingerprint of a PEM certificate as the dialog shows it: "AB:CD:...".
std::string fingerprint_of(const std::string& pem_file) {
  glib::Unique<GError> error;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_file.c_str(), error.out());
  if (!certificate) return error->message;
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  glib::Unique<gchar> digest(g_compute_checksum_for_data(G_CHECKSUM_SHA1, der->data, der->len));
  g_byte_array_unref(der);
  g_object_unref(certificate);
  std::string text;
  for (const char* c = digest.get(); *c; c += 2) {
    if (!text.empty()) text += ':';
    text += static_cast<char>(g_ascii_toupper(c[0]));
    text += static_cast<char>(g_ascii_toupper(c[1]));
  }
  return text;
}

class CertificateRoads : public ViewerRoadTest {
 protected:
  void SetUp() override {
    ViewerRoadTest::SetUp();
    if (IsSkipped()) return;
    auto made = demo::RunTimeCertificate::generate(folder_.path(), {"desk.example.test"});
    ASSERT_TRUE(made.ok()) << made.error().message;
    certificate_file_ = made.value().certificate_file;
  }

  // A viewer whose first connection fails on the server's untrusted certificate.
  std::unique_ptr<ViewerRun> start(const std::string& name, std::vector<std::string> args) {
    RoadOptions options;
    options.accessible = true;
    options.args = std::move(args);
    options.args.insert(options.args.end(),
                        {"--transport", "websocket", "--extension-data", KnownSecrets::gateway_token,
                         connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)});
    options.scenario =
        nlohmann::json{{"sessions", {{{"id", "desk-1"}}}},
                       {"certificate", {{"file", certificate_file_}, {"flags", 1}, {"present", true}}},
                       {"outcomes",
                        {{{"operation", "vyx_client_connect_async"},
                          {"error", {{"domain", "connection"}, {"code", 4}, {"message", "untrusted certificate"}}}}}}};
    return start_viewer(name, std::move(options));
  }

  // The viewer's window that is not the main one (the dialog has no title of its own).
  std::string dialog_window(const ViewerRun& viewer) {
    for (const auto& window : viewer.windows())
      if (viewer.window_title(window).empty()) return window;
    return "";
  }

  // The road's end: the user closes the window, the viewer ends; the audit.
  void finish(ViewerRun& viewer) {
    EXPECT_EQ(calls_of_connect(viewer), 1u) << "no further connection";
    viewer.keep_call_log();
    EXPECT_TRUE(viewer.close_windows());
    EXPECT_EQ(viewer.harness().wait_for_exit(kRoadWait), 0);
    EXPECT_TRUE(viewer.harness().output_lines().empty()) << viewer.output_text();
    expect_no_secret({&viewer});
  }

  std::size_t calls_of_connect(ViewerRun& viewer) { return viewer.calls("vyx_client_connect_async").size(); }

  corvanes::testing::TempFolder folder_;
  std::string certificate_file_;
};

// The dialog: its heading with the host and port, the certificate's fingerprint, its two buttons;
// "_Go Back" refuses the certificate.
TEST_F(CertificateRoads, TheDialogShowsTheFingerprintAndGoBackRefusesTheCertificate) {
  auto viewer = start("certificate-go-back", {});
  ASSERT_TRUE(wait_for_shown_text("Your connection to desk.example.test:8443 is not secure", kRoadWait));
  EXPECT_TRUE(text_shown(fingerprint_of(certificate_file_))) << fingerprint_of(certificate_file_);
  EXPECT_TRUE(text_shown("trust the server certificate by verifying its SHA-1 fingerprint"));
  EXPECT_TRUE(text_shown("Go Back"));
  EXPECT_TRUE(text_shown("Trust & Connect"));
  EXPECT_TRUE(viewer->log_has("Certificate error, TLS certificate flags: "));
  EXPECT_EQ(viewer->windows().size(), 2u);
  EXPECT_TRUE(viewer->screenshot("certificate-dialog"));

  ASSERT_TRUE(press_button("Go Back"));
  EXPECT_TRUE(wait_for_shown_text("The certificate is not valid", kRoadWait));
  EXPECT_TRUE(viewer->wait_for_windows(1));
  EXPECT_FALSE(text_shown("is not secure"));
  EXPECT_TRUE(viewer->screenshot("certificate-refused"));
  finish(*viewer);
}

// Closing the dialog goes back as "_Go Back" does: by its window's close button (the window
// manager's close) or by Escape, the certificate is refused and the form says so.
TEST_F(CertificateRoads, ClosingTheDialogGoesBack) {
  const struct {
    const char* how;
    const char* run;
    std::function<bool(ViewerRun&, const std::string& dialog)> close;
  } ways[] = {
      {"close button", "certificate-closed", [](ViewerRun&, const std::string& dialog) { return wm_close(dialog); }},
      {"Escape", "certificate-escape",
       [](ViewerRun& viewer, const std::string& dialog) {
         return viewer.harness().xdotool({"windowactivate", "--sync", dialog}) == 0 &&
                viewer.harness().xdotool({"key", "Escape"}) == 0;
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    auto viewer = start(way.run, {});
    ASSERT_TRUE(wait_for_shown_text("Your connection to desk.example.test:8443 is not secure", kRoadWait));
    const std::string dialog = dialog_window(*viewer);
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(way.close(*viewer, dialog));
    EXPECT_TRUE(wait_for_shown_text("The certificate is not valid", kRoadWait));
    ASSERT_TRUE(viewer->wait_for_windows(1));
    EXPECT_FALSE(text_shown("is not secure"));
    EXPECT_FALSE(text_shown("Unexpected certificate error"));
    EXPECT_THAT(viewer->log_text(), Not(HasSubstr("Unexpected certificate error")));
    finish(*viewer);
  }
}

// "Trust & Connect" has no store to trust the certificate in: the form says so, and nothing is
// connected again.
TEST_F(CertificateRoads, TrustAndConnectReturnsToTheFormWithoutAFurtherConnection) {
  auto viewer = start("certificate-trust", {});
  ASSERT_TRUE(wait_for_shown_text("Your connection to desk.example.test:8443 is not secure", kRoadWait));
  ASSERT_TRUE(press_button("Trust & Connect"));
  EXPECT_TRUE(wait_for_shown_text("Unexpected certificate error", kRoadWait));
  EXPECT_TRUE(viewer->log_has("Unexpected certificate error"));
  EXPECT_TRUE(viewer->wait_for_windows(1));
  EXPECT_TRUE(viewer->screenshot("certificate-trusted"));
  finish(*viewer);
}

// The strict policy refuses the certificate without asking.
TEST_F(CertificateRoads, TheStrictPolicyRefusesWithoutADialog) {
  auto viewer = start("certificate-strict", {"--certificate-validation-policy", "strict"});
  ASSERT_TRUE(wait_for_shown_text("The certificate is not valid", kRoadWait));
  EXPECT_FALSE(text_shown("is not secure"));
  EXPECT_EQ(viewer->windows().size(), 1u);
  finish(*viewer);
}

}  // namespace
}  // namespace corvanes::e2e::viewer
