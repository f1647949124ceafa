// The file-storage engine of the stand-in over a real folder: listings and their phases,
// changes to the folder, chunked transfers with progress, stops, BUSY and EXISTS, downloads
// under the next free name, uploads into one folder one after another, and the confinement of
// every name to the folder.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tests/support/completion.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using corvanes::testing::Completion;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::write_file;
using vyx_test::entries;
using vyx_test::Error;
using vyx_test::read_file;

// Progress reports of one transfer, and whether any came after its completion.
struct Progress {
  // Pairs of bytes done and bytes total, in the order the reports arrive. Tests compare the whole
  // list, so an extra, missing or reordered report fails them.
  std::vector<std::pair<goffset, goffset>> reports;
  // Borrowed and optional. While it is null no report counts as late, so after_completion stays 0
  // and proves nothing. A test that checks the counter has to set this before it starts the
  // transfer.
  const Completion *completion = nullptr;
  int after_completion = 0;

  static void callback(goffset done, goffset total, gpointer data) {
    auto *self = static_cast<Progress *>(data);
    self->reports.emplace_back(done, total);
    // The completion's call count is read at the moment of the report. A report that arrives
    // before the completion callback sees 0 and is not counted; one that arrives after it sees at
    // least 1.
    if (self->completion && self->completion->calls > 0) ++self->after_completion;
  }
};

using Reports = std::vector<std::pair<goffset, goffset>>;

// The values a property took, in order.
struct PhaseLog {
  // Holds what the property read at each notification. The phase the storage had when the log was
  // created is not in it, so a log made on an already listed storage starts out empty.
  std::vector<int> phases;
  gulong handler = 0;
  // Borrowed without a reference: the storage has to outlive the log, because the destructor still
  // uses it to disconnect.
  GObject *object;
  explicit PhaseLog(gpointer storage) : object(G_OBJECT(storage)) {
    // The handler keeps the address of this log as its data, so a log must stay where it was
    // constructed; a copy or a move would leave the signal writing to the old place.
    handler = g_signal_connect(storage, "notify::phase",
                               G_CALLBACK(+[](GObject *o, GParamSpec *, gpointer data) {
                                 static_cast<PhaseLog *>(data)->phases.push_back(
                                     vyx_filestorage_get_phase(VYX_FILESTORAGE(o)));
                               }),
                               this);
  }
  // Without the disconnect, a later phase change would write into a log that has gone out of
  // scope, as happens to the local one in list().
  ~PhaseLog() { g_signal_handler_disconnect(object, handler); }
};

// The item claims to be a file whatever the path names, and the path need not exist. The tests
// pass folders and links through it too, so the engine has to find out from the disk what an entry
// is. The caller owns the returned reference.
VyxFilestorageItem *file_item(const char *path) {
  return vyx_standin_filestorage_item_new(path, path, VYX_FILESTORAGE_ITEM_TYPE_FILE, 0, nullptr);
}

class StorageEngineTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // The four folders are siblings, so "../outside" seen from the storage root names a real
    // folder. A name that got past the checks would therefore reach something, and would not fail
    // merely because its target is absent.
    root_dir = root.path() + "/root";
    downloads = root.path() + "/downloads";
    outside = root.path() + "/outside";
    local = root.path() + "/local";
    // The order matters: g_mkdir() creates no missing parents, so root_dir has to come before its
    // "docs" subfolder.
    for (const auto &folder : {root_dir, downloads, outside, local, root_dir + "/docs"}) {
      ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0) << folder;
    }
    // Ten bytes do not divide evenly by the pace of 4 set below, so a transfer of this file ends
    // with a short chunk: 4, 8, then 10.
    write_file(root_dir + "/docs/report.txt", "0123456789");
    // The marker for escapes. TearDown() checks after each test that it is still the sole entry of
    // its folder, and some tests also compare its content.
    write_file(outside + "/secret.txt", "outside");
    storage = VYX_FILESTORAGE(g_object_new(VYX_TYPE_FILESTORAGE, nullptr));
    ASSERT_TRUE(vyx_standin_filestorage_set_root(storage, root_dir.c_str(), downloads.c_str()));
    // A chunk is 4 bytes here. Tests that need a transfer to be still running while they act use
    // larger files and set 16 instead.
    vyx_standin_filestorage_set_pace(storage, 4, 0);
  }

  // The storage is released before the base class tears down. The check of the outside folder
  // comes last, so it also covers whatever happened during the release.
  void TearDown() override {
    g_object_unref(storage);
    StandinTest::TearDown();
    EXPECT_EQ(entries(outside), std::vector<std::string>{"secret.txt"}) << "outside was changed";
  }

  // Downloads `path` and waits for the completion: the local file or the error.
  GFile *download(const char *path, Error &error, Progress *progress = nullptr) {
    VyxFilestorageItem *item = file_item(path);
    Completion done;
    // Points at a local of this function, so the pointer is stale once the function returns. The
    // drain() below is what lets late reports arrive while the completion still exists.
    if (progress) progress->completion = &done;
    vyx_filestorage_download_async(storage, item, progress ? Progress::callback : nullptr, progress,
                                   Completion::callback, &done);
    // Dropped as soon as the call has started, so each download made through this helper also
    // shows that the transfer does not depend on the caller's reference.
    g_object_unref(item);
    EXPECT_TRUE(done.wait());
    GFile *file = vyx_filestorage_download_finish(storage, done.result, error.out());
    // Runs what is still pending in the main loop, such as a progress report sent too late or the
    // release of the transfer object. Checks of after_completion and of the live count rely on it.
    drain();
    return file;
  }

  bool upload(std::vector<std::string> local_paths, const char *destination, Error &error,
              Progress *progress = nullptr) {
    std::vector<GFile *> files;
    for (const auto &path : local_paths) files.push_back(g_file_new_for_path(path.c_str()));
    // The array ends in NULL while the count passed below leaves the terminator out. For an empty
    // upload the array is just that NULL and the count is 0, so files.data() still points at a
    // valid element.
    files.push_back(nullptr);
    Completion done;
    if (progress) progress->completion = &done;
    vyx_filestorage_upload_async(storage, files.data(), static_cast<guint32>(local_paths.size()),
                                 destination, nullptr, progress ? Progress::callback : nullptr,
                                 progress, Completion::callback, &done);
    // The references go before the wait, so the upload has to keep what it needs by itself until
    // it has read the files.
    for (GFile *file : files) {
      if (file) g_object_unref(file);
    }
    EXPECT_TRUE(done.wait());
    const bool ok = vyx_filestorage_upload_finish(storage, done.result, error.out());
    drain();
    return ok;
  }

  // Common course of the calls that answer only success or failure: start_call receives the
  // completion to pass as user data, finish receives the result and the place for the error. The
  // completion lives on this stack frame, hence the wait before returning.
  template <typename Start, typename Finish>
  bool simple(Start start_call, Finish finish, Error &error) {
    Completion done;
    start_call(&done);
    EXPECT_TRUE(done.wait());
    const bool ok = finish(done.result, error.out());
    drain();
    return ok;
  }

  // The path goes through unchanged, null included, so that tests can check how the engine itself
  // refuses it.
  bool create_folder(const char *path, Error &error) {
    return simple(
        [&](Completion *done) {
          vyx_filestorage_create_folder_async(storage, path, Completion::callback, done);
        },
        [&](GAsyncResult *r, GError **e) {
          return vyx_filestorage_create_folder_finish(storage, r, e) != FALSE;
        },
        error);
  }

  // Also used for folders and links, although the item is labelled as a file; the engine decides
  // by what is on the disk.
  bool remove(const char *path, Error &error) {
    VyxFilestorageItem *item = file_item(path);
    bool ok = simple(
        [&](Completion *done) {
          vyx_filestorage_delete_async(storage, item, Completion::callback, done);
        },
        [&](GAsyncResult *r, GError **e) {
          return vyx_filestorage_delete_finish(storage, r, e) != FALSE;
        },
        error);
    g_object_unref(item);
    return ok;
  }

  // A new_name without a slash stays in the item's folder, while one with a slash is taken from
  // the storage root. Moving "docs/a" to "b" gives "docs/b", and moving it to "docs/new/b" gives
  // exactly that path.
  bool move(const char *path, const char *new_name, Error &error) {
    VyxFilestorageItem *item = file_item(path);
    bool ok = simple(
        [&](Completion *done) {
          vyx_filestorage_move_async(storage, item, new_name, Completion::callback, done);
        },
        [&](GAsyncResult *r, GError **e) {
          return vyx_filestorage_move_finish(storage, r, e) != FALSE;
        },
        error);
    g_object_unref(item);
    return ok;
  }

  // Lists `path` and waits for the listing to end; answers the phases it went through.
  std::vector<int> list(const char *path) {
    // Connected before the call, so the change to LISTING is recorded even if it happens inside
    // the call itself.
    PhaseLog log(storage);
    vyx_filestorage_list_folder(storage, path);
    // The wait ends at any phase other than LISTING, so success and failure both finish it. It
    // relies on the call having already set LISTING when the condition is checked; otherwise the
    // phase of the previous listing would end it at once.
    EXPECT_TRUE(run_until(
        [&] { return vyx_filestorage_get_phase(storage) != VYX_FILESTORAGE_PHASE_LISTING; }));
    return log.phases;
  }

  // The paths of the model's items.
  std::vector<std::string> listed() {
    // Paths stay in the model's own order and are not sorted here, because the tests check that
    // order. Both the item and its path string are handed over by the getters and have to be
    // released on each round.
    std::vector<std::string> paths;
    GListModel *model = vyx_filestorage_get_model(storage);
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      auto *item = static_cast<VyxFilestorageItem *>(g_list_model_get_item(model, i));
      char *path = vyx_filestorage_item_get_path(item);
      paths.emplace_back(path);
      g_free(path);
      g_object_unref(item);
    }
    return paths;
  }

  TempFolder root;
  std::string root_dir, downloads, outside, local;
  VyxFilestorage *storage = nullptr;
};

