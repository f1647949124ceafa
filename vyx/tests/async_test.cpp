// The asynchronous bridge against the SDK stand-in: every `_async`/`_finish` pair in its
// callback and future forms, exactly one completion, errors as they came, drop-cancels and
// late completions, arguments as passed, progress streams, and the process stops on misuse.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/glib/rt/task.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/client.hpp"
#include "vyx/probe_endpoint.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::glib::Ref;
using vyx_test::await_into;
using vyx_test::BindingTest;
using vyx_test::ContextOwner;
using vyx_test::drain;
using vyx_test::LastCall;
using vyx_test::Probe;
using vyx_test::run_until;
using vyx_test::whole_line;

// What an operation delivered, whatever its value type.
struct Outcome {
  std::optional<vyx::Error> error;
  bool has_value = false;
};

template <class T>
Outcome outcome_of(vyx::Result<T> result) {
  if (!result.ok()) return Outcome{std::move(result).error(), false};
  if constexpr (std::is_void_v<T>) {
    return Outcome{std::nullopt, true};
  } else {
    return Outcome{std::nullopt, static_cast<bool>(result.value())};
  }
}

template <class T>
vyx::Callback<T> reporting_to(std::function<void(Outcome)> report) {
  return [report = std::move(report)](vyx::Result<T> result) { report(outcome_of(std::move(result))); };
}

template <class T>
Probe await_outcome(vyx::Future<T> future, std::optional<Outcome>* out) {
  auto result = co_await future;
  out->emplace(outcome_of(std::move(result)));
}

// A future of any value type.
struct AnyFuture {
  std::function<Probe(std::optional<Outcome>*)> await;
};

template <class T>
AnyFuture erase(vyx::Future<T> future) {
  auto holder = std::make_shared<std::optional<vyx::Future<T>>>(std::move(future));
  return AnyFuture{[holder](std::optional<Outcome>* out) {
    auto future = std::move(**holder);
    holder->reset();
    return await_outcome(std::move(future), out);
  }};
}

// Awaits on the loop's thread: the coroutine runs up to its first suspension here.
Probe start(AnyFuture& future, std::optional<Outcome>* out) {
  ContextOwner owner;
  return future.await(out);
}

class AsyncTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    if (uses_download_folder()) {
      folder_.reset(g_dir_make_tmp("vyx-async-XXXXXX", nullptr));
      ASSERT_TRUE(folder_);
      vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, folder_.get());
    }
    client.emplace(vyx::Client::builder().property("host", "example.test").port(443).build());
    authenticator.emplace(vyx::Authenticator::builder().property("host", "example.test").build());
    item.emplace(Ref<VyxFilestorageItem>::adopt(vyx_standin_filestorage_item_new(
        "docs/report.pdf", "report.pdf", VYX_FILESTORAGE_ITEM_TYPE_FILE, 10, nullptr)));
    endpoint.emplace(vyx::ProbeEndpoint::new_("a.example.test:443", vyx::TransportType::Quic));
    target.emplace(vyx::SessionTarget::new_("session-1", "auth-token-1"));
    files = {Ref<GFile>::adopt(g_file_new_for_path("/srv/upload/a.txt")),
             Ref<GFile>::adopt(g_file_new_for_path("/srv/upload/b.txt"))};
  }

  void TearDown() override {
    files.clear();
    target.reset();
    endpoint.reset();
    item.reset();
    authenticator.reset();
    client.reset();
    BindingTest::TearDown();
    if (folder_) g_rmdir(folder_.get());
  }

  // Death tests end in a process that cannot clean up after itself.
  virtual bool uses_download_folder() const { return true; }

 public:
  std::optional<vyx::Client> client;
  std::optional<vyx::Authenticator> authenticator;
  std::optional<vyx::FilestorageItem> item;
  std::optional<vyx::ProbeEndpoint> endpoint;
  std::optional<vyx::SessionTarget> target;
  std::vector<Ref<GFile>> files;

 private:
  corvanes::glib::Unique<gchar> folder_;
};

// One asynchronous SDK operation in both forms.
struct Operation {
  const char* name;
  bool takes_cancellable;
  // Whether the future form starts only when first awaited (an upload starts at once).
  bool lazy;
  std::function<void(AsyncTest&, GCancellable*, std::function<void(Outcome)>)> call;
  std::function<AnyFuture(AsyncTest&)> future;
};

