// The asynchronous bridge against the SDK stand-in: every `_async`/`_finish` pair in its
// callback and future forms, exactly one completion, errors as they came, drop-cancels and
// late completions, arguments as passed, progress streams, and the process stops on misuse.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/glib/rt/task.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/client.hpp"
#include "vyx/probe_endpoint.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::glib::Ref;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::run_until;
using corvanes::testing::StandinTest;
using vyx_test::await_into;
using vyx_test::ContextOwner;
using vyx_test::Probe;
using vyx_test::whole_line;

// What an operation delivered, whatever its value type.
struct Outcome {
  // Empty on success. The tests read it before `has_value`, which says nothing useful about a
  // failure.
  std::optional<vyx::Error> error;
  // True for a successful operation without a value. For the others it tells whether the value
  // tests as true, so no error together with false means that an empty value was delivered.
  bool has_value = false;
};

// Reduces a typed result to an Outcome, so that one loop can check operations of different value
// types. The value itself is dropped here; a test that needs it has to await the typed future
// instead.
template <class T>
Outcome outcome_of(vyx::Result<T> result) {
  if (!result.ok()) return Outcome{std::move(result).error(), false};
  if constexpr (std::is_void_v<T>) {
    return Outcome{std::nullopt, true};
  } else {
    // The cast also covers values whose conversion to bool is explicit, such as smart pointers. A
    // null pointer gives false, which the delivery test treats as a failure.
    return Outcome{std::nullopt, static_cast<bool>(result.value())};
  }
}

// Adapts a report function that takes an Outcome to the typed callback an operation expects. T has
// to be named by the caller, since it can't be deduced from `report`.
template <class T>
vyx::Callback<T> reporting_to(std::function<void(Outcome)> report) {
  return [report = std::move(report)](vyx::Result<T> result) { report(outcome_of(std::move(result))); };
}

// The future is a by-value parameter and so lives in the coroutine's frame: destroying the
// coroutine destroys the future, which is how the tests drop a pending one. `out` is kept as a
// plain pointer and must outlive the coroutine.
template <class T>
Probe await_outcome(vyx::Future<T> future, std::optional<Outcome>* out) {
  auto result = co_await future;
  // Filling the optional doubles as the signal of completion; the tests run the loop until it has
  // a value.
  out->emplace(outcome_of(std::move(result)));
}

// A future of any value type.
struct AnyFuture {
  // The future's own cancellable (the state keeps it while the future lives).
  GCancellable* cancellable = nullptr;
  // Can be called once. The call moves the future into the coroutine and leaves nothing behind for
  // a second one.
  std::function<Probe(std::optional<Outcome>*)> await;
};

// Hides the value type of a future behind AnyFuture, so that futures of different operations fit
// in one table and one vector.
template <class T>
AnyFuture erase(vyx::Future<T> future) {
  // Read before the future is moved into the holder below, since a moved-from future may no longer
  // have a cancellable.
  GCancellable* cancellable = future.cancellable();
  // A std::function needs a copyable callable. Keeping the future behind a shared pointer makes
  // the lambda copyable even when the future itself can only be moved.
  auto holder = std::make_shared<std::optional<vyx::Future<T>>>(std::move(future));
  return AnyFuture{cancellable, [holder](std::optional<Outcome>* out) {
                     // The future leaves the holder, and the holder is emptied at once, so the
                     // coroutine becomes the sole owner. Otherwise an AnyFuture that is still in
                     // scope would keep something of the future after its probe was dropped.
                     auto future = std::move(**holder);
                     holder->reset();
                     return await_outcome(std::move(future), out);
                   }};
}

// Awaits the future on the loop's thread (which owns the main context, as it does while it runs
// a coroutine): the coroutine runs up to its first suspension here, and the first await starts
// the operation.
Probe start(AnyFuture& future, std::optional<Outcome>* out) {
  // Held just for this call. The context is free again when it returns, and `run_until` can then
  // drive the loop.
  ContextOwner owner;
  return future.await(out);
}

class AsyncTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    if (uses_download_folder()) {
      // GLib replaces the six X characters with a unique suffix and returns a newly allocated
      // path, or null on failure, which the next line turns into a failed test.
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

  // The objects are released before the base class's TearDown, which checks that no SDK object
  // outlives the test. Leaving them to the fixture's destructor would be too late for that check.
  void TearDown() override {
    files.clear();
    target.reset();
    endpoint.reset();
    item.reset();
    authenticator.reset();
    client.reset();
    StandinTest::TearDown();
    // `g_rmdir` removes an empty folder only, so a file left in it would keep the folder on disk.
    // Without a download folder, `folder_` is null and there is nothing to remove.
    if (folder_) g_rmdir(folder_.get());
  }

  // Death tests end in a process that cannot clean up after itself.
  virtual bool uses_download_folder() const { return true; }

 public:
  // Optional, so that SetUp can create the object late and TearDown can release it at a chosen
  // moment. These members are public because the lambdas of the operation table, which are not
  // members, use them.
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
  // False where the SDK function has no cancellable parameter. The callback form then ignores the
  // one it is given, and dropping a pending future leaves the SDK operation running.
  bool takes_cancellable;
  // Starts the callback form on the fixture's objects and reports through the given function. The
  // cancellable may be null.
  std::function<void(AsyncTest&, GCancellable*, std::function<void(Outcome)>)> call;
  // Makes the future form with the same arguments as `call`, so that both forms can be held to the
  // same expectations.
  std::function<AnyFuture(AsyncTest&)> future;
};

const std::vector<Operation>& operations();

// Makes an operation's future; nothing needs to own the main context for that.
AnyFuture make_future(AsyncTest& t, const Operation& op) { return op.future(t); }

// The upload answers its id when it is made, so it starts then; every other future starts at
// its first await.
bool starts_when_made(const Operation& op) { return std::string_view(op.name) == "vyx_filestorage_upload_async"; }

