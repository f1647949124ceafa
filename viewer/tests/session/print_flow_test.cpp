// Printed documents, from the "File printed." notification the connection viewer makes on its
// client: "Open It" in the toolbar button's popover or in the notification dialog retrieves the
// document through the SDK stand-in (a queued outcome, or its spool engine), shows the retrieval
// in the notification, and opens the file with the desktop's default handler, which here is a
// fake one (tests/e2e/support) that reports the addresses it is asked to open. The fake claims
// PDF, PostScript and plain-text documents, and the script, desktop-entry, program and Windows
// installer types too, so that a type the flow refuses would have reached it; no installed
// application answers (XDG_DATA_DIRS holds only the system's content-type database). Which
// content types can run is a table of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pango/pango.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/e2e/support/fake_browser.hpp"
#include "tests/support/private_environment.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/session/print.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {
namespace print_flow_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using viewer::testing::LogRecord;
using viewer::testing::text_of;

constexpr const char kPrinterDomain[] = "VYX:printer";
constexpr const char kPrintLog[] = "viewer::print";
constexpr const char kRetrieve[] = "vyx_printer_retrieve_file_async";

// ---- The desktop of this process: the fake handler, and what the flow asked to open

struct Opening {
  GtkWindow* parent = nullptr;
  std::string uri;
};

struct Desktop {
  std::unique_ptr<corvanes::e2e::FakeBrowser> handler;
  std::string failure;
  std::vector<Opening> openings;
  // An ELF program (the fake opener itself) and the type GIO sniffs for it.
  std::string elf;
  std::string elf_type;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

corvanes::Result<void> recording_show_uri(GtkWindow* parent, const std::string& uri) {
  desktop().openings.push_back({parent, uri});
  return session::print::show_uri_on_window(parent, uri);
}

// Installed before the first test: GIO reads the application list once.
class FakeDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    Desktop& d = desktop();
    const TempFolder& home = corvanes::testing::use_private_environment(nullptr, corvanes::testing::SessionBus::Absent);
    // The log's writer goes in before the first thread (the fake handler's socket service).
    viewer::testing::viewer_log();
    // The system's content types, icons, themes and schemas, and no application but the fake one.
    const std::string data_dirs = home / "data-dirs";
    g_mkdir_with_parents((data_dirs + "/applications").c_str(), 0700);
    for (const char* shared : {"mime", "icons", "themes", "glib-2.0"}) {
      const std::string from = std::string("/usr/share/") + shared;
      if (symlink(from.c_str(), (data_dirs + "/" + shared).c_str()) != 0) d.failure = "cannot link " + from;
    }
    g_setenv("XDG_DATA_DIRS", data_dirs.c_str(), TRUE);

    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(FAKE_URL_OPENER, &contents, &size, nullptr)) {
      d.failure = "the fake opener cannot be read";
      return;
    }
    d.elf.assign(contents, size);
    // GLib settles the folders of its content types at the first call that asks for them (a
    // type's description does, as the file chooser's list shows them); it then reads the types
    // again without freeing what an earlier guess read, which the leak checker reports. They are
    // settled first here, before this process's first guess.
    g_content_type_get_mime_dirs();
    glib::Unique<gchar> sniffed(
        g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(contents), size, nullptr));
    g_free(contents);
    d.elf_type = sniffed.get();
    auto installed = corvanes::e2e::FakeBrowser::install(
        FAKE_URL_OPENER, home.path(), g_getenv("XDG_DATA_HOME"), g_getenv("XDG_CONFIG_HOME"),
        {"application/pdf", "application/postscript", "text/plain", "application/x-shellscript", "text/x-python",
         "application/x-desktop", "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
         "application/x-msi", d.elf_type});
    if (!installed) {
      d.failure = installed.error().message;
      return;
    }
    d.handler = std::move(*installed);
    session::print::set_show_uri(&recording_show_uri);
  }
  void TearDown() override { desktop().handler.reset(); }
};

const auto* const kFakeDesktop = ::testing::AddGlobalTestEnvironment(new FakeDesktop);

// ---- Notifications as the tests read them

