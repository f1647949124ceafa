// "Save Screenshot…" against the stand-in's display: the chooser it shows (in the user's Pictures
// folder, or the home folder without one), the file it writes (exactly the display's bytes,
// replacing an existing file once the user agrees), a cancel and an SDK error; and the
// write step alone, failing part way in a child process with a lowered file-size limit, which
// leaves an existing file as it was and creates no new one.

#include "viewer/src/session/screenshot.hpp"

#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/files.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::session::screenshot {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::testing::drain;
using corvanes::testing::folder_entries;
using corvanes::testing::read_file;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using viewer::testing::LogRecord;

constexpr const char kDomain[] = "VYX:viewer";
constexpr const char kModule[] = "viewer::screenshot";

// Bytes with every value, NULs included, and a length that is no multiple of a block.
std::string picture_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return out;
}

class ScreenshotTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    window_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(window_);
  }

  static void queue_screenshot(const std::string& bytes) {
    VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
    glib::Unique<GBytes> data(g_bytes_new(bytes.data(), bytes.size()));
    vyx_standin_outcome_set_bytes(outcome, data.get());
    ASSERT_TRUE(vyx_standin_queue("vyx_display_get_screenshot_async", outcome));
  }

  void start(const vyx::Client& client) {
    rt::spawn_local(save_screenshot(client, glib::Ref<GtkWindow>::retain(GTK_WINDOW(window_))));
  }

  // Waits for the chooser, records what it shows and answers it: Accept with `name` in `folder`,
  // else Cancel.
  // A question before replacing a file is answered with "Replace" when `replace`, else with
  // "Cancel", after which the chooser is cancelled.
  static ShownChooser answer_chooser(std::optional<std::string> name, const std::string& folder, bool replace = true) {
    ShownChooser shown;
    answer_file_chooser(name ? ChooserReply::save(*name, folder, replace) : ChooserReply::cancel(), &shown);
    return shown;
  }

  // Waits for the task's last log line.
  std::vector<LogRecord> records_until(const char* message, GLogLevelFlags level) {
    EXPECT_TRUE(run_until([&] { return log().find(kDomain, message).has_value(); })) << message;
    (void)level;
    return log().take(kDomain);
  }

  GtkWidget* window_ = nullptr;
  TempFolder folder_;
};

TEST_F(ScreenshotTest, TheFileHoldsExactlyTheDisplaysBytesWhateverTheNameAndTheChooserIsAsExpected) {
  const char* const names[] = {"connection.png", "shot.jpeg", "no extension", "été ☀.PNG"};
  unsigned seed = 1;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = picture_bytes(70001 + seed, seed);
    ++seed;
    auto client = new_client();
    queue_screenshot(bytes);
    start(client);
    const ShownChooser seen = answer_chooser(name, folder_.path());
    EXPECT_EQ(seen.title, "Save Screenshot As\u2026");
    EXPECT_EQ(seen.current_name, "connection.png");
    EXPECT_THAT(seen.filters, ElementsAre("PNG image", "All files"));
    EXPECT_EQ(seen.transient_for, GTK_WINDOW(window_));
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.confirms_overwrite);
    EXPECT_EQ(seen.replace_question, "") << "a new file needs no question";
    EXPECT_THAT(records_until("Saved screenshot file", G_LOG_LEVEL_INFO),
                ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_INFO, kModule, "Saved screenshot file"}));
    EXPECT_EQ(read_file(folder_ / name), bytes);
    EXPECT_EQ(vyx_standin_count_calls("vyx_display_get_screenshot_async"), 1u);
    vyx_standin_clear_calls();
  }
  // Nothing but the saved files is left in the folder.
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(folder_.path()), expected);
}