const std::vector<Operation>& operations() {
  using File = Ref<GFile>;
  using Bytes = corvanes::glib::Unique<GBytes>;
  static const std::vector<Operation> table = {
      {"vyx_client_connect_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.client->connect("gateway-token", *t.target, c, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->connect_future("gateway-token", *t.target)); }},
      {"vyx_client_probe_server_async", true, true,
       [](AsyncTest&, GCancellable* c, auto report) {
         vyx::Client::probe_server("example.test", 443, vyx::TransportType::Quic, 1000, c, reporting_to<void>(report));
       },
       [](AsyncTest&) {
         return erase(vyx::Client::probe_server_future("example.test", 443, vyx::TransportType::Quic, 1000));
       }},
      {"vyx_authenticator_connect_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) { t.authenticator->connect(c, reporting_to<void>(report)); },
       [](AsyncTest& t) { return erase(t.authenticator->connect_future()); }},
      {"vyx_authenticator_authenticate_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.authenticator->authenticate("alice", "secret", c, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.authenticator->authenticate_future("alice", "secret")); }},
      {"vyx_probe_endpoints_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         vyx::probe_endpoints({&*t.endpoint, 1}, 5000, c, reporting_to<vyx::EndpointList>(report));
       },
       [](AsyncTest& t) { return erase(vyx::probe_endpoints_future({*t.endpoint}, 5000)); }},
      {"vyx_display_get_screenshot_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.client->display().screenshot(c, reporting_to<Bytes>(report));
       },
       [](AsyncTest& t) { return erase(t.client->display().screenshot_future()); }},
      {"vyx_webcam_attach_async", true, true,
       [](AsyncTest& t, GCancellable* c, auto report) { t.client->webcam().attach(c, reporting_to<void>(report)); },
       [](AsyncTest& t) { return erase(t.client->webcam().attach_future()); }},
      {"vyx_filestorage_create_folder_async", false, true,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().create_folder("new", reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().create_folder_future("new")); }},
      {"vyx_filestorage_delete_async", false, true,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().delete_(*t.item, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().delete_future(*t.item)); }},
      {"vyx_filestorage_move_async", false, true,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().move_(*t.item, "renamed.pdf", reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().move_future(*t.item, "renamed.pdf")); }},
      {"vyx_filestorage_upload_async", false, false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().upload(t.files, "dest", nullptr, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().upload_future(t.files, "dest").result); }},
      {"vyx_filestorage_download_async", false, true,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().download(*t.item, nullptr, reporting_to<File>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().download_future(*t.item).result); }},
      {"vyx_printer_retrieve_file_async", false, true,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->printer().retrieve_file("job-1.pdf", nullptr, reporting_to<File>(report));
       },
       [](AsyncTest& t) { return erase(t.client->printer().retrieve_file_future("job-1.pdf").result); }},
  };
  return table;
}

// Every `_async` function that the SDK declares has a row above.
TEST_F(AsyncTest, TheTableCoversEveryAsynchronousOperation) {
  std::vector<std::string> names;
  for (const auto& op : operations()) names.emplace_back(op.name);
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre(
                  "vyx_client_connect_async", "vyx_client_probe_server_async", "vyx_authenticator_connect_async",
                  "vyx_authenticator_authenticate_async", "vyx_probe_endpoints_async",
                  "vyx_display_get_screenshot_async", "vyx_webcam_attach_async", "vyx_filestorage_create_folder_async",
                  "vyx_filestorage_delete_async", "vyx_filestorage_move_async", "vyx_filestorage_upload_async",
                  "vyx_filestorage_download_async", "vyx_printer_retrieve_file_async"));
  for (const auto& name : names) EXPECT_TRUE(vyx_standin_is_operation(name.c_str())) << name;
}

// Runs the callback form; answers how often its callback ran and the last outcome.
std::pair<int, std::optional<Outcome>> run_callback_form(AsyncTest& t, const Operation& op,
                                                         GCancellable* cancellable = nullptr) {
  auto calls = std::make_shared<int>(0);
  auto last = std::make_shared<std::optional<Outcome>>();
  op.call(t, cancellable, [calls, last](Outcome outcome) {
    ++*calls;
    *last = std::move(outcome);
  });
  EXPECT_EQ(*calls, 0) << "completed inside the start call";
  EXPECT_TRUE(run_until([&] { return *calls > 0 && vyx_standin_pending(op.name) == 0; }));
  drain();
  return {*calls, *last};
}

