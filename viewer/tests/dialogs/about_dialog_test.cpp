// The about dialog: the local system from os-release files, the connection page from stand-in
// clients (proxy passwords never shown), the licence notices and agreement link from the SDK's
// data folder, the extensions list and its refresh, the extension rows, and the way back to the
// first page.

#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/base/os_release.hpp"
#include "viewer/src/dialogs/vyx_about_dialog.hpp"
#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/proxy.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using viewer::testing::LogRecord;

void write_file(const std::string& path, std::string_view content) {
  glib::Unique<gchar> folder(g_path_get_dirname(path.c_str()));
  g_mkdir_with_parents(folder.get(), 0700);
  std::ofstream(path, std::ios::binary) << content;
}

// ---- The local system ----------------------------------------------------------------------

TEST(OsRelease, FieldsAndTheVersionLine) {
  struct Case {
    const char* text;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux", "12.0.0"},
      {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", "Ubuntu", "22.4.0"},
      {"NAME=X\nVERSION_ID=1.2.3\n", "X", "1.2.3"},
      {"NAME=X\nVERSION_ID=1.2.3.4\n", "X", "1.2.3.4"},
      {"NAME=X\nVERSION_ID=12a\n", "X", "12a"},
      {"NAME=X\nVERSION_ID=1..2\n", "X", "1..2"},
      {"NAME=X\nVERSION_ID=99999999999999999999\n", "X", "99999999999999999999"},
      {"NAME=X\nVERSION_ID=rolling\nBUILD_ID=2024-01-15\n", "X", "Rolling Release (2024-01-15)"},
      {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux", "Rolling Release"},
      {"NAME=X\nBUILD_ID=20240115\n", "X", "Rolling Release (20240115)"},
      {"NAME=X\nBUILD_ID=2024-1-15\n", "X", "Unknown"},
      {"NAME=X\n", "X", "Unknown"},
      // Quoting as the shell reads it; comments, blank and malformed lines pass.
      {"# a comment\n\n  NAME='A \"B\"'  \nbroken line\nlower=x\nVERSION_ID=\"7\"", "A \"B\"", "7.0.0"},
      {"ID=alpine\nVERSION_ID=3.19.1\n", "alpine", "3.19.1"},
      {"", "Linux", "Unknown"},
  };
  for (const Case& c : cases) {
    const base::OsInfo info = base::os_info_from(base::parse_os_release(c.text), 64);
    EXPECT_EQ(info.name, c.name) << c.text;
    EXPECT_EQ(info.version, c.version) << c.text;
  }
  const base::OsInfo full = base::os_info_from(
      base::parse_os_release("NAME=Fedora\nVARIANT=\"Server Edition\"\nVERSION_ID=39\nVERSION_CODENAME=\"\"\n"), 32);
  EXPECT_EQ(full.edition, "Server Edition");
  EXPECT_EQ(full.codename, std::nullopt);
  EXPECT_EQ(full.bitness, "32-bit");
  EXPECT_EQ(full.description(), "Fedora Server Edition 39.0.0 [32-bit]");
  EXPECT_EQ(base::os_info_from({}, 16).bitness, "unknown bitness");
  EXPECT_EQ(base::os_info_from({}, 64).bitness, "64-bit");
}

// ---- Proxy URIs ------------------------------------------------------------------------------

TEST(ProxyUriForDisplay, RemovesThePasswordAndKeepsTheUser) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:s3cret@h:8080", "http://u@h:8080"},
      {"http://u@h:8080", "http://u@h:8080"},
      {"http://h:8080", "http://h:8080"},
      {"socks5://user:p%40s3cret@proxy.example:1080", "socks5://user@proxy.example:1080"},
      {"https://:s3cret@h", "https://h"},
      {"u:s3cret@h:3128", "u@h:3128"},
      {"http://u:s3:cr@et@h:8080/", "http://u@h:8080/"},
      {"http://u:s3/cret@h:8080", "http://u@h:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://h:8080/?q=a:b@c", "http://h:8080/?q=a:b@c"},
      {"", ""},
  };
  for (const auto& [uri, shown] : cases) {
    EXPECT_EQ(proxy_uri_for_display(uri), shown) << uri;
    EXPECT_THAT(proxy_uri_for_display(uri), Not(HasSubstr("s3"))) << uri;
  }
}