// ---- Listings --------------------------------------------------------------------------------

TEST_F(StorageEngineTest, ListingsGoThroughPhaseOneThenZeroOrTwo) {
  EXPECT_EQ(vyx_filestorage_get_status(storage), VYX_FEATURE_STATUS_AVAILABLE);
  // The name is chosen to sort after the files. It can come first in the listing only if folders
  // are placed before files, not by plain alphabetical order.
  ASSERT_EQ(g_mkdir((root_dir + "/docs/zfolder").c_str(), 0755), 0);
  write_file(root_dir + "/docs/a.txt", "abc");
  // A file time the listing must carry: 2024-05-01 12:00:00.5 UTC.
  struct timespec times[2] = {{1714564800, 500000000}, {1714564800, 500000000}};
  // The array holds the access time and then the modification time; both get the same value, so it
  // doesn't matter which the file system later updates on a read. 500000000 nanoseconds are the
  // 500000 microseconds expected below.
  ASSERT_EQ(utimensat(AT_FDCWD, (root_dir + "/docs/a.txt").c_str(), times, 0), 0);
  // Neither a link nor a transfer's temporary file is listed.
  ASSERT_EQ(symlink(outside.c_str(), (root_dir + "/docs/link").c_str()), 0);
  write_file(root_dir + "/docs/.report.txt.0badcafe.part", "partial");

  EXPECT_EQ(list("docs"),
            (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_LISTED}));
  char *current = vyx_filestorage_get_path(storage);
  EXPECT_STREQ(current, "docs");
  g_free(current);
  EXPECT_EQ(listed(), (std::vector<std::string>{"docs/zfolder", "docs/a.txt", "docs/report.txt"}));
  // The folder holds five entries on disk: zfolder, a.txt, report.txt, the link and the partial
  // file. The last two are left out, which gives 3.
  EXPECT_EQ(vyx_filestorage_get_n_items(storage), 3u);

  GListModel *model = vyx_filestorage_get_model(storage);
  auto *folder = static_cast<VyxFilestorageItem *>(g_list_model_get_item(model, 0));
  auto *file = static_cast<VyxFilestorageItem *>(g_list_model_get_item(model, 1));
  EXPECT_EQ(vyx_filestorage_item_get_item_type(folder), VYX_FILESTORAGE_ITEM_TYPE_FOLDER);
  EXPECT_EQ(vyx_filestorage_item_get_item_type(file), VYX_FILESTORAGE_ITEM_TYPE_FILE);
  char *display = vyx_filestorage_item_get_display_name(file);
  EXPECT_STREQ(display, "a.txt");
  g_free(display);
  // g_object_get() writes through untyped pointers, so the variable has to have the property's
  // exact width; a narrower integer would let it write past the variable. The timestamp comes back
  // as a reference that the test releases.
  guint64 size = 0;
  GDateTime *timestamp = nullptr;
  g_object_get(file, "size", &size, "timestamp", &timestamp, nullptr);
  EXPECT_EQ(size, 3u);
  ASSERT_NE(timestamp, nullptr);
  EXPECT_EQ(g_date_time_to_unix(timestamp), 1714564800);
  EXPECT_EQ(g_date_time_get_microsecond(timestamp), 500000);
  g_date_time_unref(timestamp);
  g_object_unref(folder);
  g_object_unref(file);

  // The root, by NULL and by "".
  EXPECT_EQ(list(nullptr),
            (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_LISTED}));
  EXPECT_EQ(listed(), std::vector<std::string>{"docs"});
  EXPECT_EQ(list(""),
            (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_LISTED}));

  // A folder that is not there, a file, a link: 1 then 2, and nothing listed.
  for (const char *bad : {"missing", "docs/report.txt", "docs/link", "../outside", "/"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(list(bad),
              (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_FAILED}));
    // The listing before these rows succeeded and left an item in the model, so a count of 0 shows
    // that a failed listing clears the old content and does not keep it. Note that "/" fails
    // although "" names the root.
    EXPECT_EQ(vyx_filestorage_get_n_items(storage), 0u);
  }

  // A refresh lists the current folder again; a scripted failure of the listing gives 2.
  list("docs");
  write_file(root_dir + "/docs/b.txt", "b");
  // Stays connected until the test ends and goes on collecting the phases of the later listings,
  // so its content is meaningful only for the two checks right after the refresh.
  PhaseLog refreshed(storage);
  vyx_filestorage_list_refresh(storage);
  // Waits for the number of changes and not for the phase: the phase was already LISTED before the
  // refresh, so a wait for that value could end before anything had happened. The fourth item is
  // then b.txt.
  ASSERT_TRUE(run_until([&] { return refreshed.phases.size() == 2; }));
  EXPECT_EQ(refreshed.phases.back(), VYX_FILESTORAGE_PHASE_LISTED);
  EXPECT_EQ(vyx_filestorage_get_n_items(storage), 4u);
  ASSERT_TRUE(vyx_standin_queue_error("vyx_standin_filestorage_listing", G_IO_ERROR,
                                      G_IO_ERROR_PERMISSION_DENIED, "refused by the server"));
  EXPECT_EQ(list("docs"),
            (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_FAILED}));

  // A listing overtaken by a newer one does not fill the model.
  vyx_standin_set_hold("vyx_standin_filestorage_listing", TRUE);
  // Only the "docs" listing starts under the hold; the hold is off again before the root is
  // listed. Releasing it afterwards makes the older listing finish last, and the model must still
  // show the root's single entry.
  vyx_filestorage_list_folder(storage, "docs");
  vyx_standin_set_hold("vyx_standin_filestorage_listing", FALSE);
  list("");
  vyx_standin_release_all("vyx_standin_filestorage_listing");
  drain();
  EXPECT_EQ(listed(), std::vector<std::string>{"docs"});

  // A phase the server reports outside the known ones is kept as it is.
  vyx_standin_set(storage, "phase", 7, nullptr);
  EXPECT_EQ(vyx_filestorage_get_phase(storage), 7);
}

