// The operation scheduler: scripted results, default values, hold and release, delays on the
// fake clock, cancellation and stops, progress, fault modes, the call log and where
// completions run.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tests/support/completion.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"

namespace {
namespace scheduler_test {

using corvanes::testing::Completion;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using vyx_test::Error;

// The objects every operation needs.
class SchedulerTest : public corvanes::testing::StandinTest {
 protected:
  // The base fixture is set up before any object is created, and TearDown undoes this in reverse,
  // so the objects exist only while the base fixture is in place.
  void SetUp() override {
    StandinTest::SetUp();
    // Building the fixture's objects leaves entries in the call log. A test that counts calls over
    // the whole log has to clear it first, as TheLogIsReadInCallOrderAndByOperation does.
    client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, "host", "example.test", nullptr));
    authenticator = VYX_AUTHENTICATOR(g_object_new(VYX_TYPE_AUTHENTICATOR, nullptr));
    // The first argument is the remote name. It decides the default local file name of a download,
    // and it is the key by which vyx_filestorage_stop_download finds the transfer, so tests that
    // stop a download must pass this same string.
    item = vyx_standin_filestorage_item_new("docs/report.pdf", "report.pdf",
                                            VYX_FILESTORAGE_ITEM_TYPE_FILE, 10, nullptr);
    endpoint = vyx_probe_endpoint_new("a.example.test:443", VYX_TRANSPORT_TYPE_QUIC);
    // The session id is also the text under which the target appears in the call log; the log test
    // compares against "session-1".
    target = vyx_session_target_new("session-1", "auth-token-1");
  }

  // The target is released with its own unref function and the other four objects with
  // g_object_unref. A test may take extra references but must leave these five pointers valid,
  // because they are all released here.
  void TearDown() override {
    vyx_session_target_unref(target);
    g_object_unref(endpoint);
    g_object_unref(item);
    g_object_unref(authenticator);
    g_object_unref(client);
    StandinTest::TearDown();
  }

 public:
  // These fields are public because the lambdas in operations() are not members of the fixture and
  // reach them through a SchedulerTest reference.
  VyxClient *client = nullptr;
  VyxAuthenticator *authenticator = nullptr;
  VyxFilestorageItem *item = nullptr;
  VyxProbeEndpoint *endpoint = nullptr;
  VyxSessionTarget *target = nullptr;
};

// One asynchronous operation: how to start it and how to finish it. `finish` answers whether
// it succeeded and releases any value.
struct Operation {
  // The exact function name. It is the key for queueing outcomes, setting holds and searching the
  // call log, and takes_cancellable() matches parts of it, so a misspelt name breaks more than the
  // trace output.
  const char *name;
  // The address of the Completion is handed over as user data, so it has to stay alive until the
  // operation has completed. The cancellable may be null, and the operations without a cancellable
  // parameter ignore it.
  std::function<void(SchedulerTest &, GCancellable *, Completion &)> start;
  // Takes the result that the Completion stored. The error pointer is passed straight on to the
  // SDK's finish function, so a failure answers false and leaves its reason there.
  std::function<bool(SchedulerTest &, GAsyncResult *, GError **)> finish;
};

// Turns a returned object into a yes or no answer: a null value answers false and touches nothing,
// any other value gives up the caller's reference and answers true.
bool unref_if(gpointer value) {
  if (value) g_object_unref(value);
  return value != nullptr;
}

