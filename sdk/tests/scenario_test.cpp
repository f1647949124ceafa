// Scenario files and control commands, in process: each kind of scenario entry reaches the
// objects it scripts (checked through the SDK and the control API), the timeline runs on the
// SDK's clock from the connection, and every kind of error names the entry and its position
// and applies nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/completion.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_lines.hpp"

namespace {

using corvanes::testing::Completion;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;

// Fixture for the tests below. It writes scenario text to files of its own folder, sends control
// lines in process, and owns one reference to each object made through keep(), so the plain
// pointers the helpers hand out stay valid until TearDown. Tests mostly load first and create
// objects afterwards, because a scenario scripts the objects made after it.
class ScenarioTest : public corvanes::testing::StandinTest {
 protected:
  // The order matters: the call with a null path comes while the test's clients and authenticators
  // still exist, then their references go, and the base class tears down last, after everything
  // this class added.
  void TearDown() override {
    vyx_standin_load_scenario(nullptr, nullptr);
    for (GObject *object : objects_) g_object_unref(object);
    objects_.clear();
    StandinTest::TearDown();
  }

  // Loads `text` as a scenario file; answers the error text, empty on success.
  std::string load(const std::string &text) {
    // The counter is raised before use, so the first load writes scenario-1.json, the second
    // scenario-2.json. A test that loads many texts never overwrites a file it has already handed
    // to the SDK.
    std::string path = folder_ / ("scenario-" + std::to_string(++files_) + ".json");
    // The unnamed stream dies at the end of this statement, which flushes and closes the file.
    // With a named stream the text could still sit in the buffer when the SDK opens the path.
    std::ofstream(path) << text;
    GError *error = nullptr;
    if (vyx_standin_load_scenario(path.c_str(), &error)) return {};
    // The message is copied into a string before the error is freed, since the error owns the
    // characters.
    std::string message = error->message;
    g_error_free(error);
    return message;
  }

  // Runs one control line and returns the reply as a string. The reply belongs to the caller and
  // is released with g_free after copying. A null reply becomes an empty string, because building
  // a std::string from null is undefined; the test's comparison then fails with a readable
  // message.
  std::string run(const std::string &line) {
    char *reply = vyx_standin_control_run(line.c_str());
    std::string out = reply ? reply : "";
    g_free(reply);
    return out;
  }

  // Takes over the reference that came with creating the object, so callers must not unref it
  // themselves. The cast to T is unchecked: T has to match the type the object was really created
  // with.
  template <typename T>
  T *keep(gpointer object) {
    objects_.push_back(G_OBJECT(object));
    return static_cast<T *>(object);
  }
  // The host is fixed because a later test reads it back through the "host" property. The trailing
  // null ends the property list of g_object_new and must stay last.
  VyxClient *new_client() {
    return keep<VyxClient>(g_object_new(VYX_TYPE_CLIENT, "host", "desk.example.test", nullptr));
  }
  VyxAuthenticator *new_authenticator() {
    return keep<VyxAuthenticator>(
        g_object_new(VYX_TYPE_AUTHENTICATOR, "host", "desk.example.test", nullptr));
  }

  // Signs in; answers the error's code, or -1 for a success.
  int sign_in(VyxAuthenticator *authenticator, const char *user, const char *password) {
    // Signing in takes two asynchronous steps in a fixed order, connect and then authenticate,
    // each with its own Completion. The Completion objects live on the stack and their addresses
    // are given to the SDK, so each step is waited for before the function moves on.
    Completion connected;
    vyx_authenticator_connect_async(authenticator, nullptr, Completion::callback, &connected);
    EXPECT_TRUE(connected.wait());
    EXPECT_TRUE(vyx_authenticator_connect_finish(authenticator, connected.result, nullptr));
    Completion done;
    vyx_authenticator_authenticate_async(authenticator, user, password, nullptr,
                                         Completion::callback, &done);
    EXPECT_TRUE(done.wait());
    GError *error = nullptr;
    if (vyx_authenticator_authenticate_finish(authenticator, done.result, &error)) return -1;
    // Only the code is handed back, without the error's domain; the caller picks the enumeration
    // to compare it with. That is how one helper serves both the authentication and the protocol
    // errors below.
    int code = error->code;
    g_error_free(error);
    return code;
  }

  // Connects and waits for the end of it. ASSERT needs a function returning void, and on failure
  // it leaves this helper only: the calling test goes on, with the failure already recorded.
  void connect(VyxClient *client, const char *session_id) {
    VyxSessionTarget *target = vyx_session_target_new(session_id, nullptr);
    Completion done;
    vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(vyx_client_connect_finish(client, done.result, nullptr));
    vyx_session_target_unref(target);
  }

  TempFolder folder_;
  int files_ = 0;
  // One owned reference for each entry, released in order of creation. Adding an object twice
  // would need two references, as TearDown unrefs once per entry.
  std::vector<GObject *> objects_;
};

// Returns the id of the target at `index`. A null target gives an empty id, so a comparison fails
// instead of crashing. The id is copied into the string before the target is released, because the
// characters may go with it.
std::string session_id(VyxAuthenticator *authenticator, guint index) {
  VyxSessionTarget *target = vyx_authenticator_get_session_target(authenticator, index);
  std::string id = target ? vyx_session_target_get_session_id(target) : "";
  if (target) vyx_session_target_unref(target);
  return id;
}

TEST_F(ScenarioTest, SignInEntriesReachEachNewAuthenticator) {
  std::string certificate = folder_ / "server.pem";
  std::ofstream(certificate) << corvanes::testing::kCertificatePem;
  // The raw string is closed and opened again around the path to splice it in: the first part ends
  // with the opening quote of the file name and the second begins with its closing quote. The
  // certificate was written before this, so the path already names a real file.
  ASSERT_EQ(load(R"({
    "users": [{"username": "ada", "password": "s3cret"}],
    "lockout": 3,
    "sessions": [{"id": "desk-1", "auth-token": "t1"}, {"id": "desk-2"}],
    "certificate": {"file": ")" +
                 certificate + R"(", "flags": 2}
  })"),
            "");
  VyxAuthenticator *authenticator = new_authenticator();
  // One failure stays below the lockout of 3, so the right password still works on the next try.
  EXPECT_EQ(sign_in(authenticator, "ada", "wrong"), VYX_AUTHENTICATION_ERROR_INVALID_CREDENTIALS);
  // The password is never shown in the call log.
  EXPECT_EQ(corvanes::testing::last_call("vyx_authenticator_authenticate_async").arg("password"),
            "<blanked>");
  EXPECT_EQ(sign_in(authenticator, "ada", "s3cret"), -1);
  ASSERT_EQ(vyx_authenticator_get_n_session_targets(authenticator), 2u);
  EXPECT_EQ(session_id(authenticator, 0), "desk-1");
  EXPECT_EQ(session_id(authenticator, 1), "desk-2");
  GTlsCertificate *cert = nullptr;
  GTlsCertificateFlags flags = static_cast<GTlsCertificateFlags>(0);
  // The certificate comes back as a reference the test has to drop, while the flags are the plain
  // number from the scenario, here 2.
  ASSERT_TRUE(vyx_authenticator_get_https_status(authenticator, &cert, &flags));
  EXPECT_NE(cert, nullptr);
  EXPECT_EQ(static_cast<guint>(flags), 2u);
  if (cert) g_object_unref(cert);