struct Shown {
  std::string heading;
  std::string text;
  int level = -1;
  double progress = 0;
  std::string labels[2];
  std::string actions[2];
  std::string targets[2];
};

Shown shown(const vyx::Notification& n) {
  Shown s;
  s.heading = text_of(n.raw(), "heading-text");
  s.text = text_of(n.raw(), "text");
  g_object_get(n.raw(), "level", &s.level, "progress", &s.progress, nullptr);
  const char* prefixes[2] = {"primary-action-", "secondary-action-"};
  for (int b = 0; b < 2; ++b) {
    s.labels[b] = text_of(n.raw(), (std::string(prefixes[b]) + "label").c_str());
    s.actions[b] = text_of(n.raw(), (std::string(prefixes[b]) + "name").c_str());
    GVariant* target = nullptr;
    g_object_get(n.raw(), (std::string(prefixes[b]) + "target").c_str(), &target, nullptr);
    if (target) {
      glib::Unique<gchar> printed(g_variant_print(target, TRUE));
      s.targets[b] = printed.get();
      g_variant_unref(target);
    }
  }
  return s;
}

// The text as a label shows the markup; fails when it is no valid markup.
std::string as_shown(const std::string& markup) {
  gchar* plain = nullptr;
  glib::Unique<GError> error;
  if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &plain, nullptr, error.out())) {
    ADD_FAILURE() << "not markup: " << markup << ": " << error->message;
    return {};
  }
  std::string out = plain;
  g_free(plain);
  return out;
}

std::string id_target(const vyx::Notification& n) { return "uint64 " + std::to_string(n.id()); }

enum class From { button, dialog };

class PrintFlowTest : public connection::testing::ViewerWindowTest {
 protected:
  void SetUp() override {
    ViewerWindowTest::SetUp();
    if (IsSkipped()) return;
    if (!desktop().failure.empty()) GTEST_SKIP() << "no fake desktop: " << desktop().failure;
    client_.emplace(new_client());
    viewer()->set_client(*client_);
    GtkWidget* toolbar = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto button = VyxNotificationButton::create();
    button_ = button.get();
    gtk_container_add(GTK_CONTAINER(toolbar), GTK_WIDGET(button_));
    gtk_widget_show_all(toolbar);
    button_->set_client(*client_);
    auto dialog = VyxNotificationDialog::create();
    dialog_ = dialog.get();
    adopt_toplevel(GTK_WIDGET(dialog_));
    dialog_->set_client(*client_);
    gtk_window_set_transient_for(GTK_WINDOW(dialog_), GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(dialog_));
    desktop().openings.clear();
    opened_before_ = desktop().handler->opened().size();
  }

  void TearDown() override {
    // Every run of the flow ends before the next test.
    if (client_) {
      EXPECT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
    }
    drain();
    client_.reset();
    ViewerWindowTest::TearDown();
  }

  const vyx::Client& client() { return *client_; }
  vyx::NotificationStore store() { return client_->notification_store(); }
  vyx::Printer printer() { return client_->printer(); }

  // The notification the connection viewer makes for a printed file.
  vyx::Notification printed(const std::string& name) {
    viewer()->on_file_printed(client(), name);
    auto model = store().model();
    const guint n = g_list_model_get_n_items(model.get());
    EXPECT_GT(n, 0u);
    auto item = glib::adopt_ref(static_cast<VyxNotification*>(g_list_model_get_item(model.get(), n - 1)));
    return vyx::Notification(item);
  }

  bool stored(const vyx::Notification& n) { return store().lookup(n.id()).has_value(); }