// Built once on first use and shared by the tests that loop over it. That works because no lambda
// captures anything: the fixture arrives as a parameter on each call. A new entry without a
// cancellable parameter must also be named in takes_cancellable().
const std::vector<Operation> &operations() {
  static const std::vector<Operation> table = {
      {"vyx_client_connect_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         vyx_client_connect_async(t.client, nullptr, t.target, c, Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_client_connect_finish(t.client, r, e) == TRUE;
       }},
      {"vyx_client_probe_server_async",
       [](SchedulerTest &, GCancellable *c, Completion &done) {
         // This operation belongs to no object, so neither lambda uses the fixture and the finish
         // function takes only the result.
         vyx_client_probe_server_async("example.test", 443, VYX_TRANSPORT_TYPE_QUIC, 1000, c,
                                       Completion::callback, &done);
       },
       [](SchedulerTest &, GAsyncResult *r, GError **e) {
         return vyx_client_probe_server_finish(r, e) == TRUE;
       }},
      {"vyx_authenticator_connect_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         vyx_authenticator_connect_async(t.authenticator, c, Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_authenticator_connect_finish(t.authenticator, r, e) == TRUE;
       }},
      {"vyx_authenticator_authenticate_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         vyx_authenticator_authenticate_async(t.authenticator, "alice", "secret", c,
                                              Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_authenticator_authenticate_finish(t.authenticator, r, e) == TRUE;
       }},
      {"vyx_probe_endpoints_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         // The address of the single endpoint field serves as an array of length 1, which is why
         // the count must stay 1 here.
         vyx_probe_endpoints_async(&t.endpoint, 1, 5000, c, Completion::callback, &done);
       },
       [](SchedulerTest &, GAsyncResult *r, GError **e) {
         return unref_if(vyx_probe_endpoints_finish(r, e));
       }},
      {"vyx_display_get_screenshot_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         // The display is borrowed from the client: it is fetched again for each call and never
         // released here. The same goes for the web camera, file storage and printer in the
         // entries below.
         vyx_display_get_screenshot_async(vyx_client_get_display(t.client), c, Completion::callback,
                                          &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         // GBytes is not a GObject, so unref_if cannot release it. The comparison after the unref
         // only asks whether a pointer was returned and does not read the bytes.
         GBytes *bytes = vyx_display_get_screenshot_finish(vyx_client_get_display(t.client), r, e);
         if (bytes) g_bytes_unref(bytes);
         return bytes != nullptr;
       }},
      {"vyx_webcam_attach_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         vyx_webcam_attach_async(vyx_client_get_webcam(t.client), c, Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_webcam_attach_finish(vyx_client_get_webcam(t.client), r, e) == TRUE;
       }},
      {"vyx_filestorage_create_folder_async",
       [](SchedulerTest &t, GCancellable *, Completion &done) {
         // The function has no cancellable parameter, so the one passed to the lambda is left
         // unnamed and unused.
         vyx_filestorage_create_folder_async(vyx_client_get_filestorage(t.client), "new",
                                             Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_filestorage_create_folder_finish(vyx_client_get_filestorage(t.client), r, e) ==
                TRUE;
       }},
      {"vyx_filestorage_delete_async",
       [](SchedulerTest &t, GCancellable *, Completion &done) {
         vyx_filestorage_delete_async(vyx_client_get_filestorage(t.client), t.item,
                                      Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_filestorage_delete_finish(vyx_client_get_filestorage(t.client), r, e) == TRUE;
       }},
      {"vyx_filestorage_move_async",
       [](SchedulerTest &t, GCancellable *, Completion &done) {
         vyx_filestorage_move_async(vyx_client_get_filestorage(t.client), t.item, "renamed.pdf",
                                    Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_filestorage_move_finish(vyx_client_get_filestorage(t.client), r, e) == TRUE;
       }},
      {"vyx_filestorage_upload_async",
       [](SchedulerTest &t, GCancellable *c, Completion &done) {
         GFile *file = g_file_new_for_path("/tmp/upload.txt");
         // The array ends in a null pointer and is also passed with the count 1, which leaves the
         // terminator out of the count.
         GFile *files[] = {file, nullptr};
         vyx_filestorage_upload_async(vyx_client_get_filestorage(t.client), files, 1, "dest", c,
                                      nullptr, nullptr, Completion::callback, &done);
         // The array and this reference are both gone once the lambda returns, while the upload
         // completes later. The entry therefore relies on the upload taking what it needs during
         // the start call.
         g_object_unref(file);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return vyx_filestorage_upload_finish(vyx_client_get_filestorage(t.client), r, e) == TRUE;
       }},
      {"vyx_filestorage_download_async",
       [](SchedulerTest &t, GCancellable *, Completion &done) {
         vyx_filestorage_download_async(vyx_client_get_filestorage(t.client), t.item, nullptr,
                                        nullptr, Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return unref_if(
             vyx_filestorage_download_finish(vyx_client_get_filestorage(t.client), r, e));
       }},
      {"vyx_printer_retrieve_file_async",
       [](SchedulerTest &t, GCancellable *, Completion &done) {
         vyx_printer_retrieve_file_async(vyx_client_get_printer(t.client), "job-1.pdf", nullptr,
                                         nullptr, Completion::callback, &done);
       },
       [](SchedulerTest &t, GAsyncResult *r, GError **e) {
         return unref_if(vyx_printer_retrieve_file_finish(vyx_client_get_printer(t.client), r, e));
       }},
  };
  return table;
}

// Answers false for the five operations whose start function has no cancellable parameter, and
// true for the other eight in the table. "vyx_filestorage_upload_async" contains none of the five
// fragments and so counts as cancellable, although its neighbours do not. A new operation counts
// as cancellable unless a fragment of its name is added here.
bool takes_cancellable(const Operation &op) {
  return std::strstr(op.name, "filestorage_create") == nullptr &&
         std::strstr(op.name, "filestorage_delete") == nullptr &&
         std::strstr(op.name, "filestorage_move") == nullptr &&
         std::strstr(op.name, "filestorage_download") == nullptr &&
         std::strstr(op.name, "printer_retrieve") == nullptr;
}

// ---- Completion: default and scripted ---------------------------------------------------------

TEST_F(SchedulerTest, EveryOperationSucceedsByDefaultOnceAndNeverInsideTheCall) {
  for (const auto &op : operations()) {
    SCOPED_TRACE(op.name);
    // Catches a name in the table that the scheduler does not know before it can confuse the
    // checks below.
    ASSERT_TRUE(vyx_standin_is_operation(op.name));
    Completion done;
    op.start(*this, nullptr, done);
    // The callback may run only once the main loop turns, so a program can finish its own set-up
    // after the start call returns. The loop has not run yet at this point.
    EXPECT_EQ(done.calls, 0) << "completed inside the start call";
    ASSERT_TRUE(done.wait());
    // wait() ends at the first completion. Draining the loop afterwards gives a second, unwanted
    // one the chance to arrive, so that the count of 1 below means exactly once.
    drain();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.thread, g_thread_self());
    Error error;
    EXPECT_TRUE(op.finish(*this, done.result, error.out()));
    EXPECT_EQ(error.error, nullptr);
    auto call = last_call(op.name);
    ASSERT_TRUE(call);
    EXPECT_EQ(vyx_standin_call_get_state(call.get()), VYX_STANDIN_CALL_COMPLETED);
    EXPECT_TRUE(vyx_standin_call_is_async(call.get()));
  }
}

// An answer that is due now arrives at the default priority, as a real server's answer comes
// from its socket: work a program queued before the call at a lower priority (its toolkit's
// redraw, its idle work) waits for it; work queued at the default priority keeps its turn.
TEST_F(SchedulerTest, AnAnswerDueNowComesAtTheDefaultPriority) {
  struct Row {
    const char *what;
    gint priority;
    // Whether the work queued before the call should find the answer already delivered when it
    // runs.
    bool after_the_answer;
  };
  // In GLib a larger number is a lower priority. The three rows stand for 0, 120 and 200, and the
  // answer comes at 0, so it overtakes the last two but not the first.
  const Row rows[] = {
      {"default", G_PRIORITY_DEFAULT, false},
      {"toolkit redraw", G_PRIORITY_HIGH_IDLE + 20, true},
      {"default idle", G_PRIORITY_DEFAULT_IDLE, true},
  };
  // Shared with the idle callback below, which notes how many answers had arrived when it ran: -1
  // means it has not run yet, 0 that it ran before the answer and 1 that it ran after it.
  struct Earlier {
    const Completion *done = nullptr;
    int answers_seen = -1;
  };
  for (const auto &op : operations()) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(op.name) + ", " + row.what);
      // Empties the loop of anything left from the previous row, so that only the two sources of
      // this row compete.
      drain();
      Completion done;
      Earlier earlier{&done};
      // The source must be added before the operation starts. GLib dispatches sources of equal
      // priority in the order they were attached, and the "default" row depends on that to see 0
      // answers.
      g_idle_add_full(
          row.priority,
          [](gpointer data) -> gboolean {
            auto *seen = static_cast<Earlier *>(data);
            seen->answers_seen = seen->done->calls;
            return G_SOURCE_REMOVE;
          },
          &earlier, nullptr);
      op.start(*this, nullptr, done);
      // Both events have to happen before the comparison; stopping at the answer alone could leave
      // answers_seen at -1 in the two lower priority rows.
      ASSERT_TRUE(run_until([&] { return done.calls > 0 && earlier.answers_seen >= 0; }));
      EXPECT_EQ(earlier.answers_seen, row.after_the_answer ? 1 : 0);
    }
  }
}

// Each operation gets one scripted error, and the same domain, code and message must come out of
// its finish function. The call record has to carry the error as well, with the same domain and
// code.
TEST_F(SchedulerTest, EveryOperationDeliversAScriptedErrorWithItsDomainCodeAndMessage) {
  const struct {
    GQuark domain;
    int code;
  } errors[] = {{VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_CERTIFICATE},
                {VYX_PROTOCOL_ERROR, 21},
                {VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED},
                {VYX_SHARED_DEVICE_ERROR, VYX_SHARED_DEVICE_ERROR_REMOTE_IN_USE},
                {G_IO_ERROR, G_IO_ERROR_EXISTS}};
  int n = 0;
  for (const auto &op : operations()) {
    // The five errors are dealt out in turn over the thirteen operations. Operation 0 gets the
    // certificate error, operation 5 gets it again, and the last one, number 12, gets entry 12 % 5
    // = 2, the credentials error.
    const auto &expected = errors[n++ % G_N_ELEMENTS(errors)];
    SCOPED_TRACE(op.name);
    ASSERT_TRUE(vyx_standin_queue_error(op.name, expected.domain, expected.code, "it failed"));
    Completion done;
    op.start(*this, nullptr, done);
    ASSERT_TRUE(done.wait());
    Error error;
    EXPECT_FALSE(op.finish(*this, done.result, error.out()));
    ASSERT_TRUE(error.matches(expected.domain, expected.code));
    EXPECT_STREQ(error.error->message, "it failed");
    auto call = last_call(op.name);
    ASSERT_NE(vyx_standin_call_get_error(call.get()), nullptr);
    EXPECT_TRUE(
        g_error_matches(vyx_standin_call_get_error(call.get()), expected.domain, expected.code));
  }
  // Every queued error was taken by the operation it was meant for. A null name counts the
  // outcomes of all operations together.
  EXPECT_EQ(vyx_standin_queued(nullptr), 0u);
}