  // A second authenticator gets the same; the lockout counts its failures.
  VyxAuthenticator *second = new_authenticator();
  // Three wrong passwords use up the lockout of 3. The fourth try is refused although its password
  // is right, and with the protocol's locked error rather than the one for bad credentials.
  for (int i = 0; i < 3; ++i) sign_in(second, "ada", "wrong");
  EXPECT_EQ(sign_in(second, "ada", "s3cret"), VYX_PROTOCOL_ERROR_ACCOUNT_LOCKED);
}

TEST_F(ScenarioTest, ClientEntriesReachEachNewClientAndItsChannels) {
  // One scenario with many client entries, loaded before the client is created. Each check that
  // follows reads one entry back through the SDK's public getters, so a failing line points at the
  // entry that did not arrive.
  ASSERT_EQ(load(R"({
    "server-info": {"arch": "x86_64", "hostname": "desk", "os": "Linux", "version": "9.1"},
    "extension-data": "ext-data",
    "extensions": [{"name": "clip", "description": "Clipboard", "namespace": "ns",
                    "channels": [{"name": "c1", "read-bytes": 10, "written-bytes": 20, "status": 99}]}],
    "webauthn-available": false,
    "cameras": [{"id": 4, "name": "Front"}, {"id": 7, "name": null}],
    "storage-items": [{"path": "/a.txt", "display-name": "a.txt", "type": 0, "size": 12,
                       "timestamp": "2026-01-02T03:04:05Z"}],
    "display-caps": {"max-head-width": 1920, "max-head-height": 1080},
    "collaboration-owner": true
  })"),
            "");
  VyxClient *client = new_client();
  VyxSoftwareInfo *info = vyx_client_get_server_info(client);
  // A fatal check, because the getters after it would be handed a null pointer.
  ASSERT_NE(info, nullptr);
  char *hostname = vyx_software_info_get_hostname(info);
  EXPECT_STREQ(hostname, "desk");
  g_free(hostname);
  vyx_software_info_unref(info);
  GPtrArray *extensions = vyx_client_get_extensions_info(client);
  ASSERT_NE(extensions, nullptr);
  ASSERT_EQ(extensions->len, 1u);
  // The element is borrowed from the array, so both reads of it have to come before the array is
  // released.
  auto *extension = static_cast<VyxExtensionInfo *>(g_ptr_array_index(extensions, 0));
  EXPECT_STREQ(vyx_extension_info_get_name(extension), "clip");
  EXPECT_EQ(vyx_extension_info_get_n_virtual_channel_info(extension), 1u);
  g_ptr_array_unref(extensions);
  // With "webauthn-available" false the client has no such object at all: the getter gives null
  // rather than an object in a disabled state.
  EXPECT_EQ(vyx_client_get_webauthn(client), nullptr);
  // The camera whose name is null counts like the other, which makes 2.
  EXPECT_EQ(vyx_webcam_get_n_devices(vyx_client_get_webcam(client)), 2u);
  EXPECT_EQ(g_list_model_get_n_items(vyx_filestorage_get_model(vyx_client_get_filestorage(client))),
            1u);
  EXPECT_TRUE(vyx_collaboration_is_owner(vyx_client_get_collaboration(client)));
  // The extension data comes with the connection.
  connect(client, "s1");
  char *data = vyx_client_get_server_extension_data(client);
  EXPECT_STREQ(data, "ext-data");
  g_free(data);
}

// Collects the names announced by "file-printed". The handler is static and gets its Seen through
// the user data, as a C signal handler cannot be a member function. A null name is recorded as
// "(null)", so it shows up in the comparison.
struct Seen {
  std::vector<std::string> printed;
  static void on_printed(VyxPrinter *, const char *name, gpointer data) {
    static_cast<Seen *>(data)->printed.push_back(name ? name : "(null)");
  }
};

TEST_F(ScenarioTest, FolderAndTokenEntriesStartTheEngines) {
  TempFolder storage, spool;
  // Switched to manual before the load and before any object exists, so that the token rotation is
  // driven by the clock-advance command below and not by elapsed time.
  vyx_standin_clock_set_manual(TRUE);
  ASSERT_EQ(load(R"({"storage-folder": ")" + storage.path() + R"(", "spool-folder": ")" +
                 spool.path() + R"(", "token-rotation-ms": 50})"),
            "");
  VyxClient *client = new_client();
  // The storage is the session's: offered once the client has connected.
  gint status = -1;
  g_object_get(vyx_client_get_filestorage(client), "status", &status, nullptr);
  EXPECT_EQ(status, VYX_FEATURE_STATUS_NOT_AVAILABLE);
  // Writes the status straight onto the client, with no connect call. This shows that the storage
  // follows the status itself and not the completion of a connect.
  vyx_standin_set(client, "status", VYX_CLIENT_STATUS_CONNECTED, nullptr);
  g_object_get(vyx_client_get_filestorage(client), "status", &status, nullptr);
  EXPECT_EQ(status, VYX_FEATURE_STATUS_AVAILABLE);
  // The spool engine runs: a document printed remotely is announced.
  Seen seen;
  g_signal_connect(vyx_client_get_printer(client), "file-printed", G_CALLBACK(Seen::on_printed),
                   &seen);
  EXPECT_EQ(run(R"({"op":"file-printed","name":"a.pdf","content":"x"})"), R"({"ok":true})");
  // Checked with no turn of the main loop in between: the handler has to have run by the time the
  // command returned.
  EXPECT_EQ(seen.printed, std::vector<std::string>{"a.pdf"});
  // Each new token provider refreshes its token on the SDK's clock.
  auto *provider = keep<VyxGatewayTokenProvider>(
      vyx_gateway_token_provider_new("desk.example.test", 443, nullptr, "s1", "token-1"));
  (void)provider;
  // Advances by exactly the rotation interval of 50 ms, so one rotation is due.
  run(R"({"op":"clock-advance","ms":50})");
  // The rotation is looked for in the call log, and the check waits for it because it may need
  // turns of the main loop. Asking for at least one leaves room for the provider to rotate more
  // often.
  EXPECT_TRUE(run_until([] { return vyx_standin_count_calls("vyx_standin_token_rotation") >= 1; }));
  // A folder that cannot be used is a clear error of the command.
  std::string missing = storage / "missing";
  // The folder below `storage` was never created. Only the refusal is looked for, which leaves the
  // wording of the error free to change.
  EXPECT_NE(run(R"({"op":"storage-folder","path":")" + missing + R"("})").find(R"("ok":false)"),
            std::string::npos);
}