// ---- The dialog ------------------------------------------------------------------------------

class AboutDialogTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    saved_paths_ = base::os_release_paths();
    base::set_os_release_paths({folder_ / "etc-os-release", folder_ / "lib-os-release"});
    vyx_standin_set_dir(VYX_STANDIN_DIR_DATA, data_.path().c_str());
  }
  void TearDown() override {
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = {};
    if (!saved_paths_.empty()) base::set_os_release_paths(saved_paths_);
    SessionDialogTest::TearDown();
  }

  VyxAboutDialog* new_dialog() {
    dialog_ = VyxAboutDialog::create();
    return dialog_.get();
  }
  GtkWidget* child(const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_about_dialog_get_type(), name));
  }
  std::string page(const char* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(child(view)));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    glib::Unique<gchar> text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text.get();
  }
  std::string connection_page() { return page("connection_info_text_view"); }
  std::string visible_page() { return gtk_stack_get_visible_child_name(GTK_STACK(child("stack"))); }

  // The rows of the extensions list, each as the texts of its lines.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    GList* rows = gtk_container_get_children(GTK_CONTAINER(child("extensions_info_list_box")));
    for (GList* r = rows; r; r = r->next) out.push_back(lines_of(GTK_WIDGET(r->data)));
    g_list_free(rows);
    return out;
  }
  static GtkBox* rowbox_of(GtkWidget* row) {
    return GTK_BOX(gtk_widget_get_template_child(row, vyx_extensions_list_box_row_get_type(), "rowbox"));
  }
  static std::vector<std::string> lines_of(GtkWidget* row) {
    std::vector<std::string> lines;
    GList* labels = gtk_container_get_children(GTK_CONTAINER(rowbox_of(row)));
    for (GList* l = labels; l; l = l->next) lines.push_back(gtk_label_get_text(GTK_LABEL(l->data)));
    g_list_free(labels);
    return lines;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& row : rows()) out.push_back(row.empty() ? "" : row[0]);
    return out;
  }

  static void set_extensions(const vyx::Client& client, const std::vector<const char*>& names) {
    std::vector<VyxExtensionInfo*> infos;
    for (const char* name : names) infos.push_back(vyx_standin_extension_info_new(name, "d", "/p", "1", "ns"));
    vyx_standin_client_set_extensions_info(client.raw(), infos.data(), static_cast<guint>(infos.size()));
    for (auto* info : infos) vyx_extension_info_unref(info);
  }

  TempFolder folder_;
  TempFolder data_;
  std::vector<std::string> saved_paths_;
  glib::Ref<VyxAboutDialog> dialog_;
};

TEST_F(AboutDialogTest, TheClientPageNamesTheViewerAndTheLocalSystem) {
  write_file(folder_ / "etc-os-release",
             "NAME=\"Debian GNU/Linux\"\nVARIANT=Server\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n");
  write_file(folder_ / "lib-os-release", "NAME=Other\n");
  new_dialog();
  const std::string bits = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  EXPECT_EQ(page("main_info_text_view"),
            "VYX Client 2023.1 (r0)\n\nOS: Debian GNU/Linux\nEdition: Server\nCodename: bookworm\n"
            "Version: 12.0.0\nArchitecture: " +
                bits + "\n");
  EXPECT_THAT(log().take(),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_INFO, "viewer::about_dialog",
                                 "Client OS info: Debian GNU/Linux Server 12.0.0 (bookworm) [" + bits + "]"}));
  // The header bar's title switches the four pages.
  GtkWidget* header = gtk_dialog_get_header_bar(GTK_DIALOG(dialog_.get()));
  ASSERT_NE(header, nullptr);
  GtkWidget* switcher = gtk_header_bar_get_custom_title(GTK_HEADER_BAR(header));
  ASSERT_TRUE(GTK_IS_STACK_SWITCHER(switcher));
  EXPECT_EQ(gtk_stack_switcher_get_stack(GTK_STACK_SWITCHER(switcher)), GTK_STACK(child("stack")));
  std::vector<std::string> titles;
  GList* pages = gtk_container_get_children(GTK_CONTAINER(child("stack")));
  for (GList* page = pages; page; page = page->next) {
    gchar* title = nullptr;
    gtk_container_child_get(GTK_CONTAINER(child("stack")), GTK_WIDGET(page->data), "title", &title, nullptr);
    titles.push_back(title ? title : "");
    g_free(title);
  }
  g_list_free(pages);
  EXPECT_THAT(titles, ElementsAre("VYX Client", "Connection", "Extensions", "Third Party"));
  EXPECT_EQ(visible_page(), "vyx-client");
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(child("copyright_label"))),
            std::string("\u00a9 Ostrel Web Services, Inc. or its affiliates. All rights reserved."));
}