const std::vector<Operation>& operations() {
  using File = Ref<GFile>;
  using Bytes = corvanes::glib::Unique<GBytes>;
  // Built once and shared by all tests. The rows capture nothing and get the fixture as an
  // argument, so they never refer to objects of an earlier test. The first row has to be an
  // operation that takes a cancellable, because one test picks it with `front()` to check just
  // that.
  static const std::vector<Operation> table = {
      {"vyx_client_connect_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.client->connect("gateway-token", *t.target, c, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->connect_future("gateway-token", *t.target)); }},
      {"vyx_client_probe_server_async", true,
       [](AsyncTest&, GCancellable* c, auto report) {
         vyx::Client::probe_server("example.test", 443, vyx::TransportType::Quic, 1000, c, reporting_to<void>(report));
       },
       [](AsyncTest&) {
         return erase(vyx::Client::probe_server_future("example.test", 443, vyx::TransportType::Quic, 1000));
       }},
      {"vyx_authenticator_connect_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) { t.authenticator->connect(c, reporting_to<void>(report)); },
       [](AsyncTest& t) { return erase(t.authenticator->connect_future()); }},
      {"vyx_authenticator_authenticate_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.authenticator->authenticate("alice", "secret", c, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.authenticator->authenticate_future("alice", "secret")); }},
      {"vyx_probe_endpoints_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         // A pointer and a length describe a list of one element, the fixture's own endpoint,
         // without copying it. The future form below builds a list of its own instead.
         vyx::probe_endpoints({&*t.endpoint, 1}, 5000, c, reporting_to<vyx::EndpointList>(report));
       },
       [](AsyncTest& t) { return erase(vyx::probe_endpoints_future({*t.endpoint}, 5000)); }},
      {"vyx_display_get_screenshot_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) {
         t.client->display().screenshot(c, reporting_to<Bytes>(report));
       },
       [](AsyncTest& t) { return erase(t.client->display().screenshot_future()); }},
      {"vyx_webcam_attach_async", true,
       [](AsyncTest& t, GCancellable* c, auto report) { t.client->webcam().attach(c, reporting_to<void>(report)); },
       [](AsyncTest& t) { return erase(t.client->webcam().attach_future()); }},
      {"vyx_filestorage_create_folder_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().create_folder("new", reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().create_folder_future("new")); }},
      {"vyx_filestorage_delete_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().delete_(*t.item, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().delete_future(*t.item)); }},
      {"vyx_filestorage_move_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().move_(*t.item, "renamed.pdf", reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().move_future(*t.item, "renamed.pdf")); }},
      {"vyx_filestorage_upload_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().upload(t.files, "dest", nullptr, reporting_to<void>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().upload_future(t.files, "dest").result); }},
      {"vyx_filestorage_download_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->filestorage().download(*t.item, nullptr, reporting_to<File>(report));
       },
       [](AsyncTest& t) { return erase(t.client->filestorage().download_future(*t.item).result); }},
      {"vyx_printer_retrieve_file_async", false,
       [](AsyncTest& t, GCancellable*, auto report) {
         t.client->printer().retrieve_file("job-1.pdf", nullptr, reporting_to<File>(report));
       },
       [](AsyncTest& t) { return erase(t.client->printer().retrieve_file_future("job-1.pdf").result); }},
  };
  return table;
}

// Every `_async` function that the SDK declares has a row above.
TEST_F(AsyncTest, TheTableCoversEveryAsynchronousOperation) {
  // The expected names are written out a second time on purpose: a row lost from the table would
  // otherwise just shorten the loops of the other tests, which would still pass.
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
  // The counter and the outcome are shared with the callback instead of captured by reference. A
  // stray callback that came after this function returned would still write to live memory.
  auto calls = std::make_shared<int>(0);
  auto last = std::make_shared<std::optional<Outcome>>();
  op.call(t, cancellable, [calls, last](Outcome outcome) {
    ++*calls;
    *last = std::move(outcome);
  });
  // The start call must return before the callback runs. Callers may thus finish their own set-up
  // after starting an operation without being re-entered.
  EXPECT_EQ(*calls, 0) << "completed inside the start call";
  EXPECT_TRUE(run_until([&] { return *calls > 0 && vyx_standin_pending(op.name) == 0; }));
  // Gives a second, unwanted callback the chance to run before the counter is read; without this,
  // a double completion could go unnoticed.
  drain();
  return {*calls, *last};
}

// Runs the callback form first and then the future form of each operation, and counts the SDK
// calls around the second to see at which step it starts.
TEST_F(AsyncTest, EveryOperationDeliversItsValueOnceInBothForms) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    auto [calls, outcome] = run_callback_form(*this, op);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(outcome.has_value());
    // The message is evaluated only when the check fails, because the test macro skips the
    // streamed part on success. Reading `error->message` here is therefore no access to an empty
    // optional.
    EXPECT_FALSE(outcome->error.has_value()) << outcome->error->message;
    EXPECT_TRUE(outcome->has_value);

    const guint before = vyx_standin_count_calls(op.name);
    AnyFuture future = make_future(*this, op);
    // With one earlier call, `before` is 1. An upload makes it 2 as soon as its future exists,
    // while a connect stays at 1 until the first await. After that await both stand at 2.
    const guint made = before + (starts_when_made(op) ? 1 : 0);
    EXPECT_EQ(vyx_standin_count_calls(op.name), made);
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    EXPECT_EQ(vyx_standin_count_calls(op.name), before + 1) << "started once, by the first await";
    EXPECT_FALSE(awaited.has_value()) << "resumed inside the start call";
    // The assertion matters for what follows: after a timeout `awaited` would be empty, and the
    // next lines dereference it.
    ASSERT_TRUE(run_until([&] { return awaited.has_value(); }));
    EXPECT_FALSE(awaited->error.has_value()) << awaited->error->message;
    EXPECT_TRUE(awaited->has_value);
    EXPECT_TRUE(probe.done());
  }
}

// A future made and dropped without being awaited reaches the SDK not at all (a delete that
// nobody awaited deletes nothing); what it held goes with it (the fixture checks that no SDK
// object outlives the test).
TEST_F(AsyncTest, AFutureDroppedUnawaitedStartsNothing) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    // A null name counts the calls of all operations together, so a drop that started some other
    // operation would show up too.
    const guint before = vyx_standin_count_calls(nullptr);
    { AnyFuture dropped = make_future(*this, op); }
    drain();
    if (starts_when_made(op)) {
      // Dropping an upload's future does not undo its start. One call is logged, and `last_call`
      // shows that it is the upload itself.
      EXPECT_EQ(vyx_standin_count_calls(nullptr), before + 1);
      EXPECT_STREQ(vyx_standin_call_get_operation(last_call(nullptr).get()), op.name);
      // The upload runs on although its future is gone. It has to finish here, because the rows
      // after it expect nothing to be pending under any name.
      ASSERT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
      continue;
    }
    EXPECT_EQ(vyx_standin_count_calls(nullptr), before) << "the dropped future reached the SDK";
    EXPECT_EQ(vyx_standin_pending(nullptr), 0u);
  }
}