TEST_F(ScenarioTest, ProcessWideEntriesApplyAtOnce) {
  TempFolder downloads;
  ASSERT_EQ(load(R"({
    "servers": [{"host": "down.example.test", "port": 4172, "outcome": 1}],
    "folders": {"download": ")" +
                 downloads.path() + R"("},
    "outcomes": [{"operation": "vyx_client_probe_server_async", "delay-ms": 5},
                 {"operation": "vyx_display_get_screenshot_async",
                  "error": {"domain": "protocol", "code": 2, "message": "no"}}]
  })"),
            "");
  // Each entry of "outcomes" queues one outcome for its operation: 1 for the probe, and 2 when a
  // null name asks for the total over both operations. No object had to be created first.
  EXPECT_EQ(vyx_standin_queued("vyx_client_probe_server_async"), 1u);
  EXPECT_EQ(vyx_standin_queued(nullptr), 2u);
  // Starts the next part afresh. The probe at the end of this test would otherwise meet the
  // delayed outcome that was queued for the same operation above.
  vyx_standin_reset();
  // A probe of several endpoints answers the listed ones.
  ASSERT_EQ(load(R"({"outcomes": [{"operation": "vyx_probe_endpoints_async",
                                   "endpoints": [{"target-host": "b.example.test:443", "transport-type": 1}]}]})"),
            "");
  // Two endpoints are asked about but the queued outcome lists only the second, so the answer
  // holds one item. Both endpoints belong to the test and are released at the end of this part.
  VyxProbeEndpoint *endpoints[] = {vyx_probe_endpoint_new("a.example.test:4172", 0),
                                   vyx_probe_endpoint_new("b.example.test:443", 1)};
  Completion probed;
  vyx_probe_endpoints_async(endpoints, 2, 1000, nullptr, Completion::callback, &probed);
  ASSERT_TRUE(probed.wait());
  GListModel *answered = vyx_probe_endpoints_finish(probed.result, nullptr);
  ASSERT_NE(answered, nullptr);
  ASSERT_EQ(g_list_model_get_n_items(answered), 1u);
  // g_list_model_get_item returns a new reference, unlike the borrowed elements of a GPtrArray, so
  // the item is released separately from the model.
  auto *first = static_cast<VyxProbeEndpoint *>(g_list_model_get_item(answered, 0));
  char *target = vyx_probe_endpoint_get_target_host(first);
  EXPECT_STREQ(target, "b.example.test:443");
  g_free(target);
  g_object_unref(first);
  g_object_unref(answered);
  for (auto *e : endpoints) g_object_unref(e);
  vyx_standin_reset();
  ASSERT_EQ(load(R"({"servers": [{"host": "down.example.test", "port": 4172, "outcome": 1}]})"),
            "");
  Completion probe;
  // Host and port are the same as in the "servers" entry, whose outcome 1 arrives here as a
  // refused connection. The probe needs no client, which makes the entry a process-wide one.
  vyx_client_probe_server_async("down.example.test", 4172, 0, 1000, nullptr, Completion::callback,
                                &probe);
  ASSERT_TRUE(probe.wait());
  GError *error = nullptr;
  EXPECT_FALSE(vyx_client_probe_server_finish(probe.result, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, vyx_connection_error_quark(), VYX_CONNECTION_ERROR_REFUSED));
  g_error_free(error);
}