// Three outcomes wait for the same operation, the first of them tied to another client. Calls from
// the fixture's client must step over that one without removing it, and take the remaining two in
// the order they were queued.
TEST_F(SchedulerTest, OutcomesAreTakenInQueueOrderAndOnlyByTheirObject) {
  VyxClient *other = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  VyxStandinOutcome *for_other =
      vyx_standin_outcome_new_error(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED, "other");
  vyx_standin_outcome_set_object(for_other, other);
  vyx_standin_queue("vyx_client_connect_async", for_other);
  vyx_standin_queue_error("vyx_client_connect_async", VYX_CONNECTION_ERROR,
                          VYX_CONNECTION_ERROR_TIMED_OUT, "first");
  vyx_standin_queue_error("vyx_client_connect_async", VYX_CONNECTION_ERROR,
                          VYX_CONNECTION_ERROR_HOST_NOT_FOUND, "second");

  // One entry per connection attempt. The third attempt finds only the outcome for the other
  // client, so it falls back to the default success, marked here by a null message.
  const char *expected[] = {"first", "second", nullptr};
  for (const char *message : expected) {
    Completion done;
    vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
    ASSERT_TRUE(done.wait());
    Error error;
    gboolean ok = vyx_client_connect_finish(client, done.result, error.out());
    if (message) {
      ASSERT_FALSE(ok);
      EXPECT_STREQ(error.error->message, message);
    } else {
      EXPECT_TRUE(ok) << "the outcome for another client was taken";
    }
  }
  // The outcome tied to the other client is still queued after three connections by the fixture's
  // client.
  EXPECT_EQ(vyx_standin_queued("vyx_client_connect_async"), 1u);

  Completion done;
  // The same operation started on the other client now takes the outcome that was queued first and
  // skipped three times.
  vyx_client_connect_async(other, nullptr, target, nullptr, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  Error error;
  EXPECT_FALSE(vyx_client_connect_finish(other, done.result, error.out()));
  EXPECT_TRUE(error.matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED));
  g_object_unref(other);
}

// Two kinds of mistake are handled differently: a name that is not an operation is refused when
// queueing, while a value of the wrong kind is accepted there and passed over when the operation
// completes.
TEST_F(SchedulerTest, UnknownOperationsAndMisfitValuesAreRefused) {
  EXPECT_FALSE(vyx_standin_is_operation("vyx_client_get_status"));
  // The outcome is created in place and no pointer to it is kept, so the test leaves its disposal
  // to vyx_standin_queue even when that refuses it.
  EXPECT_FALSE(vyx_standin_queue("vyx_client_get_status", vyx_standin_outcome_new_success()));
  // A null name stands for all operations when counting, holding and releasing, but an outcome
  // must name the one operation it belongs to.
  EXPECT_FALSE(vyx_standin_queue(nullptr, vyx_standin_outcome_new_success()));
  EXPECT_EQ(vyx_standin_queued(nullptr), 0u);

  // Bytes make no sense for a connection: the default success is used instead.
  VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
  GBytes *bytes = g_bytes_new_static("x", 1);
  vyx_standin_outcome_set_bytes(outcome, bytes);
  // The test gives up its reference at once, so from here on the outcome has to keep the bytes
  // alive by itself.
  g_bytes_unref(bytes);
  EXPECT_TRUE(vyx_standin_queue("vyx_client_connect_async", outcome));
  Completion done;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(vyx_client_connect_finish(client, done.result, nullptr));
}

// One scripted value of each kind, bytes, file and list, is followed from the outcome through the
// operation to the finish function. The test keeps its own references to the originals until the
// end, because it compares them with what comes back.
TEST_F(SchedulerTest, ScriptedValuesReachTheFinishFunctions) {
  VyxDisplay *display = vyx_client_get_display(client);
  // The length 13 is one byte for \x89 plus the twelve characters of "PNG-scripted"; the
  // terminating zero of the literal is left out.
  GBytes *png = g_bytes_new_static("\x89PNG-scripted", 13);
  VyxStandinOutcome *screenshot = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_bytes(screenshot, png);
  vyx_standin_queue("vyx_display_get_screenshot_async", screenshot);

  GFile *file = g_file_new_for_path("/tmp/scripted.bin");
  VyxStandinOutcome *download = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_file(download, file);
  vyx_standin_queue("vyx_filestorage_download_async", download);

  VyxProbeEndpoint *second =
      vyx_probe_endpoint_new("b.example.test:443", VYX_TRANSPORT_TYPE_WEBSOCKET);
  // The scripted list holds only the second endpoint, while the call below probes two. An answer
  // with one item therefore comes from the script, since the default answer would list both.
  GListStore *answered = g_list_store_new(VYX_TYPE_PROBE_ENDPOINT);
  g_list_store_append(answered, second);
  VyxStandinOutcome *probe = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_list(probe, G_LIST_MODEL(answered));
  vyx_standin_queue("vyx_probe_endpoints_async", probe);

  Completion shot, down, probed;
  vyx_display_get_screenshot_async(display, nullptr, Completion::callback, &shot);
  vyx_filestorage_download_async(vyx_client_get_filestorage(client), item, nullptr, nullptr,
                                 Completion::callback, &down);
  VyxProbeEndpoint *both[] = {endpoint, second};
  vyx_probe_endpoints_async(both, 2, 5000, nullptr, Completion::callback, &probed);
  // The three operations run side by side and the test sets no order among them, so it waits until
  // all three have completed.
  ASSERT_TRUE(run_until([&] { return shot.calls && down.calls && probed.calls; }));

  GBytes *got = vyx_display_get_screenshot_finish(display, shot.result, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(g_bytes_equal(got, png));
  g_bytes_unref(got);
  GFile *got_file =
      vyx_filestorage_download_finish(vyx_client_get_filestorage(client), down.result, nullptr);
  ASSERT_NE(got_file, nullptr);
  // The file is compared by its location and not by its pointer, so an equal GFile in another
  // object would pass too.
  EXPECT_TRUE(g_file_equal(got_file, file));
  g_object_unref(got_file);
  GListModel *list = vyx_probe_endpoints_finish(probed.result, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(g_list_model_get_n_items(list), 1u);
  // g_list_model_get_item returns a new reference, which is why the item is released separately
  // from the list. The pointers are compared directly: the very object that was scripted must come
  // back.
  gpointer first = g_list_model_get_item(list, 0);
  EXPECT_EQ(first, second);
  g_object_unref(first);
  g_object_unref(list);

  g_object_unref(answered);
  g_object_unref(second);
  g_object_unref(file);
  g_bytes_unref(png);
}

// With nothing queued, each operation still has to deliver a usable value. The download folder is
// set to a fresh temporary one, so that the expected paths can be built exactly.
TEST_F(SchedulerTest, DefaultValuesArePngAllEndpointsAndFilesInsideTheDownloadFolder) {
  char *folder = g_dir_make_tmp("vyx-downloads-XXXXXX", nullptr);
  vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, folder);

  Completion shot;
  vyx_display_get_screenshot_async(vyx_client_get_display(client), nullptr, Completion::callback,
                                   &shot);
  ASSERT_TRUE(shot.wait());
  GBytes *png =
      vyx_display_get_screenshot_finish(vyx_client_get_display(client), shot.result, nullptr);
  ASSERT_NE(png, nullptr);
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(png, &size));
  // More than eight bytes are required because the signature compared below takes up the first
  // eight; a signature alone would not be an image.
  ASSERT_GT(size, 8u);
  EXPECT_EQ(std::memcmp(data, "\x89PNG\r\n\x1a\n", 8), 0);
  g_bytes_unref(png);

  VyxProbeEndpoint *second =
      vyx_probe_endpoint_new("b.example.test:80", VYX_TRANSPORT_TYPE_WEBSOCKET);
  // The fixture's endpoint comes second here, so the comparison by index shows that the default
  // list keeps the order of the arguments and returns the same objects.
  VyxProbeEndpoint *both[] = {second, endpoint};
  Completion probed;
  vyx_probe_endpoints_async(both, 2, 5000, nullptr, Completion::callback, &probed);
  ASSERT_TRUE(probed.wait());
  GListModel *list = vyx_probe_endpoints_finish(probed.result, nullptr);
  ASSERT_EQ(g_list_model_get_n_items(list), 2u);
  for (guint i = 0; i < 2; ++i) {
    gpointer answered = g_list_model_get_item(list, i);
    EXPECT_EQ(answered, both[i]);
    g_object_unref(answered);
  }
  g_object_unref(list);
  g_object_unref(second);

  // The local copy keeps only the last component of the remote name.
  const struct {
    // "docs/report.pdf" and "../../etc/passwd" shrink to their last component. "/" and the empty
    // name have none, and ".." would lead out of the folder, so these three become "download".
    const char *remote;
    const char *local;
  } names[] = {{"docs/report.pdf", "report.pdf"},
               {"../../etc/passwd", "passwd"},
               {"..", "download"},
               {"/", "download"},
               {"", "download"}};
  for (const auto &name : names) {
    SCOPED_TRACE(name.remote);
    VyxFilestorageItem *entry = vyx_standin_filestorage_item_new(
        name.remote, name.remote, VYX_FILESTORAGE_ITEM_TYPE_FILE, 0, nullptr);
    Completion down;
    vyx_filestorage_download_async(vyx_client_get_filestorage(client), entry, nullptr, nullptr,
                                   Completion::callback, &down);
    ASSERT_TRUE(down.wait());
    GFile *file =
        vyx_filestorage_download_finish(vyx_client_get_filestorage(client), down.result, nullptr);
    ASSERT_NE(file, nullptr);
    char *path = g_file_get_path(file);
    // The whole path is compared and not just the file name, which shows that the file lies
    // directly inside the download folder and not in a subfolder such as "docs".
    char *expected = g_build_filename(folder, name.local, nullptr);
    EXPECT_STREQ(path, expected);
    g_free(expected);
    g_free(path);
    g_object_unref(file);
    g_object_unref(entry);
  }

  Completion printed;
  // A printed file follows the same naming rule as a download: "../job.pdf" becomes job.pdf in the
  // download folder.
  vyx_printer_retrieve_file_async(vyx_client_get_printer(client), "../job.pdf", nullptr, nullptr,
                                  Completion::callback, &printed);
  ASSERT_TRUE(printed.wait());
  GFile *file =
      vyx_printer_retrieve_file_finish(vyx_client_get_printer(client), printed.result, nullptr);
  char *path = g_file_get_path(file);
  char *expected = g_build_filename(folder, "job.pdf", nullptr);
  EXPECT_STREQ(path, expected);
  g_free(expected);
  g_free(path);
  g_object_unref(file);

  // g_rmdir removes only an empty folder, which is enough because the test itself puts no file
  // into it.
  g_rmdir(folder);
  g_free(folder);
}

