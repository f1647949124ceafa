#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/tests/dialogs/dialog_test_support.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::glib {
template <>
struct FreeTraits<GList> : FreeWith<GList, g_list_free> {};
}  // namespace corvanes::glib

namespace corvanes::dialogs {
namespace {

using testing::accessible_name;
using testing::DestroyWatch;
using testing::drain;
using testing::run_until;

std::string string_property(gpointer object, const char* name) {
  glib::Unique<gchar> value;
  g_object_get(object, name, value.out(), nullptr);
  return value ? value.get() : "(null)";
}

int local_year() {
  glib::Unique<GDateTime> now(g_date_time_new_now_local());
  return g_date_time_get_year(now.get());
}

// Each test starts with GTK_THEME unset and a light desktop theme, and puts the desktop theme
// back at the end.
class AboutDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", original_theme_.out(), nullptr);
    g_unsetenv("GTK_THEME");
    set_desktop_theme("Adwaita");
  }
  void TearDown() override {
    g_unsetenv("GTK_THEME");
    set_desktop_theme(original_theme_ ? original_theme_.get() : "Adwaita");
    drain();
  }

  static void set_desktop_theme(const char* name) {
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr);
  }
  static void set_gtk_theme(const char* value) {
    if (value)
      g_setenv("GTK_THEME", value, TRUE);
    else
      g_unsetenv("GTK_THEME");
  }

  // Destroys the dialog at the end of the test.
  struct Owned {
    glib::Ref<CvAboutDialog> dialog;
    ~Owned() {
      if (dialog) gtk_widget_destroy(GTK_WIDGET(dialog.get()));
    }
  };

 private:
  glib::Unique<gchar> original_theme_;
};

struct ThemeCase {
  const char* name;
  const char* gtk_theme;  // GTK_THEME; nullptr: unset
  const char* desktop_theme;
  bool dark;
};

TEST_F(AboutDialogTest, LogoFollowsTheThemeInUseWhenTheDialogIsBuilt) {
  const ThemeCase cases[] = {
      {"GTK_THEME with the dark variant", "Adwaita:dark", "Adwaita", true},
      {"plain GTK_THEME wins over a dark desktop theme", "Adwaita", "Adwaita-dark", false},
      {"empty GTK_THEME still decides", "", "Adwaita-dark", false},
      {"GTK_THEME that is not UTF-8 is left for the desktop theme", "\xff\xfe-light", "Adwaita-dark", true},
      {"desktop theme ending in -dark", nullptr, "Adwaita-dark", true},
      {"desktop theme ending in -Dark", nullptr, "Materia-Dark", true},
      {"desktop theme ending in -DARK is light", nullptr, "Materia-DARK", false},
      {"dark without a separator is light", nullptr, "Nightdark", false},
      {"light desktop theme", nullptr, "Adwaita", false},
      {"the shortest dark name", "-dark", "Adwaita", true},
      {"shorter than five bytes", "dark", "Adwaita", false},
  };
  for (const ThemeCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_desktop_theme(c.desktop_theme);
    set_gtk_theme(c.gtk_theme);
    EXPECT_EQ(is_dark_theme(), c.dark);
    Owned about{CvAboutDialog::create()};
    EXPECT_EQ(string_property(about.dialog->logo(), "resource"), c.dark ? kDarkLogoResource : kLightLogoResource);
  }

  // The logo is chosen once: a later theme change leaves a built dialog alone, the next one
  // picks again.
  set_gtk_theme("Adwaita:dark");
  Owned dark{CvAboutDialog::create()};
  set_gtk_theme(nullptr);
  set_desktop_theme("Adwaita");
  Owned light{CvAboutDialog::create()};
  EXPECT_EQ(string_property(dark.dialog->logo(), "resource"), kDarkLogoResource);
  EXPECT_EQ(string_property(light.dialog->logo(), "resource"), kLightLogoResource);
}

TEST_F(AboutDialogTest, ShowsVersionCopyrightOfTheYearBuiltAndANamedLogo) {
  const int year_before = local_year();
  Owned about{CvAboutDialog::create()};
  const int year_after = local_year();
  CvAboutDialog* dialog = about.dialog.get();

  EXPECT_STREQ(gtk_label_get_text(dialog->version()), "2024.8.5191");
  // "Version " and the number side by side.
  glib::Unique<GList> row(gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(dialog->version())))));
  ASSERT_EQ(g_list_length(row.get()), 2u);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(row->data)), "Version ");
  EXPECT_EQ(row->next->data, dialog->version());

  const std::string notice = " Ostrel Web Services, Inc. or its affiliates. All rights reserved.";
  const std::string copyright = gtk_label_get_text(dialog->copyright());
  EXPECT_THAT(copyright, ::testing::AnyOf("\u00a9 " + std::to_string(year_before) + notice,
                                          "\u00a9 " + std::to_string(year_after) + notice));

  EXPECT_EQ(accessible_name(dialog->logo()), "Ostrel Corvanes");
  EXPECT_TRUE(gtk_widget_get_can_focus(GTK_WIDGET(dialog)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "About Ostrel Corvanes");
  EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_dialog_get_header_bar(GTK_DIALOG(dialog))));
}

TEST_F(AboutDialogTest, EachOpeningMakesADialogThatClosingOnlyHidesAndItsWindowDestroys) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  DestroyWatch window_gone(window);
  gtk_widget_show(window);

  auto first = CvAboutDialog::open(GTK_WINDOW(window));
  auto second = CvAboutDialog::open(GTK_WINDOW(window));
  DestroyWatch first_gone(first.get());
  DestroyWatch second_gone(second.get());
  ASSERT_NE(first, second);
  for (CvAboutDialog* dialog : {first.get(), second.get()}) {
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  }

  // The title bar's close button: the dialog hides and lives on; the other one stays open.
  gtk_window_close(GTK_WINDOW(first.get()));
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(first.get())); }));
  drain();
  ASSERT_FALSE(first_gone.destroyed());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(second.get())));

  // A hidden dialog can be shown again, and closed again.
  gtk_window_present(GTK_WINDOW(first.get()));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(first.get())));
  gtk_window_close(GTK_WINDOW(first.get()));
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(first.get())); }));

  // Hidden or shown, the dialogs go with their window.
  gtk_widget_destroy(window);
  EXPECT_TRUE(window_gone.destroyed());
  EXPECT_TRUE(first_gone.destroyed());
  EXPECT_TRUE(second_gone.destroyed());
}

}  // namespace
}  // namespace corvanes::dialogs