TEST_F(ScenarioTest, TheTimelineRunsOnTheSdkClockFromTheConnection) {
  vyx_standin_clock_set_manual(TRUE);
  // The entries are out of order on purpose: the one for 3000 ms comes first and the one for 0 ms
  // second. They must run by their time and not by their place in the file. Two pairs share a
  // time, 1000 and 2000 ms, and both entries of a pair have to run.
  ASSERT_EQ(load(R"({
    "timeline": [
      {"at-ms": 3000, "op": "lose-connection", "reason": 13},
      {"at-ms": 0, "op": "stats", "time-to-first-frame": -5},
      {"at-ms": 1000, "op": "file-printed", "name": "report.pdf", "content": "%PDF"},
      {"at-ms": 1000, "op": "collaborator-join", "id": "bob", "text": "<b>Bob</b>"},
      {"at-ms": 2000, "op": "notification", "heading": "Hello", "text": "World", "level": 2},
      {"at-ms": 2000, "op": "collaborator-leave", "id": "bob"}
    ]
  })"),
            "");
  VyxClient *client = new_client();
  Seen seen;
  g_signal_connect(vyx_client_get_printer(client), "file-printed", G_CALLBACK(Seen::on_printed),
                   &seen);
  VyxStats *stats = vyx_client_get_stats(client);
  // The models are fetched before the connection and read again after each step, so the timeline
  // has to change these same models and not replace them.
  GListModel *collaborators = vyx_collaboration_get_model(vyx_client_get_collaboration(client));
  GListModel *notifications =
      vyx_notification_store_get_model(vyx_client_get_notification_store(client));

  // Nothing runs before the connection.
  gint64 ttff = 0;
  g_object_get(stats, "time-to-first-frame", &ttff, nullptr);
  // -5 is a value no measurement would give, so seeing it later proves that the scripted entry
  // ran, and not seeing it here proves that it has not yet.
  EXPECT_NE(ttff, -5);
  connect(client, "s1");
  // Waits without moving the clock: an entry at 0 ms is due as soon as the client has connected.
  EXPECT_TRUE(run_until([&] {
    g_object_get(stats, "time-to-first-frame", &ttff, nullptr);
    return ttff == -5;
  }));
  EXPECT_TRUE(seen.printed.empty());

  // Stops one millisecond short of the entries at 1000 ms. The next command adds 1 ms and reaches
  // 1000 exactly, which pins the edge: an entry runs at its time, not before and not after it.
  EXPECT_NE(run(R"({"op":"clock-advance","ms":999})").find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(seen.printed.empty());
  run(R"({"op":"clock-advance","ms":1})");
  EXPECT_EQ(seen.printed, std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(g_list_model_get_n_items(collaborators), 1u);
  // The clock is now at 2000 ms from the connection: bob leaves again, so the count falls from 1
  // to 0, and the notification arrives. The loss is still 1000 ms away, hence the connected status
  // below.
  run(R"({"op":"clock-advance","ms":1000})");
  EXPECT_EQ(g_list_model_get_n_items(collaborators), 0u);
  EXPECT_EQ(g_list_model_get_n_items(notifications), 1u);
  EXPECT_EQ(vyx_client_get_status(client), VYX_CLIENT_STATUS_CONNECTED);
  run(R"({"op":"clock-advance","ms":1000})");
  EXPECT_TRUE(
      run_until([&] { return vyx_client_get_status(client) == VYX_CLIENT_STATUS_DISCONNECTED; }));
  // A raw reason outside the enumeration is passed on as it is.
  EXPECT_EQ(vyx_client_get_disconnection_reason(client), 13);
}

// A time to the first frame given from outside for a connection, before it is asked for or
// while it runs, is the one that connection reports; without one the engine measures it on its
// clock (the connection's 250 ms), and after that connection ends the next one is measured again.
TEST_F(ScenarioTest, AGivenTimeToTheFirstFrameIsKeptForItsConnection) {
  vyx_standin_clock_set_manual(TRUE);
  ASSERT_EQ(load(R"({"timeline": []})"), "");
  // Each case gives the time by another route, or not at all. The property is in microseconds, so
  // the measured 250 ms read as 250 * 1000 = 250000. The last case shows that a given 0 is a real
  // value and not taken for "none given".
  const struct {
    const char *name;
    const char *before;  // stats command before the connection is asked for
    const char *while_;  // stats command while it runs
    gint64 expected;
  } cases[] = {
      {"none given", nullptr, nullptr, 250 * 1000},
      {"given before", R"({"op":"stats","time-to-first-frame":-5})", nullptr, -5},
      {"given while connecting", nullptr,
       R"({"op":"set","object":"stats","property":"time-to-first-frame","value":1234})", 1234},
      {"given zero", R"({"op":"stats","time-to-first-frame":0})", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VyxClient *client = new_client();
    VyxStats *stats = vyx_client_get_stats(client);
    auto first_frame = [stats] {
      gint64 value = 0;
      g_object_get(stats, "time-to-first-frame", &value, nullptr);
      return value;
    };
    // Connects, completing after `delay_ms` on the fake clock.
    auto connect_after = [&](guint delay_ms, const char *meanwhile) {
      // The queued success is used by the connect that follows and holds it back for `delay_ms` of
      // the manual clock. This leaves a window in which the connection is under way, and makes the
      // measured time known exactly.
      VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
      vyx_standin_outcome_set_delay(outcome, delay_ms);
      ASSERT_TRUE(vyx_standin_queue("vyx_client_connect_async", outcome));
      VyxSessionTarget *target = vyx_session_target_new("s", nullptr);
      Completion done;
      vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
      vyx_session_target_unref(target);
      // Lets the connect get under way before the command of the "while" case runs. Without it the
      // command could act before the connection has begun, which is the case tested through
      // `before`.
      corvanes::testing::drain();
      if (meanwhile) {
        EXPECT_EQ(run(meanwhile), R"({"ok":true})");
      }
      // The clock is advanced in microseconds. The cast comes before the multiplication so that it
      // is done in 64 bits: as a 32-bit product it would wrap above 4294967 ms.
      vyx_standin_clock_advance(gint64(delay_ms) * 1000);
      ASSERT_TRUE(done.wait());
      EXPECT_TRUE(vyx_client_connect_finish(client, done.result, nullptr));
    };
    if (c.before) {
      EXPECT_EQ(run(c.before), R"({"ok":true})");
    }
    connect_after(250, c.while_);
    EXPECT_EQ(vyx_client_get_status(client), VYX_CLIENT_STATUS_CONNECTED);
    EXPECT_EQ(first_frame(), c.expected);
    // The value is read a second time after pending work has run, because a measured first frame
    // that arrives late could overwrite the given one.
    corvanes::testing::drain();
    EXPECT_EQ(first_frame(), c.expected) << "the engine's own first frame came later";

    // A new connection after the loss measures again.
    vyx_standin_client_lose_connection(client, VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
    // The second connection takes 100 ms and not 250, so the expected 100000 can be neither the
    // earlier measurement nor any of the given values carried over.
    connect_after(100, nullptr);
    EXPECT_EQ(first_frame(), 100 * 1000);
  }
}

TEST_F(ScenarioTest, ATimelineMayCountFromTheLoad) {
  vyx_standin_clock_set_manual(TRUE);
  // No client is created in this test, so nothing but the load can start the timeline. The entry
  // queues an outcome because that can be seen without an object: it is absent at 99 ms and there
  // at 100 ms.
  ASSERT_EQ(load(R"({"timeline-start": "load",
                     "timeline": [{"at-ms": 100, "op": "queue", "operation": "vyx_client_connect_async"}]})"),
            "");
  EXPECT_EQ(vyx_standin_queued("vyx_client_connect_async"), 0u);
  run(R"({"op":"clock-advance","ms":99})");
  EXPECT_EQ(vyx_standin_queued("vyx_client_connect_async"), 0u);
  run(R"({"op":"clock-advance","ms":1})");
  EXPECT_EQ(vyx_standin_queued("vyx_client_connect_async"), 1u);
}

TEST_F(ScenarioTest, TheTimelineFollowsTheRealClockByItself) {
  // The clock is left as it is, not set to manual, and no command advances it: the 20 ms pass in
  // real time while the test waits for the status to change. Reason 10 is the number of the
  // evicted reason.
  ASSERT_EQ(load(R"({"timeline": [{"at-ms": 20, "op": "lose-connection", "reason": 10}]})"), "");
  VyxClient *client = new_client();
  connect(client, "s1");
  EXPECT_TRUE(
      run_until([&] { return vyx_client_get_status(client) == VYX_CLIENT_STATUS_DISCONNECTED; }));
  EXPECT_EQ(vyx_client_get_disconnection_reason(client), VYX_DISCONNECTION_REASON_EVICTED);
}

// Every kind of error names the entry and where it is; nothing of the scenario is applied.
TEST_F(ScenarioTest, ErrorsNameTheEntryAndItsPositionAndApplyNothing) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"{\"users\": [", "not JSON"},
      {"[1]", "the scenario must be an object at line 1 column 1"},
      {"{\n  \"userz\": []}", "unknown member \"userz\" at line 2 column 3"},
      {"{\"users\": [{\"username\": \"a\", \"password\": \"b\"},\n {\"username\": \"c\", "
       "\"password\": 5}]}",
       "users[1]: \"add-user\": \"password\" must be a string at line 2 column 32"},
      {"{\"users\": [{\"username\": \"a\"}]}",
       "users[0]: \"add-user\": \"password\" is missing at line 1 column 12"},
      {"{\"users\": [{\"username\": \"a\", \"password\": \"b\", \"pin\": \"1\"}]}",
       "users[0]: \"add-user\": unknown member \"pin\""},
      {"{\"users\": {}}", "users: must be an array"},
      {"{\"lockout\": -1}",
       "lockout: \"lockout\": \"failures\" must be a non-negative 32-bit integer"},
      {"{\"lockout\": 4294967296}", "\"failures\" must be a non-negative 32-bit integer"},
      {"{\"sessions\": [{\"id\": 1}]}", "\"sessions\": \"sessions\"[0]: \"id\" must be a string"},
      {"{\"servers\": [{\"host\": \"h\", \"port\": 65536, \"outcome\": 1}]}",
       "servers[0]: \"endpoint\": \"port\" must be at most 65535"},
      {"{\"outcomes\": [{\"operation\": \"vyx_client_explode_async\"}]}",
       "outcomes[0]: \"queue\": \"operation\" names no operation of the SDK: "
       "\"vyx_client_explode_async\""},
      {"{\"outcomes\": [{\"operation\": \"vyx_client_connect_async\", \"error\": {\"domain\": "
       "\"x\", \"code\": 1}}]}",
       "\"domain\" must be one of"},
      {"{\"outcomes\": [{\"operation\": \"vyx_client_connect_async\", \"fault\": \"sometimes\"}]}",
       "\"fault\" must be one of \"none\", \"other-thread\", \"never-complete\""},
      {"{\"timeline\": [{\"at-ms\": 1, \"op\": \"explode\"}]}",
       "timeline[0]: unknown operation \"explode\" at line 1 column 34"},
      {"{\"timeline\": [{\"op\": \"status\", \"status\": 3}]}",
       "timeline[0]: \"at-ms\" is missing"},
      {"{\"timeline\": [{\"at-ms\": -1, \"op\": \"status\", \"status\": 3}]}",
       "\"at-ms\" must be a non-negative integer"},
      {"{\"timeline\": [{\"at-ms\": 1, \"op\": \"calls\"}]}", "\"calls\" is a query"},
      {"{\"timeline\": [{\"at-ms\": 1, \"op\": \"set\", \"object\": \"toaster\", \"property\": "
       "\"p\", \"value\": 1}]}",
       "\"object\" names no SDK object: \"toaster\""},
      {"{\"timeline\": [{\"at-ms\": 1, \"op\": \"collaborator-join\", \"id\": \"a\", "
       "\"action-target\": \"'unterminated\"}]}",
       "not a GVariant text"},
      {"{\"storage-items\": [{\"path\": \"a\", \"timestamp\": \"yesterday\"}]}",
       "\"timestamp\" is not an ISO 8601"},
      {"{\"lockout\": 1, \"lockout\": 2}", "\"lockout\" is given twice"},
      {"{\"token-rotation-ms\": \"often\"}",
       "token-rotation-ms: must be a non-negative 32-bit integer"},
      {"{\"timeline-start\": \"dawn\"}",
       "timeline-start: must be \"connected\" or \"load\" at line 1 column 20"},
  };
  for (const auto &c : cases) {
    // A valid entry ahead of the bad one must not be applied either.
    std::string text = c.text;
    std::string error = load(text);
    // `expected` is only a part of the message, so a case can check the wording without the
    // position. A text that loads by mistake gives an empty error and fails here as well.
    EXPECT_NE(error.find(c.expected), std::string::npos) << text << "\n  gave: " << error;
    EXPECT_NE(error.find("scenario "), std::string::npos) << error;
  }
  // The first two entries are valid and the bad one comes last, so a loader that applied entries
  // while reading would already have acted on them. The checks below look for traces of both: a
  // queued outcome and a refused endpoint.
  std::string error = load(
      R"({"servers": [{"host": "h.example.test", "port": 1, "outcome": 1}], "outcomes": [{"operation": "vyx_client_connect_async"}], "timeline": [{"at-ms": 0, "op": "nope"}]})");
  EXPECT_NE(error.find("nope"), std::string::npos);
  EXPECT_EQ(vyx_standin_queued(nullptr), 0u);
  Completion probe;
  vyx_client_probe_server_async("h.example.test", 1, 0, 1000, nullptr, Completion::callback,
                                &probe);
  ASSERT_TRUE(probe.wait());
  // The probe succeeds, so the "servers" entry for this host and port, which would have refused
  // it, was not applied.
  EXPECT_TRUE(vyx_client_probe_server_finish(probe.result, nullptr));
}