TEST_F(AboutDialogTest, TheSecondOsReleaseFileAndNoneAtAll) {
  write_file(folder_ / "lib-os-release", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n");
  new_dialog();
  EXPECT_THAT(page("main_info_text_view"), HasSubstr("\n\nOS: Arch Linux\nVersion: Rolling Release\nArchitecture: "));
  gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
  g_remove((folder_ / "lib-os-release").c_str());
  new_dialog();
  EXPECT_THAT(page("main_info_text_view"), HasSubstr("\n\nOS: Linux\nVersion: Unknown\nArchitecture: "));
}

TEST_F(AboutDialogTest, TheConnectionPage) {
  new_dialog();
  EXPECT_EQ(connection_page(), "No connection established");

  // No server information, no port, no proxy.
  auto bare = vyx::Client::builder().property("host", "bare.example").build();
  dialog_->set_connection_info(bare);
  EXPECT_EQ(connection_page(), "SERVER\n\nCONNECTION\nHost: bare.example\n");

  // Everything.
  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.example", 3128, "someone", "s3cret");
  auto full = vyx::Client::builder().property("host", "desktop.example").port(8443).proxy(proxy).build();
  VyxSoftwareInfo* server = vyx_standin_software_info_new("x86_64", "srv01", "Windows Server", "2022 <b>&amp;</b>");
  vyx_standin_client_set_server_info(full.raw(), server);
  vyx_software_info_unref(server);
  vyx_standin_set(full.raw(), "session-id", "session-7", nullptr);
  dialog_->set_connection_info(full);
  EXPECT_EQ(connection_page(),
            "SERVER\nOS: Windows Server\nVersion: 2022 <b>&amp;</b>\nHostname: srv01\nArchitecture: x86_64\n\n"
            "CONNECTION\nSession ID: session-7\nHost: desktop.example\nPort: 8443\n"
            "Proxy: HTTP (http://proxy.example:3128)\n");
  EXPECT_THAT(connection_page(), Not(HasSubstr("s3cret")));

  // Optional server lines, and a client without host.
  VyxSoftwareInfo* partial = vyx_standin_software_info_new(nullptr, "srv02", nullptr, nullptr);
  auto other = vyx::Client::builder().build();
  vyx_standin_client_set_server_info(other.raw(), partial);
  vyx_software_info_unref(partial);
  dialog_->set_connection_info(other);
  EXPECT_EQ(connection_page(), "SERVER\nHostname: srv02\n\nCONNECTION\n");

  dialog_->set_connection_info(std::nullopt);
  EXPECT_EQ(connection_page(), "No connection established");
}

TEST_F(AboutDialogTest, TheProxyLineByType) {
  new_dialog();
  struct Case {
    vyx::ProxyType type;
    const char* host;
    const char* line;
  };
  const Case cases[] = {
      {vyx::ProxyType::None, nullptr, ""},
      {vyx::ProxyType::System, nullptr, "Proxy: system\n"},
      {vyx::ProxyType::Socksv5, "p.example", "Proxy: SOCKSv5 (socks5://p.example:1080)\n"},
      {vyx::ProxyType::Http, "p.example", "Proxy: HTTP (http://p.example:1080)\n"},
      {vyx::ProxyType::Https, "p.example", "Proxy: HTTPS (https://p.example:1080)\n"},
      {vyx::ProxyType::Http, nullptr, "Proxy: HTTP ()\n"},
  };
  for (const Case& c : cases) {
    auto proxy = vyx::Proxy::new_(c.type, c.host ? std::optional<std::string>(c.host) : std::nullopt, 1080,
                                  std::string("u"), std::string("s3cret"));
    auto client = vyx::Client::builder().proxy(proxy).build();
    dialog_->set_connection_info(client);
    EXPECT_EQ(connection_page(), std::string("SERVER\n\nCONNECTION\n") + c.line) << c.line;
  }
  dialog_->set_connection_info(std::nullopt);
}

TEST_F(AboutDialogTest, LicenceNoticesAndTheAgreementLink) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool shown;
  };
  const Case cases[] = {
      {"valid", std::string("Component A — MIT\n<b>not markup</b>\n"), true},
      {"missing", std::nullopt, false},
      {"not UTF-8", std::string("Caf\xe9\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    vyx_standin_set_dir(VYX_STANDIN_DIR_DATA, data.path().c_str());
    const std::string licences = data / "vyxclient/third-party-licenses.txt";
    if (c.content) write_file(licences, *c.content);
    log().take();
    new_dialog();
    EXPECT_EQ(page("third_party_info_text_view"), c.shown ? *c.content : "");
    const auto warning = LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::about_dialog",
                                   "Failed to load third party licenses file from " + licences};
    if (c.shown) {
      EXPECT_THAT(log().take(), Not(Contains(warning)));
    } else {
      EXPECT_THAT(log().take(), Contains(warning));
    }
    // The agreement's link, whether the file is there or not.
    glib::Unique<gchar> uri(g_filename_to_uri((data / "vyxclient/license/EULA.txt").c_str(), nullptr, nullptr));
    EXPECT_EQ(gtk_label_get_label(GTK_LABEL(child("eula_label"))),
              "<a href=\"" + std::string(uri.get()) + "\">End User License Agreement</a>");
    gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = {};
  }
}

