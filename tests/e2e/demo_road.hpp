#pragma once

// What the whole-program tests share: the demo service (demo::LoopbackService with the demo pages and a
// run-time certificate for the demo hosts) in the test process, a private home with the client's
// settings in a keyfile (the demo's service domain and proxy, the fake viewer or the real one),
// corvanesclient-demo started as a real process with that environment (in which any GLib critical
// is fatal, so that it fails the test), and what the road leaves behind: the steps the pages took,
// the texts they received, the fake viewer's record, the log files.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "demo/demo_pages.hpp"
#include "demo/loopback_service.hpp"
#include "demo/run_time_certificate.hpp"
#include "tests/e2e/support/fake_browser.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::e2e::road {

// One step's time limit.
inline constexpr std::chrono::milliseconds kStepLimit = std::chrono::seconds(30);

class DemoRoad {
 public:
  DemoRoad() = default;
  DemoRoad(const DemoRoad&) = delete;
  DemoRoad& operator=(const DemoRoad&) = delete;

  // Makes the certificate (for the demo's names, or `certificate_names`), starts the service with
  // the pages and writes the settings.
  void start(const demo::DemoPageOptions& options, const std::vector<std::string>& certificate_names = {});
  // Replaces the settings file's text.
  void write_settings(const std::string& text) const;
  std::string settings_path() const { return home_ / ".config/glib-2.0/settings/keyfile"; }
  bool started() const { return service_ != nullptr; }

  // The client's environment: private folders, the keyfile settings, the demo trust, the fake
  // viewer's script (`viewer_script`, parts divided by "@@gate@@") and record.
  corvanes::testing::EnvChanges client_env() const;
  std::vector<std::string> client_argv(const std::vector<std::string>& arguments,
                                       const std::string& program = CORVANESCLIENT_DEMO_PATH) const;

  // The real viewer instead of the fake one: `program` in the settings, its settings schemas in
  // `schema_dir`, the SDK stand-in's built-in demo behind it (whatever the test's own environment
  // says) and its control socket at control_socket().
  void use_real_viewer(const std::string& program, const std::string& schema_dir);
  const std::string& control_socket() const { return control_socket_; }

  // The fake viewer's script; opens its n-th gate (from 1).
  void set_viewer_script(const std::string& script);
  void open_viewer_gate(int n) const;
  // The viewer's record (its arguments, then the marker line); empty before it ran.
  std::vector<std::string> viewer_record() const;

  // The names of the steps the pages took, in the order the service saw them.
  std::vector<std::string> steps() const;
  bool wait_for_step(const std::string& name, std::chrono::milliseconds limit = kStepLimit) const;
  // The texts the pages received from the client.
  const std::vector<std::string>& received() const { return service_->received_by_page(); }
  // The first received text whose Action and ActionType are these; empty when none.
  std::string received_message(const std::string& action, const std::string& action_type) const;

  // The client's settings file as it is now.
  std::string settings_file_text() const;
  // Every file of the client's log folder, rotated ones decompressed: (name, content).
  std::vector<std::pair<std::string, std::string>> log_files() const;

  // A SoftHSM2 token as the client's smart card (its PKCS#11 module in the settings, its
  // configuration in the client's environment), unlocked by `pin`; false with the reason in
  // `why` when this machine has no SoftHSM2.
  bool use_smart_card(const std::string& pin, std::string& why);

  // Makes the fake desktop browser the client's handler of web addresses; the addresses it was
  // asked to open.
  void install_browser();
  const std::vector<std::string>& opened_in_browser() const { return browser_->opened(); }

  const corvanes::testing::TempFolder& home() const { return home_; }
  demo::LoopbackService& service() { return *service_; }

 private:
  corvanes::testing::TempFolder home_;
  corvanes::testing::TempFolder work_;
  demo::RunTimeCertificate certificate_;
  std::unique_ptr<demo::LoopbackService> service_;
  std::unique_ptr<FakeBrowser> browser_;
  std::string softhsm_conf_;
  // With the real viewer: its settings schemas and the stand-in's control socket.
  std::string viewer_schema_dir_;
  std::string control_socket_;
};

// corvanesclient-demo started with its output in files (not the launcher road's pipes).
class ClientProcess {
 public:
  static std::unique_ptr<ClientProcess> start(const DemoRoad& road, const std::vector<std::string>& arguments,
                                              const std::string& stdout_path, const std::string& stderr_path,
                                              const std::string& program = CORVANESCLIENT_DEMO_PATH);
  ~ClientProcess();
  // Until it ends; its exit status, or none when it was killed or `limit` passed.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = kStepLimit);
  bool running() const { return !exited_; }

 private:
  glib::Ref<GSubprocess> process_;
  glib::Ref<GCancellable> cancellable_ = glib::adopt_ref(g_cancellable_new());
  bool exited_ = false;
};

// An X server of the test's own (Xvfb), whose display the clients and xdotool use, so that the
// keyboard focus the smart-card road gives its dialogs is not taken by another test's windows.
// Without Xvfb the inherited display is used.
class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  glib::Ref<GSubprocess> server_;
};

// Asks the running client (on the test's session bus) to quit through its application action:
// the client that owns the application's name, or the one with the connection `bus_name` (a
// client in embedded mode owns no name).
void quit_client(const std::string& bus_name = "com.ostrel.corvanesclient");

// Reads a whole file; empty when there is none.
std::string file_text(const std::string& path);

// Runs a program (looked up in PATH) with `args`, its standard error dropped; whether it ran and
// succeeded, its standard output in `out`.
bool run_program(const std::vector<std::string>& args, std::string* out = nullptr);

}  // namespace corvanes::e2e::road