// Every scenario example of the SDK's README loads.
TEST_F(ScenarioTest, TheReadmeExamplesLoad) {
  const auto readme = corvanes::testing::read_file(VYX_SDK_README);
  ASSERT_TRUE(readme) << VYX_SDK_README;
  int examples = 0;
  // Takes every fenced block marked json, so a JSON example in the README that is not a scenario
  // would fail this test.
  for (const std::string &example : corvanes::testing::fenced_blocks(*readme, "json")) {
    ++examples;
    EXPECT_EQ(load(example), "") << example;
    // Without a reset, what one example queued or scripted would still be there when the next is
    // loaded.
    vyx_standin_reset();
  }
  // Guards against a test that passes because it found nothing, for instance after the fences lost
  // their json mark.
  EXPECT_GT(examples, 0);
}

// A command line's member that the command takes as a string takes a number as the text it is
// written with (vyx-standin-ctl sends pin=1234 as a number); a member that wants a number still
// takes a number only.
TEST_F(ScenarioTest, AStringMemberOfACommandLineTakesANumberAsItsText) {
  // The object belongs to the client, which the fixture keeps alive, so the pointer stays good for
  // the whole test and is not released here.
  VyxWebauthn *webauthn = vyx_client_get_webauthn(new_client());
  ASSERT_NE(webauthn, nullptr);
  struct Case {
    const char *pin_json;  // as the line gives it
    const char *pin;       // the PIN that completes the request
  };
  // The text must be kept as written, not the value: 1.50 would turn into 1.5 and 12e1 into 120 if
  // the number were parsed and printed again. A PIN with leading zeros has to be given as a
  // string, because JSON allows no number such as 0012.
  const Case cases[] = {{"1234", "1234"}, {"\"0012\"", "0012"}, {"\"abc\"", "abc"},
                        {"0", "0"},       {"-7", "-7"},         {"1.50", "1.50"},
                        {"12e1", "12e1"}, {"1E+2", "1E+2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pin_json);
    // The value is spliced in without added quotes, so the case itself decides whether the line
    // carries a number or a string.
    EXPECT_EQ(run(std::string(R"({"op":"webauthn-request","kind":"pin","pin":)") + c.pin_json +
                  R"(,"attempts":2})"),
              R"({"ok":true})");
    vyx_webauthn_set_device_pin(webauthn, c.pin);
    // "selected" stays -1 because a PIN request offers nothing to select from.
    EXPECT_EQ(run(R"({"op":"webauthn-outcome"})"),
              R"({"ok":true,"outcome":"completed","selected":-1})");
  }
  // The attempts are still a number: one wrong PIN of one attempt locks.
  EXPECT_EQ(run(R"({"op":"webauthn-request","kind":"pin","pin":1234,"attempts":1})"),
            R"({"ok":true})");
  vyx_webauthn_set_device_pin(webauthn, "1235");
  EXPECT_EQ(run(R"({"op":"webauthn-outcome"})"), R"({"ok":true,"outcome":"locked","selected":-1})");
  // The reverse is refused: "3" in quotes is not taken as a number. The column is that of the
  // value: "attempts" starts at column 50 and its value at 61.
  EXPECT_EQ(
      run(R"({"op":"webauthn-request","kind":"pin","pin":1234,"attempts":"3"})"),
      R"({"ok":false,"error":"\"webauthn-request\": \"attempts\" must be a non-negative 64-bit integer at column 61"})");
  // Strings in an array too: the account a registration names is its first credential.
  std::string account;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast; this
  // works only for a lambda without captures, so `account` travels as user data.
  g_signal_connect(webauthn, "confirm-registration",
                   G_CALLBACK(+[](VyxWebauthn *, const char *name, const char *, gpointer data) {
                     *static_cast<std::string *>(data) = name ? name : "(null)";
                   }),
                   &account);
  EXPECT_EQ(run(R"({"op":"webauthn-request","kind":"registration","relying-party":"example.test",)"
                R"("credentials":[4200,"home"]})"),
            R"({"ok":true})");
  EXPECT_EQ(account, "4200");
  // `account` ends with this function while the object lives on until TearDown, so the handler has
  // to go before its user data does.
  g_signal_handlers_disconnect_by_data(webauthn, &account);
}