  // Clicks the primary (or secondary) button of the notification's row in the open popover or
  // in the dialog.
  // The row that shows the notification in the open popover or in the dialog (NULL: none).
  GtkWidget* row_of(const vyx::Notification& n, From from) {
    GtkListBox* list = from == From::button ? button_->notifications_list_box() : dialog_->notifications_list_box();
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, i); ++i) {
      GObject* shown_notification = nullptr;
      g_object_get(row, "notification", &shown_notification, nullptr);
      const bool match = shown_notification == G_OBJECT(n.raw());
      if (shown_notification) g_object_unref(shown_notification);
      if (match) return GTK_WIDGET(row);
    }
    return nullptr;
  }
  static GtkWidget* part(GtkWidget* row, const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(row, vyx_notification_list_box_row_get_type(), name));
  }

  void click(const vyx::Notification& n, From from, bool primary = true) {
    if (from == From::button) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button_), TRUE);
      GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button_)));
      ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));
    }
    GtkWidget* row = row_of(n, from);
    ASSERT_NE(row, nullptr) << "no row shows notification " << n.id();
    GtkWidget* button = part(row, primary ? "primary_button" : "secondary_button");
    ASSERT_TRUE(gtk_widget_get_visible(button));
    gtk_button_clicked(GTK_BUTTON(button));
  }

  // Activates an action of the button's group directly (a button that no longer shows it).
  void activate(const char* action, GVariant* parameter) {
    GActionGroup* group = gtk_widget_get_action_group(GTK_WIDGET(button_), "notification");
    ASSERT_NE(group, nullptr);
    g_action_group_activate_action(group, action, parameter);
  }

  // Waits until the notification is gone or shows `heading` and `text_start`.
  ::testing::AssertionResult reaches(const vyx::Notification& n, const std::string& heading,
                                     const std::string& text_start = {}) {
    if (run_until([&] {
          if (!stored(n)) return heading.empty();
          Shown s = shown(n);
          return s.heading == heading && s.text.rfind(text_start, 0) == 0;
        }))
      return ::testing::AssertionSuccess();
    Shown s = shown(n);
    return ::testing::AssertionFailure() << (stored(n) ? "shows " + s.heading + " / " + s.text : "removed");
  }
  // Waits until the notification shows `heading` with "Dismiss".
  ::testing::AssertionResult dismissable(const vyx::Notification& n, const std::string& heading) {
    if (run_until([&] {
          Shown s = shown(n);
          return s.heading == heading && s.labels[0] == "Dismiss";
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows " << shown(n).heading << " / " << shown(n).text;
  }
  ::testing::AssertionResult removed(const vyx::Notification& n) {
    if (run_until([&] { return !stored(n); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still shows " << shown(n).heading << " / " << shown(n).text;
  }

  // A success of the next retrieval, with the file `folder`/`name` holding `content`.
  static glib::Ref<GFile> queue_file(const std::string& folder, const std::string& name, const std::string& content,
                                     std::vector<std::pair<gint64, gint64>> progress = {}) {
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), nullptr));
    auto file = glib::adopt_ref(g_file_new_for_path(path.c_str()));
    VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
    for (auto [done, total] : progress) vyx_standin_outcome_add_progress(outcome, done, total);
    vyx_standin_outcome_set_file(outcome, file.get());
    EXPECT_TRUE(vyx_standin_queue(kRetrieve, outcome));
    return file;
  }

  std::vector<std::string> newly_opened() const {
    const auto& all = desktop().handler->opened();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(opened_before_), all.end());
  }

  // Whether the handler was asked to open `file` (GIO hands a local file over as its path).
  static ::testing::AssertionResult names(const std::string& reported, const glib::Ref<GFile>& file) {
    auto opened = glib::adopt_ref(g_file_new_for_commandline_arg(reported.c_str()));
    if (g_file_equal(opened.get(), file.get())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reported << " is not " << uri_of(file);
  }

  static std::string uri_of(const glib::Ref<GFile>& file) {
    glib::Unique<gchar> uri(g_file_get_uri(file.get()));
    return uri.get();
  }

  std::optional<vyx::Client> client_;
  VyxNotificationButton* button_ = nullptr;
  VyxNotificationDialog* dialog_ = nullptr;
  std::size_t opened_before_ = 0;
};

const std::string kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
// What a print driver writes as PostScript.
const std::string kPostScript =
    "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n/Times-Roman findfont 12 scalefont setfont\n"
    "72 720 moveto (minutes) show showpage\n%%EOF\n";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\0');
// A Windows Installer package: the header of an OLE compound file, whose name GIO takes as
// application/x-msi (the content alone is application/x-ole-storage).
const std::string kMsi = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(504, '\0');

// ---- Progress

TEST_F(PrintFlowTest, ProgressFollowsTheReportsUntilTheResult) {
  TempFolder folder;
  queue_file(folder.path(), "chart.png", kPng, {{0, 0}, {5, 10}, {12, 10}, {3, 0}});
  auto n = printed("chart.png");
  // A value of its own before the first report, so that every change shows.
  n.set_progress(0.125);
  std::vector<double> progress;
  glib::connect(n.raw(), "notify::progress", n.raw(), [&progress, raw = n.raw()](GParamSpec*) {
    double value = 0;
    g_object_get(raw, "progress", &value, nullptr);
    progress.push_back(value);
  });
  click(n, From::button);
  ASSERT_TRUE(reaches(n, "File printed.", "Print document chart.png is downloaded to"));
  // (0, 0) -1, (5, 10) 0.5, (12, 10) 1, (3, 0) 1; the stored state's 1 changes nothing.
  EXPECT_THAT(progress, ElementsAre(-1.0, 0.5, 1.0));
}

// ---- Stopping, a second run, and the SDK's errors (the spool engine)

class SpoolTest : public PrintFlowTest {
 protected:
  void SetUp() override {
    PrintFlowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(vyx_standin_printer_set_spool(printer().raw(), nullptr, downloads_.path().c_str()));
  }
  void TearDown() override {
    if (client_) vyx_standin_printer_set_spool(printer().raw(), nullptr, nullptr);
    PrintFlowTest::TearDown();
  }
  void print(const std::string& name, const std::string& content) {
    auto bytes = glib::Unique<GBytes>(g_bytes_new(content.data(), content.size()));
    vyx_standin_printer_print(printer().raw(), name.c_str(), bytes.get());
  }
  std::vector<std::string> downloaded() {
    std::vector<std::string> names;
    glib::Unique<GDir> dir(g_dir_open(downloads_.path().c_str(), 0, nullptr));
    while (const char* name = dir ? g_dir_read_name(dir.get()) : nullptr) names.emplace_back(name);
    return names;
  }
  TempFolder downloads_;
};

TEST_F(SpoolTest, StopMidTransferRemovesTheNotificationAndLeavesNoFile) {
  const std::string name = "R&D <v2>.pdf";
  print(name, kPdf + std::string(4000, ' '));
  vyx_standin_printer_set_pace(printer().raw(), 16, 5);
  auto n = printed(name);
  click(n, From::dialog);
  ASSERT_TRUE(run_until([&] { return shown(n).progress > 0 && shown(n).progress < 1; }));
  Shown s = shown(n);
  EXPECT_EQ(s.heading, "Print in progress.");
  EXPECT_EQ(as_shown(s.text), "Print document R&D <v2>.pdf is downloading.");
  EXPECT_EQ(s.labels[0], "Stop");
  EXPECT_EQ(s.actions[0], "notification.printer-stop-print");
  EXPECT_EQ(s.targets[0], "('R&D <v2>.pdf', uint64 " + std::to_string(n.id()) + ")");
  EXPECT_EQ(s.labels[1], "") << "no secondary action while retrieving";
  EXPECT_EQ(s.actions[1], "");
  // The row shows the bar and the single Stop.
  GtkWidget* row = row_of(n, From::dialog);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(part(row, "progress_bar")));
  EXPECT_EQ(text_of(part(row, "primary_button"), "label"), "Stop");
  EXPECT_FALSE(gtk_widget_get_visible(part(row, "secondary_button")));
  log().take();
  click(n, From::dialog);  // "Stop"
  ASSERT_TRUE(removed(n));
  EXPECT_THAT(log().take(kPrinterDomain),
              ElementsAre(LogRecord{kPrinterDomain, G_LOG_LEVEL_INFO, kPrintLog,
                                    "Download of print file R&D <v2>.pdf terminated: cancelled"}));
  EXPECT_THAT(downloaded(), IsEmpty()) << "no partial file";
  EXPECT_THAT(newly_opened(), IsEmpty());
}

TEST_F(SpoolTest, ASecondRunDuringTheRetrievalIsBusyAndTheFirstStillEnds) {
  const std::string name = "long.pdf";
  print(name, kPdf + std::string(4000, ' '));
  vyx_standin_printer_set_pace(printer().raw(), 16, 5);
  auto n = printed(name);
  click(n, From::button);
  ASSERT_TRUE(run_until([&] { return shown(n).progress > 0 && shown(n).progress < 1; }));
  // Its button is "Stop" by now: the second "Open It" comes through the action.
  activate("printer-open-print", g_variant_new("(st)", name.c_str(), static_cast<guint64>(n.id())));
  ASSERT_TRUE(reaches(n, "Print in progress.", "Downloading document"));
  Shown s = shown(n);
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.text, "Downloading document long.pdf.");
  EXPECT_EQ(s.labels[0], "Dismiss");
  EXPECT_EQ(s.actions[0], "notification.dismiss");
  EXPECT_EQ(s.targets[0], id_target(n));
  EXPECT_EQ(s.labels[1], "");
  EXPECT_TRUE(log().find(kPrinterDomain, "Download of print file long.pdf is already in progress: ").has_value() ||
              [&] {
                for (const auto& r : log().take(kPrinterDomain))
                  if (r.level == G_LOG_LEVEL_WARNING &&
                      r.message.rfind("Download of print file long.pdf is already in progress: ", 0) == 0)
                    return true;
                return false;
              }());
  EXPECT_EQ(vyx_standin_count_calls(kRetrieve), 2u);
  // The first run ends as its retrieval does: the PDF opens and the notification goes.
  ASSERT_TRUE(removed(n));
  ASSERT_TRUE(run_until([&] { return newly_opened().size() == 1; }));
  EXPECT_TRUE(names(newly_opened()[0], glib::adopt_ref(g_file_new_for_path((downloads_ / name).c_str()))));
}