TEST_F(AsyncTest, EveryOperationDeliversItsValueOnceInBothForms) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    auto [calls, outcome] = run_callback_form(*this, op);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->error.has_value()) << outcome->error->message();
    EXPECT_TRUE(outcome->has_value);

    const guint before = vyx_standin_count_calls(op.name);
    AnyFuture future = op.future(*this);
    if (op.lazy) {
      EXPECT_EQ(vyx_standin_count_calls(op.name), before) << "started before awaited";
    }
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    EXPECT_EQ(vyx_standin_count_calls(op.name), before + 1);
    EXPECT_FALSE(awaited.has_value()) << "resumed inside the start call";
    ASSERT_TRUE(run_until([&] { return awaited.has_value(); }));
    EXPECT_FALSE(awaited->error.has_value()) << awaited->error->message();
    EXPECT_TRUE(awaited->has_value);
    EXPECT_TRUE(probe.done());
  }
}

TEST_F(AsyncTest, EveryOperationFailsOnceWithTheSdkErrorInBothForms) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    const std::string message = std::string("busy: ") + op.name;
    for (int form = 0; form < 2; ++form) {
      ASSERT_TRUE(vyx_standin_queue_error(op.name, vyx_protocol_error_quark(), VYX_PROTOCOL_ERROR_SERVER_BUSY,
                                          message.c_str()));
      std::optional<Outcome> outcome;
      if (form == 0) {
        auto [calls, last] = run_callback_form(*this, op);
        EXPECT_EQ(calls, 1) << "exactly one callback on failure";
        outcome = std::move(last);
      } else {
        AnyFuture future = op.future(*this);
        Probe probe = start(future, &outcome);
        ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
      }
      ASSERT_TRUE(outcome.has_value());
      ASSERT_TRUE(outcome->error.has_value());
      EXPECT_EQ(outcome->error->domain(), vyx_protocol_error_quark());
      EXPECT_EQ(outcome->error->kind<vyx::ProtocolError>(), vyx::ProtocolError::ServerBusy);
      EXPECT_EQ(outcome->error->message(), message);
    }
  }
}

TEST_F(AsyncTest, DroppingAPendingFutureCancelsOperationsThatTakeACancellable) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    vyx_standin_set_hold(op.name, TRUE);
    AnyFuture future = op.future(*this);
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    LastCall call(op.name);
    ASSERT_EQ(call.state(), VYX_STANDIN_CALL_HELD);

    probe.reset();  // drops the future
    if (op.takes_cancellable) {
      EXPECT_TRUE(call.cancelled());
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(op.name) == 0; }));
      EXPECT_TRUE(g_error_matches(vyx_standin_call_get_error(call.get()), G_IO_ERROR, G_IO_ERROR_CANCELLED));
    } else {
      // Nothing stops the SDK operation; its completion still comes and is released unread.
      EXPECT_FALSE(call.cancelled());
      EXPECT_EQ(vyx_standin_pending(op.name), 1u);
      EXPECT_EQ(vyx_standin_release_all(op.name), 1u);
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(op.name) == 0; }));
    }
    drain();
    EXPECT_FALSE(awaited.has_value());
    vyx_standin_set_hold(op.name, FALSE);
  }
}