TEST_F(AboutDialogTest, AnAmpersandInTheDataFolderStaysPartOfTheLink) {
  TempFolder parent;
  const std::string data = parent / "R&D <data>";
  g_mkdir_with_parents(data.c_str(), 0700);
  vyx_standin_set_dir(VYX_STANDIN_DIR_DATA, data.c_str());
  make_warnings_fatal();
  write_file(data + "/vyxclient/third-party-licenses.txt", "ok");
  new_dialog();
  auto* label = GTK_LABEL(child("eula_label"));
  EXPECT_STREQ(gtk_label_get_text(label), "End User License Agreement");
  glib::Unique<gchar> uri(g_filename_to_uri((data + "/vyxclient/license/EULA.txt").c_str(), nullptr, nullptr));
  glib::Unique<gchar> escaped(g_markup_escape_text(uri.get(), -1));
  EXPECT_THAT(std::string(uri.get()), HasSubstr("&"));
  EXPECT_EQ(gtk_label_get_label(label),
            "<a href=\"" + std::string(escaped.get()) + "\">End User License Agreement</a>");
  EXPECT_EQ(page("third_party_info_text_view"), "ok");
}

TEST_F(AboutDialogTest, WithoutADataFolderNoLicencesAndNoLink) {
  vyx_standin_set_dir(VYX_STANDIN_DIR_DATA, nullptr);
  new_dialog();
  EXPECT_EQ(page("third_party_info_text_view"), "");
  EXPECT_THAT(log().take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::about_dialog",
                                               "Failed to load third party licenses file from (no SDK data folder)"}));
  auto* label = GTK_LABEL(child("eula_label"));
  EXPECT_STREQ(gtk_label_get_text(label), "End User License Agreement");
  EXPECT_STREQ(gtk_label_get_label(label), "End User License Agreement");
}