TEST_F(StorageEngineTest, ChangesReachTheFolderAndAreListedAgain) {
  // Makes "docs" the current folder, which is the one the engine lists again after a change.
  list("docs");
  Error error;
  // Created after the first listing, so it records only the repeat. The phase is LISTED both
  // before and after the change, so these recorded phases, not the wait below, prove that a new
  // listing took place.
  PhaseLog phases(storage);
  EXPECT_TRUE(create_folder("docs/new", error)) << error.error->message;
  ASSERT_TRUE(run_until(
      [&] { return vyx_filestorage_get_phase(storage) == VYX_FILESTORAGE_PHASE_LISTED; }));
  EXPECT_EQ(phases.phases,
            (std::vector<int>{VYX_FILESTORAGE_PHASE_LISTING, VYX_FILESTORAGE_PHASE_LISTED}));
  EXPECT_TRUE(g_file_test((root_dir + "/docs/new").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_EQ(listed(), (std::vector<std::string>{"docs/new", "docs/report.txt"}));

  EXPECT_FALSE(create_folder("docs/new", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
  // The parent is missing, and the engine reports that instead of creating the whole chain of
  // folders.
  EXPECT_FALSE(create_folder("nothere/new", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));

  // Renaming in the same folder; moving by a path from the root; never over an entry.
  EXPECT_TRUE(move("docs/report.txt", "renamed.txt", error));
  EXPECT_EQ(read_file(root_dir + "/docs/renamed.txt"), "0123456789");
  EXPECT_TRUE(move("docs/renamed.txt", "docs/new/moved.txt", error));
  EXPECT_EQ(read_file(root_dir + "/docs/new/moved.txt"), "0123456789");
  write_file(root_dir + "/docs/other.txt", "other");
  // The refused move leaves its source in place as well: the deletion of docs/other.txt further
  // down succeeds only because the file is still there.
  EXPECT_FALSE(move("docs/other.txt", "docs/new/moved.txt", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
  EXPECT_EQ(read_file(root_dir + "/docs/new/moved.txt"), "0123456789");
  EXPECT_FALSE(move("docs/gone.txt", "x.txt", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));

  // Deleting a file, then a folder with its contents.
  EXPECT_TRUE(remove("docs/other.txt", error));
  EXPECT_FALSE(g_file_test((root_dir + "/docs/other.txt").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(remove("docs/new", error));
  // Nothing remains because the original report.txt had been moved into docs/new and went away
  // with that folder.
  EXPECT_EQ(entries(root_dir + "/docs"), std::vector<std::string>{});
  EXPECT_FALSE(remove("docs/new", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  ASSERT_TRUE(run_until(
      [&] { return vyx_filestorage_get_phase(storage) != VYX_FILESTORAGE_PHASE_LISTING; }));
  EXPECT_EQ(listed(), std::vector<std::string>{});

  // A queued outcome keeps precedence: nothing happens to the folder.
  ASSERT_TRUE(vyx_standin_queue_error("vyx_filestorage_create_folder_async", G_IO_ERROR,
                                      G_IO_ERROR_NO_SPACE, "full"));
  // The error was queued under the name of the asynchronous function, and the call answers with
  // it. The path itself would have been acceptable, so the missing folder shows that the queued
  // answer replaced the work and did not just follow it.
  EXPECT_FALSE(create_folder("docs/scripted", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NO_SPACE));
  EXPECT_FALSE(g_file_test((root_dir + "/docs/scripted").c_str(), G_FILE_TEST_EXISTS));
}

// ---- Confinement -------------------------------------------------------------------------------

TEST_F(StorageEngineTest, EveryNameStaysInsideTheFolder) {
  // Links planted in the storage: to a folder outside and to a file outside.
  ASSERT_EQ(symlink(outside.c_str(), (root_dir + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (root_dir + "/docs/secret.txt").c_str()), 0);
  // Kept in a named variable because the table below stores only a pointer to its characters; a
  // temporary string would be gone before the rows are used.
  const std::string absolute_secret = outside + "/secret.txt";

  struct Case {
    const char *name;
    // GIO error codes start at 0, so a negative value cannot collide with one and the sign alone
    // tells acceptance from refusal.
    int code;  // -1: accepted
  };
  // Several refused names would lead to a real file if simply joined to the root:
  // "docs/../../outside/secret.txt" climbs from docs past the root to its sibling.
  // "docs/./report.txt" and "docs//report.txt" stay inside and are refused all the same, so names
  // are not tidied up but have to be in plain form. "docs/..." passes the name check and is merely
  // not found.
  const Case refused_paths[] = {
      {"", G_IO_ERROR_INVALID_FILENAME},
      {".", G_IO_ERROR_INVALID_FILENAME},
      {"..", G_IO_ERROR_INVALID_FILENAME},
      {"/", G_IO_ERROR_INVALID_FILENAME},
      {"../outside/secret.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs/../../outside/secret.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs/./report.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs//report.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs/", G_IO_ERROR_INVALID_FILENAME},
      {absolute_secret.c_str(), G_IO_ERROR_INVALID_FILENAME},
      {"out/secret.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs/secret.txt", G_IO_ERROR_INVALID_FILENAME},
      // Just inside the limits: a plain path, a name with dots that is no "." or "..".
      {"docs/report.txt", -1},
      {"docs/...", G_IO_ERROR_NOT_FOUND},
  };
  for (const auto &row : refused_paths) {
    SCOPED_TRACE(std::string("download of \"") + row.name + "\"");
    Error error;
    GFile *file = download(row.name, error);
    if (row.code < 0) {
      ASSERT_NE(file, nullptr) << error.error->message;
      EXPECT_EQ(read_file(downloads + "/report.txt"), "0123456789");
      g_object_unref(file);
      // Takes away the one successful result, so that the folder is empty again for the check
      // below and for the rows that follow.
      g_unlink((downloads + "/report.txt").c_str());
    } else {
      EXPECT_EQ(file, nullptr);
      EXPECT_TRUE(error.matches(G_IO_ERROR, row.code))
          << (error.error ? error.error->message : "no error");
    }
    // Checked after refusals too: a refused download must leave neither a result nor a temporary
    // file.
    EXPECT_EQ(entries(downloads), std::vector<std::string>{});
  }

  // A name from the remote side cannot forge lines in the log: it is shown escaped.
  {
    Error error;
    EXPECT_EQ(download("docs/evil\nWARNING forged", error), nullptr);
    ASSERT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    EXPECT_EQ(std::string(error.error->message).find('\n'), std::string::npos)
        << error.error->message;
  }

  // Creating folders, deleting and upload destinations with the same names.
  const Case folder_names[] = {
      {"", G_IO_ERROR_INVALID_FILENAME},           {".", G_IO_ERROR_INVALID_FILENAME},
      {"..", G_IO_ERROR_INVALID_FILENAME},         {"/", G_IO_ERROR_INVALID_FILENAME},
      {"../escape", G_IO_ERROR_INVALID_FILENAME},  {"/tmp/escape", G_IO_ERROR_INVALID_FILENAME},
      {"out/escape", G_IO_ERROR_INVALID_FILENAME}, {"docs/inside", -1},
  };
  // This loop also prepares a later one. The accepted row creates docs/inside, and the same table
  // is reused further down for upload destinations, where that folder has to exist already.
  for (const auto &row : folder_names) {
    SCOPED_TRACE(std::string("folder \"") + row.name + "\"");
    Error error;
    bool ok = create_folder(row.name, error);
    EXPECT_EQ(ok, row.code < 0);
    if (row.code >= 0) {
      EXPECT_TRUE(error.matches(G_IO_ERROR, row.code));
    }
  }
  Error error;
  EXPECT_FALSE(create_folder(nullptr, error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));

  // Here the links are on the way to the name, as in "out/secret.txt" and "docs/secret.txt/x", and
  // that is refused. A link that is itself the last part of the path is handled differently by a
  // deletion, as the next check shows.
  for (const char *name :
       {"", ".", "..", "/", "../outside", "out/secret.txt", "docs/secret.txt/x"}) {
    SCOPED_TRACE(std::string("delete of \"") + name + "\"");
    EXPECT_FALSE(remove(name, error));
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));
  }
  // Deleting a planted link removes the link, never what it points to.
  EXPECT_TRUE(remove("docs/secret.txt", error));
  // The test asks for a link because G_FILE_TEST_EXISTS follows links and so reports on the
  // target. That the target survived is checked at the end, by its content.
  EXPECT_FALSE(g_file_test((root_dir + "/docs/secret.txt").c_str(), G_FILE_TEST_IS_SYMLINK));

  // Rename targets.
  const Case rename_targets[] = {
      {"", G_IO_ERROR_INVALID_FILENAME},
      {".", G_IO_ERROR_INVALID_FILENAME},
      {"..", G_IO_ERROR_INVALID_FILENAME},
      {"/", G_IO_ERROR_INVALID_FILENAME},
      {"../escaped.txt", G_IO_ERROR_INVALID_FILENAME},
      {"docs/../../escaped.txt", G_IO_ERROR_INVALID_FILENAME},
      {"/tmp/escaped.txt", G_IO_ERROR_INVALID_FILENAME},
      {"out/escaped.txt", G_IO_ERROR_INVALID_FILENAME},
      {"..renamed.txt", -1},
  };
  for (const auto &row : rename_targets) {
    SCOPED_TRACE(std::string("rename to \"") + row.name + "\"");
    // Names with a slash count from the root, so "../escaped.txt" and "docs/../../escaped.txt"
    // both aim at the parent of the storage folder. The last lines of the test look for the file
    // there.
    bool ok = move("docs/report.txt", row.name, error);
    EXPECT_EQ(ok, row.code < 0);
    if (ok) {
      EXPECT_EQ(read_file(root_dir + "/docs/" + row.name), "0123456789");
      // Gives the file its first name back, since each row starts from docs/report.txt.
      // "..renamed.txt" is accepted because only a part that is exactly ".." is a step upwards.
      ASSERT_TRUE(move((std::string("docs/") + row.name).c_str(), "report.txt", error));
    } else {
      EXPECT_TRUE(error.matches(G_IO_ERROR, row.code));
    }
  }
  EXPECT_FALSE(move("docs/report.txt", nullptr, error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));

  // Upload destinations: the root is allowed, a way out is not.
  write_file(local + "/up.txt", "up");
  for (const auto &row : folder_names) {
    if (!*row.name) continue;  // "" is the root
    SCOPED_TRACE(std::string("upload into \"") + row.name + "\"");
    bool ok = upload({local + "/up.txt"}, row.name, error);
    EXPECT_EQ(ok, row.code < 0);
    if (row.code >= 0) {
      EXPECT_TRUE(error.matches(G_IO_ERROR, row.code));
    }
  }
  EXPECT_TRUE(upload({local + "/up.txt"}, "", error));
  EXPECT_EQ(read_file(root_dir + "/up.txt"), "up");
  EXPECT_EQ(read_file(root_dir + "/docs/inside/up.txt"), "up");
  EXPECT_EQ(entries(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_file(outside + "/secret.txt"), "outside");
  // This is where "../escape" would land: the root is the subfolder "root" of the temporary
  // folder, so one step up is the temporary folder itself.
  EXPECT_FALSE(g_file_test((root.path() + "/escape").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((root.path() + "/escaped.txt").c_str(), G_FILE_TEST_EXISTS));
}

// ---- Transfers -------------------------------------------------------------------------------

TEST_F(StorageEngineTest, ADownloadCopiesInChunksWithProgressThenPublishes) {
  Error error;
  Progress progress;
  GFile *file = download("docs/report.txt", error, &progress);
  ASSERT_NE(file, nullptr) << error.error->message;
  char *path = g_file_get_path(file);
  EXPECT_EQ(std::string(path), downloads + "/report.txt");
  g_free(path);
  g_object_unref(file);
  // Ten bytes in chunks of 4: two full chunks reach 4 and 8, and the remaining 2 bytes reach 10.
  // The total is the full size from the first report on.
  EXPECT_EQ(progress.reports, (Reports{{4, 10}, {8, 10}, {10, 10}}));
  EXPECT_EQ(progress.after_completion, 0);
  EXPECT_EQ(read_file(downloads + "/report.txt"), "0123456789");
  // With the final name as the only entry, the temporary copy was renamed or removed and did not
  // stay beside it.
  EXPECT_EQ(entries(downloads), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // Without a progress callback it completes the same; an empty file reports 0 of 0.
  ASSERT_EQ(g_unlink((downloads + "/report.txt").c_str()), 0);
  file = download("docs/report.txt", error);
  ASSERT_NE(file, nullptr);
  g_object_unref(file);
  write_file(root_dir + "/docs/empty.txt", "");
  Progress empty;
  file = download("docs/empty.txt", error, &empty);
  ASSERT_NE(file, nullptr);
  g_object_unref(file);
  // No byte is copied, yet there is still one report, so a caller that shows progress hears from
  // an empty transfer as well.
  EXPECT_EQ(empty.reports, (Reports{{0, 0}}));
  EXPECT_EQ(read_file(downloads + "/empty.txt"), "");
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // A folder is no file to download.
  EXPECT_EQ(download("docs", error), nullptr);
  // The item passed in says it is a file, so this error comes from looking at the entry on the
  // disk.
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_IS_DIRECTORY));
}

TEST_F(StorageEngineTest, UploadsCopyEveryFileAndAnEmptyUploadCompletes) {
  write_file(local + "/a.txt", "abcdef");
  write_file(local + "/b.txt", "");
  write_file(local + "/c.txt", "xyz");
  list("docs");
  Error error;
  Progress progress;
  ASSERT_TRUE(
      upload({local + "/a.txt", local + "/b.txt", local + "/c.txt"}, "docs", error, &progress))
      << error.error->message;
  // The total covers the whole upload: 6 + 0 + 3 = 9 bytes. The first file gives 4 and 6, the
  // empty one adds no report, and the third gives 9. Chunks do not run across files; if they did,
  // the second report would be 8.
  EXPECT_EQ(progress.reports, (Reports{{4, 9}, {6, 9}, {9, 9}}));
  EXPECT_EQ(progress.after_completion, 0);
  EXPECT_EQ(read_file(root_dir + "/docs/a.txt"), "abcdef");
  EXPECT_EQ(read_file(root_dir + "/docs/b.txt"), "");
  EXPECT_EQ(read_file(root_dir + "/docs/c.txt"), "xyz");
  EXPECT_EQ(entries(root_dir + "/docs"),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "report.txt"}));
  // The current folder is listed again with the new files.
  ASSERT_TRUE(run_until([&] { return vyx_filestorage_get_n_items(storage) == 4; }));
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  Progress nothing;
  EXPECT_TRUE(upload({}, "docs", error, &nothing));
  // No files at all still means success with a single report of 0 of 0, the same as for an empty
  // file.
  EXPECT_EQ(nothing.reports, (Reports{{0, 0}}));
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // A local folder or a missing file is refused, and nothing is left behind.
  EXPECT_FALSE(upload({local}, "docs", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE));
  // The first file is fine and only the second is missing. The root must still hold nothing but
  // docs afterwards, so an upload lands as a whole or not at all.
  EXPECT_FALSE(upload({local + "/a.txt", local + "/missing.txt"}, "", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_EQ(entries(root_dir), std::vector<std::string>{"docs"});
}

TEST_F(StorageEngineTest, AStopCompletesCancelledAndLeavesNoPartialFile) {
  std::string big(4096, 'x');
  write_file(root_dir + "/docs/big.bin", big);
  write_file(local + "/big.bin", big);
  // 4096 bytes in chunks of 16 take 256 steps, so after two reports, at 32 bytes, the transfer is
  // far from its end and the stop meets it while it is running.
  vyx_standin_filestorage_set_pace(storage, 16, 0);

  // Download, stopped by its remote path.
  VyxFilestorageItem *item = file_item("docs/big.bin");
  Completion down;
  Progress progress;
  progress.completion = &down;
  vyx_filestorage_download_async(storage, item, Progress::callback, &progress, Completion::callback,
                                 &down);
  g_object_unref(item);
  ASSERT_TRUE(run_until([&] { return progress.reports.size() >= 2; }));
  // The partial copy is a hidden temporary file, never the final name.
  auto during = entries(downloads);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].front(), '.');
  // A running download is identified by its remote path; the item it was started with has already
  // been released.
  vyx_filestorage_stop_download(storage, "docs/big.bin");
  ASSERT_TRUE(down.wait());
  Error error;
  EXPECT_EQ(vyx_filestorage_download_finish(storage, down.result, error.out()), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  drain();
  EXPECT_EQ(progress.after_completion, 0);
  // Shows that the transfer was cut short. Without this check, a stop that merely changed the
  // outcome after a complete copy would pass.
  EXPECT_LT(progress.reports.back().first, 4096);
  EXPECT_EQ(entries(downloads), std::vector<std::string>{});
  EXPECT_TRUE(corvanes::testing::last_call("vyx_filestorage_download_async").cancelled());

  // Upload, stopped by its id, and another one by its cancellable.
  for (bool by_cancellable : {false, true}) {
    SCOPED_TRACE(by_cancellable ? "cancellable" : "upload id");
    GFile *file = g_file_new_for_path((local + "/big.bin").c_str());
    GFile *files[] = {file, nullptr};
    GCancellable *cancellable = g_cancellable_new();
    Completion up;
    Progress sent;
    sent.completion = &up;
    // The call returns the id at once, and stop_upload() needs it. An upload is stopped by that id
    // or by its cancellable, where a download is stopped by its path.
    guint32 id = vyx_filestorage_upload_async(storage, files, 1, "", cancellable,
                                              Progress::callback, &sent, Completion::callback, &up);
    g_object_unref(file);
    ASSERT_TRUE(run_until([&] { return sent.reports.size() >= 2; }));
    EXPECT_EQ(entries(root_dir).size(), 2u);  // docs and the partial copy
    if (by_cancellable) {
      g_cancellable_cancel(cancellable);
    } else {
      vyx_filestorage_stop_upload(storage, id);
    }
    ASSERT_TRUE(up.wait());
    EXPECT_FALSE(vyx_filestorage_upload_finish(storage, up.result, error.out()));
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
    drain();
    EXPECT_EQ(sent.after_completion, 0);
    EXPECT_EQ(entries(root_dir), std::vector<std::string>{"docs"});
    // Released only at the end of the round, because the cancelling branch above still uses it
    // while the upload runs.
    g_object_unref(cancellable);
  }

  // A reset of the stand-in stops a running transfer the same way.
  item = file_item("docs/big.bin");
  Completion reset_down;
  Progress reset_progress;
  vyx_filestorage_download_async(storage, item, Progress::callback, &reset_progress,
                                 Completion::callback, &reset_down);
  g_object_unref(item);
  ASSERT_TRUE(run_until([&] { return !reset_progress.reports.empty(); }));
  // Nobody calls a stop here. The completion still has to be delivered, since the wait below
  // depends on it, and the partial file has to be gone as well.
  vyx_standin_reset();
  ASSERT_TRUE(reset_down.wait());
  drain();
  EXPECT_EQ(entries(downloads), std::vector<std::string>{});
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);
}

TEST_F(StorageEngineTest, ASecondDownloadOfOnePathIsBusyAndNothingIsReplaced) {
  std::string big(2048, 'y');
  write_file(root_dir + "/docs/big.bin", big);
  write_file(local + "/one.txt", "one");
  write_file(local + "/two.txt", "two");
  vyx_standin_filestorage_set_pace(storage, 16, 0);

  VyxFilestorageItem *item = file_item("docs/big.bin");
  Completion first, second;
  vyx_filestorage_download_async(storage, item, nullptr, nullptr, Completion::callback, &first);
  vyx_filestorage_download_async(storage, item, nullptr, nullptr, Completion::callback, &second);
  g_object_unref(item);
  // The refused call ends while the first is still copying its 128 chunks. The first then has to
  // finish with full content, so the refusal does not disturb it.
  ASSERT_TRUE(second.wait());
  Error error;
  EXPECT_EQ(vyx_filestorage_download_finish(storage, second.result, error.out()), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_BUSY));
  ASSERT_TRUE(first.wait());
  GFile *file = vyx_filestorage_download_finish(storage, first.result, error.out());
  ASSERT_NE(file, nullptr);
  g_object_unref(file);
  EXPECT_EQ(read_file(downloads + "/big.bin"), big);

  // The target exists now: a new download of it does not replace it, but takes the next name.
  write_file(downloads + "/big.bin", "mine");
  file = download("docs/big.bin", error);
  ASSERT_NE(file, nullptr) << error.error->message;
  g_object_unref(file);
  EXPECT_EQ(read_file(downloads + "/big.bin"), "mine");
  EXPECT_EQ(read_file(downloads + "/big (1).bin"), big);
  // Nor does a link planted under the target's name get followed.
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (downloads + "/report.txt").c_str()), 0);
  file = download("docs/report.txt", error);
  ASSERT_NE(file, nullptr) << error.error->message;
  g_object_unref(file);
  EXPECT_EQ(read_file(outside + "/secret.txt"), "outside");
  EXPECT_EQ(read_file(downloads + "/report (1).txt"), "0123456789");

  // Two uploads into one folder: the second waits for the first.
  write_file(local + "/big.bin", big);
  GFile *big_file = g_file_new_for_path((local + "/big.bin").c_str());
  GFile *one = g_file_new_for_path((local + "/one.txt").c_str());
  GFile *first_files[] = {big_file, nullptr};
  GFile *second_files[] = {one, nullptr};
  Completion up1, up2;
  vyx_filestorage_upload_async(storage, first_files, 1, "", nullptr, nullptr, nullptr,
                               Completion::callback, &up1);
  vyx_filestorage_upload_async(storage, second_files, 1, "", nullptr, nullptr, nullptr,
                               Completion::callback, &up2);
  ASSERT_TRUE(up1.wait());
  // The first upload needs 128 chunks and the second, with three bytes, only one. If they ran side
  // by side the small one would be done long before this point.
  EXPECT_EQ(up2.calls, 0);
  EXPECT_TRUE(vyx_filestorage_upload_finish(storage, up1.result, error.out()));
  ASSERT_TRUE(up2.wait());
  EXPECT_TRUE(vyx_filestorage_upload_finish(storage, up2.result, error.out()));
  // Into another folder at the same time is fine.
  EXPECT_TRUE(upload({local + "/one.txt"}, "docs", error));
  g_object_unref(big_file);
  g_object_unref(one);

  // An upload over an existing name fails and leaves the file as it was.
  write_file(local + "/report.txt", "replacement");
  // Uploads and downloads treat a taken name differently: a download moves on to a numbered name,
  // while an upload fails with EXISTS and leaves the choice to the caller.
  EXPECT_FALSE(upload({local + "/report.txt"}, "docs", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
  EXPECT_EQ(read_file(root_dir + "/docs/report.txt"), "0123456789");
  // Two files of one name in one upload: the second would replace the first, so neither stays.
  ASSERT_EQ(g_mkdir((local + "/other").c_str(), 0755), 0);
  write_file(local + "/other/two.txt", "other two");
  EXPECT_FALSE(upload({local + "/two.txt", local + "/other/two.txt"}, "docs", error));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
  EXPECT_EQ(entries(root_dir + "/docs"),
            (std::vector<std::string>{"big.bin", "one.txt", "report.txt"}));
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);
}

// What a download folder holds before a download: files, a folder ("name/"), a link to a file
// outside ("name@").
struct NameCase {
  const char *what;
  std::string remote;              // the file's name in the storage
  // A trailing "/" or "@" only marks the kind of entry to create and is stripped before use; a
  // plain name becomes a file.
  std::vector<std::string> taken;  // names of the download folder
  std::string landed;              // the name the download gets
};

// Writes a whole file in place: a name of up to 255 bytes leaves no room for the temporary name
// of write_file().
void write_in_place(const std::string &path, const std::string &content) {
  // G_FILE_SET_CONTENTS_NONE makes GLib write to the path itself and not through a longer
  // temporary name. A failed ASSERT in here ends only this helper, not the test that called it.
  ASSERT_TRUE(g_file_set_contents_full(path.c_str(), content.data(),
                                       static_cast<gssize>(content.size()),
                                       G_FILE_SET_CONTENTS_NONE, 0644, nullptr))
      << path;
}

TEST_F(StorageEngineTest, ADownloadOfATakenNameTakesTheNextFreeNumberedName) {
  // Sized around the limit of 255 bytes for a file name. 247 + 4 for ".txt" is 251, and " (1)"
  // adds 4 to reach exactly 255. 251 + 4 is already 255, so four letters have to go to make room
  // for the number.
  const std::string a247(247, 'a'), a251(251, 'a');
  std::string e125, e123;
  // Each of these characters takes two bytes in UTF-8, so the name is 250 + 4 = 254 bytes. With "
  // (1).txt" taking 8, the stem may have 247 bytes, which would split a character; 123 characters
  // make 246, and the result is 254 bytes.
  for (int i = 0; i < 125; ++i) e125 += "\u00e9";
  for (int i = 0; i < 123; ++i) e123 += "\u00e9";
  // The rows fix how a name is split: the number goes before the extension, a leading or trailing
  // dot starts no extension, and ".tar.gz" counts as one. When ".tar.gz" is the whole name,
  // nothing would be left in front, so only ".gz" counts and the result is ".tar (1).gz". The
  // lowest free number wins, even when higher ones are taken.
  const std::vector<NameCase> cases = {
      {"free", "notes.txt", {}, "notes.txt"},
      {"taken", "notes.txt", {"notes.txt"}, "notes (1).txt"},
      {"taken twice", "notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt"},
      {"the first gap", "notes.txt", {"notes.txt", "notes (2).txt"}, "notes (1).txt"},
      {"only the numbered one taken", "notes.txt", {"notes (1).txt"}, "notes.txt"},
      {"no extension", "README", {"README"}, "README (1)"},
      {"a leading dot", ".profile", {".profile"}, ".profile (1)"},
      {"a trailing dot", "notes.", {"notes."}, "notes. (1)"},
      {"two dots", "v1.2.log", {"v1.2.log"}, "v1.2 (1).log"},
      {"a compressed tar", "archive.tar.gz", {"archive.tar.gz"}, "archive (1).tar.gz"},
      {"a tar", "backup.tar", {"backup.tar"}, "backup (1).tar"},
      {"compressed, no tar", "data.gz", {"data.gz"}, "data (1).gz"},
      {"a name that is only \".tar.gz\"", ".tar.gz", {".tar.gz"}, ".tar (1).gz"},
      {"taken by a folder", "photo.jpg", {"photo.jpg/"}, "photo (1).jpg"},
      {"taken by a link", "secret.txt", {"secret.txt@"}, "secret (1).txt"},
      {"251 bytes: room for the number", a247 + ".txt", {a247 + ".txt"}, a247 + " (1).txt"},
      {"255 bytes: the name gives way", a251 + ".txt", {a251 + ".txt"}, a247 + " (1).txt"},
      {"never inside a character", e125 + ".txt", {e125 + ".txt"}, e123 + " (1).txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders are emptied before each row, because the rows reuse names such as notes.txt and
    // leftovers would change which number is free. On the first round this also removes the
    // fixture's report.txt.
    for (const std::string &folder : {downloads, root_dir + "/docs"}) {
      for (const std::string &name : entries(folder)) {
        const std::string path = folder + "/" + name;
        // G_FILE_TEST_IS_DIR follows links, so a link to a folder would also count as one, and
        // g_rmdir() cannot remove a link. The second test sends links to g_unlink().
        const bool folder_entry = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
                                  !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
        ASSERT_EQ(folder_entry ? g_rmdir(path.c_str()) : g_unlink(path.c_str()), 0) << path;
      }
    }
    // Carries the row's label, so the content of an earlier row cannot pass for this one.
    const std::string content = std::string("remote ") + c.what;
    write_in_place(root_dir + "/docs/" + c.remote, content);
    std::vector<std::string> before;
    // Copied by value because the marker at the end is cut off here, while c.taken is read again
    // below and needs its markers.
    for (std::string name : c.taken) {
      if (name.back() == '/') {
        name.pop_back();
        ASSERT_EQ(g_mkdir((downloads + "/" + name).c_str(), 0755), 0);
      } else if (name.back() == '@') {
        name.pop_back();
        ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (downloads + "/" + name).c_str()), 0);
      } else {
        write_in_place(downloads + "/" + name, "local " + name);
      }
      before.push_back(name);
    }
    Error error;
    GFile *file = download(("docs/" + c.remote).c_str(), error);
    ASSERT_NE(file, nullptr) << error.error->message;
    char *path = g_file_get_path(file);
    EXPECT_EQ(std::string(path), downloads + "/" + c.landed) << "the call names the file it wrote";
    g_free(path);
    g_object_unref(file);
    EXPECT_LE(c.landed.size(), 255u);
    EXPECT_EQ(read_file(downloads + "/" + c.landed), content);
    std::vector<std::string> expected = before;
    expected.push_back(c.landed);
    std::sort(expected.begin(), expected.end());
    // Compares the complete folder: what was there before plus the one new name. It would show a
    // replaced entry, a second result or a temporary file left behind.
    EXPECT_EQ(entries(downloads), expected);
    for (const auto &name : c.taken) {
      if (name.back() != '/' && name.back() != '@') {
        // The local files got a content of their own above, so a download that wrote over one
        // would be noticed even though the list of names stayed the same.
        EXPECT_EQ(read_file(downloads + "/" + name), "local " + name);
      }
    }
  }
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);
}

TEST_F(StorageEngineTest, TwoDownloadsOfOneNameFromTwoFoldersBothLand) {
  ASSERT_EQ(g_mkdir((root_dir + "/docs/sub").c_str(), 0755), 0);
  write_file(root_dir + "/docs/a.txt", "short");
  // Longer than the other file, 16 chunks against 2, so the two transfers overlap and finish at
  // different times. They share a file name but not a remote path, so neither is refused as busy.
  write_file(root_dir + "/docs/sub/a.txt", std::string(64, 'l'));
  Completion first, second;
  VyxFilestorageItem *items[] = {file_item("docs/a.txt"), file_item("docs/sub/a.txt")};
  vyx_filestorage_download_async(storage, items[0], nullptr, nullptr, Completion::callback, &first);
  vyx_filestorage_download_async(storage, items[1], nullptr, nullptr, Completion::callback,
                                 &second);
  for (auto *item : items) g_object_unref(item);
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  Error error;
  std::vector<std::string> contents;
  // The results are collected in the order of the calls, not of the completions, so the contents
  // below can be compared in a fixed order.
  for (Completion *done : {&first, &second}) {
    GFile *file = vyx_filestorage_download_finish(storage, done->result, error.out());
    ASSERT_NE(file, nullptr) << error.error->message;
    char *path = g_file_get_path(file);
    contents.push_back(read_file(path));
    g_free(path);
    g_object_unref(file);
  }
  // Each call names its own file, whichever got the plain name.
  EXPECT_EQ(contents, (std::vector<std::string>{"short", std::string(64, 'l')}));
  // "a (1).txt" sorts first because a space comes before a dot. The check leaves open which
  // download got which name.
  EXPECT_EQ(entries(downloads), (std::vector<std::string>{"a (1).txt", "a.txt"}));
}

// One upload of the table below, as started and as it ended.
struct Upload {
  std::vector<std::string> files;  // local paths
  std::string destination;
  // The running call holds the addresses of this member and of progress, so an Upload has to stay
  // in place until its call has completed. The tests use plain arrays, which never move their
  // elements.
  Completion done;
  Progress progress;
  // Null unless a test sets it before the start. The destructor releases it.
  GCancellable *cancellable = nullptr;
  guint32 id = 0;
  ~Upload() {
    if (cancellable) g_object_unref(cancellable);
  }
};

TEST_F(StorageEngineTest, UploadsIntoOneFolderRunOneAfterAnother) {
  const std::string big(512, 'b');
  write_file(local + "/big.bin", big);
  write_file(local + "/one.txt", "one");
  write_file(local + "/two.txt", "two");
  write_file(local + "/root.txt", "root");
  vyx_standin_filestorage_set_pace(storage, 16, 0);
  // The order in which the calls completed, by their index.
  std::vector<int> order;
  // The callbacks refer to this variable and not to the function it holds at the start, so
  // assigning a new function changes what happens at the end of each upload that completes
  // afterwards.
  std::function<void(int)> on_end = [&](int index) { order.push_back(index); };
  auto start_upload = [&](Upload &u, int index) {
    std::vector<GFile *> files;
    for (const auto &path : u.files) files.push_back(g_file_new_for_path(path.c_str()));
    files.push_back(nullptr);
    u.progress.completion = &u.done;
    u.id = vyx_filestorage_upload_async(
        storage, files.data(), static_cast<guint32>(u.files.size()), u.destination.c_str(),
        u.cancellable, Progress::callback, &u.progress,
        +[](GObject *source, GAsyncResult *result, gpointer data) {
          // The pair is allocated for one call and freed here, which works because the completion
          // runs once. The result is stored before the second part runs, so once an index is in
          // the order list, that upload's result is ready to be finished.
          auto *entry = static_cast<std::pair<Upload *, std::function<void()>> *>(data);
          Completion::callback(source, result, &entry->first->done);
          entry->second();
          delete entry;
        },
        new std::pair<Upload *, std::function<void()>>(&u, [&on_end, index] { on_end(index); }));
    for (GFile *file : files) {
      if (file) g_object_unref(file);
    }
  };
  Error error;
  auto succeeded = [&](Upload &u) {
    return vyx_filestorage_upload_finish(storage, u.done.result, error.out()) != FALSE;
  };

  // Three into "docs", one into the root.
  Upload uploads[4];
  uploads[0].files = {local + "/big.bin"};
  uploads[1].files = {local + "/one.txt"};
  uploads[2].files = {local + "/two.txt"};
  uploads[3].files = {local + "/root.txt"};
  for (int i = 0; i < 3; ++i) uploads[i].destination = "docs";
  // Nothing of those that wait goes before the one they wait for has ended.
  std::size_t early_reports = 99;
  on_end = [&](int index) {
    order.push_back(index);
    if (index == 0)
      early_reports = uploads[1].progress.reports.size() + uploads[2].progress.reports.size();
  };
  for (int i = 0; i < 4; ++i) start_upload(uploads[i], i);
  ASSERT_TRUE(run_until([&] { return order.size() == 4; }));
  // The upload into the root is one chunk and waits for nobody, so it ends before the 32 chunks of
  // big.bin. The three into docs then end in the order they were started, although the second and
  // third are far smaller than the first.
  EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 2}));
  for (auto &u : uploads) {
    EXPECT_TRUE(succeeded(u)) << error.error->message;
    EXPECT_EQ(u.progress.after_completion, 0);
    ASSERT_FALSE(u.progress.reports.empty());
    EXPECT_EQ(u.progress.reports.back().first, u.progress.reports.back().second);
  }
  EXPECT_EQ(early_reports, 0u);
  EXPECT_EQ(read_file(root_dir + "/docs/big.bin"), big);
  EXPECT_EQ(read_file(root_dir + "/docs/one.txt"), "one");
  EXPECT_EQ(read_file(root_dir + "/docs/two.txt"), "two");
  EXPECT_EQ(read_file(root_dir + "/root.txt"), "root");

  // While the first runs: one waiting is stopped by its id, one by its cancellable; one brings a
  // name the first one takes, and fails once its turn comes, replacing nothing; the last runs.
  write_file(local + "/again.bin", big);
  ASSERT_EQ(g_mkdir((local + "/other").c_str(), 0755), 0);
  write_file(local + "/other/again.bin", "other");
  write_file(local + "/last.txt", "last");
  Upload next[5];
  next[0].files = {local + "/again.bin"};
  next[1].files = {local + "/one.txt"};
  next[2].files = {local + "/two.txt"};
  // Has to exist before start_upload() passes it to the call. The other uploads keep null.
  next[2].cancellable = g_cancellable_new();
  next[3].files = {local + "/other/again.bin"};
  next[4].files = {local + "/last.txt"};
  order.clear();
  // Replaces the function that looked into the first array; from here on an end is only recorded.
  on_end = [&](int index) { order.push_back(index); };
  ASSERT_EQ(g_mkdir((root_dir + "/docs/sub").c_str(), 0755), 0);
  for (int i = 0; i < 5; ++i) {
    next[i].destination = "docs/sub";
    start_upload(next[i], i);
  }
  // The first report shows that upload 0 is under way and has most of its 32 chunks ahead, so the
  // two stops below reach uploads that are still waiting.
  ASSERT_TRUE(run_until([&] { return !next[0].progress.reports.empty(); }));
  vyx_filestorage_stop_upload(storage, next[1].id);
  g_cancellable_cancel(next[2].cancellable);
  ASSERT_TRUE(run_until([&] { return order.size() == 5; }));
  // The stopped ones end at once, without waiting for their turn, and therefore come before upload
  // 0. The other two keep their order behind it, and the failure of 3 does not hold up 4.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3, 4}));
  EXPECT_TRUE(succeeded(next[0]));
  for (int i : {1, 2}) {
    EXPECT_FALSE(succeeded(next[i]));
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << i;
    // Not even a report of 0 bytes: they were stopped before their turn came.
    EXPECT_EQ(next[i].progress.reports, Reports{}) << i;
  }
  EXPECT_FALSE(succeeded(next[3]));
  // When this upload was started, docs/sub was empty. The name was taken only by upload 0, so the
  // conflict is found at its turn and not at the call.
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS));
  EXPECT_TRUE(succeeded(next[4]));
  EXPECT_EQ(read_file(root_dir + "/docs/sub/again.bin"), big);
  EXPECT_EQ(entries(root_dir + "/docs/sub"), (std::vector<std::string>{"again.bin", "last.txt"}));
  drain();
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // A reset ends the running one and the one that waits.
  Upload reset[2];
  for (auto &u : reset) {
    u.files = {local + "/again.bin"};
    u.destination = "";
  }
  order.clear();
  start_upload(reset[0], 0);
  start_upload(reset[1], 1);
  ASSERT_TRUE(run_until([&] { return !reset[0].progress.reports.empty(); }));
  vyx_standin_reset();
  // Both completions have to arrive, also that of the upload which had not begun. If one were
  // missing, its pair would never be freed and this wait would fail.
  ASSERT_TRUE(run_until([&] { return order.size() == 2; }));
  drain();
  EXPECT_FALSE(g_file_test((root_dir + "/again.bin").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);
}