TEST_F(SpoolTest, ATargetThatExistsAndAnyOtherErrorLeaveAPrintError) {
  print("report.pdf", kPdf);
  // The SDK's "exists" (the stand-in itself gives a document whose name is taken the next free
  // one).
  vyx_standin_queue_error(kRetrieve, G_IO_ERROR, G_IO_ERROR_EXISTS, "\"report.pdf\" exists already");
  auto exists = printed("report.pdf");
  click(exists, From::button);
  ASSERT_TRUE(dismissable(exists, "Print error."));
  Shown s = shown(exists);
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.text, "Failed to download document report.pdf: the file already exists.");
  EXPECT_EQ(s.labels[0], "Dismiss");
  EXPECT_EQ(s.targets[0], id_target(exists));
  EXPECT_EQ(s.labels[1], "") << "a single Dismiss";
  bool warned = false;
  for (const auto& r : log().take(kPrinterDomain))
    warned = warned || (r.level == G_LOG_LEVEL_WARNING && r.module_path == kPrintLog &&
                        r.message.rfind("Download of print file report.pdf failed: ", 0) == 0);
  EXPECT_TRUE(warned);

  vyx_standin_queue_error(kRetrieve, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "denied by the test");
  auto failed = printed("R&D <v2>.pdf");
  click(failed, From::dialog);
  ASSERT_TRUE(dismissable(failed, "Print error."));
  s = shown(failed);
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(as_shown(s.text), "Failed to download document R&D <v2>.pdf.");
  EXPECT_EQ(s.labels[0], "Dismiss");
  EXPECT_EQ(s.labels[1], "");
  EXPECT_THAT(log().take(kPrinterDomain),
              ElementsAre(LogRecord{kPrinterDomain, G_LOG_LEVEL_WARNING, kPrintLog,
                                    "Download of print file R&D <v2>.pdf failed: denied by the test"}));
  // "Dismiss" removes it.
  click(failed, From::dialog);
  EXPECT_FALSE(stored(failed));
}