TEST_F(ScreenshotTest, AnExistingFileIsReplacedOnlyOnceTheUserAgreesAndKeepsItsPermissions) {
  const std::string original(200000, 'x');
  write_file(folder_ / "connection.png", original);
  ASSERT_EQ(g_chmod((folder_ / "connection.png").c_str(), 0640), 0);
  const std::string bytes = picture_bytes(1234, 9);

  // Asked, the user keeps the file: nothing is written or logged.
  queue_screenshot(bytes);
  start(new_client());
  const ShownChooser kept = answer_chooser("connection.png", folder_.path(), false);
  EXPECT_THAT(kept.replace_question, HasSubstr("\u201cconnection.png\u201d already exists"));
  drain();
  EXPECT_TRUE(log().take(kDomain).empty());
  EXPECT_EQ(read_file(folder_ / "connection.png"), original);
  EXPECT_THAT(folder_entries(folder_.path()), ElementsAre("connection.png"));

  // Asked again, the user replaces it.
  queue_screenshot(bytes);
  start(new_client());
  const ShownChooser replaced = answer_chooser("connection.png", folder_.path(), true);
  EXPECT_THAT(replaced.replace_question, HasSubstr("\u201cconnection.png\u201d already exists"));
  records_until("Saved screenshot file", G_LOG_LEVEL_INFO);
  EXPECT_EQ(read_file(folder_ / "connection.png"), bytes);
  EXPECT_THAT(folder_entries(folder_.path()), ElementsAre("connection.png"));
  GStatBuf status;
  ASSERT_EQ(g_stat((folder_ / "connection.png").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The user's folders file of the private XDG configuration folder, written (or removed when
// `content` is none) and read again by GLib.
void set_user_folders(const std::optional<std::string>& content) {
  const std::string config = g_get_user_config_dir();
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  const std::string file = config + "/user-dirs.dirs";
  if (content)
    write_file(file, *content);
  else
    g_remove(file.c_str());
  g_reload_user_special_dirs_cache();
}

TEST_F(ScreenshotTest, TheChooserOpensInThePicturesFolderOrElseTheHomeFolder) {
  const std::string home = g_get_home_dir();
  TempFolder elsewhere;
  ASSERT_EQ(g_mkdir((elsewhere / "Pictures").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((home + "/Bilder").c_str(), 0700), 0);
  write_file(elsewhere / "not a folder", "x");
  struct Row {
    const char* name;
    std::optional<std::string> user_folders;
    std::string expected;
  };
  // GLib keeps a Pictures folder it has read once, even when the file no longer names one: the
  // rows without one come first.
  const Row rows[] = {
      {"no user folders file", std::nullopt, home},
      {"no Pictures folder named", "XDG_DOWNLOAD_DIR=\"$HOME/Bilder\"\n", home},
      {"a Pictures folder under home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
      {"a Pictures folder elsewhere", "XDG_PICTURES_DIR=\"" + elsewhere / "Pictures" + "\"\n", elsewhere / "Pictures"},
      {"a missing Pictures folder", "XDG_PICTURES_DIR=\"$HOME/Missing\"\n", home},
      {"a file named as the Pictures folder", "XDG_PICTURES_DIR=\"" + elsewhere / "not a folder" + "\"\n", home},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_user_folders(row.user_folders);
    if (row.user_folders.value_or("").find("XDG_PICTURES_DIR") == std::string::npos) {
      EXPECT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), nullptr) << "a Pictures folder was read before";
    }
    queue_screenshot(picture_bytes(100, 4));
    start(new_client());
    const ShownChooser seen = answer_chooser(std::nullopt, folder_.path());
    EXPECT_EQ(seen.current_folder, row.expected);
    EXPECT_TRUE(seen.confirms_overwrite);
    EXPECT_EQ(seen.current_name, "connection.png");
    drain();
    EXPECT_TRUE(log().take(kDomain).empty());
  }
  set_user_folders(std::nullopt);
  g_rmdir((home + "/Bilder").c_str());
}

TEST_F(ScreenshotTest, ACancelledChooserWritesAndLogsNothing) {
  write_file(folder_ / "connection.png", "kept");
  queue_screenshot(picture_bytes(100, 3));
  start(new_client());
  answer_chooser(std::nullopt, folder_.path());
  drain();
  EXPECT_TRUE(log().take(kDomain).empty());
  EXPECT_EQ(read_file(folder_ / "connection.png"), "kept");
  EXPECT_THAT(folder_entries(folder_.path()), ElementsAre("connection.png"));
}

TEST_F(ScreenshotTest, AnSdkErrorShowsNoChooserAndLogsItsWarning) {
  ASSERT_TRUE(
      vyx_standin_queue_error("vyx_display_get_screenshot_async", G_IO_ERROR, G_IO_ERROR_FAILED, "display busy"));
  start(new_client());
  EXPECT_THAT(records_until("Failed to get screenshot: display busy", G_LOG_LEVEL_WARNING),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kModule, "Failed to get screenshot: display busy"}));
  drain();
  EXPECT_EQ(open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

TEST_F(ScreenshotTest, AFailedSaveLogsItsWarningAndTheExistingFileStays) {
  // Writes of this process stop at 64 KiB for the save (the soft limit only, raised again after):
  // the write fails part way, as on a full disk.
  const std::string original = picture_bytes(5000, 8);
  write_file(folder_ / "connection.png", original);
  queue_screenshot(picture_bytes(1 << 20, 8));
  start(new_client());
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  answer_chooser("connection.png", folder_.path());
  std::vector<LogRecord> records;
  const bool logged = run_until([&] {
    for (auto& record : log().take(kDomain)) records.push_back(std::move(record));
    return !records.empty();
  });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(logged);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, G_LOG_LEVEL_WARNING);
  EXPECT_EQ(records[0].module_path, kModule);
  EXPECT_THAT(records[0].message, StartsWith("Failed to save screenshot file: "));
  EXPECT_THAT(records[0].message, HasSubstr("File too large"));
  EXPECT_EQ(read_file(folder_ / "connection.png"), original);
  EXPECT_THAT(folder_entries(folder_.path()), ElementsAre("connection.png"));
}

// ---- The write step in a child process whose writes stop at a file-size limit

// Runs write_replacing to its end on the default context; its error text, empty on success.
std::optional<std::string> write_now(const std::string& path, const std::string& bytes) {
  std::optional<std::optional<std::string>> outcome;
  auto run = [](std::string target, std::string content,
                std::optional<std::optional<std::string>>* out) -> rt::Task<void> {
    glib::Ref<GFile> file = glib::adopt_ref(g_file_new_for_path(target.c_str()));
    glib::Unique<GBytes> data(g_bytes_new(content.data(), content.size()));
    rt::Task<corvanes::Result<void>> writing = write_replacing(file, std::move(data));
    auto written = co_await writing;
    if (written)
      out->emplace(std::nullopt);
    else
      out->emplace(written.error().message);
  };
  rt::spawn_local(run(path, bytes, &outcome));
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  return *outcome;
}

// In the child: lowers the file-size limit, ignores SIGXFSZ (so a write past the limit fails
// with EFBIG, as on a full disk) and writes; exits 0 when the write failed, 1 when it succeeded.
[[noreturn]] void write_past_limit(const std::string& path, const std::string& bytes, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit lowered = {limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) _exit(2);
  const auto error = write_now(path, bytes);
  if (error) std::fprintf(stderr, "write failed: %s\n", error->c_str());
  _exit(error ? 0 : 1);
}

TEST(ScreenshotWriteDeathTest, AWriteFailingPartWayKeepsAnExistingFileAndCreatesNoNewOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start, in a new process: it finds the folder through
  // the environment it inherits.
  static constexpr char kFolderVariable[] = "VYX_TEST_SCREENSHOT_WRITE_FOLDER";
  std::optional<TempFolder> own;
  std::string path;
  if (const char* inherited = g_getenv(kFolderVariable)) {
    path = inherited;
  } else {
    own.emplace();
    path = own->path();
    g_setenv(kFolderVariable, path.c_str(), TRUE);
  }
  struct Folder {
    std::string path;
    std::string operator/(std::string_view name) const { return path + "/" + std::string(name); }
  } folder{path};
  const std::string bytes = picture_bytes(1 << 20, 5);
  constexpr rlim_t kLimit = 64 * 1024;

  const std::string existing = folder / "connection.png";
  const std::string original = picture_bytes(10000, 6);
  write_file(existing, original);
  EXPECT_EXIT(write_past_limit(existing, bytes, kLimit), ::testing::ExitedWithCode(0), "write failed: ");
  EXPECT_EQ(read_file(existing), original) << "the existing file keeps its content";
  EXPECT_THAT(folder_entries(folder.path), ElementsAre("connection.png")) << "no temporary file is left";

  const std::string fresh = folder / "new.png";
  EXPECT_EXIT(write_past_limit(fresh, bytes, kLimit), ::testing::ExitedWithCode(0), "write failed: ");
  EXPECT_FALSE(g_file_test(fresh.c_str(), G_FILE_TEST_EXISTS)) << "a new file is not created";
  EXPECT_THAT(folder_entries(folder.path), ElementsAre("connection.png"));

  // Within the limit the same step succeeds.
  EXPECT_EXIT(write_past_limit(fresh, picture_bytes(1000, 7), kLimit), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(fresh), picture_bytes(1000, 7));
  g_unsetenv(kFolderVariable);
}

}  // namespace
}  // namespace viewer::session::screenshot