// A late value: the SDK ignores the cancellation (or takes none) and completes with an object
// after the future was dropped; the binding releases it without anyone reading it.
TEST_F(AsyncTest, ALateCompletionIsReleasedUnread) {
  struct Case {
    const char* operation;
    std::function<AnyFuture(AsyncTest&)> future;
    std::function<gpointer(VyxStandinOutcome*)> set_value;
  };
  const Case cases[] = {
      {"vyx_probe_endpoints_async",
       [](AsyncTest& t) { return erase(vyx::probe_endpoints_future({*t.endpoint}, 5000)); },
       [](VyxStandinOutcome* outcome) -> gpointer {
         GListStore* list = g_list_store_new(G_TYPE_OBJECT);
         vyx_standin_outcome_set_list(outcome, G_LIST_MODEL(list));
         return list;
       }},
      {"vyx_filestorage_download_async",
       [](AsyncTest& t) { return erase(t.client->filestorage().download_future(*t.item).result); },
       [](VyxStandinOutcome* outcome) -> gpointer {
         GFile* file = g_file_new_for_path("/srv/late/report.pdf");
         vyx_standin_outcome_set_file(outcome, file);
         return file;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
    gpointer value = c.set_value(outcome);
    g_object_add_weak_pointer(G_OBJECT(value), &value);
    g_object_unref(value);  // the outcome holds it now
    vyx_standin_outcome_set_hold(outcome, TRUE);
    vyx_standin_outcome_set_cancel_mode(outcome, VYX_STANDIN_CANCEL_IGNORE);
    ASSERT_TRUE(vyx_standin_queue(c.operation, outcome));

    AnyFuture future = c.future(*this);
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    probe.reset();
    ASSERT_EQ(vyx_standin_release_all(c.operation), 1u);
    ASSERT_TRUE(run_until([&] { return vyx_standin_pending(c.operation) == 0; }));
    drain();
    EXPECT_FALSE(awaited.has_value());
    EXPECT_EQ(value, nullptr) << "the late value was kept";
    if (value) g_object_remove_weak_pointer(G_OBJECT(value), &value);
  }
}

TEST_F(AsyncTest, ALinkedCancellableEndsTheFutureButDroppingNeverCancelsIt) {
  Ref<GCancellable> outer = Ref<GCancellable>::adopt(g_cancellable_new());
  vyx_standin_set_hold("vyx_webcam_attach_async", TRUE);

  std::optional<vyx::Result<void>> dropped;
  {
    ContextOwner owner;
    Probe probe = await_into(vyx::with_cancellable(outer.get(), client->webcam().attach_future()), &dropped);
  }
  EXPECT_FALSE(g_cancellable_is_cancelled(outer.get())) << "a dropped future cancelled the outer one";

  std::optional<vyx::Result<void>> linked;
  ContextOwner owner;
  Probe probe = await_into(vyx::with_cancellable(outer.get(), client->webcam().attach_future()), &linked);
  g_cancellable_cancel(outer.get());
  ASSERT_TRUE(run_until([&] { return linked.has_value(); }));
  ASSERT_FALSE(linked->ok());
  EXPECT_TRUE(linked->error().is_cancelled());
  vyx_standin_set_hold("vyx_webcam_attach_async", FALSE);
}

TEST_F(AsyncTest, TheCallbackFormPassesItsCancellable) {
  const Operation& connect = operations().front();
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  vyx_standin_set_hold(connect.name, TRUE);
  int calls = 0;
  std::optional<Outcome> outcome;
  connect.call(*this, cancellable.get(), [&](Outcome o) {
    ++calls;
    outcome = std::move(o);
  });
  g_cancellable_cancel(cancellable.get());
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(connect.name) == 0; }));
  drain();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(outcome && outcome->error);
  EXPECT_TRUE(outcome->error->is_cancelled());
  vyx_standin_set_hold(connect.name, FALSE);
}

// The viewer's coroutines are runtime tasks: a future awaits there like any other.
corvanes::rt::Task<> connect_then_attach(vyx::Client client, vyx::SessionTarget target,
                                         std::vector<std::string>* steps) {
  auto connected = co_await client.connect_future(std::nullopt, target);
  steps->push_back(connected.ok() ? "connected" : "connect failed");
  auto attached = co_await client.webcam().attach_future();
  steps->push_back(attached.ok() ? "attached" : "attach failed: " + std::string(attached.error().message()));
}

TEST_F(AsyncTest, FuturesAwaitInsideRuntimeTasks) {
  vyx_standin_queue_error("vyx_webcam_attach_async", vyx_shared_device_error_quark(), VYX_SHARED_DEVICE_ERROR_RESERVED,
                          "Camera reserved");
  std::vector<std::string> steps;
  corvanes::rt::spawn_local(connect_then_attach(*client, *target, &steps));
  ASSERT_TRUE(run_until([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"connected", "attach failed: Camera reserved"}));
}

// ---- Arguments ----------------------------------------------------------------------------------