// The shown dialog, kept as an artefact (not compared).
TEST_F(AboutDialogTest, APictureOfTheExtensionsPage) {
  write_file(folder_ / "etc-os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  new_dialog();
  auto client = new_client();
  VyxExtensionInfo* info = vyx_standin_extension_info_new("Clipboard <sync>", "Shares the clipboard", "/opt/clip",
                                                          nullptr, "com.example.clip");
  vyx_standin_extension_info_add_virtual_channel(info, "clip-data", 1024, 2048, 1);
  vyx_standin_extension_info_add_virtual_channel(info, "clip-control", 12, 34, 0);
  vyx_standin_client_set_extensions_info(client.raw(), &info, 1);
  vyx_extension_info_unref(info);
  dialog_->set_connection_info(client);
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  gtk_stack_set_visible_child_name(GTK_STACK(child("stack")), "extensions-info");
  bool drawn = false;
  g_signal_connect_after(dialog_.get(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  gtk_widget_queue_draw(GTK_WIDGET(dialog_.get()));
  ASSERT_TRUE(run_until([&] { return drawn; }));
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(dialog_.get())));
  drain();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog_.get()));
  auto shot = glib::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
  ASSERT_TRUE(shot);
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (std::string(VYX_TEST_ARTEFACT_DIR) + "/about_dialog.png").c_str(), "png",
                              nullptr, nullptr));
  gtk_widget_hide(GTK_WIDGET(dialog_.get()));
  dialog_->set_connection_info(std::nullopt);
}

TEST_F(AboutDialogTest, ExtensionsSortedByteByByteAndRefreshedWhileShown) {
  new_dialog();
  auto client = new_client();
  set_extensions(client, {"ab", "a", "B"});
  dialog_->set_connection_info(client);
  EXPECT_FALSE(dialog_->refreshing());
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  EXPECT_TRUE(dialog_->refreshing());
  EXPECT_THAT(names(), ElementsAre("Name: B", "Name: a", "Name: ab"));
  // A separator above every row but the first.
  GList* children = gtk_container_get_children(GTK_CONTAINER(child("extensions_info_list_box")));
  ASSERT_EQ(g_list_length(children), 3u);
  EXPECT_EQ(gtk_list_box_row_get_header(GTK_LIST_BOX_ROW(children->data)), nullptr);
  EXPECT_TRUE(GTK_IS_SEPARATOR(gtk_list_box_row_get_header(GTK_LIST_BOX_ROW(children->next->data))));
  glib::WeakRef<GtkWidget> first_row(GTK_WIDGET(children->data));
  g_list_free(children);

  // The next refresh shows what the client has then, in rows made anew.
  set_extensions(client, {"z", "b\xc3\xa9", "b"});
  EXPECT_TRUE(run_until([&] { return names() == std::vector<std::string>{"Name: b", "Name: b\xc3\xa9", "Name: z"}; }));
  EXPECT_FALSE(first_row.lock());
  set_extensions(client, {"only"});
  EXPECT_TRUE(run_until([&] { return names() == std::vector<std::string>{"Name: only"}; }));

  // Hidden, the refresh stops; shown again, a fresh list at once.
  gtk_widget_hide(GTK_WIDGET(dialog_.get()));
  EXPECT_FALSE(dialog_->refreshing());
  set_extensions(client, {"again"});
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  EXPECT_THAT(names(), ElementsAre("Name: again"));
  EXPECT_TRUE(dialog_->refreshing());
  gtk_widget_hide(GTK_WIDGET(dialog_.get()));
  dialog_->set_connection_info(std::nullopt);
}

TEST_F(AboutDialogTest, WithoutAClientTheListStaysEmpty) {
  new_dialog();
  std::string error;
  EXPECT_FALSE(dialog_->update_extensions_info(&error));
  EXPECT_EQ(error, "Invalid extensions info list store");
  log().take();
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  EXPECT_TRUE(rows().empty());
  EXPECT_THAT(log().take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::about_dialog",
                                               "Could not update extensions info: Invalid client"}));
  EXPECT_TRUE(dialog_->refreshing());
  gtk_widget_hide(GTK_WIDGET(dialog_.get()));
}

