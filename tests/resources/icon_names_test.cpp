// Every icon name that the client's and the viewer's templates and code use is found in the icon
// theme of a stock desktop (Adwaita, over hicolor) with the program's own resource bundle added as
// the program adds it, so that no icon shows as a broken image. The names are read from the
// sources themselves (tests/resources/icon_names.hpp), and that reading is checked on its own.

#include "tests/resources/icon_names.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/data/resource_bundle.hpp"
#include "client/src/app/corvanes_application.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/private_environment.hpp"
#include "viewer/data/resource_bundle.hpp"
#include "viewer/src/app/application_id.hpp"

namespace corvanes::testing {
namespace {

using ::testing::IsEmpty;

// The theme a stock desktop draws icons from (GTK's default "gtk-icon-theme-name"); hicolor is
// always searched after it.
constexpr const char kDefaultTheme[] = "Adwaita";
// The size entries and menus draw their icons at.
constexpr int kIconSize = 16;

// Order and duplicates are kept, so the comparisons below also pin these: names must come out in
// the order of the text, and a name reported twice would fail.
std::vector<std::string> names_of(const std::vector<IconUse>& uses) {
  std::vector<std::string> names;
  for (const IconUse& use : uses) names.push_back(use.name);
  return names;
}

// ---- Reading the names

TEST(IconNameReading, TemplatesGiveTheirIconPropertiesAndMenuIcons) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"icon-name and its underscore form, primary and secondary",
       R"(<interface>
  <object class="GtkImage"><property name="icon-name">first-symbolic</property></object>
  <object class="GtkMenuButton"><property name="icon_name"> second </property></object>
  <object class="GtkEntry">
    <property name="primary-icon-name">third</property>
    <property name="secondary_icon_name">dialog-cancel</property>
  </object>
  <object class="GtkAboutDialog"><property name="logo-icon-name">fourth</property></object>
  <object class="GtkImage"><property name="gicon">fifth</property></object>
</interface>)",
       {"first-symbolic", "second", "third", "dialog-cancel", "fourth", "fifth"}},
      {"menu items naming a themed icon, not a file or a resource",
       R"(<interface><menu id="m"><section>
  <item><attribute name="label">A</attribute><attribute name="icon">menu-icon</attribute></item>
  <item><attribute name="verb-icon">verb-icon-symbolic</attribute></item>
  <item><attribute name="icon">resource:///com/example/a.svg</attribute></item>
  <item><attribute name="icon">/usr/share/a.png</attribute></item>
</section></menu></interface>)",
       {"menu-icon", "verb-icon-symbolic"}},
      {"other properties, an image's file and resource, comments",
       R"(<interface>
  <!-- <property name="icon-name">commented-out</property> -->
  <object class="GtkImage">
    <property name="resource">/com/example/icons/scalable/actions/a-symbolic.svg</property>
    <property name="icon-size">3</property>
    <property name="pixel-size">16</property>
  </object>
  <object class="GtkLabel"><property name="label">icon-name</property></object>
</interface>)",
       {}},
  };
  // The text is handed over directly and "t.ui" only labels the positions, so no file is needed. A
  // failed row doesn't stop the rows after it, and the trace tells which one failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names_of(icon_names_in_template(row.text, "t.ui")), row.expected);
  }
  // Neither the object nor the interface is closed, so the text breaks off after one complete
  // property. The name read before the break must still be reported, together with an entry for
  // the failure.
  const auto uses = icon_names_in_template("<interface>\n<object>\n<property name=\"icon-name\">x</property>", "t.ui");
  // front() and back() are undefined on an empty vector, so the test has to end here if nothing
  // was read.
  ASSERT_FALSE(uses.empty());
  // Lines count from 1: the property stands after two line breaks, hence 3.
  EXPECT_EQ(uses.front().where, "t.ui:3");
  // A parse failure arrives as the last entry of the same list, with its message in the name. The
  // check over the real folders searches for this prefix, so the two have to change together.
  EXPECT_THAT(uses.back().name, ::testing::StartsWith("<unreadable: "));
}