// A finish function checks that the result belongs to its own operation and reports an invalid
// argument if it does not.
TEST_F(SchedulerTest, AResultOfAnotherOperationIsRefusedByAFinishFunction) {
  Completion done;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  Error error;
  EXPECT_FALSE(vyx_webcam_attach_finish(vyx_client_get_webcam(client), done.result, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT));
  // The refusal must not use up the result: the right finish function still gets its success from
  // it afterwards.
  EXPECT_TRUE(vyx_client_connect_finish(client, done.result, nullptr));
}

// ---- Hold, release and delays -------------------------------------------------------------------

TEST_F(SchedulerTest, HeldCallsCompleteOnlyWhenReleased) {
  // The hold has to be set before the calls start. The drain after them would deliver both
  // completions otherwise.
  vyx_standin_set_hold("vyx_client_connect_async", TRUE);
  Completion first, second;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &first);
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &second);
  drain();
  EXPECT_EQ(first.calls + second.calls, 0);
  EXPECT_EQ(vyx_standin_pending("vyx_client_connect_async"), 2u);

  // Index 0 is the older of the two calls, so releasing it must complete `first` and leave
  // `second` waiting.
  auto call = RecordedCall(vyx_standin_get_call("vyx_client_connect_async", 0));
  EXPECT_EQ(vyx_standin_call_get_state(call.get()), VYX_STANDIN_CALL_HELD);
  EXPECT_TRUE(vyx_standin_release(vyx_standin_call_get_id(call.get())));
  // The second release is refused although the completion has not been delivered yet: the loop has
  // not run since the first release.
  EXPECT_FALSE(vyx_standin_release(vyx_standin_call_get_id(call.get()))) << "released twice";
  ASSERT_TRUE(first.wait());
  drain();
  EXPECT_EQ(second.calls, 0);

  // Only calls still held are counted. The first one was already released by its id, so the answer
  // is 1 and not 2.
  EXPECT_EQ(vyx_standin_release_all(nullptr), 1u);
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(first.calls, 1);

  // Holding ends for new calls, and an outcome can hold one call by itself.
  vyx_standin_set_hold("vyx_client_connect_async", FALSE);
  // The single queued outcome goes to the third call, which is then held. The fourth finds the
  // queue empty and completes with the default success, so a held call does not block later calls
  // of the same operation.
  VyxStandinOutcome *held = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_hold(held, TRUE);
  vyx_standin_queue("vyx_client_connect_async", held);
  Completion third, fourth;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &third);
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &fourth);
  ASSERT_TRUE(fourth.wait());
  EXPECT_EQ(third.calls, 0);
  EXPECT_EQ(vyx_standin_release_all("vyx_client_connect_async"), 1u);
  ASSERT_TRUE(third.wait());
}

// A null name sets the hold for every operation at once, while a release can still pick out a
// single one by name.
TEST_F(SchedulerTest, HoldForEveryOperationHoldsDifferentOperations) {
  vyx_standin_set_hold(nullptr, TRUE);
  Completion connect, attach;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &connect);
  vyx_webcam_attach_async(vyx_client_get_webcam(client), nullptr, Completion::callback, &attach);
  drain();
  EXPECT_EQ(vyx_standin_pending(nullptr), 2u);
  EXPECT_EQ(vyx_standin_release_all("vyx_webcam_attach_async"), 1u);
  ASSERT_TRUE(attach.wait());
  EXPECT_EQ(connect.calls, 0);
  // Lifting the hold affects new calls only. The connection is still held afterwards, so the
  // release below counts 1.
  vyx_standin_set_hold(nullptr, FALSE);
  EXPECT_EQ(vyx_standin_release_all(nullptr), 1u);
  ASSERT_TRUE(connect.wait());
}

// The delay is given in milliseconds and the clock runs in microseconds. After 499 * 1000 the call
// has one millisecond left; another 1000 reaches exactly 500 ms, and that is enough for it to
// complete.
TEST_F(SchedulerTest, DelaysRunOnTheManualClock) {
  vyx_standin_clock_set_manual(TRUE);
  // Taken before the delay starts, so that the reading after the first step can be compared
  // exactly: a manual clock moves by the amount it is advanced and nothing more.
  const gint64 start = vyx_standin_clock_get_time();
  VyxStandinOutcome *late = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_delay(late, 500);
  vyx_standin_queue("vyx_webcam_attach_async", late);
  Completion done;
  vyx_webcam_attach_async(vyx_client_get_webcam(client), nullptr, Completion::callback, &done);

  drain();
  EXPECT_EQ(done.calls, 0);
  vyx_standin_clock_advance(499 * 1000);
  drain();
  EXPECT_EQ(done.calls, 0);
  EXPECT_EQ(vyx_standin_clock_get_time(), start + 499 * 1000);
  vyx_standin_clock_advance(1000);
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(vyx_webcam_attach_finish(vyx_client_get_webcam(client), done.result, nullptr));
}

// Only the lower bound is checked. A busy machine may deliver the completion later than 60 ms, but
// never earlier.
TEST_F(SchedulerTest, ADelayOnTheRealClockWaitsAtLeastThatLong) {
  VyxStandinOutcome *late = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_delay(late, 60);
  vyx_standin_queue("vyx_client_connect_async", late);
  // Read before the call starts, so the measured span contains the whole delay and cannot come out
  // shorter than it.
  const gint64 started = g_get_monotonic_time();
  Completion done;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  EXPECT_GE(g_get_monotonic_time() - started, 60 * 1000);
}