// ---- The storage of a client -------------------------------------------------------------------

// What happens to a client and its storage, in order: "root" gives the storage its folder, a
// number is a status the client takes, "connect ok" and "connect fails" a connect the engine
// answers, "storage N" a status a script gives the storage.
struct OfferCase {
  const char *what;
  // Run from left to right on a new client for each case, so the same steps in another order are a
  // different case.
  std::vector<std::string> steps;
  int status;  // the storage's status afterwards
};

TEST_F(StorageEngineTest, AClientsStorageIsOfferedOnceItsSessionFirstConnects) {
  const int not_available = VYX_FEATURE_STATUS_NOT_AVAILABLE,
            available = VYX_FEATURE_STATUS_AVAILABLE;
  // Two rows guard opposite orders: the folder may come before or after the connection, and the
  // storage is offered either way. In the row with a lost session a script sets the status after
  // the first connection, and the second one must not put it back to available. A status set
  // before the first connection stays too.
  const std::vector<OfferCase> cases = {
      {"a new client", {"root"}, not_available},
      {"connecting", {"root", "2"}, not_available},
      {"a connect that fails", {"root", "connect fails"}, not_available},
      {"a connect that succeeds", {"root", "connect ok"}, available},
      {"reconnecting, never connected", {"root", "6", "7"}, not_available},
      {"connected before the folder came", {"2", "3", "root"}, available},
      {"connected, the session lost and back",
       {"root", "3", "storage 4", "5", "6", "3"},
       VYX_FEATURE_STATUS_ATTACHED},
      {"a status a script gave first stays", {"root", "storage 1", "3"}, VYX_FEATURE_STATUS_BUSY},
      {"a client without a folder", {"3"}, not_available},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto *client = static_cast<VyxClient *>(
        g_object_new(VYX_TYPE_CLIENT, "host", "desk.example.test", nullptr));
    // Belongs to the client: the test takes no reference and uses it only until the client is
    // released.
    VyxFilestorage *client_storage = vyx_client_get_filestorage(client);
    for (const std::string &step : c.steps) {
      if (step == "root") {
        ASSERT_TRUE(
            vyx_standin_filestorage_set_root(client_storage, root_dir.c_str(), downloads.c_str()));
      } else if (step.starts_with("connect")) {
        if (step == "connect fails") {
          // Queued just before the connect it is meant for. Without a queued error the connect
          // below succeeds, which is what the "connect ok" step relies on.
          ASSERT_TRUE(vyx_standin_queue_error("vyx_client_connect_async", VYX_CONNECTION_ERROR,
                                              VYX_CONNECTION_ERROR_REFUSED, "refused"));
        }
        Completion done;
        vyx_client_connect_async(client, nullptr, nullptr, nullptr, Completion::callback, &done);
        ASSERT_TRUE(done.wait());
        Error error;
        // One comparison serves both kinds of step: the outcome must be success exactly when the
        // step says "connect ok".
        EXPECT_EQ(vyx_client_connect_finish(client, done.result, error.out()) != FALSE,
                  step == "connect ok");
      } else if (step.starts_with("storage ")) {
        // "storage " is 8 characters long, so substr(8) leaves the number: "storage 4" gives 4.
        vyx_standin_set(client_storage, "status", std::stoi(step.substr(8)), nullptr);
      } else {
        // Whatever matched no word above is read as a status number. std::stoi() throws on
        // anything that does not start like a number, so a misspelled step fails the test and is
        // not skipped.
        vyx_standin_set(client, "status", std::stoi(step), nullptr);
      }
    }
    EXPECT_EQ(vyx_filestorage_get_status(client_storage), c.status);
    g_object_unref(client);
    drain();
  }
}

TEST_F(StorageEngineTest, WithoutARootTheStorageIsScriptedAsBefore) {
  // A null root is accepted and takes back the folder that SetUp() gave, and the offer with it.
  ASSERT_TRUE(vyx_standin_filestorage_set_root(storage, nullptr, nullptr));
  EXPECT_EQ(vyx_filestorage_get_status(storage), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  PhaseLog phases(storage);
  vyx_filestorage_list_folder(storage, "docs");
  drain();
  // Not even LISTING appears: without a folder the call changes no phase by itself, and a script
  // has to do it.
  EXPECT_EQ(phases.phases, std::vector<int>{});
  Error error;
  // Success is the answer when nothing is queued, but the folder must not appear on disk, although
  // root_dir still exists and was this storage's root a moment ago.
  EXPECT_TRUE(create_folder("docs/scripted", error));
  EXPECT_FALSE(g_file_test((root_dir + "/docs/scripted").c_str(), G_FILE_TEST_EXISTS));
  // The path exists but is a regular file, so being present is not enough for a root.
  EXPECT_FALSE(
      vyx_standin_filestorage_set_root(storage, (root_dir + "/docs/report.txt").c_str(), nullptr));
}

}  // namespace