TEST(IconNameReading, SourcesGiveTheLiteralsUsedAsIconNames) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  // The name's place among the arguments varies: first for gtk_image_new_from_icon_name, second
  // for gtk_image_set_from_icon_name, third and on the next line for the entry. In the last row,
  // the '"' character must not open a string, or the literals after it would be read inside out.
  // The raw literal there needs its x delimiter, since a plain )" would end the surrounding raw
  // string.
  const Row rows[] = {
      {"arguments of the functions that take an icon name",
       R"(
  gtk_image_new_from_icon_name("a", GTK_ICON_SIZE_BUTTON);
  gtk_image_set_from_icon_name (image, "b", GTK_ICON_SIZE_MENU);
  gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY,
                                    "c");
  g_autoptr(GIcon) d = g_themed_icon_new("d");
  GIcon* e = g_themed_icon_new_with_default_fallbacks("e");
  GIcon* f = g_icon_new_for_string("f", nullptr);
  gtk_window_set_default_icon_name("g");)",
       {"a", "b", "c", "d", "e", "f", "g"}},
      {"property values after an icon property's name",
       R"(g_object_set(entry, "secondary-icon-name", "h", "visible", TRUE, nullptr);
  auto button = glib::new_object<GtkButton>(GTK_TYPE_BUTTON, "label", "Go", "icon_name", "i", nullptr);)",
       {"h", "i"}},
      {"assignments to an icon variable, symbolic names anywhere",
       R"(const char* icon = on ? "j" : "k";
  if (status == 3) icon = "l";
  constexpr const char* kCancelIcon = "m";
  const char* names[] = {"n-symbolic"};)",
       {"j", "k", "l", "m", "n-symbolic"}},
      {"no icon name: texts, paths, comparisons, nested calls, comments",
       R"(
  // gtk_image_new_from_icon_name("commented", 1);
  /* icon = "commented-too"; */
  const char* icon_text = "two words";
  GtkWidget* icon_button = gtk_button_new_with_label("Open");
  if (icon == "compared") {}
  gtk_image_new_from_icon_name(translate("nested"), 1);
  const char* icon_path = "/com/example/icons/a.svg";
  const char* uri = "resource:///a";
  char quote = '"'; const char* after = "after-a-quote";
  gtk_image_new_from_icon_name(R"x(raw-name)x", 1);
  logging::info(kLog, "Icon {} set", name);
  const char* symbolic = "-symbolic";)",
       {"raw-name"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names_of(icon_names_in_source(row.text, "s.cpp")), row.expected);
  }
  const auto uses = icon_names_in_source("/* a\n b */\n\nicon = \"x\";", "s.cpp");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses.front().where, "s.cpp:4");
}

// ---- The programs' names in the theme

struct Program {
  const char* name;
  // Since C++17 noexcept is part of the pointer's type, so a bundle function declared without it
  // would not compile in the table below.
  std::span<const unsigned char> (*bundle)() noexcept;
  const char* application_id;
  // Relative to SOURCE_TREE. Both programs list common, so a name used there has to resolve with
  // each program's bundle separately.
  std::vector<std::string> folders;
  // Names the reading must find, with the file each is read from: templates and code.
  std::vector<std::pair<std::string, std::string>> known;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"the viewer",
       &viewer::data::resource_bundle,
       viewer::app::kApplicationId,
       {"viewer/data", "viewer/src", "common"},
       {{"dialog-cancel", "viewer/data/ui/filestorage_list_box_row.ui"},
        {"open-menu-symbolic", "viewer/data/ui/window.ui"},
        {"glimra-icon-folder-symbolic", "viewer/src/session/vyx_filestorage_list_box_row.cpp"},
        {"glimra-icon-muted-symbolic", "viewer/src/window/vyx_window_actions.cpp"},
        {"glimra-icon-video-rec-symbolic", "viewer/src/window/vyx_window_session.cpp"}}},
      {"the client",
       &client_data::resource_bundle,
       app::kApplicationId,
       {"client/data", "client/src", "common"},
       {{"open-menu-symbolic", "client/data/ui/window.ui"}}},
  };
  return all;
}