// The delay of 60,000 ms starts on the real clock, and the clock is switched only afterwards.
// Advancing by 61 seconds, one more than the delay, must make the pending call due without a real
// minute passing.
TEST_F(SchedulerTest, ADelayPendingWhenTheClockTurnsManualWaitsForTheManualClock) {
  VyxStandinOutcome *late = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_delay(late, 60000);
  vyx_standin_queue("vyx_client_connect_async", late);
  Completion done;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
  vyx_standin_clock_set_manual(TRUE);
  vyx_standin_clock_advance(gint64{61} * G_USEC_PER_SEC);
  ASSERT_TRUE(done.wait());
}

// Switching to manual freezes the time at its current value. Switching back keeps the three
// seconds that were added, so the time a program sees does not jump backwards.
TEST_F(SchedulerTest, TheClockStandsStillWhileManualAndGoesOnFromThereAfter) {
  vyx_standin_clock_set_manual(TRUE);
  const gint64 frozen = vyx_standin_clock_get_time();
  // Two readings in a row must be equal, because no real time leaks into the manual clock.
  EXPECT_EQ(vyx_standin_clock_get_time(), frozen);
  vyx_standin_clock_advance(3 * G_USEC_PER_SEC);
  EXPECT_EQ(vyx_standin_clock_get_time(), frozen + 3 * G_USEC_PER_SEC);
  vyx_standin_clock_advance(-5);  // never backwards
  EXPECT_EQ(vyx_standin_clock_get_time(), frozen + 3 * G_USEC_PER_SEC);
  vyx_standin_clock_set_manual(FALSE);
  // At least and not exactly this value: real time is running again and may have passed since the
  // switch.
  EXPECT_GE(vyx_standin_clock_get_time(), frozen + 3 * G_USEC_PER_SEC);
}

// ---- Cancellation and stops ------------------------------------------------------------------

TEST_F(SchedulerTest, CancellingAPendingCallCompletesItWithTheCancelledError) {
  for (const auto &op : operations()) {
    // The five operations without a cancellable parameter would stay held after the cancellation,
    // and the wait below could not succeed.
    if (!takes_cancellable(op)) continue;
    SCOPED_TRACE(op.name);
    // The hold makes sure that the call is still pending when it is cancelled. It also shows that
    // cancellation completes a held call without any release.
    vyx_standin_set_hold(op.name, TRUE);
    GCancellable *cancellable = g_cancellable_new();
    Completion done;
    op.start(*this, cancellable, done);
    drain();
    EXPECT_EQ(done.calls, 0);
    g_cancellable_cancel(cancellable);
    // The completion has to go through the main loop even here. A program may cancel while it is
    // in the middle of changing its own state and does not expect its callback to run at that
    // point.
    EXPECT_EQ(done.calls, 0) << "completed inside g_cancellable_cancel";
    ASSERT_TRUE(done.wait());
    Error error;
    EXPECT_FALSE(op.finish(*this, done.result, error.out()));
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
    auto call = last_call(op.name);
    EXPECT_TRUE(vyx_standin_call_was_cancelled(call.get()));
    // A cancelled call ends in the ordinary completed state. What sets it apart is the cancelled
    // flag and the error, not a state of its own.
    EXPECT_EQ(vyx_standin_call_get_state(call.get()), VYX_STANDIN_CALL_COMPLETED);
    vyx_standin_set_hold(op.name, FALSE);
    g_object_unref(cancellable);
  }
}