// ---- Opening the retrieved file

struct OpenCase {
  const char* name;
  std::string content;
  bool opens;
};

TEST_F(PrintFlowTest, ADocumentOpensAndAnythingThatCanExecuteStaysStored) {
  TempFolder parent;
  const std::string folder = parent / "Prints & <Co>";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  const std::vector<OpenCase> cases = {
      {"report.pdf", kPdf, true},
      {"chart.png", kPng, false},  // no application claims it
      {"run.sh", "#!/bin/sh\necho opened\n", false},
      {"script.pdf", "#!/bin/sh\necho opened\n", false},
      {"launcher.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c 'echo opened'\n", false},
      // Plain text and PostScript, which print drivers write, are documents.
      {"notes.txt", "plain words\n", true},
      {"job-17", "plain words\n", true},
      {"minutes.ps", kPostScript, true},
      {"minutes", kPostScript, true},
      // Text that runs: a script or a desktop entry, whatever its name.
      {"run.txt", "#!/bin/sh\necho opened\n", false},
      {"tool.py", "#!/usr/bin/env python3\nprint('opened')\n", false},
      {"launcher.txt", "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c 'echo opened'\n", false},
      {"tool", desktop().elf, false},
      {"tool.pdf", desktop().elf, false},
      // A Windows installer, which GIO does not call executable.
      {"installer.msi", kMsi, false},
      {"R&D <v2>.png", kPng, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop().openings.clear();
    const std::size_t before = desktop().handler->opened().size();
    auto file = queue_file(folder, c.name, c.content);
    auto n = printed(c.name);
    log().take();
    click(n, From::button);
    if (c.opens) {
      ASSERT_TRUE(removed(n));
      ASSERT_TRUE(run_until([&] { return desktop().handler->opened().size() == before + 1; }));
      EXPECT_TRUE(names(desktop().handler->opened().back(), file));
      ASSERT_EQ(desktop().openings.size(), 1u);
      EXPECT_EQ(desktop().openings[0].uri, uri_of(file));
      continue;
    }
    ASSERT_TRUE(dismissable(n, "File printed."));
    Shown s = shown(n);
    EXPECT_EQ(as_shown(s.text), std::string("Print document ") + c.name + " is downloaded to Prints & <Co>.");
    EXPECT_DOUBLE_EQ(s.progress, 1.0);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.labels[0], "Dismiss");
    EXPECT_EQ(s.actions[0], "notification.dismiss");
    EXPECT_EQ(s.targets[0], id_target(n));
    EXPECT_EQ(s.labels[1], "");
    const bool no_handler = std::string(c.name).ends_with(".png");
    // A type that can execute never reaches the desktop; a PNG does, and no application takes it.
    EXPECT_EQ(desktop().openings.size(), no_handler ? 1u : 0u);
    EXPECT_EQ(desktop().handler->opened().size(), before);
    bool warned = false;
    const std::string start = std::string("Unable to open print document ") + c.name + " from " + uri_of(file) + ": ";
    for (const auto& r : log().take(kPrinterDomain))
      warned =
          warned || (r.level == G_LOG_LEVEL_WARNING && r.module_path == kPrintLog && r.message.rfind(start, 0) == 0);
    EXPECT_TRUE(warned);
  }
}