// Where GtkApplication looks for the icons of an application's resources: its resource base path
// (the id with dots as slashes), then "icons".
std::string icon_resource_path(const std::string& application_id) {
  // For example, "com.example.App" gives "/com/example/App/icons". Resource paths are absolute,
  // hence the leading slash.
  std::string path = "/" + application_id;
  std::replace(path.begin(), path.end(), '.', '/');
  return path + "/icons";
}

// Why `name` does not draw in `theme` ("" when it does).
std::string unresolved(GtkIconTheme* theme, const std::string& name) {
  // Without flags there is no generic fallback: a missing "a-b-c" is not quietly answered with the
  // icon "a-b". The lookup returns a reference of its own, which is adopted here.
  glib::Ref<GtkIconInfo> info =
      glib::adopt_ref(gtk_icon_theme_lookup_icon(theme, name.c_str(), kIconSize, static_cast<GtkIconLookupFlags>(0)));
  if (!info) return "not in the theme";
  glib::Unique<GError> error;
  // A successful lookup only shows that the theme has an entry. Loading decodes the image as well,
  // so a damaged file or a missing image loader is reported too.
  glib::Ref<GdkPixbuf> pixbuf = glib::adopt_ref(gtk_icon_info_load_icon(info.get(), error.out()));
  if (!pixbuf) return std::string("does not load: ") + (error ? error->message : "");
  return {};
}

class ProgramIcons : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, not before each one.
  static void SetUpTestSuite() { use_private_environment(nullptr); }
};

// Guards the theme test below, which would pass on an empty list if the reading stopped finding
// names.
TEST_F(ProgramIcons, ReadingFindsTheKnownNamesOfEachProgram) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const std::vector<IconUse> uses = icon_names_in_folders(SOURCE_TREE, program.folders);
    std::set<std::pair<std::string, std::string>> found;
    // Cuts the line number off: "a/b.ui:12" becomes "a/b.ui". The search is for the last colon, so
    // one within the path would survive. The set merges several uses of a name in one file.
    for (const IconUse& use : uses) found.emplace(use.name, use.where.substr(0, use.where.rfind(':')));
    for (const auto& known : program.known) EXPECT_TRUE(found.contains(known)) << known.first << " in " << known.second;
    for (const IconUse& use : uses) EXPECT_EQ(use.name.find("<unreadable"), std::string::npos) << use.where;
  }
}

TEST_F(ProgramIcons, EveryNameTheProgramUsesIsInTheDefaultThemeWithItsResources) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    // g_bytes_new_static copies nothing, so the bundle's bytes must stay in place for as long as
    // the resource is in use.
    const auto bytes = program.bundle();
    glib::Unique<GBytes> data(g_bytes_new_static(bytes.data(), bytes.size()));
    glib::Unique<GError> error;
    glib::Unique<GResource> resource(g_resource_new_from_data(data.get(), error.out()));
    // Ends the whole test, so later programs go unchecked, but nothing is registered yet that
    // would need undoing.
    ASSERT_TRUE(resource) << error->message;
    // Registration applies to the whole process and has to come before the lookups, which find the
    // program's icons through it.
    g_resources_register(resource.get());
    // A theme of its own: GTK's default one keeps what it has looked up.
    glib::Ref<GtkIconTheme> theme = glib::adopt_ref(gtk_icon_theme_new());
    // Fixes the theme by name, so the result does not depend on the icon theme set for the
    // desktop.
    gtk_icon_theme_set_custom_theme(theme.get(), kDefaultTheme);
    gtk_icon_theme_add_resource_path(theme.get(), icon_resource_path(program.application_id).c_str());
    // The default theme is there (a name only it has).
    EXPECT_EQ(unresolved(theme.get(), "open-menu-symbolic"), "");

    std::vector<std::string> missing;
    // Failures are gathered first, so one run lists every missing name with its place, such as "x
    // (t.ui:3): not in the theme".
    for (const IconUse& use : icon_names_in_folders(SOURCE_TREE, program.folders)) {
      const std::string why = unresolved(theme.get(), use.name);
      if (!why.empty()) missing.push_back(use.name + " (" + use.where + "): " + why);
    }
    EXPECT_THAT(missing, IsEmpty());
    // Otherwise the first program's icons would stay registered while the next program is checked.
    g_resources_unregister(resource.get());
  }
}

}  // namespace
}  // namespace corvanes::testing