// The same commands as the socket, in process: every family answers, with its errors.
TEST_F(ScenarioTest, ControlCommandsAnswerAndRefuseWithANamedError) {
  VyxClient *client = new_client();
  struct Case {
    std::string line;
    std::string expected;
  };
  // The cases run in order on the same client and build on each other: the status set to 6 is read
  // back by the next line, the outcome queued is counted by "pending", and the reason 13 is read
  // after the loss. Moving or removing a line can break later ones. One case needs there to be no
  // authenticator, so none is created before the loop ends.
  const std::vector<Case> cases = {
      {R"({"op":"ping"})", R"({"ok":true})"},
      {R"({"op":"set","object":"client","property":"status","value":6})", R"({"ok":true})"},
      {R"({"op":"get","object":"client","property":"status"})", R"({"ok":true,"value":6})"},
      {R"({"op":"get","object":"client","property":"host"})",
       R"({"ok":true,"value":"desk.example.test"})"},
      {R"({"op":"emit","object":"printer","signal":"file-printed","args":["x.pdf"]})",
       R"({"ok":true})"},
      {R"({"op":"emit","object":"printer","signal":"file-printed","args":[]})",
       R"({"ok":false,"error":"\"file-printed\" takes 1 arguments, 0 given"})"},
      {R"({"op":"emit","object":"printer","signal":"file-printed","args":[5]})",
       R"({"ok":false,"error":"argument 1 of \"file-printed\" must be a string or null for a value of type gchararray"})"},
      {R"({"op":"emit","object":"client","signal":"notify::status","args":[null]})",
       R"({"ok":false,"error":"argument 1 of \"notify::status\" cannot be null"})"},
      {R"({"op":"emit","object":"client","signal":"idle-warning-notification","args":[null]})",
       R"({"ok":true})"},
      {R"({"op":"set","object":"client","property":"status","value":"three"})",
       R"({"ok":false,"error":"\"value\" of \"status\" must be a 32-bit integer for a value of type gint"})"},
      {R"({"op":"set","object":"client","property":"colour","value":1})",
       R"({"ok":false,"error":"VyxClient has no property \"colour\""})"},
      {R"({"op":"get","object":"authenticator","property":"host"})",
       R"({"ok":false,"error":"no authenticator exists"})"},
      {R"({"op":"queue","operation":"vyx_client_connect_async","hold":true})",
       R"({"ok":true,"queued":1})"},
      {R"({"op":"pending"})", R"({"ok":true,"pending":0,"queued":1})"},
      {R"({"op":"release","call":999})", R"({"ok":false,"error":"call 999 is not held"})"},
      {R"({"op":"clock-now","extra":1})",
       R"({"ok":false,"error":"\"clock-now\": unknown member \"extra\" at column 19"})"},
      {R"({"op":"frobnicate"})",
       R"({"ok":false,"error":"unknown operation \"frobnicate\" at column 7"})"},
      {R"({"op":7})", R"({"ok":false,"error":"\"op\" must be a string at column 7"})"},
      {R"([])", R"({"ok":false,"error":"a command must be an object at column 1"})"},
      {R"({"op":"ping")", "the command is not JSON"},
      {R"({"op":"live","type":"VyxClient"})", R"("count":1)"},
      {R"({"op":"collaborator-leave","id":"nobody"})",
       R"({"ok":false,"error":"no collaborator \"nobody\""})"},
      {R"({"op":"layout-answer","heads":[{"x":0,"y":0,"width":800,"height":600,"primary":true}]})",
       R"({"ok":true})"},
      {R"({"op":"layout-answer","heads":null})", R"({"ok":true})"},
      {R"({"op":"layout-answer","heads":[{"x":0}]})", R"(\"heads\"[0]: \"y\" is missing)"},
      {R"({"op":"display-mappings"})", R"("heads":[])"},
      {R"({"op":"channel-registered","name":"chat"})", R"({"ok":true,"registered":false})"},
      {R"({"op":"client-proxy","password":"pw"})", R"("password-matches":false)"},
      {R"({"op":"token-age","provider":"gateway-token-provider","seconds":-5})",
       R"({"ok":false,"error":"no gateway-token-provider exists"})"},
      {R"({"op":"token-age","provider":"toaster","seconds":1})", R"(\"provider\" must be)"},
      // A PIN set-up is a request kind of its own, open until the viewer answers it.
      {R"({"op":"webauthn-request","kind":"pin-setup","pin":"135790"})", R"({"ok":true})"},
      {R"({"op":"webauthn-outcome"})", R"({"ok":true,"outcome":"none","selected":-1})"},
      {R"({"op":"webauthn-request","kind":"pin_setup"})",
       R"(\"kind\" must be one of \"registration\", \"pin\", \"selection\", \"pin-setup\")"},
      {R"({"op":"lose-connection","reason":13})", R"({"ok":true})"},
      {R"({"op":"get","object":"client","property":"disconnection-reason"})",
       R"({"ok":true,"value":13})"},
  };
  for (const auto &c : cases) {
    std::string reply = run(c.line);
    // An expected text that starts with a brace is the whole reply and must match exactly; any
    // other is a part to be found in it. An expected text must therefore not be empty.
    if (c.expected.front() == '{') {
      EXPECT_EQ(reply, c.expected) << c.line;
    } else {
      EXPECT_NE(reply.find(c.expected), std::string::npos) << c.line << " gave " << reply;
    }
  }
  // None of the cases makes a connect call, so the outcome one of them queued is still waiting.
  EXPECT_EQ(vyx_standin_queued("vyx_client_connect_async"), 1u);

  // The call log as the socket shows it, secrets blanked.
  VyxAuthenticator *authenticator = new_authenticator();
  // The result of the sign-in does not matter here, only that the call was logged with its
  // arguments.
  sign_in(authenticator, "ada", "hunter2");
  std::string calls = run(R"({"op":"calls","operation":"vyx_authenticator_authenticate_async"})");
  EXPECT_NE(calls.find(R"("count":1)"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("username":"ada")"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"("password":"<blanked>")"), std::string::npos) << calls;
  // Searches the whole reply, so the password may not turn up under another member either.
  EXPECT_EQ(calls.find("hunter2"), std::string::npos) << calls;

  // "from" skips the first calls of the operation; "count" stays the number the log holds.
  sign_in(new_authenticator(), "bea", "pw");
  sign_in(new_authenticator(), "cid", "pw");
  // Three calls are in the log by now. Starting at 3, just past the last, or at 4, further out,
  // gives an empty list and not an error, so a poller can pass the count it saw last and receive
  // only newer calls.
  const struct {
    unsigned from;
    std::vector<std::string> users;  // of the calls answered, in order
  } windows[] = {{0, {"ada", "bea", "cid"}}, {1, {"bea", "cid"}}, {2, {"cid"}}, {3, {}}, {4, {}}};
  for (const auto &w : windows) {
    SCOPED_TRACE(w.from);
    const auto answer = nlohmann::json::parse(
        run(R"({"op":"calls","operation":"vyx_authenticator_authenticate_async","from":)" +
            std::to_string(w.from) + "}"));
    // Stays 3 for every window: it is the number of calls logged, not the number returned.
    EXPECT_EQ(answer["count"], 3) << answer.dump();
    std::vector<std::string> users;
    for (const auto &call : answer["calls"]) users.push_back(call["arguments"]["username"]);
    EXPECT_EQ(users, w.users) << answer.dump();
  }
  (void)client;
}

// What a caller of a held connection hears, in order: the client's status changes and the
// completion of its connect.
struct ReleaseHeard {
  std::vector<std::string> events;
  std::vector<std::pair<VyxClient *, gulong>> followed;

  ReleaseHeard() = default;
  // Not copyable, because the signal handlers and the pending completion hold the address of this
  // object. A copy would not be the one that hears the events, and its destructor would disconnect
  // the same handlers a second time.
  ReleaseHeard(const ReleaseHeard &) = delete;
  ReleaseHeard &operator=(const ReleaseHeard &) = delete;
  // The handlers must be removed here: the clients outlive this object, and a later status change
  // would otherwise write into a destroyed vector.
  ~ReleaseHeard() {
    for (auto [client, handler] : followed) g_signal_handler_disconnect(client, handler);
  }

  // The clients live as long as the test (ScenarioTest::keep).
  void follow(VyxClient *client) {
    followed.emplace_back(
        client, g_signal_connect(client, "notify::status",
                                 G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
                                   static_cast<ReleaseHeard *>(data)->events.push_back(
                                       "status " +
                                       std::to_string(vyx_client_get_status(VYX_CLIENT(object))));
                                 }),
                                 this));
  }
  // Starts a connect of `client` that the hold keeps waiting; answers its call id.
  guint64 connect(VyxClient *client) {
    VyxSessionTarget *target = vyx_session_target_new("s1", nullptr);
    // The completion goes into the same list as the status changes, so their relative order can be
    // checked. This object must stay alive until the call has completed.
    vyx_client_connect_async(
        client, nullptr, target, nullptr,
        +[](GObject *source, GAsyncResult *result, gpointer data) {
          const bool ok = vyx_client_connect_finish(VYX_CLIENT(source), result, nullptr);
          static_cast<ReleaseHeard *>(data)->events.push_back(ok ? "connected" : "failed");
        },
        this);
    vyx_session_target_unref(target);
    // The id is read from the last logged call of this operation, so it has to be done straight
    // after the call, before another connect is made. The check on the held state fails if the
    // test did not set the hold first.
    RecordedCall call(vyx_standin_get_last_call("vyx_client_connect_async"));
    EXPECT_EQ(vyx_standin_call_get_state(call.get()), VYX_STANDIN_CALL_HELD);
    return vyx_standin_call_get_id(call.get());
  }
};

