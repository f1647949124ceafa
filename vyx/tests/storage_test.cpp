// The file storage and the print spool through the binding, over the stand-in's engines on real
// folders: listings and their phases, transfers with their progress, stops, refusals of busy and
// existing targets, downloads under the next free name, and names that would leave the
// storage's folder.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/unique.hpp"
#include "tests/support/await_result.hpp"
#include "tests/support/files.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "vyx/client.hpp"
#include "vyx/notification.hpp"
#include "vyx/tests/standin_client.hpp"
#include "vyx/tests/test_support.hpp"

namespace {
namespace storage_test {

using corvanes::glib::Ref;
using corvanes::glib::Unique;
using corvanes::testing::await_result;
using corvanes::testing::drain;
using corvanes::testing::read_file;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using File = Ref<GFile>;

// The names in a folder, hidden ones included (a partial file would be one of them).
std::set<std::string> names_in(const std::string& folder) {
  // A folder that cannot be opened gives an empty set, the same answer as a folder with nothing in
  // it. GLib leaves out "." and "..", so an empty folder really compares equal to an empty set.
  std::set<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return names;
  while (const char* name = g_dir_read_name(dir)) names.insert(name);
  g_dir_close(dir);
  return names;
}

// g_file_new_for_path does no I/O and gives a new reference, which adopt takes over without adding
// another. The path need not exist for this call, so a test writes the file itself before it
// uploads it.
File local(const std::string& path) { return File::adopt(g_file_new_for_path(path.c_str())); }

// What one transfer reported, through the callback form.
template <class T>
struct Transfer {
  std::vector<vyx::Progress> reports;
  std::optional<vyx::Result<T>> result;
  // Set only when a report arrives while a result is already held, so it stays false for a
  // transfer whose reports all come before its completion.
  bool reported_after_completion = false;

  // The callbacks from here and from done() hold the address of this object. It has to stay in
  // place and outlive the transfer, which is why tests keep it in a local variable and wait for it
  // before leaving the scope.
  vyx::ProgressCallback progress() {
    return [this](vyx::Progress p) {
      if (result) reported_after_completion = true;
      reports.push_back(p);
    };
  }
  vyx::Callback<T> done() {
    return [this](vyx::Result<T> r) { result.emplace(std::move(r)); };
  }
  // Waits for the callback from done() to store a result. Tests assert on the answer, because
  // result may only be dereferenced once this has given true.
  bool wait() {
    return run_until([&] { return result.has_value(); });
  }
  // The order of the checks matters: the error is read only when there is a result and that result
  // is a failure. A transfer still running and one that succeeded both give false.
  bool failed_with(int code) const { return result && !result->ok() && result->error().matches(G_IO_ERROR, code); }
};

// Reports arrive in order, each of the same total, the last equal to the total.
void expect_orderly(const std::vector<vyx::Progress>& reports, std::int64_t total) {
  // An ASSERT in a helper returns from the helper only, so the calling test goes on. Here it keeps
  // reports.back() below from being reached with an empty vector.
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, total) << i;
    // The first report has no predecessor, and i - 1 would wrap around for an unsigned 0. Equal
    // neighbours are accepted, so a repeated report is no failure, but a step backwards is.
    if (i > 0) {
      EXPECT_GE(reports[i].done, reports[i - 1].done) << i;
    }
    EXPECT_LE(vyx::progress_fraction(reports[i].done, reports[i].total), 1.0);
  }
  // For a total of 1000 the last report must be {1000, 1000}; a transfer that completed after
  // reporting only 970 would fail here. The outer parentheses keep the comma inside the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(reports.back(), (vyx::Progress{total, total}));
}

// Gives each test a connected storage over a fresh root holding docs, with an empty folder sub,
// a.txt of 5 bytes and big.bin of 4000. SetUp builds from the client towards the storage and its
// folders, and TearDown undoes it the other way round.
class StorageTest : public vyx_test::StandinClientTest {
 protected:
  StorageTest() : StandinClientTest("storage.test") {}