TEST_F(AboutDialogTest, TheLinesOfAnExtensionRow) {
  VyxExtensionInfo* info = vyx_standin_extension_info_new("<a href=\"file:///x\">x</a>", "Tools & <i>more</i>",
                                                          "/opt/ext", nullptr, nullptr);
  vyx_standin_extension_info_add_virtual_channel(info, "chan<1>", 10, 20, 0);
  vyx_standin_extension_info_add_virtual_channel(info, "chan2", 0, 18446744073709551615ull, 1);
  vyx_standin_extension_info_add_virtual_channel(info, "chan3", 7, 8, 5);
  auto row = VyxExtensionsListBoxRow::create(vyx::ExtensionInfo::adopt(info));
  EXPECT_THAT(lines_of(GTK_WIDGET(row.get())),
              ElementsAre("Name: <a href=\"file:///x\">x</a>", "Description: Tools & <i>more</i>", "Path: /opt/ext",
                          "Virtual channel namespace: ", "PID: -", "Virtual channels information: ", "  Name: chan<1>",
                          "  Status: Waiting", "  Read bytes: 10", "  Written bytes: 20", "  Name: chan2",
                          "  Status: Connected", "  Read bytes: 0", "  Written bytes: 18446744073709551615",
                          "  Name: chan3", "  Status: Unknown", "  Read bytes: 7", "  Written bytes: 8"));
  // Bold labels; the values as text.
  GtkBox* box = rowbox_of(GTK_WIDGET(row.get()));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(box));
  EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(labels->data)),
               "<b>Name:</b> &lt;a href=&quot;file:///x&quot;&gt;x&lt;/a&gt;");
  // Padding: the box's spacing, 2 more below every channel but the last.
  std::vector<guint> paddings;
  for (GList* l = labels; l; l = l->next) {
    guint padding = 0;
    gtk_container_child_get(GTK_CONTAINER(box), GTK_WIDGET(l->data), "padding", &padding, nullptr);
    paddings.push_back(padding);
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(l->data)), 0.0f);
    EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(l->data)));
  }
  g_list_free(labels);
  ASSERT_EQ(gtk_box_get_spacing(box), 3);
  EXPECT_THAT(paddings, ElementsAre(3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 3, 3, 3, 5, 3, 3, 3, 3));

  // An extension with a process id and a namespace, and no channels.
  auto plain = VyxExtensionsListBoxRow::create(
      vyx::ExtensionInfo::adopt(vyx_standin_extension_info_new("n", "d", "p", "4242", "com.example")));
  EXPECT_THAT(lines_of(GTK_WIDGET(plain.get())),
              ElementsAre("Name: n", "Description: d", "Path: p", "Virtual channel namespace: com.example", "PID: 4242",
                          "Virtual channels information: "));
}

TEST_F(AboutDialogTest, EveryResponseAndClosingReturnToTheFirstPage) {
  new_dialog();
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog_.get()));
  for (int response : {int{GTK_RESPONSE_DELETE_EVENT}, int{GTK_RESPONSE_CLOSE}, int{GTK_RESPONSE_OK}, 7}) {
    gtk_widget_show(GTK_WIDGET(dialog_.get()));
    gtk_stack_set_visible_child_name(GTK_STACK(child("stack")), "extensions-info");
    gtk_dialog_response(GTK_DIALOG(dialog_.get()), response);
    EXPECT_EQ(visible_page(), "vyx-client") << response;
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get()))) << response;
  }
  // The window manager's close.
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  gtk_stack_set_visible_child_name(GTK_STACK(child("stack")), "third-party");
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog_.get()))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  drain();
  EXPECT_EQ(visible_page(), "vyx-client");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
  EXPECT_FALSE(dialog_->refreshing());
  EXPECT_TRUE(alive.lock());
}

}  // namespace
}  // namespace viewer::dialogs