// A release by command completes the call within the command, the Connected status and the
// caller's completion included, so the command after it in the same input comes after them (an
// eviction the caller hears once connected). release-all does so for each call it releases. A
// call made on another main context completes on a later turn of that context.
TEST_F(ScenarioTest, AReleaseByCommandCompletesTheCallWithinTheCommand) {
  // Loaded before the clients are made, so that commands address them.
  ASSERT_EQ(load("{}"), "");
  // Applies to the operation and not to one client, so the connects of all three blocks below are
  // held until a command releases them.
  vyx_standin_set_hold("vyx_client_connect_async", TRUE);
  {
    SCOPED_TRACE("release");
    VyxClient *client = new_client();
    ReleaseHeard heard;
    heard.follow(client);
    const guint64 id = heard.connect(client);
    // Drops what was heard while the connect was being started, so that only the effects of the
    // release are compared.
    heard.events.clear();
    // Both commands go in as one input, one per line, with no turn of the main loop between them.
    // If the release left the completion for later, the loss would be heard first and the order
    // below would differ.
    const std::string input = R"({"op":"release","call":)" + std::to_string(id) + "}\n" +
                              R"({"op":"lose-connection","reason":10})" + "\n";
    // The input is passed with its length, and the replies come back as one text, a line for each
    // command in the same order. The caller frees it.
    char *reply = vyx_standin_control_run_input(input.data(), input.size());
    EXPECT_STREQ(reply, "{\"ok\":true}\n{\"ok\":true}\n");
    g_free(reply);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"status 3", "connected", "status 5"}));
    // A completion that was also scheduled for later would show up now as a fourth event.
    corvanes::testing::drain();
    EXPECT_EQ(heard.events.size(), 3u) << "completed twice";
  }
  {
    SCOPED_TRACE("release-all");
    VyxClient *first = new_client();
    VyxClient *second = new_client();
    ReleaseHeard heard;
    heard.follow(first);
    heard.follow(second);
    heard.connect(first);
    heard.connect(second);
    heard.events.clear();
    EXPECT_EQ(run(R"({"op":"release-all","operation":"vyx_client_connect_async"})"),
              R"({"ok":true,"released":2})");
    // The events come in pairs: the first call is finished, status and completion, before the
    // second is released. Releasing both first and completing them afterwards would put the two
    // status lines together.
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"status 3", "connected", "status 3", "connected"}));
    corvanes::testing::drain();
    EXPECT_EQ(heard.events.size(), 4u) << "completed twice";
  }
  {
    SCOPED_TRACE("another main context");
    VyxClient *client = new_client();
    ReleaseHeard heard;
    heard.follow(client);
    GMainContext *other = g_main_context_new();
    // An asynchronous call reports on the context that is the thread's default when it starts, so
    // `other` is pushed only around the connect. It is popped before the release, which is then
    // given from outside that context.
    g_main_context_push_thread_default(other);
    const guint64 id = heard.connect(client);
    g_main_context_pop_thread_default(other);
    heard.events.clear();
    EXPECT_EQ(run(R"({"op":"release","call":)" + std::to_string(id) + "}"), R"({"ok":true})");
    // Runs the main context only, where nothing may be heard: completing there would call the
    // caller back on a context it did not choose.
    corvanes::testing::drain();
    EXPECT_TRUE(heard.events.empty());
    // Now `other` itself is turned, and both events arrive on it in the usual order. The context
    // is released only after that.
    EXPECT_TRUE(run_until([&] { return heard.events.size() == 2; }, other));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"status 3", "connected"}));
    g_main_context_unref(other);
  }
}