  void SetUp() override {
    // The base class makes the client, and the storage below is taken from it, so this has to come
    // first.
    StandinClientTest::SetUp();
    storage.emplace(client->filestorage());
    // g_mkdir makes one level at a time, so docs must exist before docs/sub. A failed ASSERT ends
    // SetUp early, and the test body is then not run.
    ASSERT_EQ(g_mkdir((root / "docs").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir((root / "docs/sub").c_str(), 0700), 0);
    write_file(root / "docs/a.txt", "hello");
    write_file(root / "docs/big.bin", std::string(4000, 'x'));
    // The storage is offered by a connected session.
    vyx_standin_set(client->raw(), "status", VYX_CLIENT_STATUS_CONNECTED, nullptr);
    ASSERT_TRUE(vyx_standin_filestorage_set_root(storage->raw(), root.path().c_str(), downloads.path().c_str()));
    // Taken last, so that the client, the storage and whatever else the set-up made are part of
    // the baseline and only what a test adds shows up as a difference.
    baseline = live_besides_entries();
  }
  void TearDown() override {
    // The folders are detached while the storage still exists to be passed in, then the storage
    // goes before the client it came from. The temporary folders are members, so they outlast all
    // of TearDown.
    vyx_standin_filestorage_set_root(storage->raw(), nullptr, nullptr);
    storage.reset();
    StandinClientTest::TearDown();
  }

  // Lists `path` and waits for the listing to end; answers the phases seen.
  std::vector<vyx::FilestoragePhase> list(vyx::OptionalText path) {
    std::vector<vyx::FilestoragePhase> seen;
    // Connected before the listing is asked for, so that the change to Listing is recorded too.
    // The phase is read inside the handler, at each notification, since by the end only the last
    // one could be seen. The unary plus turns the lambda into the plain function pointer that
    // G_CALLBACK can cast.
    const gulong handler = g_signal_connect(
        storage->object(), "notify::phase", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          static_cast<std::vector<vyx::FilestoragePhase>*>(data)->push_back(
              vyx::FilestoragePhase::from_raw(vyx_filestorage_get_phase(VYX_FILESTORAGE(object))));
        }),
        &seen);
    storage->list_folder(path);
    // Any phase but Listing ends the wait, so a failed listing returns as well as a finished one.
    // EXPECT rather than ASSERT, because the function returns a value and the handler below must
    // be disconnected in either case.
    EXPECT_TRUE(run_until([&] { return storage->phase() != vyx::FilestoragePhase::Listing; }));
    // The handler writes through the address of the local vector, so it must be gone before this
    // function returns.
    g_signal_handler_disconnect(storage->object(), handler);
    return seen;
  }

  // The entry of the current listing with this display name.
  std::optional<vyx::FilestorageItem> item_named(const std::string& name) {
    auto model = storage->model();
    for (guint i = 0; i < g_list_model_get_n_items(model.get()); ++i) {
      // g_list_model_get_item hands over a reference of its own, which adopt takes, so each entry
      // passed over in the loop is released again at the end of its round.
      vyx::FilestorageItem item(
          Ref<VyxFilestorageItem>::adopt(static_cast<VyxFilestorageItem*>(g_list_model_get_item(model.get(), i))));
      if (item.display_name() == name) return item;
    }
    // No value when the name is not listed. Tests that dereference the answer directly first
    // assert that a listing which holds the name has ended.
    return std::nullopt;
  }

  // Live SDK objects other than the entries of the listing, which follows the folder.
  static guint live_besides_entries() {
    // Entries come and go as a transfer adds files to the listed folder, so counting them would
    // blur the comparison. With 7 live objects of which 3 are entries, this gives 4, and still 4
    // after an upload makes it 8 and 4.
    return vyx_standin_live_count(nullptr) - vyx_standin_live_count("VyxFilestorageItem");
  }

  // Every SDK object made for a transfer is gone once it completed.
  void expect_live_at_baseline() {
    // Lets pending work finish first, since objects may still be held by it right after a
    // completion. The description is taken before the comparison so that a failure can name what
    // is left.
    drain();
    char* live = vyx_standin_live_describe();
    EXPECT_EQ(live_besides_entries(), baseline) << live;
    g_free(live);
  }

  // Three separate folders: the sources of uploads, the storage's own content, and the place where
  // downloads land. A file that turns up in the wrong one is therefore noticed by names_in.
  TempFolder scratch;
  TempFolder root;
  TempFolder downloads;
  // Optional so that TearDown can drop it at a chosen moment, ahead of the client.
  std::optional<vyx::Filestorage> storage;
  guint baseline = 0;
};