// No hold is needed here, because the cancellable is cancelled before the call starts. The call
// must neither fail at once nor succeed: it completes later through the loop, like any other, with
// the cancelled error.
TEST_F(SchedulerTest, AnAlreadyCancelledCancellableCompletesTheCallCancelled) {
  GCancellable *cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  Completion done;
  vyx_client_connect_async(client, nullptr, target, cancellable, Completion::callback, &done);
  EXPECT_EQ(done.calls, 0);
  ASSERT_TRUE(done.wait());
  Error error;
  EXPECT_FALSE(vyx_client_connect_finish(client, done.result, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_object_unref(cancellable);
}

// In the ignore mode a cancellation only sets the flag on the record. The call stays held and
// later delivers its success, which lets a program be tested against an answer that arrives after
// it has given up.
TEST_F(SchedulerTest, IgnoredCancellationIsNotedAndTheLateResultStillArrivesOnce) {
  VyxStandinOutcome *late = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_hold(late, TRUE);
  vyx_standin_outcome_set_cancel_mode(late, VYX_STANDIN_CANCEL_IGNORE);
  vyx_standin_queue("vyx_webcam_attach_async", late);
  GCancellable *cancellable = g_cancellable_new();
  Completion done;
  vyx_webcam_attach_async(vyx_client_get_webcam(client), cancellable, Completion::callback, &done);
  g_cancellable_cancel(cancellable);
  drain();
  EXPECT_EQ(done.calls, 0);
  auto call = last_call("vyx_webcam_attach_async");
  EXPECT_TRUE(vyx_standin_call_was_cancelled(call.get()));
  EXPECT_EQ(vyx_standin_call_get_state(call.get()), VYX_STANDIN_CALL_HELD);

  EXPECT_EQ(vyx_standin_release_all(nullptr), 1u);
  ASSERT_TRUE(done.wait());
  // Gives a second completion, one caused by the earlier cancellation, the chance to show itself
  // before the count is checked.
  drain();
  EXPECT_EQ(done.calls, 1);
  EXPECT_TRUE(vyx_webcam_attach_finish(vyx_client_get_webcam(client), done.result, nullptr));
  g_object_unref(cancellable);
}

// Once the result has been delivered, a cancellation is neither reported to the program nor noted
// in the record, so the flag tells whether the call was cancelled while it was pending.
TEST_F(SchedulerTest, CancellingAfterCompletionChangesNothing) {
  GCancellable *cancellable = g_cancellable_new();
  Completion done;
  vyx_client_connect_async(client, nullptr, target, cancellable, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  g_cancellable_cancel(cancellable);
  drain();
  EXPECT_EQ(done.calls, 1);
  EXPECT_TRUE(vyx_client_connect_finish(client, done.result, nullptr));
  EXPECT_FALSE(vyx_standin_call_was_cancelled(last_call("vyx_client_connect_async").get()));
  g_object_unref(cancellable);
}

// The callback has to run on the thread that started the operation, even though the cancelled
// signal is handled on the thread that cancels.
TEST_F(SchedulerTest, CancellationFromAnotherThreadStillCompletesOnTheCallersContext) {
  vyx_standin_set_hold("vyx_client_connect_async", TRUE);
  GCancellable *cancellable = g_cancellable_new();
  Completion done;
  vyx_client_connect_async(client, nullptr, target, cancellable, Completion::callback, &done);
  std::thread canceller([cancellable] { g_cancellable_cancel(cancellable); });
  // Joining first means that the whole cancellation has happened on the other thread before this
  // thread's loop turns.
  canceller.join();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.thread, g_thread_self());
  Error error;
  EXPECT_FALSE(vyx_client_connect_finish(client, done.result, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_object_unref(cancellable);
}

// Each kind of transfer is stopped by its own key: an upload by the id its start call returned, a
// download by its remote name, a printed file by its file name. Four transfers are held and three
// are stopped, and the first upload must stay untouched.
TEST_F(SchedulerTest, StoppingATransferCompletesOnlyThatTransferCancelled) {
  VyxFilestorage *storage = vyx_client_get_filestorage(client);
  VyxPrinter *printer = vyx_client_get_printer(client);
  vyx_standin_set_hold(nullptr, TRUE);
  GFile *file = g_file_new_for_path("/tmp/a.txt");
  GFile *files[] = {file, nullptr};
  Completion up1, up2, down, print;
  guint32 id1 = vyx_filestorage_upload_async(storage, files, 1, "", nullptr, nullptr, nullptr,
                                             Completion::callback, &up1);
  // The two uploads have identical arguments, so only their ids can tell them apart. The ids must
  // differ, and the first is checked to be nonzero.
  guint32 id2 = vyx_filestorage_upload_async(storage, files, 1, "", nullptr, nullptr, nullptr,
                                             Completion::callback, &up2);
  EXPECT_NE(id1, 0u);
  EXPECT_NE(id1, id2);
  vyx_filestorage_download_async(storage, item, nullptr, nullptr, Completion::callback, &down);
  vyx_printer_retrieve_file_async(printer, "job.pdf", nullptr, nullptr, Completion::callback,
                                  &print);

  vyx_filestorage_stop_upload(storage, id2);
  vyx_filestorage_stop_download(storage, "docs/report.pdf");
  vyx_printer_stop_retrieve_file(printer, "job.pdf");
  // No transfer has this name, so the call must change nothing.
  vyx_printer_stop_retrieve_file(printer, "other.pdf");
  ASSERT_TRUE(run_until([&] { return up2.calls && down.calls && print.calls; }));
  drain();
  EXPECT_EQ(up1.calls, 0);

  Error error;
  EXPECT_FALSE(vyx_filestorage_upload_finish(storage, up2.result, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  // The same Error object serves all three checks. GLib expects an error slot to be empty when it
  // is filled, so this relies on out() clearing the previous error.
  GFile *none = vyx_filestorage_download_finish(storage, down.result, error.out());
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  none = vyx_printer_retrieve_file_finish(printer, print.result, error.out());
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));

  // Lifting the hold does not release calls that are already held, hence the separate release for
  // the first upload. Its success shows that stopping the second one left it alone.
  vyx_standin_set_hold(nullptr, FALSE);
  vyx_standin_release_all(nullptr);
  ASSERT_TRUE(up1.wait());
  EXPECT_TRUE(vyx_filestorage_upload_finish(storage, up1.result, nullptr));
  g_object_unref(file);
}

// ---- Progress -----------------------------------------------------------------------------------

struct Progress {
  // Pairs of bytes done and bytes in total, in the order in which they arrived.
  std::vector<std::pair<goffset, goffset>> reports;
  // The completion of the same transfer, used to notice reports that come too late. With a null
  // pointer that check is skipped.
  Completion *completion = nullptr;
  int after_completion = 0;

  // Static, so that it fits the C callback type; the object itself arrives through the user data
  // pointer. A report counts as late when the completion callback has already run.
  static void callback(goffset done, goffset total, gpointer data) {
    auto *self = static_cast<Progress *>(data);
    self->reports.emplace_back(done, total);
    if (self->completion && self->completion->calls > 0) ++self->after_completion;
  }
};

// The reports are part of the outcome and are delivered without any further call from the test.
// All three must arrive, in the order they were added, before the completion callback runs.
TEST_F(SchedulerTest, ScriptedProgressArrivesInOrderBeforeTheCompletion) {
  VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_add_progress(outcome, 0, 300);
  vyx_standin_outcome_add_progress(outcome, 100, 300);
  vyx_standin_outcome_add_progress(outcome, 300, 300);
  vyx_standin_queue("vyx_printer_retrieve_file_async", outcome);
  Completion done;
  // The braces fill the fields in their order of declaration: an empty list, then the completion
  // to watch. The late counter keeps its default of 0.
  Progress progress{{}, &done};
  vyx_printer_retrieve_file_async(vyx_client_get_printer(client), "job.pdf", Progress::callback,
                                  &progress, Completion::callback, &done);
  ASSERT_TRUE(done.wait());
  // A report sent after the completion would still be waiting in the loop; draining brings it out
  // so that the counter can catch it.
  drain();
  const std::vector<std::pair<goffset, goffset>> expected = {{0, 300}, {100, 300}, {300, 300}};
  EXPECT_EQ(progress.reports, expected);
  EXPECT_EQ(progress.after_completion, 0);
}

// One report is emitted while the upload is held and one after its release. The first, 10 of 20,
// must arrive. The second, 20 of 20, is accepted because the call is still pending, but it would
// come after the completion and so is never delivered.
TEST_F(SchedulerTest, EmittedProgressReachesAHeldTransferAndNeverFollowsItsCompletion) {
  vyx_standin_set_hold("vyx_filestorage_upload_async", TRUE);
  GFile *file = g_file_new_for_path("/tmp/a.txt");
  GFile *files[] = {file, nullptr};
  Completion done;
  Progress progress{{}, &done};
  vyx_filestorage_upload_async(vyx_client_get_filestorage(client), files, 1, "dest", nullptr,
                               Progress::callback, &progress, Completion::callback, &done);
  auto upload = last_call("vyx_filestorage_upload_async");
  EXPECT_EQ(upload.arg("files"), "[/tmp/a.txt]");
  EXPECT_EQ(upload.arg("n_files"), "1");
  EXPECT_EQ(upload.arg("terminated"), "true");
  EXPECT_EQ(upload.arg("destination"), "dest");
  guint64 id = vyx_standin_call_get_id(upload.get());
  EXPECT_TRUE(vyx_standin_emit_progress(id, 10, 20));
  // The first report has to arrive before the release, so that its delivery does not depend on the
  // completion being due.
  ASSERT_TRUE(run_until([&] { return progress.reports.size() == 1; }));
  EXPECT_TRUE(vyx_standin_release(id));
  EXPECT_TRUE(vyx_standin_emit_progress(id, 20, 20));  // still pending, but after the completion
  ASSERT_TRUE(done.wait());
  drain();
  // Only the report of 10 of 20 was received, although two emissions answered true.
  EXPECT_EQ(progress.reports.size(), 1u);
  EXPECT_EQ(progress.after_completion, 0);
  EXPECT_FALSE(vyx_standin_emit_progress(id, 20, 20)) << "no longer pending";
  g_object_unref(file);
}

// Without a progress callback there is nobody to report to. The scripted report is passed over, an
// emitted one is refused, and neither may keep the transfer from completing.
TEST_F(SchedulerTest, ATransferWithoutProgressCallbackTakesNoReportsAndStillCompletes) {
  VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_add_progress(outcome, 1, 2);
  // Holding the call means that the refused emission below is due to the missing callback and not
  // to a transfer that has already ended.
  vyx_standin_outcome_set_hold(outcome, TRUE);
  vyx_standin_queue("vyx_filestorage_download_async", outcome);
  Completion done;
  vyx_filestorage_download_async(vyx_client_get_filestorage(client), item, nullptr, nullptr,
                                 Completion::callback, &done);
  auto call = last_call("vyx_filestorage_download_async");
  EXPECT_EQ(call.arg("progress"), "false");
  EXPECT_FALSE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), 1, 2));
  vyx_standin_release_all(nullptr);
  ASSERT_TRUE(done.wait());
  GFile *file =
      vyx_filestorage_download_finish(vyx_client_get_filestorage(client), done.result, nullptr);
  EXPECT_NE(file, nullptr);
  if (file) g_object_unref(file);
}

// ---- Fault modes
// ---------------------------------------------------------------------------------

TEST_F(SchedulerTest, TheOtherThreadFaultCompletesOnceOnAnotherThread) {
  VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_fault(outcome, VYX_STANDIN_FAULT_OTHER_THREAD);
  vyx_standin_queue("vyx_client_connect_async", outcome);
  // The callback writes these fields on another thread while this one keeps polling the counter,
  // so they are atomic. A plain Completion is not used here for that purpose.
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<GThread *> thread{nullptr};
    std::atomic<gboolean> ok{FALSE};
    VyxClient *client = nullptr;
  } seen;
  seen.client = client;
  vyx_client_connect_async(
      client, nullptr, target, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *s = static_cast<Seen *>(data);
        s->thread = g_thread_self();
        s->ok = vyx_client_connect_finish(VYX_CLIENT(source), result, nullptr);
        // The counter is raised last. When the waiting thread sees it above 0, the thread and the
        // success flag have already been stored.
        ++s->calls;
      },
      &seen);
  ASSERT_TRUE(run_until([&] { return seen.calls.load() > 0; }));
  drain();
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_NE(seen.thread.load(), g_thread_self());
  EXPECT_TRUE(seen.ok.load());
}