// Every member of every kind of command, given a value of each other JSON type, gets an answer
// that is JSON with "ok" (and an error when refused); nothing crashes.
TEST_F(ScenarioTest, EveryMemberWithAValueOfTheWrongTypeGetsAnAnswer) {
  // The objects exist so that commands aimed at a client or an authenticator get as far as their
  // members, rather than being refused because there is nothing to act on.
  new_client();
  new_authenticator();
  // Each line is a command with well-typed members, from which the variants are made. Only members
  // written here are tried, so a new command or member has to be added to this list to be covered.
  const char *const commands[] = {
      R"({"op":"queue","operation":"vyx_client_connect_async","error":{"domain":"io","code":1,"message":"m"},"delay-ms":1,"hold":false,"fault":"none","cancel-mode":"ignore","progress":[{"done":1,"total":2}],"bytes":"b"})",
      R"({"op":"hold","operation":"vyx_client_connect_async","hold":false})",
      R"({"op":"release","call":1})",
      R"({"op":"emit-progress","call":1,"done":1,"total":2})",
      R"({"op":"folder","which":"download","path":"/tmp"})",
      R"({"op":"set","object":"keyboard","property":"grab-all-keys","value":true})",
      R"({"op":"emit","object":"printer","signal":"file-printed","args":["a"]})",
      R"({"op":"endpoint","host":"h.example.test","port":1,"outcome":1})",
      R"({"op":"status","status":6})",
      R"({"op":"server-info","info":{"arch":"a","hostname":"h","os":"o","version":"v"}})",
      R"({"op":"extensions","extensions":[{"name":"n","channels":[{"name":"c","read-bytes":1,"written-bytes":2,"status":3}]}]})",
      R"({"op":"https-status","object":"client","present":true,"certificate":null,"flags":1})",
      R"({"op":"add-user","username":"u","password":"p"})",
      R"({"op":"sessions","sessions":[{"id":"s","auth-token":"t"}]})",
      R"({"op":"idle-warning","warning-ms":100000,"timeout-ms":200000})",
      R"({"op":"channel-missing","channel":"display","missing":false})",
      R"({"op":"display-caps","present":true,"max-head-width":100,"max-head-height":100})",
      R"({"op":"layout-answer","heads":[{"name":"h","x":0,"y":0,"width":10,"height":10,"primary":true,"dpi":96}]})",
      R"({"op":"cameras","cameras":[{"id":1,"name":"c"}]})",
      R"({"op":"webauthn-request","kind":"pin","relying-party":"r","credentials":["a"],"pin":"1","attempts":3})",
      R"({"op":"storage-items","items":[{"path":"p","display-name":"d","type":0,"size":1,"timestamp":"2026-01-01T00:00:00Z"}]})",
      R"({"op":"file-printed","name":"f","content":"c"})",
      R"({"op":"transfer-pace","of":"printer","chunk-size":1,"interval-ms":1})",
      R"({"op":"notification","heading":"h","text":"t","level":1,"persistent":false,"progress":0.5,"primary-label":"l","primary-action":"app.a"})",
      R"({"op":"collaborators","collaborators":[{"id":"a","text":"t","action-label":"l","action-name":"app.x","action-target":"'a'"}]})",
      R"({"op":"collaborator-join","id":"b","text":"t"})",
      R"({"op":"stats","fps":1,"latency":-1,"time-to-first-frame":-1,"bytes-received":1})",
      R"({"op":"token-rotation","provider":"gateway-token-provider","interval-ms":0})",
      R"({"op":"calls","operation":null,"from":0})",
      R"({"op":"get","object":"client","property":"status"})",
      R"({"op":"clock-advance","ms":1})",
  };
  // Besides the JSON types, the values cover the edges of the number checks: a negative, 2^32,
  // which no longer fits 32 bits, and a fraction. The array holding null reaches code that looks
  // at the elements and not just at the container.
  const nlohmann::json others[] = {nullptr,
                                   true,
                                   -1,
                                   4294967296LL,
                                   1.5,
                                   "text",
                                   nlohmann::json::array(),
                                   nlohmann::json::object(),
                                   nlohmann::json::array({nullptr})};
  for (const char *text : commands) {
    const auto command = nlohmann::json::parse(text);
    for (auto it = command.begin(); it != command.end(); ++it) {
      // "op" stays as it is, since another value would only test the choice of the command and
      // never reach its members.
      if (it.key() == "op") continue;
      for (const auto &other : others) {
        // Starts from the unchanged command each time, so exactly one member differs and a failing
        // line shows which one. The objects are shared, though, so the effects of accepted
        // commands add up.
        auto mutated = command;
        mutated[it.key()] = other;
        std::string line = mutated.dump();
        // The last argument turns exceptions off: a reply that is not JSON gives a discarded
        // value, and the check below can then name the line that caused it.
        auto answer = nlohmann::json::parse(run(line), nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << line;
        ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_boolean()) << line;
        // Both answers are accepted, because some replacements are valid, such as "text" for a
        // name or -1 for the latency. What must hold is that a refusal explains itself with a
        // string.
        if (!answer["ok"].get<bool>()) {
          EXPECT_TRUE(answer["error"].is_string()) << line;
        }
      }
    }
  }
}

}  // namespace