// ---- Listing -----------------------------------------------------------------------------------

TEST_F(StorageTest, AListingGoesFromListingToIdleAndFillsTheModelFromTheFolder) {
  EXPECT_EQ(storage->status(), vyx::FeatureStatus::Available);
  EXPECT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  EXPECT_EQ(storage->path(), "docs");
  // The entries are sub, a.txt and big.bin. The ASSERT also guards the access to entry 0 below.
  ASSERT_EQ(storage->n_items(), 3u);
  auto model = storage->model();
  vyx::FilestorageItem first(
      Ref<VyxFilestorageItem>::adopt(static_cast<VyxFilestorageItem*>(g_list_model_get_item(model.get(), 0))));
  EXPECT_EQ(first.display_name(), "sub") << "folders first";
  EXPECT_EQ(first.item_type(), vyx::FilestorageItemType::Folder);

  auto a = item_named("a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->item_type(), vyx::FilestorageItemType::File);
  EXPECT_EQ(a->size(), 5u);
  auto timestamp = a->timestamp();
  ASSERT_TRUE(timestamp) << "from the backing file";
  GStatBuf st;
  ASSERT_EQ(g_stat((root / "docs/a.txt").c_str(), &st), 0);
  // Both sides are whole seconds since the Unix epoch, so a fraction of a second in the file's
  // time plays no part.
  EXPECT_EQ(g_date_time_to_unix(timestamp->get()), static_cast<gint64>(st.st_mtime));
  EXPECT_EQ(item_named("big.bin")->size(), 4000u);
}

TEST_F(StorageTest, AListingThatFailsGoesFromListingToFailed) {
  EXPECT_THAT(list("missing"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Failed));
  EXPECT_EQ(storage->n_items(), 0u);
  // And a refresh of a folder that exists recovers.
  EXPECT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  EXPECT_EQ(storage->n_items(), 3u);
}

// ---- Transfers ---------------------------------------------------------------------------------

TEST_F(StorageTest, AnUploadReportsItsProgressInOrderThenCompletes) {
  const std::string content(1000, 'u');
  write_file(scratch / "up.bin", content);
  // Set before the upload starts, so that 1000 bytes go over in more than one report, as the check
  // on the number of reports needs.
  vyx_standin_filestorage_set_pace(storage->raw(), 97, 0);
  Transfer<void> upload;
  const std::vector<File> files = {local(scratch / "up.bin")};
  const std::uint32_t id = storage->upload(files, "docs", upload.progress(), upload.done());
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(upload.wait());
  // The streamed message is evaluated only when the assertion fails, so error() is not asked of a
  // successful result.
  ASSERT_TRUE(upload.result->ok()) << upload.result->error().message;
  expect_orderly(upload.reports, 1000);
  EXPECT_GE(upload.reports.size(), 2u) << "in chunks";
  EXPECT_FALSE(upload.reported_after_completion);
  EXPECT_EQ(read_file(root / "docs/up.bin"), content);
  // The whole set is compared, hidden names included, so a leftover partial file would fail the
  // test just as a missing target would.
  EXPECT_EQ(names_in(root / "docs"), (std::set<std::string>{"a.txt", "big.bin", "sub", "up.bin"}));
  expect_live_at_baseline();
}

TEST_F(StorageTest, ADownloadThroughTheFutureStreamsItsProgressAndGivesTheLocalFile) {
  ASSERT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  vyx_standin_filestorage_set_pace(storage->raw(), 1000, 0);
  {
    // The inner scope releases the entry, the file and both halves of the download before the live
    // objects are counted after it.
    auto download = storage->download_future(*item_named("big.bin"));
    // Only the result is moved out. The progress stream stays in download, and its reports are
    // read after completion, which shows that they are kept until someone takes them.
    auto file = await_result(std::move(download.result));
    ASSERT_TRUE(file.ok()) << file.error().message;
    Unique<gchar> path(g_file_get_path(file->get()));
    EXPECT_EQ(std::string(path.get()), downloads / "big.bin");
    EXPECT_EQ(read_file(path.get()), std::string(4000, 'x'));
    std::vector<vyx::Progress> reports;
    while (auto report = download.progress.try_next()) reports.push_back(*report);
    // An empty answer from try_next can also mean that no report is there yet, as the stop test
    // relies on. This check tells the end of the stream from a pause.
    EXPECT_TRUE(download.progress.ended());
    expect_orderly(reports, 4000);
  }
  expect_live_at_baseline();
}

TEST_F(StorageTest, AnEmptyFileAndAnEmptyListUpload) {
  write_file(scratch / "empty.txt", "");
  Transfer<void> upload;
  const std::vector<File> files = {local(scratch / "empty.txt")};
  storage->upload(files, "docs", upload.progress(), upload.done());
  ASSERT_TRUE(upload.wait());
  ASSERT_TRUE(upload.result->ok()) << upload.result->error().message;
  EXPECT_EQ(read_file(root / "docs/empty.txt"), "");
  // Nothing here demands a report, so an empty file may complete without one. Those that do come
  // must carry a total of 0, for which the fraction is 0.0 and not the result of 0 / 0.
  for (const auto& report : upload.reports) {
    EXPECT_EQ(report.total, 0);
    EXPECT_EQ(vyx::progress_fraction(report.done, report.total), 0.0) << "a total of 0 divides nothing";
  }

  Transfer<void> nothing;
  // An upload of no files still has to call done, and with success; otherwise the wait below would
  // not be met.
  storage->upload({}, "docs", nothing.progress(), nothing.done());
  ASSERT_TRUE(nothing.wait());
  EXPECT_TRUE(nothing.result->ok());
  EXPECT_EQ(names_in(root / "docs"), (std::set<std::string>{"a.txt", "big.bin", "empty.txt", "sub"}));
  expect_live_at_baseline();
}

TEST_F(StorageTest, AStoppedTransferEndsCancelledAndLeavesNoPartialFile) {
  write_file(scratch / "slow.bin", std::string(5000, 's'));
  ASSERT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  vyx_standin_filestorage_set_pace(storage->raw(), 10, 5);

  // The upload through its future, stopped by its id; the download through the callback form,
  // stopped by its remote path.
  const std::vector<File> files = {local(scratch / "slow.bin")};
  auto upload = storage->upload_future(files, "docs");
  Transfer<File> download;
  storage->download(*item_named("big.bin"), download.progress(), download.done());
  // Both transfers must have started before they are stopped, or the test would show nothing about
  // partial files. Each poll takes one report off the upload's stream, so if the download has none
  // yet, that one is spent and a later poll needs another.
  ASSERT_TRUE(run_until([&] { return upload.progress.try_next().has_value() && !download.reports.empty(); }));
  // Both stops are sent before either result is awaited, so neither transfer gets to run on while
  // the test waits for the other.
  storage->stop_upload(upload.id);
  storage->stop_download("docs/big.bin");
  auto uploaded = await_result(std::move(upload.result));
  ASSERT_TRUE(download.wait());
  ASSERT_FALSE(uploaded.ok());
  EXPECT_TRUE(uploaded.error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << uploaded.error().message;
  EXPECT_TRUE(download.failed_with(G_IO_ERROR_CANCELLED));
  drain();
  // slow.bin must be absent altogether, under its own name or a hidden one, and big.bin is still
  // there because a stopped download leaves its source alone.
  EXPECT_EQ(names_in(root / "docs"), (std::set<std::string>{"a.txt", "big.bin", "sub"}));
  EXPECT_TRUE(names_in(downloads.path()).empty());
  expect_live_at_baseline();
}

TEST_F(StorageTest, ABusyDownloadAndAnExistingUploadAreRefusedWithoutReplacingAnything) {
  write_file(scratch / "one.bin", std::string(3000, '1'));
  write_file(scratch / "two.bin", "2");
  write_file(scratch / "a.txt", "replacement");
  ASSERT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  vyx_standin_filestorage_set_pace(storage->raw(), 10, 5);

  // A second upload into the same folder while the first runs waits for it; a second download
  // of the same path is refused.
  Transfer<void> first;
  const std::vector<File> one = {local(scratch / "one.bin")};
  const std::uint32_t id = storage->upload(one, "docs", first.progress(), first.done());
  Transfer<void> second;
  const std::vector<File> two = {local(scratch / "two.bin")};
  storage->upload(two, "docs", second.progress(), second.done());
  Transfer<File> reading;
  storage->download(*item_named("big.bin"), reading.progress(), reading.done());
  Transfer<File> again;
  storage->download(*item_named("big.bin"), again.progress(), again.done());
  // The refusal arrives while the first download is still running, so waiting for it here does not
  // depend on that download ending.
  ASSERT_TRUE(again.wait());
  EXPECT_TRUE(again.failed_with(G_IO_ERROR_BUSY));
  EXPECT_FALSE(second.result) << "it waits for the first";
  EXPECT_TRUE(second.reports.empty());
  // Stopping the first upload is what lets the second go on: it then completes with success, so a
  // cancelled predecessor does not take the waiting one down with it.
  storage->stop_upload(id);
  storage->stop_download("docs/big.bin");
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(reading.wait());
  EXPECT_TRUE(first.failed_with(G_IO_ERROR_CANCELLED));
  ASSERT_TRUE(second.wait());
  ASSERT_TRUE(second.result->ok()) << second.result->error().message;
  EXPECT_EQ(read_file(root / "docs/two.bin"), "2");
  vyx_standin_filestorage_set_pace(storage->raw(), 65536, 0);

  // Existing targets: the upload of a name the folder has is refused; the download of a file the
  // download folder has takes the next free name.
  write_file(downloads / "a.txt", "downloaded before");
  Transfer<void> existing;
  const std::vector<File> same = {local(scratch / "a.txt")};
  storage->upload(same, "docs", existing.progress(), existing.done());
  Transfer<File> twice;
  storage->download(*item_named("a.txt"), twice.progress(), twice.done());
  ASSERT_TRUE(existing.wait());
  ASSERT_TRUE(twice.wait());
  EXPECT_TRUE(existing.failed_with(G_IO_ERROR_EXISTS));
  ASSERT_TRUE(twice.result->ok()) << twice.result->error().message;
  Unique<gchar> path(g_file_get_path((*twice.result)->get()));
  // The number goes before the extension: with a.txt taken, the next name is "a (1).txt".
  EXPECT_EQ(std::string(path.get()), downloads / "a (1).txt");
  // The three texts differ on purpose. "replacement" here would mean that the refused upload had
  // overwritten the remote file, and "hello" in the local a.txt that the download had.
  EXPECT_EQ(read_file(root / "docs/a.txt"), "hello");
  EXPECT_EQ(read_file(downloads / "a.txt"), "downloaded before");
  EXPECT_EQ(read_file(downloads / "a (1).txt"), "hello");
  // two.bin is there from the upload that waited, while one.bin, stopped part way, is not.
  EXPECT_EQ(names_in(root / "docs"), (std::set<std::string>{"a.txt", "big.bin", "sub", "two.bin"}));
  EXPECT_EQ(names_in(downloads.path()), (std::set<std::string>{"a.txt", "a (1).txt"}));
  expect_live_at_baseline();
}

TEST_F(StorageTest, CreatingRenamingAndDeletingChangeTheFolder) {
  ASSERT_TRUE(await_result(storage->create_folder_future("docs/new")).ok());
  EXPECT_TRUE(g_file_test((root / "docs/new").c_str(), G_FILE_TEST_IS_DIR));
  // The storage lists its current folder again.
  ASSERT_TRUE(run_until([&] { return storage->phase() == vyx::FilestoragePhase::Idle; }));
  ASSERT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  // A bare new name keeps the entry in its own folder: docs/a.txt becomes docs/b.txt.
  ASSERT_TRUE(await_result(storage->move_future(*item_named("a.txt"), "b.txt")).ok());
  EXPECT_EQ(read_file(root / "docs/b.txt"), "hello");
  EXPECT_FALSE(g_file_test((root / "docs/a.txt").c_str(), G_FILE_TEST_EXISTS));
  // Waits for the renamed entry as well as for Idle, because Idle alone could still be the state
  // before the new listing. The next step dereferences item_named("sub") and needs a complete
  // model.
  ASSERT_TRUE(
      run_until([&] { return item_named("b.txt").has_value() && storage->phase() == vyx::FilestoragePhase::Idle; }));
  ASSERT_TRUE(await_result(storage->delete_future(*item_named("sub"))).ok());
  EXPECT_FALSE(g_file_test((root / "docs/sub").c_str(), G_FILE_TEST_EXISTS));
  // The folder was made at the start of this test, so a second creation has to fail rather than
  // pass as already done.
  auto exists = await_result(storage->create_folder_future("docs/new"));
  ASSERT_FALSE(exists.ok());
  EXPECT_TRUE(exists.error().matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
}

// ---- Confinement -------------------------------------------------------------------------------

TEST_F(StorageTest, NamesThatWouldLeaveTheFolderAreRefused) {
  TempFolder outside;
  write_file(outside / "kept.txt", "outside");
  // The link lies inside docs but points outside the root, so a path such as docs/link/x has no
  // ".." in it and leaves the folder only when the link is followed. Checking the text of a path
  // alone would not catch it.
  ASSERT_EQ(symlink(outside.path().c_str(), (root / "docs/link").c_str()), 0);
  write_file(scratch / "x.txt", "x");
  ASSERT_THAT(list("docs"), ElementsAre(vyx::FilestoragePhase::Listing, vyx::FilestoragePhase::Idle));
  auto a = item_named("a.txt");
  ASSERT_TRUE(a);

  // These cover an empty name, the root itself, climbing, absolute paths, an empty component and
  // the link. "docs/../../escape" goes down to docs, back to the root and then one above it, so a
  // leading ".." is not the only form to refuse.
  const char* folders[] = {"",        ".",          "..", "/", "../escape", "docs/../../escape", "/tmp/escape",
                           "docs//x", "docs/link/x"};
  for (const char* name : folders) {
    SCOPED_TRACE(std::string("create_folder ") + name);
    auto result = await_result(storage->create_folder_future(name));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME)) << result.error().message;
  }
  const char* new_names[] = {"", ".", "..", "/", "../b.txt", "/tmp/b.txt", "docs/link/b.txt"};
  for (const char* name : new_names) {
    SCOPED_TRACE(std::string("move_ ") + name);
    auto result = await_result(storage->move_future(*a, name));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME)) << result.error().message;
  }
  const char* destinations[] = {"..", "/", "/tmp", "docs/link", "docs/../.."};
  for (const char* destination : destinations) {
    SCOPED_TRACE(std::string("upload to ") + destination);
    // A new Transfer for each round: one that already held a result would end wait() at once and
    // check the previous outcome again.
    Transfer<void> upload;
    const std::vector<File> files = {local(scratch / "x.txt")};
    storage->upload(files, destination, upload.progress(), upload.done());
    ASSERT_TRUE(upload.wait());
    EXPECT_TRUE(upload.failed_with(G_IO_ERROR_INVALID_FILENAME))
        << (upload.result->ok() ? "ok" : upload.result->error().message);
  }
  // Entries that name a place outside (as a broken or hostile remote side might give).
  for (const char* path : {"../outside.txt", "/etc/hostname", "docs/link/kept.txt"}) {
    SCOPED_TRACE(std::string("entry ") + path);
    // Built by hand, since a listing of the root would not yield such paths. docs/link/kept.txt is
    // a real file behind the link, so a delete that followed it would be seen in the checks on the
    // outside folder below.
    vyx::FilestorageItem item(
        Ref<VyxFilestorageItem>::adopt(vyx_standin_filestorage_item_new(path, "x", 1, 1, nullptr)));
    auto deleted = await_result(storage->delete_future(item));
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME)) << deleted.error().message;
    Transfer<File> download;
    storage->download(item, download.progress(), download.done());
    ASSERT_TRUE(download.wait());
    EXPECT_TRUE(download.failed_with(G_IO_ERROR_INVALID_FILENAME));
  }

  EXPECT_EQ(names_in(outside.path()), (std::set<std::string>{"kept.txt"}));
  EXPECT_EQ(read_file(outside / "kept.txt"), "outside");
  // The link itself is still listed, so the refused calls removed neither it nor its target, and
  // x.txt was not left behind by an upload.
  EXPECT_EQ(names_in(root / "docs"), (std::set<std::string>{"a.txt", "big.bin", "link", "sub"}));
  EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"docs"}));
  EXPECT_TRUE(names_in(downloads.path()).empty());
}