// Which content types the desktop may open: documents, plain text and PostScript among them, but
// nothing that runs, whatever else it also is (a script is plain text too).
TEST(PrintContentTypes, WhatCanRunIsNeverOpened) {
  if (!g_content_type_is_a("application/x-shellscript", "text/plain") ||
      !g_content_type_is_a("application/postscript", "text/plain"))
    GTEST_SKIP() << "the shared MIME database does not know scripts and PostScript as text";
  const std::pair<const char*, bool> rows[] = {
      // Documents.
      {"application/pdf", false},
      {"image/png", false},
      {"application/octet-stream", false},
      {"text/plain", false},
      {"text/csv", false},
      {"text/x-log", false},
      {"text/html", false},
      {"application/postscript", false},
      {"image/x-eps", false},
      // Programs.
      {"application/x-executable", true},
      {"application/x-sharedlib", true},
      {"application/x-pie-executable", true},
      {"application/x-ms-dos-executable", true},
      {"application/vnd.appimage", true},
      {"application/x-java-archive", true},
      // Windows installers and programs, which GIO does not call executable.
      {"application/x-msi", true},
      {"application/x-msdownload", true},
      {"application/vnd.microsoft.portable-executable", true},
      // Scripts, which are plain text too.
      {"application/x-shellscript", true},
      {"application/x-csh", true},
      {"text/x-python", true},
      {"text/x-python3", true},
      {"application/x-perl", true},
      {"application/x-ruby", true},
      {"application/javascript", true},
      {"application/x-php", true},
      {"text/tcl", true},
      // Desktop entries, under their name and an alias.
      {"application/x-desktop", true},
      {"application/x-gnome-app-info", true},
  };
  for (const auto& [type, runs] : rows) EXPECT_EQ(session::print::content_type_can_run(type), runs) << type;
  // What the content alone says: a name does not make a script a document.
  const auto refusal = [](const char* name, const std::string& content) {
    return session::print::refusal_to_open(name, content.data(), content.size());
  };
  EXPECT_EQ(refusal("notes.txt", "plain words\n"), "");
  EXPECT_EQ(refusal("minutes.ps", kPostScript), "");
  EXPECT_EQ(refusal("notes.txt", "#!/bin/sh\necho opened\n"), "its content type application/x-shellscript can run");
  // A script of an interpreter GIO does not know, under a document's name.
  EXPECT_EQ(refusal("minutes.ps", "#!/opt/odd/interp\n" + std::string(kPostScript)), "it is a script");
  EXPECT_EQ(refusal("report.pdf", "#!"), "it is a script");
  EXPECT_EQ(refusal("report.pdf", "#"), "");
  EXPECT_EQ(refusal("report.pdf", std::string("\x7f"
                                              "ELF",
                                              4)),
            "it is an executable program");
  EXPECT_EQ(refusal("notes.pdf", "[Desktop Entry]\nType=Application\n"),
            "its content type application/x-desktop can run");
  EXPECT_EQ(refusal("installer.msi", kMsi), "its content type application/x-msi can run");
}