TEST_F(AsyncTest, AbsentTextsArePassedAsNullAndListsWithTheirExactLength) {
  auto ignore = [](auto) {};
  client->connect(std::nullopt, *target, nullptr, ignore);
  EXPECT_EQ(LastCall("vyx_client_connect_async").arg("gateway_token"), std::nullopt);
  EXPECT_EQ(LastCall("vyx_client_connect_async").arg("target"), "session-1");
  client->connect("", *target, nullptr, ignore);
  EXPECT_EQ(LastCall("vyx_client_connect_async").arg("gateway_token"), "<blanked>") << "an empty token is a token";

  authenticator->authenticate(std::nullopt, std::nullopt, nullptr, ignore);
  EXPECT_EQ(LastCall("vyx_authenticator_authenticate_async").arg("password"), std::nullopt);
  EXPECT_EQ(LastCall("vyx_authenticator_authenticate_async").arg("username"), std::nullopt);

  vyx::probe_endpoints({}, 5000, nullptr, ignore);
  EXPECT_EQ(LastCall("vyx_probe_endpoints_async").arg("n_endpoints"), "0");
  auto second = vyx::ProbeEndpoint::new_("b.example.test:8443", vyx::TransportType::Websocket);
  std::vector<vyx::ProbeEndpoint> both{*endpoint, second};
  vyx::probe_endpoints(both, 5000, nullptr, ignore);
  EXPECT_EQ(LastCall("vyx_probe_endpoints_async").arg("n_endpoints"), "2");
  EXPECT_EQ(LastCall("vyx_probe_endpoints_async").arg("endpoints"),
            "[a.example.test:443/quic, b.example.test:8443/websocket]");

  client->filestorage().upload({}, "dest", nullptr, ignore);
  LastCall empty_upload("vyx_filestorage_upload_async");
  EXPECT_EQ(empty_upload.arg("n_files"), "0");
  EXPECT_EQ(empty_upload.arg("terminated"), "true") << "the array holds the terminating NULL";
  EXPECT_EQ(empty_upload.arg("cancellable"), "false");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
}

// ---- Transfers ----------------------------------------------------------------------------------

// Reads every report of the stream.
Probe read_progress(vyx::ProgressStream progress, std::vector<vyx::Progress>* reports, bool* ended) {
  while (auto report = co_await progress.next()) reports->push_back(*report);
  *ended = true;
}

// Awaits a transfer's result and reads its progress reports alongside (a download or a
// retrieval starts when its result is first awaited).
struct TransferReader {
  std::vector<vyx::Progress> reports;
  bool ended = false;
  std::optional<Outcome> outcome;
  std::optional<Probe> result_probe;
  std::optional<Probe> progress_probe;

  template <class T>
  void start(vyx::Future<T> result, vyx::ProgressStream progress) {
    ContextOwner owner;
    result_probe.emplace(await_outcome(std::move(result), &outcome));
    progress_probe.emplace(read_progress(std::move(progress), &reports, &ended));
  }
  bool done() const { return outcome.has_value() && ended; }
};

TEST_F(AsyncTest, AnUploadReportsItsIdAndItsProgressInOrder) {
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_add_progress(outcome, 1, 10);
  vyx_standin_outcome_add_progress(outcome, 5, 10);
  vyx_standin_outcome_add_progress(outcome, 10, 10);
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_upload_async", outcome));

  auto upload = client->filestorage().upload_future(files, "dest");
  LastCall call("vyx_filestorage_upload_async");
  EXPECT_EQ(call.arg("upload_id"), std::to_string(upload.id));
  EXPECT_EQ(call.arg("files"), "[/srv/upload/a.txt, /srv/upload/b.txt]");
  EXPECT_EQ(call.arg("n_files"), "2");
  EXPECT_EQ(call.arg("terminated"), "true");
  EXPECT_EQ(call.arg("destination"), "dest");
  EXPECT_EQ(call.arg("progress"), "true");

  TransferReader reader;
  reader.start(std::move(upload.result), std::move(upload.progress));
  ASSERT_TRUE(run_until([&] { return reader.done(); }));
  EXPECT_FALSE(reader.outcome->error.has_value());
  EXPECT_EQ(reader.reports, (std::vector<vyx::Progress>{{1, 10}, {5, 10}, {10, 10}}));
}