// ---- Print spool -------------------------------------------------------------------------------

class SpoolTest : public StorageTest {};

TEST_F(SpoolTest, APrintedFileIsAnnouncedRetrievedAndDiscarded) {
  auto printer = client->printer();
  TempFolder spool;
  ASSERT_TRUE(vyx_standin_printer_set_spool(printer.raw(), spool.path().c_str(), downloads.path().c_str()));
  std::vector<std::string> printed;
  // A bare GObject is enough for the receiver. It is declared after the vector that the callback
  // refers to, so it is destroyed before that vector.
  Ref<GObject> receiver = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  printer.on_file_printed(receiver, [&](std::string_view name) { printed.emplace_back(name); });

  const std::string content(3000, 'p');
  // g_bytes_new copies the content, and both jobs are printed from the same bytes.
  Unique<GBytes> bytes(g_bytes_new(content.data(), content.size()));
  vyx_standin_printer_print(printer.raw(), "job-1.pdf", bytes.get());
  vyx_standin_printer_print(printer.raw(), "job-2.pdf", bytes.get());
  ASSERT_TRUE(run_until([&] { return printed.size() == 2; }));
  EXPECT_THAT(printed, ElementsAre("job-1.pdf", "job-2.pdf"));

  vyx_standin_printer_set_pace(printer.raw(), 500, 0);
  Transfer<File> retrieval;
  printer.retrieve_file("job-1.pdf", retrieval.progress(), retrieval.done());
  Transfer<File> twice;
  // Asked for while the first retrieval of the same name is under way, so it is refused as busy.
  // The first must still complete with all 3000 bytes reported.
  printer.retrieve_file("job-1.pdf", twice.progress(), twice.done());
  ASSERT_TRUE(twice.wait());
  EXPECT_TRUE(twice.failed_with(G_IO_ERROR_BUSY));
  ASSERT_TRUE(retrieval.wait());
  ASSERT_TRUE(retrieval.result->ok()) << retrieval.result->error().message;
  expect_orderly(retrieval.reports, 3000);
  Unique<gchar> path(g_file_get_path((*retrieval.result)->get()));
  EXPECT_EQ(read_file(path.get()), content);

  EXPECT_TRUE(printer.discard_file("job-2.pdf"));
  // Discarding answers true only when there was a file to remove, so a repeated call and a name
  // that was not printed both give false.
  EXPECT_FALSE(printer.discard_file("job-2.pdf")) << "gone already";
  EXPECT_FALSE(printer.discard_file("never-printed.pdf"));
  Transfer<File> unknown;
  printer.retrieve_file("never-printed.pdf", unknown.progress(), unknown.done());
  ASSERT_TRUE(unknown.wait());
  EXPECT_TRUE(unknown.failed_with(G_IO_ERROR_NOT_FOUND));
  Transfer<File> escaping;
  // job-1.pdf was printed, yet the answer is an invalid name and not "not found" as for the
  // unknown file above: the form of the name is refused, whatever it might lead to.
  printer.retrieve_file("../job-1.pdf", escaping.progress(), escaping.done());
  ASSERT_TRUE(escaping.wait());
  EXPECT_TRUE(escaping.failed_with(G_IO_ERROR_INVALID_FILENAME));
  // Detaches the spool while its temporary folder still exists. That folder is a local declared
  // after the printer, so it is removed before the printer goes.
  vyx_standin_printer_set_spool(printer.raw(), nullptr, nullptr);
}

}  // namespace storage_test
}  // namespace