TEST_F(PrintFlowTest, FromTheDialogTheFileOpensOverItsWindowFromTheButtonOverNone) {
  TempFolder folder;
  for (From from : {From::dialog, From::button}) {
    SCOPED_TRACE(from == From::dialog ? "dialog" : "button");
    desktop().openings.clear();
    queue_file(folder.path(), "report.pdf", kPdf);
    auto n = printed("report.pdf");
    click(n, from);
    ASSERT_TRUE(removed(n));
    ASSERT_EQ(desktop().openings.size(), 1u);
    EXPECT_EQ(desktop().openings[0].parent, from == From::dialog ? GTK_WINDOW(window_) : nullptr);
    EXPECT_THAT(log().take(kPrinterDomain),
                ::testing::Contains(LogRecord{kPrinterDomain, G_LOG_LEVEL_INFO, kPrintLog,
                                              "Print document report.pdf is successfully downloaded"}));
  }
}

TEST_F(PrintFlowTest, AnUnknownNotificationRetrievesNothing) {
  activate("printer-open-print", g_variant_new("(st)", "report.pdf", static_cast<guint64>(987654321)));
  ASSERT_TRUE(run_until([&] { return log().find(kPrinterDomain, "Notification 987654321 not found").has_value(); }));
  EXPECT_THAT(log().take(kPrinterDomain), ElementsAre(LogRecord{kPrinterDomain, G_LOG_LEVEL_WARNING, kPrintLog,
                                                                "Notification 987654321 not found"}));
  EXPECT_EQ(vyx_standin_count_calls(kRetrieve), 0u);
}

TEST_F(PrintFlowTest, DiscardRemovesTheNotificationWhateverThePrinterAnswers) {
  auto n = printed("never-spooled.pdf");
  ASSERT_TRUE(vyx_standin_queue_error("vyx_printer_discard_file", G_IO_ERROR, G_IO_ERROR_FAILED, "no such document"));
  click(n, From::button, /*primary=*/false);
  EXPECT_FALSE(stored(n));
  EXPECT_EQ(vyx_standin_count_calls("vyx_printer_discard_file"), 1u);
  const GError* answer = vyx_standin_call_get_error(corvanes::testing::last_call("vyx_printer_discard_file").get());
  EXPECT_TRUE(answer) << "the printer answered that nothing was discarded";
}

}  // namespace print_flow_test
}  // namespace
}  // namespace viewer::session