// Cancelled before anything started: nothing starts, even where the SDK takes no cancellable,
// and the await yields GIO's cancelled error.
TEST_F(AsyncTest, AFutureCancelledBeforeItsFirstAwaitNeverStarts) {
  for (const auto& op : operations()) {
    // An upload has started by the time its future exists, so there is no moment at which it could
    // be cancelled before its start.
    if (starts_when_made(op)) continue;
    SCOPED_TRACE(op.name);
    const guint before = vyx_standin_count_calls(nullptr);
    AnyFuture future = make_future(*this, op);
    g_cancellable_cancel(future.cancellable);
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    // The loop has not run since the await, so a value at this point shows that the coroutine
    // never suspended: a cancelled future answers at once.
    ASSERT_TRUE(awaited.has_value()) << "a cancelled future waited for the loop";
    ASSERT_TRUE(awaited->error.has_value());
    EXPECT_TRUE(awaited->error->matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << awaited->error->message;
    EXPECT_EQ(vyx_standin_count_calls(nullptr), before);
  }
}

// The future keeps its own copies of the texts and references to the object and the records:
// what the caller passed is gone (its texts overwritten first) by the first await.
TEST_F(AsyncTest, AFutureOwnsItsArgumentsUntilItsFirstAwait) {
  using Args = std::vector<std::pair<const char*, std::optional<std::string>>>;
  struct Row {
    const char* operation;
    AnyFuture future;
    // Used for its address alone and never dereferenced. Null stands for operations that belong to
    // no object, such as probing a server.
    gconstpointer object;
    Args args;
  };
  // Twelve operations have a row. The upload has none, since its future starts when it is made and
  // so has no time in which it must keep its arguments.
  std::vector<Row> rows;
  {
    // A deque, because adding to its end leaves the existing strings where they are. In a vector,
    // growth could move short strings and invalidate the views already handed to the futures.
    std::deque<std::string> texts;
    auto text = [&texts](const char* value) -> std::string_view { return texts.emplace_back(value); };
    vyx::Client local = vyx::Client::builder().property("host", "local.test").build();
    vyx::Authenticator auth = vyx::Authenticator::builder().property("host", "local.test").build();
    vyx::FilestorageItem kept(Ref<VyxFilestorageItem>::adopt(
        vyx_standin_filestorage_item_new("docs/kept.pdf", "kept.pdf", VYX_FILESTORAGE_ITEM_TYPE_FILE, 1, nullptr)));
    vyx::Filestorage storage = local.filestorage();
    vyx::Printer printer = local.printer();

    rows.push_back(
        {"vyx_client_connect_async",
         erase(local.connect_future(text("gateway-secret"), vyx::SessionTarget::new_("session-kept", "auth-kept"))),
         local.raw(),
         {{"gateway_token", "<blanked>"}, {"target", "session-kept"}}});
    rows.push_back({"vyx_client_probe_server_async",
                    erase(vyx::Client::probe_server_future(text("probe.test"), 8443, vyx::TransportType::Quic, 250)),
                    nullptr,
                    {{"host", "probe.test"}, {"port", "8443"}, {"timeout_ms", "250"}}});
    rows.push_back({"vyx_authenticator_connect_async", erase(auth.connect_future()), auth.raw(), {}});
    rows.push_back({"vyx_authenticator_authenticate_async",
                    erase(auth.authenticate_future(text("bob"), text("bob's password"))),
                    auth.raw(),
                    {{"username", "bob"}, {"password", "<blanked>"}}});
    rows.push_back({"vyx_probe_endpoints_async",
                    erase(vyx::probe_endpoints_future(
                        {vyx::ProbeEndpoint::new_(text("kept.test:443"), vyx::TransportType::Websocket)}, 750)),
                    nullptr,
                    {{"endpoints", "[kept.test:443/websocket]"}, {"timeout_ms", "750"}}});
    rows.push_back(
        {"vyx_display_get_screenshot_async", erase(local.display().screenshot_future()), local.display().raw(), {}});
    // The webcam wrapper is made twice here, once for the future and once for its address. The
    // later comparison relies on the client returning the same SDK object both times.
    rows.push_back({"vyx_webcam_attach_async", erase(local.webcam().attach_future()), local.webcam().raw(), {}});
    rows.push_back({"vyx_filestorage_create_folder_async",
                    erase(storage.create_folder_future(text("kept-folder"))),
                    storage.raw(),
                    {{"path", "kept-folder"}}});
    rows.push_back({"vyx_filestorage_delete_async",
                    erase(storage.delete_future(kept)),
                    storage.raw(),
                    {{"item", "docs/kept.pdf"}}});
    rows.push_back({"vyx_filestorage_move_async",
                    erase(storage.move_future(kept, text("kept-renamed.pdf"))),
                    storage.raw(),
                    {{"item", "docs/kept.pdf"}, {"new_name", "kept-renamed.pdf"}}});
    rows.push_back({"vyx_filestorage_download_async",
                    erase(storage.download_future(kept).result),
                    storage.raw(),
                    {{"item", "docs/kept.pdf"}, {"progress", "true"}}});
    rows.push_back({"vyx_printer_retrieve_file_async",
                    erase(printer.retrieve_file_future(text("job-kept.pdf")).result),
                    printer.raw(),
                    {{"file_name", "job-kept.pdf"}, {"progress", "true"}}});
    // A future that had kept a mere view would now pass on "XXXXXXXXXX" in place of "probe.test".
    // Freeing the strings without overwriting them might leave the old text readable and hide the
    // mistake.
    for (std::string& t : texts) std::fill(t.begin(), t.end(), 'X');
  }
  // Only the objects made for the rows were logged (their construction); no operation started.
  EXPECT_EQ(vyx_standin_count_calls(nullptr), vyx_standin_count_calls("vyx_client_constructed") +
                                                  vyx_standin_count_calls("vyx_authenticator_constructed"));

  // Sized once and never resized, since the coroutines keep pointers to its elements until they
  // finish.
  std::deque<std::optional<Outcome>> outcomes(rows.size());
  std::vector<Probe> probes;
  probes.reserve(rows.size());
  // All rows are started before the loop runs, so the operations are in flight together and a
  // mix-up of their completions would show in the checks below.
  for (std::size_t i = 0; i < rows.size(); ++i) probes.push_back(start(rows[i].future, &outcomes[i]));
  ASSERT_TRUE(run_until(
      [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.has_value(); }); }));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.operation);
    EXPECT_FALSE(outcomes[i]->error.has_value()) << outcomes[i]->error->message;
    // Each operation occurs in one row, so the last call under its name is the call this row
    // started.
    auto call = last_call(row.operation);
    ASSERT_TRUE(call);
    EXPECT_EQ(vyx_standin_call_get_object(call.get()), row.object);
    for (const auto& [name, value] : row.args) EXPECT_EQ(call.arg(name), value) << name;
  }
}