// A call with this fault stays pending whatever the program does: the cancellation is noted on the
// record but brings no completion. Only a reset ends it, and even then the callback is not run.
TEST_F(SchedulerTest, TheNeverCompleteFaultIgnoresCancellationAndIsDroppedByReset) {
  VyxStandinOutcome *outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_fault(outcome, VYX_STANDIN_FAULT_NEVER_COMPLETE);
  vyx_standin_queue("vyx_client_connect_async", outcome);
  GCancellable *cancellable = g_cancellable_new();
  Completion done;
  vyx_client_connect_async(client, nullptr, target, cancellable, Completion::callback, &done);
  g_cancellable_cancel(cancellable);
  drain();
  EXPECT_EQ(done.calls, 0);
  EXPECT_EQ(vyx_standin_pending(nullptr), 1u);
  // The test holds its own reference to the record, so it can still read the state after the reset
  // has emptied the log.
  VyxStandinCall *call = vyx_standin_get_last_call("vyx_client_connect_async");
  EXPECT_TRUE(vyx_standin_call_was_cancelled(call));

  vyx_standin_reset();
  drain();
  EXPECT_EQ(done.calls, 0);
  EXPECT_EQ(vyx_standin_pending(nullptr), 0u);
  // A call that completes with the cancelled error on reset, as in the last test, is a different
  // case: this one is dropped, and its Completion never hears of it.
  EXPECT_EQ(vyx_standin_call_get_state(call), VYX_STANDIN_CALL_DROPPED);
  vyx_standin_call_unref(call);
  g_object_unref(cancellable);
}

// ---- Where completions run ----------------------------------------------------------------------

TEST_F(SchedulerTest, ACallFromAWorkerCompletesOnTheWorkersThreadDefaultContext) {
  // Filled in on the worker and read here only after the join, so the fields need no locking.
  struct Result {
    GThread *worker = nullptr;
    Completion done;
    GMainContext *context = nullptr;
    bool ok = false;
  } result;
  std::thread worker([&result] {
    GMainContext *context = g_main_context_new();
    // Must come before the operation starts, because the thread-default context at the time of the
    // call decides where the completion runs.
    g_main_context_push_thread_default(context);
    result.worker = g_thread_self();
    result.context = context;
    vyx_client_probe_server_async("example.test", 443, VYX_TRANSPORT_TYPE_WEBSOCKET, 1000, nullptr,
                                  Completion::callback, &result.done);
    // The worker turns its own context. The main thread is blocked in join() meanwhile, so a
    // completion sent to the main context could not arrive.
    result.ok = run_until([&] { return result.done.calls > 0; }, context);
    if (result.ok) result.ok = vyx_client_probe_server_finish(result.done.result, nullptr);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  worker.join();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.done.calls, 1);
  EXPECT_EQ(result.done.thread, result.worker);
  // Only the pointer values are compared, because the worker has already given up its reference to
  // the context.
  EXPECT_EQ(result.done.context, result.context);
}

// ---- Call log -----------------------------------------------------------------------------------

TEST_F(SchedulerTest, TheCallLogKeepsArgumentsAndBlanksEverySecret) {
  // Each secret passed in this test ends in "-X". One search for that marker in the printed record
  // then shows whether any part of the value got through, whatever the argument is called.
  VyxWebauthn *webauthn = vyx_client_get_webauthn(client);
  VyxReconnectionTokenProvider *provider = vyx_reconnection_token_provider_new();
  Completion connect, authenticate;
  vyx_client_connect_async(client, "gateway-token-X", target, nullptr, Completion::callback,
                           &connect);
  vyx_authenticator_authenticate_async(authenticator, "alice", "password-X", nullptr,
                                       Completion::callback, &authenticate);
  vyx_webauthn_set_device_pin(webauthn, "1234-X");
  vyx_client_set_extension_data(client, "extension-token-X");
  vyx_reconnection_token_provider_set_client(provider, "reconnection-token-X", client);
  VyxGatewayTokenProvider *gateway =
      vyx_gateway_token_provider_new("gw.example.test", 443, nullptr, "session-1", "gw-token-X");
  // Both operations must complete before the test ends, since their Completions live on its stack.
  ASSERT_TRUE(run_until([&] { return connect.calls && authenticate.calls; }));

  const struct {
    const char *operation;
    const char *argument;
  } secrets[] = {{"vyx_client_connect_async", "gateway_token"},
                 {"vyx_authenticator_authenticate_async", "password"},
                 {"vyx_webauthn_set_device_pin", "pin"},
                 {"vyx_client_set_extension_data", "extension_data"},
                 {"vyx_reconnection_token_provider_set_client", "token"},
                 {"vyx_gateway_token_provider_new", "gateway_token"}};
  for (const auto &secret : secrets) {
    SCOPED_TRACE(secret.operation);
    auto call = last_call(secret.operation);
    ASSERT_TRUE(call);
    EXPECT_EQ(call.arg(secret.argument), "<blanked>");
    // The printed line is checked in addition to the single argument, in case the secret turns up
    // in another argument or another form.
    EXPECT_EQ(call.str().find("-X"), std::string::npos) << call.str();
  }
  auto auth = last_call("vyx_authenticator_authenticate_async");
  EXPECT_EQ(auth.arg("username"), "alice");
  EXPECT_EQ(vyx_standin_call_get_object(auth.get()), authenticator);
  auto connect_call = last_call("vyx_client_connect_async");
  EXPECT_EQ(connect_call.arg("target"), "session-1");
  // The record also keeps the address of the argument, so a test can tell whether the very same
  // target object was passed and not merely one with the same session id.
  EXPECT_EQ(vyx_standin_call_get_argument_pointer(connect_call.get(), "target"), target);

  // An absent token is recorded as NULL, not as a blank.
  vyx_client_connect_async(client, nullptr, target, nullptr, nullptr, nullptr);
  auto without = last_call("vyx_client_connect_async");
  EXPECT_TRUE(vyx_standin_call_has_argument(without.get(), "gateway_token"));
  // A null argument is present in the record but has no text. That differs from an argument the
  // operation does not have, such as "password" below, which is not present at all.
  EXPECT_EQ(without.arg("gateway_token"), std::nullopt);
  EXPECT_EQ(without.str(),
            "vyx_client_connect_async(gateway_token=NULL, target=session-1, cancellable=false)");
  EXPECT_FALSE(vyx_standin_call_has_argument(without.get(), "password"));

  g_object_unref(gateway);
  g_object_unref(provider);
}

TEST_F(SchedulerTest, TheLogIsReadInCallOrderAndByOperation) {
  vyx_standin_clear_calls();  // the construction of the fixture's objects
  // Three calls are recorded, two of them with the same name. Counted over the whole log the
  // second disconnect has index 2, but counted among the disconnects it has index 1.
  vyx_client_disconnect(client);
  vyx_client_reset_idle_timeout(client);
  vyx_client_disconnect(client);
  EXPECT_EQ(vyx_standin_count_calls(nullptr), 3u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 2u);

  auto first = RecordedCall(vyx_standin_get_call(nullptr, 0));
  auto second = RecordedCall(vyx_standin_get_call(nullptr, 1));
  auto third_disconnect = RecordedCall(vyx_standin_get_call("vyx_client_disconnect", 1));
  EXPECT_STREQ(vyx_standin_call_get_operation(first.get()), "vyx_client_disconnect");
  EXPECT_STREQ(vyx_standin_call_get_operation(second.get()), "vyx_client_reset_idle_timeout");
  // Ids grow with each call across all operations, so they give the order of calls even between
  // records found by different names.
  EXPECT_LT(vyx_standin_call_get_id(first.get()), vyx_standin_call_get_id(second.get()));
  EXPECT_LT(vyx_standin_call_get_id(second.get()), vyx_standin_call_get_id(third_disconnect.get()));
  // A synchronous call is recorded as completed right away and is never pending.
  EXPECT_FALSE(vyx_standin_call_is_async(first.get()));
  EXPECT_EQ(vyx_standin_call_get_state(first.get()), VYX_STANDIN_CALL_COMPLETED);
  // An index past the last match gives null: there are two disconnects, with the indices 0 and 1.
  EXPECT_EQ(vyx_standin_get_call("vyx_client_disconnect", 2), nullptr);

  auto found = RecordedCall(vyx_standin_lookup_call(vyx_standin_call_get_id(second.get())));
  EXPECT_EQ(found.get(), second.get());
  EXPECT_EQ(vyx_standin_lookup_call(G_MAXUINT64), nullptr);

  vyx_standin_clear_calls();
  EXPECT_EQ(vyx_standin_count_calls(nullptr), 0u);
  // A record taken before stays readable.
  EXPECT_STREQ(vyx_standin_call_get_operation(first.get()), "vyx_client_disconnect");
}

// ---- Fallible synchronous functions
// --------------------------------------------------------------

TEST_F(SchedulerTest, ScriptedErrorsReachFallibleSynchronousFunctions) {
  // The log set-up writes real files: into a folder of this test's own.
  char *log_folder = g_dir_make_tmp("vyx-scheduler-XXXXXX", nullptr);
  ASSERT_NE(log_folder, nullptr);
  VyxChannelName *name = vyx_channel_name_new_from_string("echo::one");
  VyxDisplayMapper *mapper = vyx_display_get_mapper(vyx_client_get_display(client));
  GBytes *message = g_bytes_new_static("hi", 2);
  // One row per synchronous function that can fail. The lambdas capture the locals above by
  // reference, so the table must not outlive this test.
  const struct {
    const char *operation;
    std::function<bool(GError **)> call;
    // False for functions without an error parameter. They report failure by their return value
    // alone, and the scripted error can then be read only from the call record.
    bool has_error_slot;
  } table[] = {
      {"vyx_client_register_custom_channel",
       [&](GError **e) { return vyx_client_register_custom_channel(client, name, e) == TRUE; },
       true},
      {"vyx_client_send_custom_channel_message",
       [&](GError **e) {
         return vyx_client_send_custom_channel_message(client, name, message, e) == TRUE;
       },
       true},
      {"vyx_display_mapper_map",
       [&](GError **e) { return vyx_display_mapper_map(mapper, nullptr, 0, e) == TRUE; }, true},
      {"vyx_sasl_init_client",
       [&](GError **e) { return vyx_sasl_init_client("/p", "/c", e) == TRUE; }, true},
      {"vyx_log_setup",
       [&](GError **) {
         return vyx_log_setup("viewer", log_folder, "info", 1, 1, VYX_LOG_ROTATION_SUFFIX_INDEX,
                              VYX_LOG_LEVEL_TRACE, TRUE, VYX_LOG_TIMESTAMPS_LOCAL) == TRUE;
       },
       false},
      {"vyx_log_setup_metrics",
       [&](GError **) { return vyx_log_setup_metrics("viewer", nullptr) == TRUE; }, false},
      {"vyx_printer_discard_file",
       [&](GError **) {
         return vyx_printer_discard_file(vyx_client_get_printer(client), "job.pdf") == TRUE;
       },
       false},
  };
  // Registration first, so that sending succeeds when nothing is scripted.
  for (const auto &entry : table) {
    SCOPED_TRACE(entry.operation);
    Error error;
    EXPECT_TRUE(entry.call(error.out()));
    EXPECT_EQ(error.error, nullptr);
  }
  for (const auto &entry : table) {
    SCOPED_TRACE(entry.operation);
    // Each row queues an error, calls the function and calls it again. The first call takes the
    // error; the second finds the queue empty and succeeds as it did in the loop above.
    ASSERT_TRUE(vyx_standin_queue_error(entry.operation, VYX_PROTOCOL_ERROR,
                                        VYX_PROTOCOL_ERROR_SERVER_BUSY, "busy"));
    Error error;
    EXPECT_FALSE(entry.call(error.out()));
    if (entry.has_error_slot) {
      EXPECT_TRUE(error.matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_SERVER_BUSY));
    }
    // The record has to be fetched before the function is called again, because that call becomes
    // the last one in the log and carries no error.
    auto call = last_call(entry.operation);
    EXPECT_TRUE(g_error_matches(vyx_standin_call_get_error(call.get()), VYX_PROTOCOL_ERROR,
                                VYX_PROTOCOL_ERROR_SERVER_BUSY));
    EXPECT_TRUE(entry.call(error.out())) << "an outcome is taken once";
  }
  g_bytes_unref(message);
  vyx_display_mapper_unref(mapper);
  vyx_channel_name_unref(name);
  for (const char *file : {"viewer.log", "viewer.log.1"}) {
    char *path = g_build_filename(log_folder, file, nullptr);
    // The result is not checked, so a file that was never written does no harm here.
    g_unlink(path);
    g_free(path);
  }
  // g_rmdir fails on a folder that still holds something, so success shows that no other file was
  // left behind.
  EXPECT_EQ(g_rmdir(log_folder), 0) << "only the log and its rotated copy were written";
  g_free(log_folder);
}