TEST_F(AsyncTest, ReportsAfterTheStreamWasDroppedAreDiscardedWithoutBlocking) {
  vyx_standin_set_hold("vyx_filestorage_upload_async", TRUE);
  auto upload = client->filestorage().upload_future(files, "dest");
  LastCall call("vyx_filestorage_upload_async");
  upload.progress = vyx::ProgressStream(nullptr);  // the caller stops reading
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), i, 1000));
  }
  drain();
  vyx_standin_release_all("vyx_filestorage_upload_async");
  std::optional<vyx::Result<void>> result;
  ContextOwner owner;
  Probe probe = await_into(std::move(upload.result), &result);
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  EXPECT_TRUE(result->ok());
  vyx_standin_set_hold("vyx_filestorage_upload_async", FALSE);
}

TEST_F(AsyncTest, StoppedTransfersEndWithTheCancelledError) {
  vyx_standin_set_hold(nullptr, TRUE);
  auto storage = client->filestorage();
  auto upload = storage.upload_future(files, "dest");
  auto download = storage.download_future(*item);
  auto retrieval = client->printer().retrieve_file_future("job-1.pdf");

  std::optional<vyx::Result<void>> uploaded;
  std::optional<vyx::Result<Ref<GFile>>> downloaded;
  std::optional<vyx::Result<Ref<GFile>>> retrieved;
  ContextOwner owner;
  Probe p1 = await_into(std::move(upload.result), &uploaded);
  Probe p2 = await_into(std::move(download.result), &downloaded);
  Probe p3 = await_into(std::move(retrieval.result), &retrieved);
  EXPECT_EQ(vyx_standin_pending(nullptr), 3u);

  storage.stop_upload(upload.id);
  storage.stop_download("docs/report.pdf");
  client->printer().stop_retrieve_file("job-1.pdf");
  ASSERT_TRUE(run_until([&] { return uploaded && downloaded && retrieved; }));
  EXPECT_TRUE(!uploaded->ok() && uploaded->error().is_cancelled());
  EXPECT_TRUE(!downloaded->ok() && downloaded->error().is_cancelled());
  EXPECT_TRUE(!retrieved->ok() && retrieved->error().is_cancelled());
  EXPECT_TRUE(download.progress.ended());
  vyx_standin_set_hold(nullptr, FALSE);
}

TEST_F(AsyncTest, DownloadsAndRetrievalsPassAProgressCallbackOnlyWhenGivenOne) {
  // Without one: NULL to the SDK, and the transfer still completes.
  std::optional<Outcome> plain;
  client->filestorage().download(*item, nullptr, reporting_to<Ref<GFile>>([&](Outcome o) { plain = std::move(o); }));
  EXPECT_EQ(LastCall("vyx_filestorage_download_async").arg("progress"), "false");
  ASSERT_TRUE(run_until([&] { return plain.has_value(); }));
  EXPECT_TRUE(plain->has_value);

  // The futures read the reports, delivered in the order the SDK sends them.
  for (const char* operation : {"vyx_filestorage_download_async", "vyx_printer_retrieve_file_async"}) {
    SCOPED_TRACE(operation);
    VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
    vyx_standin_outcome_add_progress(outcome, 4, 8);
    vyx_standin_outcome_add_progress(outcome, 8, 8);
    ASSERT_TRUE(vyx_standin_queue(operation, outcome));
    auto transfer = std::string_view(operation).find("download") != std::string_view::npos
                        ? client->filestorage().download_future(*item)
                        : client->printer().retrieve_file_future("job-1.pdf");
    const guint before = vyx_standin_count_calls(operation);
    TransferReader reader;
    reader.start(std::move(transfer.result), std::move(transfer.progress));
    EXPECT_EQ(vyx_standin_count_calls(operation), before + 1);
    EXPECT_EQ(LastCall(operation).arg("progress"), "true");
    ASSERT_TRUE(run_until([&] { return reader.done(); }));
    EXPECT_FALSE(reader.outcome->error.has_value());
    EXPECT_TRUE(reader.outcome->has_value);
    EXPECT_EQ(reader.reports, (std::vector<vyx::Progress>{{4, 8}, {8, 8}}));
  }
}

// ---- Misuse stops the process ---------------------------------------------------------------------

class AsyncDeathTest : public AsyncTest {
 protected:
  bool uses_download_folder() const override { return false; }
};