// Queues one error for each form, since a queued outcome serves a single call. The message
// contains the operation's name, so an error delivered to the wrong operation would not match.
TEST_F(AsyncTest, EveryOperationFailsOnceWithTheSdkErrorInBothForms) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    const std::string message = std::string("busy: ") + op.name;
    // Form 0 is the callback and form 1 the future; both leave their result in the same `outcome`
    // and pass through the same checks.
    for (int form = 0; form < 2; ++form) {
      ASSERT_TRUE(vyx_standin_queue_error(op.name, vyx_protocol_error_quark(), VYX_PROTOCOL_ERROR_SERVER_BUSY,
                                          message.c_str()));
      std::optional<Outcome> outcome;
      if (form == 0) {
        auto [calls, last] = run_callback_form(*this, op);
        EXPECT_EQ(calls, 1) << "exactly one callback on failure";
        outcome = std::move(last);
      } else {
        AnyFuture future = make_future(*this, op);
        Probe probe = start(future, &outcome);
        ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
      }
      ASSERT_TRUE(outcome.has_value());
      ASSERT_TRUE(outcome->error.has_value());
      EXPECT_TRUE(outcome->error->matches(vyx_protocol_error_quark(), VYX_PROTOCOL_ERROR_SERVER_BUSY));
      // The raw domain and code are checked above; this checks that they also map to the binding's
      // own enum value.
      EXPECT_EQ(outcome->error->kind<vyx::ProtocolError>(), vyx::ProtocolError::ServerBusy);
      EXPECT_EQ(outcome->error->message, message);
    }
  }
}

TEST_F(AsyncTest, DroppingAPendingFutureCancelsOperationsThatTakeACancellable) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    // Set before the future is made, because the upload would otherwise start without being held.
    vyx_standin_set_hold(op.name, TRUE);
    AnyFuture future = make_future(*this, op);
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    auto call = last_call(op.name);
    ASSERT_EQ(call.state(), VYX_STANDIN_CALL_HELD);

    probe.reset();  // drops the future
    if (op.takes_cancellable) {
      EXPECT_TRUE(call.cancelled());
      // The hold doesn't stop a cancellation: the operation ends by itself here, with no release.
      // In the other branch it stays pending until it is released.
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(op.name) == 0; }));
      EXPECT_TRUE(g_error_matches(vyx_standin_call_get_error(call.get()), G_IO_ERROR, G_IO_ERROR_CANCELLED));
    } else {
      // Nothing stops the SDK operation; its completion still comes and is released unread.
      EXPECT_FALSE(call.cancelled());
      EXPECT_EQ(vyx_standin_pending(op.name), 1u);
      EXPECT_EQ(vyx_standin_release_all(op.name), 1u);
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(op.name) == 0; }));
    }
    // Runs whatever the completion left queued, so that a late write to `awaited` would happen
    // before the next check.
    drain();
    EXPECT_FALSE(awaited.has_value());
    // Holds are kept by name and would still apply to later calls of this operation.
    vyx_standin_set_hold(op.name, FALSE);
  }
}