// ---- Reset
// ---------------------------------------------------------------------------------------

TEST_F(SchedulerTest, ResetCompletesPendingCallsCancelledAndForgetsTheScript) {
  vyx_standin_set_hold(nullptr, TRUE);
  // This error is never taken before the reset. If the script survived, the attachment at the end
  // of the test would fail with it.
  vyx_standin_queue_error("vyx_webcam_attach_async", VYX_SHARED_DEVICE_ERROR, 2, "queued");
  Completion held;
  vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &held);
  vyx_standin_clock_set_manual(TRUE);
  // An hour is 3,600,000,000 microseconds, more than a 32-bit integer can hold, so the
  // multiplication has to be done in 64 bits.
  vyx_standin_clock_advance(gint64{3600} * G_USEC_PER_SEC);

  // The queue and the log are empty as soon as this returns. The held call is also ended by it,
  // but its completion still goes through the main loop and so arrives only in the wait below.
  vyx_standin_reset();
  EXPECT_EQ(vyx_standin_queued(nullptr), 0u);
  EXPECT_EQ(vyx_standin_count_calls(nullptr), 0u);
  ASSERT_TRUE(held.wait());
  Error error;
  EXPECT_FALSE(vyx_client_connect_finish(client, held.result, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));

  // No hold, no script, real time.
  const gint64 sdk_time = vyx_standin_clock_get_time();
  // Read after the SDK's clock, so that on a clock running in real time again it cannot be the
  // smaller of the two. Had the added hour remained, the SDK's time would be far ahead.
  const gint64 real_time = g_get_monotonic_time();
  EXPECT_LE(sdk_time, real_time) << "the clock kept the hour it was advanced";
  Completion fresh;
  vyx_webcam_attach_async(vyx_client_get_webcam(client), nullptr, Completion::callback, &fresh);
  // Completing without a release shows that the hold for every operation is gone, and the success
  // below that the queued error is gone too.
  ASSERT_TRUE(fresh.wait());
  EXPECT_TRUE(vyx_webcam_attach_finish(vyx_client_get_webcam(client), fresh.result, nullptr));
}

}  // namespace scheduler_test
}  // namespace