TEST_F(AsyncDeathTest, StartingWhileAnotherThreadOwnsTheContextStopsBeforeTheSdk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_setenv("VYX_STANDIN_TRACE", "1", TRUE);
  EXPECT_DEATH(
      {
        ContextOwner owner;  // this thread runs the loop
        vyx::Client::probe_server("example.test", 443, vyx::TransportType::Quic, 1000, nullptr,
                                  [](vyx::Result<void>) {});
        std::thread worker([&] { client->connect(std::nullopt, *target, nullptr, [](auto) {}); });
        worker.join();
      },
      ::testing::AllOf(
          ::testing::ContainsRegex(whole_line("Async operations only allowed if the thread is owning the MainContext")),
          ::testing::HasSubstr("start vyx_client_probe_server_async"),
          ::testing::Not(::testing::HasSubstr("start vyx_client_connect_async"))));
  g_unsetenv("VYX_STANDIN_TRACE");
}

TEST_F(AsyncDeathTest, ACompletionOnAnotherThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string message = whole_line("Value accessed from different thread than where it was created");
  // A completion, and a progress report of a transfer.
  for (const char* operation : {"vyx_client_connect_async", "vyx_filestorage_upload_async"}) {
    SCOPED_TRACE(operation);
    EXPECT_DEATH(
        {
          VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
          vyx_standin_outcome_add_progress(outcome, 1, 2);
          vyx_standin_outcome_set_fault(outcome, VYX_STANDIN_FAULT_OTHER_THREAD);
          vyx_standin_queue(operation, outcome);
          if (std::string_view(operation) == "vyx_client_connect_async") {
            client->connect(std::nullopt, *target, nullptr, [](auto) {});
          } else {
            client->filestorage().upload(
                files, "dest", [](vyx::Progress) {}, [](auto) {});
          }
          run_until([] { return false; }, std::chrono::seconds(10));
        },
        message);
  }
}

TEST_F(AsyncDeathTest, AFutureFirstAwaitedOffTheContextOwnerStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::optional<vyx::Result<void>> out;
        auto future = client->webcam().attach_future();
        std::thread worker([&] { Probe probe = await_into(std::move(future), &out); });
        worker.join();
      },
      whole_line("Spawning futures only allowed if the thread is owning the MainContext"));
}

TEST_F(AsyncDeathTest, AResultChannelDroppedWithoutAResultStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A start function that loses its callback.
  EXPECT_DEATH(
      {
        std::optional<vyx::Result<void>> out;
        ContextOwner owner;
        Probe probe = await_into(vyx::Future<void>([](GCancellable*, vyx::Callback<void>) {}), &out);
        run_until([] { return false; }, std::chrono::seconds(10));
      },
      whole_line("Async operation sender was unexpectedly closed"));
  // The same for an upload, which waits on a channel of its own.
  EXPECT_DEATH(
      {
        auto* channel = new vyx::detail::Channel<void>();
        vyx::Future<void> upload(channel, vyx::detail::kUploadSenderClosed);
        { vyx::detail::Sender<void> lost(channel); }
        std::optional<vyx::Result<void>> out;
        ContextOwner owner;
        Probe probe = await_into(std::move(upload), &out);
      },
      whole_line("One shot cancelled unexpectedly in upload files"));
}

Probe await_twice(vyx::Future<void> future) {
  auto first = co_await future;
  auto second = co_await future;
}

TEST_F(AsyncDeathTest, AwaitingAFinishedFutureStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::optional<Probe> probe;
        {
          ContextOwner owner;
          probe.emplace(await_twice(client->webcam().attach_future()));
        }
        run_until([] { return false; }, std::chrono::seconds(10));
      },
      whole_line("A finished future was polled again"));
}

TEST_F(AsyncDeathTest, AProgressReportWithoutAProgressCallbackStops) {
  // An SDK that reports progress although the transfer was started without a callback.
  auto report_without_callback = [] {
    auto* box = new vyx::detail::TransferBox<void>{[](vyx::Result<void>) {}, nullptr, nullptr, {}};
    vyx::detail::transfer_progress_trampoline<void>(1, 2, box);
  };
  EXPECT_DEATH(report_without_callback(), whole_line("no closure"));
}

}  // namespace