TEST_F(AsyncTest, CancellingTheFuturesCancellableEndsItWithGiosCancelledError) {
  for (const auto& op : operations()) {
    if (!op.takes_cancellable) continue;
    SCOPED_TRACE(op.name);
    vyx_standin_set_hold(op.name, TRUE);
    std::optional<Outcome> awaited;
    Ref<GCancellable> cancellable;
    // The future is made and started inside one scope, and the AnyFuture is gone at its end. Only
    // the probe and the reference taken below go on.
    Probe probe = [&] {
      ContextOwner owner;
      AnyFuture future = op.future(*this);
      // AnyFuture stores a plain pointer that is valid while the future lives. A reference of its
      // own lets the test cancel and later release the object regardless of when the future goes.
      cancellable = Ref<GCancellable>::retain(future.cancellable);
      return start(future, &awaited);
    }();
    g_cancellable_cancel(cancellable.get());
    ASSERT_TRUE(run_until([&] { return awaited.has_value(); }));
    ASSERT_TRUE(awaited->error.has_value());
    // The SDK's own cancellation error, its domain and code kept through the binding.
    EXPECT_TRUE(awaited->error->matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
        << awaited->error->message << " " << awaited->error->domain << "/" << awaited->error->code;
    EXPECT_TRUE(last_call(op.name).cancelled());
    vyx_standin_set_hold(op.name, FALSE);
  }
}

// A late value: the SDK ignores the cancellation (or takes none) and completes with an object
// after the future was dropped; the binding releases it without anyone reading it.
TEST_F(AsyncTest, ALateCompletionIsReleasedUnread) {
  struct Case {
    const char* operation;
    std::function<AnyFuture(AsyncTest&)> future;
    // Puts a new object into the outcome and returns it with the creator's reference still held,
    // which the loop below gives up.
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
    // GObject sets `value` to null when the object is disposed of. That is how the test sees the
    // release of an object to which it holds no reference.
    g_object_add_weak_pointer(G_OBJECT(value), &value);
    g_object_unref(value);  // the outcome holds it now
    vyx_standin_outcome_set_hold(outcome, TRUE);
    // The operation carries on after the drop has cancelled it. Together with the hold, this makes
    // the value arrive when nobody awaits it any more.
    vyx_standin_outcome_set_cancel_mode(outcome, VYX_STANDIN_CANCEL_IGNORE);
    ASSERT_TRUE(vyx_standin_queue(c.operation, outcome));

    AnyFuture future = [&] {
      ContextOwner owner;
      return c.future(*this);
    }();
    std::optional<Outcome> awaited;
    Probe probe = start(future, &awaited);
    probe.reset();
    // The result 1 shows that the call was still held after the drop, so the completion released
    // here really is a late one.
    ASSERT_EQ(vyx_standin_release_all(c.operation), 1u);
    ASSERT_TRUE(run_until([&] { return vyx_standin_pending(c.operation) == 0; }));
    drain();
    EXPECT_FALSE(awaited.has_value());
    EXPECT_EQ(value, nullptr) << "the late value was kept";
    // If the object is still alive, GObject would later write null to `value`, a local that no
    // longer exists by then. The weak pointer is therefore withdrawn on failure.
    if (value) g_object_remove_weak_pointer(G_OBJECT(value), &value);
  }
}

// Uses one outer cancellable for two futures in turn. The first is dropped and must leave it
// untouched, so that the second can still be ended through it.
TEST_F(AsyncTest, ALinkedCancellableEndsTheFutureButDroppingNeverCancelsIt) {
  Ref<GCancellable> outer = Ref<GCancellable>::adopt(g_cancellable_new());
  vyx_standin_set_hold("vyx_webcam_attach_async", TRUE);

  std::optional<vyx::Result<void>> dropped;
  {
    ContextOwner owner;
    // Declared after the owner, so the probe and the future in it are destroyed first, while this
    // thread still owns the context.
    Probe probe = await_into(vyx::with_cancellable(outer.get(), client->webcam().attach_future()), &dropped);
  }
  EXPECT_FALSE(g_cancellable_is_cancelled(outer.get())) << "a dropped future cancelled the outer one";

  std::optional<vyx::Result<void>> linked;
  ContextOwner owner;
  Probe probe = await_into(vyx::with_cancellable(outer.get(), client->webcam().attach_future()), &linked);
  g_cancellable_cancel(outer.get());
  ASSERT_TRUE(run_until([&] { return linked.has_value(); }));
  ASSERT_FALSE(linked->ok());
  EXPECT_TRUE(linked->error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << linked->error().message;
  vyx_standin_set_hold("vyx_webcam_attach_async", FALSE);
}

TEST_F(AsyncTest, TheCallbackFormPassesItsCancellable) {
  // The first row is the client's connect, which takes a cancellable; the test would prove nothing
  // with an operation that ignores it.
  const Operation& connect = operations().front();
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  vyx_standin_set_hold(connect.name, TRUE);
  // The callback captures these two locals by reference. That holds because the test waits until
  // nothing is pending, and drains the loop, before it returns.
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
  EXPECT_TRUE(outcome->error->matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << outcome->error->message;
  vyx_standin_set_hold(connect.name, FALSE);
}

// The viewer's coroutines are runtime tasks: a future awaits there like any other.
corvanes::rt::Task<> connect_then_attach(vyx::Client client, vyx::SessionTarget target,
                                         std::vector<std::string>* steps) {
  // The client and the target are by-value parameters and live in the coroutine's frame for the
  // whole task. `steps` is a pointer, so the caller must keep the vector until the last step is
  // recorded.
  auto connected = co_await client.connect_future(std::nullopt, target);
  steps->push_back(connected.ok() ? "connected" : "connect failed");
  // Runs whether or not the connect succeeded, so two steps are recorded in either case and the
  // caller can wait for that number.
  auto attached = co_await client.webcam().attach_future();
  steps->push_back(attached.ok() ? "attached" : "attach failed: " + attached.error().message);
}

TEST_F(AsyncTest, FuturesAwaitInsideRuntimeTasks) {
  // Only the second operation gets an error. The expected steps show that a failed await returns
  // its error as a value and the task runs on to its end.
  vyx_standin_queue_error("vyx_webcam_attach_async", vyx_shared_device_error_quark(), VYX_SHARED_DEVICE_ERROR_RESERVED,
                          "Camera reserved");
  std::vector<std::string> steps;
  corvanes::rt::spawn_local(connect_then_attach(*client, *target, &steps));
  ASSERT_TRUE(run_until([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"connected", "attach failed: Camera reserved"}));
}

// ---- Arguments ----------------------------------------------------------------------------------

TEST_F(AsyncTest, AbsentTextsArePassedAsNullAndListsWithTheirExactLength) {
  // Generic, so that one callback serves operations with different result types. The checks here
  // concern what was passed at the start, not what came back.
  auto ignore = [](auto) {};
  // The log can be read straight after the call, without running the loop, because the arguments
  // are recorded as the operation starts.
  client->connect(std::nullopt, *target, nullptr, ignore);
  EXPECT_EQ(last_call("vyx_client_connect_async").arg("gateway_token"), std::nullopt);
  EXPECT_EQ(last_call("vyx_client_connect_async").arg("target"), "session-1");
  // Absent and empty have to stay distinct: no token is logged as no value at all, while an empty
  // one is logged like any other secret text.
  client->connect("", *target, nullptr, ignore);
  EXPECT_EQ(last_call("vyx_client_connect_async").arg("gateway_token"), "<blanked>") << "an empty token is a token";

  authenticator->authenticate(std::nullopt, std::nullopt, nullptr, ignore);
  EXPECT_EQ(last_call("vyx_authenticator_authenticate_async").arg("password"), std::nullopt);
  EXPECT_EQ(last_call("vyx_authenticator_authenticate_async").arg("username"), std::nullopt);

  vyx::probe_endpoints({}, 5000, nullptr, ignore);
  EXPECT_EQ(last_call("vyx_probe_endpoints_async").arg("n_endpoints"), "0");
  auto second = vyx::ProbeEndpoint::new_("b.example.test:8443", vyx::TransportType::Websocket);
  // Two endpoints with different transports let the log show the length, the order and the pairing
  // of address and transport at once.
  std::vector<vyx::ProbeEndpoint> both{*endpoint, second};
  vyx::probe_endpoints(both, 5000, nullptr, ignore);
  EXPECT_EQ(last_call("vyx_probe_endpoints_async").arg("n_endpoints"), "2");
  EXPECT_EQ(last_call("vyx_probe_endpoints_async").arg("endpoints"),
            "[a.example.test:443/quic, b.example.test:8443/websocket]");

  // The count is 0, yet the array passed has one element, its terminating NULL, so code that walks
  // it to the end stops at once.
  client->filestorage().upload({}, "dest", nullptr, ignore);
  auto empty_upload = last_call("vyx_filestorage_upload_async");
  EXPECT_EQ(empty_upload.arg("n_files"), "0");
  EXPECT_EQ(empty_upload.arg("terminated"), "true") << "the array holds the terminating NULL";
  EXPECT_EQ(empty_upload.arg("cancellable"), "false");
  // Lets the operations started above finish before the fixture is torn down.
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
}

// ---- Transfers ----------------------------------------------------------------------------------

// Reads every report of the stream.
Probe read_progress(vyx::ProgressStream progress, std::vector<vyx::Progress>* reports, bool* ended) {
  for (;;) {
    auto report = co_await progress.next();
    EXPECT_TRUE(report.ok()) << report.error().message;
    // There are two ways out: an error, or a successful read without a report, which marks the end
    // of the stream. `*report` is looked at only after `ok()` has held.
    if (!report.ok() || !*report) break;
    reports->push_back(**report);
  }
  *ended = true;
}

// Awaits a transfer's result and reads its progress reports alongside.
struct TransferReader {
  // The coroutines write to this field and the next two through pointers, so a reader must stay at
  // its address once `start` has been called.
  std::vector<vyx::Progress> reports;
  bool ended = false;
  std::optional<Outcome> outcome;
  // The probes are declared after the fields their coroutines write to and are therefore destroyed
  // before them.
  std::optional<Probe> result_probe;
  std::optional<Probe> progress_probe;

  // Starts two coroutines, one for the result and one for the reports. For a transfer that starts
  // at its first await, the calling thread must own the main context here.
  template <class T>
  void start(vyx::Future<T> result, vyx::ProgressStream progress) {
    result_probe.emplace(await_outcome(std::move(result), &outcome));
    progress_probe.emplace(read_progress(std::move(progress), &reports, &ended));
  }
  // The result and the end of the stream may come in either order, so both are needed before the
  // reports can be compared.
  bool done() const { return outcome.has_value() && ended; }
};

TEST_F(AsyncTest, AnUploadReportsItsIdAndItsProgressInOrder) {
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_add_progress(outcome, 1, 10);
  vyx_standin_outcome_add_progress(outcome, 5, 10);
  vyx_standin_outcome_add_progress(outcome, 10, 10);
  // Queued before the upload's future is made, because making it starts the call that takes this
  // outcome.
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_upload_async", outcome));

  auto upload = client->filestorage().upload_future(files, "dest");
  auto call = last_call("vyx_filestorage_upload_async");
  // The id handed to the caller must be the one the SDK was given, since `stop_upload` later finds
  // the transfer by it.
  EXPECT_EQ(call.arg("upload_id"), std::to_string(upload.id));
  EXPECT_EQ(call.arg("files"), "[/srv/upload/a.txt, /srv/upload/b.txt]");
  EXPECT_EQ(call.arg("n_files"), "2");
  EXPECT_EQ(call.arg("terminated"), "true");
  EXPECT_EQ(call.arg("destination"), "dest");
  EXPECT_EQ(call.arg("progress"), "true");

  TransferReader reader;
  // No ContextOwner is needed around this start, unlike for a download: the upload is already
  // running, and the await just waits for its result.
  reader.start(std::move(upload.result), std::move(upload.progress));
  ASSERT_TRUE(run_until([&] { return reader.done(); }));
  EXPECT_FALSE(reader.outcome->error.has_value());
  EXPECT_EQ(reader.reports, (std::vector<vyx::Progress>{{1, 10}, {5, 10}, {10, 10}}));
}

TEST_F(AsyncTest, ReportsAfterTheStreamWasDroppedAreDiscardedWithoutBlocking) {
  vyx_standin_set_hold("vyx_filestorage_upload_async", TRUE);
  auto upload = client->filestorage().upload_future(files, "dest");
  auto call = last_call("vyx_filestorage_upload_async");
  upload.progress = vyx::ProgressStream(nullptr);  // the caller stops reading
  // A thousand reports with no reader: a channel of limited size that made its sender wait would
  // get stuck here.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), i, 1000));
  }
  drain();
  vyx_standin_release_all("vyx_filestorage_upload_async");
  std::optional<vyx::Result<void>> result;
  ContextOwner owner;
  // The result is a separate channel, so it still arrives after the stream has been given up.
  Probe probe = await_into(std::move(upload.result), &result);
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  EXPECT_TRUE(result->ok());
  vyx_standin_set_hold("vyx_filestorage_upload_async", FALSE);
}

TEST_F(AsyncTest, AProgressReadWaitsForTheNextReportOneReadAtATime) {
  vyx_standin_set_hold("vyx_filestorage_upload_async", TRUE);
  auto upload = client->filestorage().upload_future(files, "dest");
  // The id stays usable for sending reports to this held call after the temporary call record is
  // gone.
  const guint64 call = vyx_standin_call_get_id(last_call("vyx_filestorage_upload_async").get());
  using Read = std::optional<vyx::Result<std::optional<vyx::Progress>>>;

  // A read that is dropped before a report comes loses none.
  { auto dropped = upload.progress.next(); }
  ASSERT_TRUE(vyx_standin_emit_progress(call, 1, 4));
  drain();
  Read first;
  // The report {1, 4} reached the stream while the loop was drained, so this read has its answer
  // at once and the next line checks it without running the loop.
  Probe p1 = await_into(upload.progress.next(), &first);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(**first, (vyx::Progress{1, 4}));

  // A waiting read gets the next report.
  Read second;
  Probe p2 = await_into(upload.progress.next(), &second);
  Read overlapping;
  Probe p3 = await_into(upload.progress.next(), &overlapping);
  ASSERT_TRUE(overlapping.has_value()) << "a second read at once fails at once";
  ASSERT_FALSE(overlapping->ok());
  EXPECT_TRUE(overlapping->error().matches(G_IO_ERROR, G_IO_ERROR_PENDING));
  // The refused read must leave the waiting one alone. The report {2, 4} sent next goes to
  // `second`, as it would have without the overlap.
  EXPECT_FALSE(second.has_value());
  ASSERT_TRUE(vyx_standin_emit_progress(call, 2, 4));
  ASSERT_TRUE(run_until([&] { return second.has_value(); }));
  ASSERT_TRUE(second->ok());
  EXPECT_EQ(**second, (vyx::Progress{2, 4}));

  // A read that waits when the transfer completes sees the end of the stream.
  Read last;
  Probe p4 = await_into(upload.progress.next(), &last);
  vyx_standin_release_all("vyx_filestorage_upload_async");
  ASSERT_TRUE(run_until([&] { return last.has_value(); }));
  ASSERT_TRUE(last->ok());
  // Success with an empty optional is the end of the stream; an error would be a result that is
  // not ok.
  EXPECT_EQ(**last, std::nullopt);
  EXPECT_TRUE(upload.progress.ended());
  std::optional<vyx::Result<void>> result;
  // The stream has ended, yet the result can still be awaited, so a caller may read all the
  // reports first.
  Probe p5 = await_into(std::move(upload.result), &result);
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  EXPECT_TRUE(result->ok());
  vyx_standin_set_hold("vyx_filestorage_upload_async", FALSE);
}

TEST_F(AsyncTest, StoppedTransfersEndWithTheCancelledError) {
  // A null name holds all operations, which keeps the three transfers pending until they are
  // stopped.
  vyx_standin_set_hold(nullptr, TRUE);
  ContextOwner owner;
  auto storage = client->filestorage();
  auto upload = storage.upload_future(files, "dest");
  auto download = storage.download_future(*item);
  auto retrieval = client->printer().retrieve_file_future("job-1.pdf");

  std::optional<vyx::Result<void>> uploaded;
  std::optional<vyx::Result<Ref<GFile>>> downloaded;
  std::optional<vyx::Result<Ref<GFile>>> retrieved;
  Probe p1 = await_into(std::move(upload.result), &uploaded);
  Probe p2 = await_into(std::move(download.result), &downloaded);
  Probe p3 = await_into(std::move(retrieval.result), &retrieved);
  EXPECT_EQ(vyx_standin_pending(nullptr), 3u);

  // Each kind of transfer is stopped by a different key: the upload by its id, the download by the
  // item's path and the retrieval by its file name. The path is that of the item made in SetUp.
  storage.stop_upload(upload.id);
  storage.stop_download("docs/report.pdf");
  client->printer().stop_retrieve_file("job-1.pdf");
  ASSERT_TRUE(run_until([&] { return uploaded && downloaded && retrieved; }));
  // Collects pointers to the three errors so that one check serves all. The results have different
  // types, but their error type is the same.
  for (const vyx::Error* error : {&uploaded->error(), &downloaded->error(), &retrieved->error()})
    EXPECT_TRUE(error->matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << error->message;
  EXPECT_TRUE(download.progress.ended());
  vyx_standin_set_hold(nullptr, FALSE);
}

TEST_F(AsyncTest, DownloadsAndRetrievalsPassAProgressCallbackOnlyWhenGivenOne) {
  // Without one: NULL to the SDK, and the transfer still completes.
  std::optional<Outcome> plain;
  // The null progress callback must reach the SDK as NULL, not as a function that drops the
  // reports.
  client->filestorage().download(*item, nullptr, reporting_to<Ref<GFile>>([&](Outcome o) { plain = std::move(o); }));
  EXPECT_EQ(last_call("vyx_filestorage_download_async").arg("progress"), "false");
  ASSERT_TRUE(run_until([&] { return plain.has_value(); }));
  EXPECT_TRUE(plain->has_value);

  // The futures read the reports, delivered in the order the SDK sends them.
  for (const char* operation : {"vyx_filestorage_download_async", "vyx_printer_retrieve_file_async"}) {
    SCOPED_TRACE(operation);
    VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
    vyx_standin_outcome_add_progress(outcome, 4, 8);
    vyx_standin_outcome_add_progress(outcome, 8, 8);
    ASSERT_TRUE(vyx_standin_queue(operation, outcome));
    const guint before = vyx_standin_count_calls(operation);
    // Picks the call by looking for "download" in the operation's name. Both branches have to give
    // a common type, which works because the two transfers deliver a file and a progress stream
    // alike.
    auto make = [&] {
      return std::string_view(operation).find("download") != std::string_view::npos
                 ? client->filestorage().download_future(*item)
                 : client->printer().retrieve_file_future("job-1.pdf");
    };

    // Dropped before its first await: nothing is transferred and the stream ends at once.
    auto unawaited = make();
    // Taken before the drop, so that the check after it proves that dropping the result ended the
    // stream.
    EXPECT_FALSE(unawaited.progress.ended());
    { auto dropped = std::move(unawaited.result); }
    EXPECT_TRUE(unawaited.progress.ended());
    EXPECT_EQ(vyx_standin_count_calls(operation), before);

    auto transfer = make();
    EXPECT_EQ(vyx_standin_count_calls(operation), before) << "started before it was awaited";
    TransferReader reader;
    {
      ContextOwner owner;
      // Both coroutines start while the thread owns the context, since the await of the result is
      // what starts the transfer here.
      reader.start(std::move(transfer.result), std::move(transfer.progress));
    }
    EXPECT_EQ(vyx_standin_count_calls(operation), before + 1);
    EXPECT_EQ(last_call(operation).arg("progress"), "true");
    ASSERT_TRUE(run_until([&] { return reader.done(); }));
    EXPECT_FALSE(reader.outcome->error.has_value());
    EXPECT_TRUE(reader.outcome->has_value);
    EXPECT_EQ(reader.reports, (std::vector<vyx::Progress>{{4, 8}, {8, 8}}));
  }
}

// ---- Misuse stops the process ---------------------------------------------------------------------

class AsyncDeathTest : public AsyncTest {
 protected:
  // SetUp then creates no temporary folder, so a process that dies in the middle of a test leaves
  // none behind.
  bool uses_download_folder() const override { return false; }
};

TEST_F(AsyncDeathTest, StartingWhileAnotherThreadOwnsTheContextStopsBeforeTheSdk) {
  // In this style the test program is started afresh for the dying process instead of going on
  // from a bare fork, which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_setenv("VYX_STANDIN_TRACE", "1", TRUE);
  // The first call is made on the owning thread and must appear in the trace. It proves that
  // tracing works, so that the missing line for the worker's connect means something.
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
    // The wait of ten seconds is an upper limit. If the completion on the other thread did not
    // stop the process, the statement would end and the test would fail instead of hanging.
    EXPECT_DEATH(
        {
          VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
          vyx_standin_outcome_add_progress(outcome, 1, 2);
          vyx_standin_outcome_set_fault(outcome, VYX_STANDIN_FAULT_OTHER_THREAD);
          vyx_standin_queue(operation, outcome);
          if (std::string_view(operation) == "vyx_client_connect_async") {
            client->connect(std::nullopt, *target, nullptr, [](auto) {});
          } else {
            // A progress callback is given here, so the queued report of 1 of 2 also has somewhere
            // to go when it comes on the wrong thread.
            client->filestorage().upload(
                files, "dest", [](vyx::Progress) {}, [](auto) {});
          }
          run_until([] { return false; }, std::chrono::seconds(10));
        },
        message);
  }
}

TEST_F(AsyncDeathTest, AFutureAwaitedOffTheContextOwnerStopsAtItsFirstAwaitBeforeTheSdk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_setenv("VYX_STANDIN_TRACE", "1", TRUE);
  // Making the future checks nothing; its first await does.
  const auto stops_after_making = ::testing::AllOf(
      ::testing::ContainsRegex("(^|\n)future made\n(.|\n)*" +
                               whole_line("Spawning futures only allowed if the thread is owning the MainContext")),
      ::testing::Not(::testing::HasSubstr("start vyx_webcam_attach_async")));
  // The line "future made" has to come before the message, which shows that making the future went
  // through and the await stopped the process. The missing trace line shows that the SDK was not
  // reached.
  EXPECT_DEATH(
      {
        // Nobody owns the context: a thread that could acquire it still may not await a future.
        auto future = client->webcam().attach_future();
        std::fputs("future made\n", stderr);
        std::optional<Outcome> awaited;
        Probe probe = await_outcome(std::move(future), &awaited);
      },
      stops_after_making);
  EXPECT_DEATH(
      {
        ContextOwner owner;  // this thread runs the loop
        auto future = client->webcam().attach_future();
        std::fputs("future made\n", stderr);
        std::thread worker([&] {
          // The worker awaits a future that the owning thread made. What counts is the thread that
          // awaits, not the one that made the future.
          std::optional<Outcome> awaited;
          Probe probe = await_outcome(std::move(future), &awaited);
        });
        worker.join();
      },
      stops_after_making);
  g_unsetenv("VYX_STANDIN_TRACE");
}

TEST_F(AsyncDeathTest, AResultChannelDroppedWithoutAResultStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A start function that loses its callback, at the first await.
  auto losing = [] { return vyx::detail::start_future<void>([](GCancellable*, vyx::Callback<void>) {}); };
  { auto never_awaited = losing(); }  // never started: nothing was lost
  // The start function drops its callback without calling it, so no result can ever come. Stopping
  // with a message replaces a coroutine that would wait for good.
  EXPECT_DEATH(
      {
        auto future = losing();
        std::optional<vyx::Result<void>> result;
        ContextOwner owner;
        Probe probe = await_into(std::move(future), &result);
      },
      whole_line("Async operation sender was unexpectedly closed"));
  // The same for an upload, whose future has a message of its own.
  EXPECT_DEATH(
      {
        auto upload = vyx::detail::promise_future<void>([](GCancellable*, vyx::Callback<void>) {},
                                                        vyx::detail::kUploadSenderClosed);
      },
      whole_line("One shot cancelled unexpectedly in upload files"));
}

// The second await must not return. The first one takes the single result, and nothing could
// complete the future again.
Probe await_twice(vyx::Future<void> future) {
  auto first = co_await future;
  auto second = co_await future;
}

TEST_F(AsyncDeathTest, AwaitingAFinishedFutureStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The probe is declared outside the inner scope so that the coroutine outlives the owner. The
  // first await completes only when the loop runs, and the second one follows from there.
  EXPECT_DEATH(
      {
        std::optional<Probe> probe;
        {
          ContextOwner owner;
          probe.emplace(await_twice(client->webcam().attach_future()));
        }
        run_until([] { return false; }, std::chrono::seconds(10));
      },
      whole_line("A future was awaited twice"));
}

TEST_F(AsyncDeathTest, AProgressReportWithoutAProgressCallbackStops) {
  // An SDK that reports progress although the transfer was started without a callback.
  auto report_without_callback = [] {
    // The null members stand for a transfer started without a progress callback, and the result
    // callback is present but does nothing.
    auto* box = new vyx::detail::TransferBox<void>{[](vyx::Result<void>) {}, nullptr, nullptr, {}};
    // Calls the trampoline directly, as the SDK would, with 1 of 2 as the report and the box as
    // its user data.
    vyx::detail::transfer_progress_trampoline<void>(1, 2, box);
  };
  EXPECT_DEATH(report_without_callback(), whole_line("no closure"));
}

}  // namespace
