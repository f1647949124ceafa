/*
 * Builds the real about dialog under GTK and checks its logo, texts and lifetime. The logo tests
 * work on pixels: a drawing is rendered to a cairo surface, reduced to the rectangle of its
 * visible pixels, and compared with the box it should stay inside. The theme comes from GTK_THEME
 * and the desktop setting, both shared by the whole process, so the fixture resets them around
 * each test. A test has to set the theme before it creates a dialog, because the logo is picked at
 * that moment.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <regex>
#include <string>

#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/tests/dialogs/dialog_test_support.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::glib {
// Frees the list nodes and not what they point to, which suits gtk_container_get_children: the
// children still belong to the container.
template <>
struct FreeTraits<GList> : FreeWith<GList, g_list_free> {};
template <>
struct FreeTraits<cairo_surface_t> : FreeWith<cairo_surface_t, cairo_surface_destroy> {};
template <>
struct FreeTraits<cairo_t> : FreeWith<cairo_t, cairo_destroy> {};
}  // namespace corvanes::glib

namespace corvanes::dialogs {
namespace {

using testing::accessible_name;
using testing::DestroyWatch;
using testing::drain;
using testing::run_until;

// g_object_get hands over a copy of the string, which the Unique frees. A null value becomes
// "(null)", since a std::string cannot be built from a null pointer.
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
    // The copy stays with the fixture until TearDown, because the setting itself is overwritten
    // two lines on.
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
  // A null pointer unsets the variable. That differs from an empty value, which still counts as
  // set and overrides the desktop theme.
  static void set_gtk_theme(const char* value) {
    if (value)
      g_setenv("GTK_THEME", value, TRUE);
    else
      g_unsetenv("GTK_THEME");
  }

  // Destroys the dialog at the end of the test.
  struct Owned {
    glib::Ref<CvAboutDialog> dialog;
    // GTK keeps its own reference to a toplevel window, so dropping the Ref would not remove the
    // dialog. This body runs before the member is released, so the pointer is still valid here.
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

// GTK_THEME decides whenever it is set and valid UTF-8, even when empty; only otherwise does the
// desktop theme count. The endings are matched with their separator and their case, so "-dark" and
// "-Dark" are dark while "-DARK" and "Nightdark" are not.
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
  // Both dialogs are alive when the logos are compared, so the dark one has lived through the
  // theme change.
  Owned dark{CvAboutDialog::create()};
  set_gtk_theme(nullptr);
  set_desktop_theme("Adwaita");
  Owned light{CvAboutDialog::create()};
  EXPECT_EQ(string_property(dark.dialog->logo(), "resource"), kDarkLogoResource);
  EXPECT_EQ(string_property(light.dialog->logo(), "resource"), kLightLogoResource);
}

// --- the logo's drawing ----------------------------------------------------------------------

// The inked part of a picture: the smallest rectangle holding every pixel that is not wholly
// transparent.
struct Ink {
  // The bounds start inside out, so the first inked pixel sets all four through min and max. They
  // are inclusive, and a right edge still at -1 means that no pixel was found.
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

std::ostream& operator<<(std::ostream& out, const Ink& ink) {
  return out << "ink x " << ink.left << ".." << ink.right << " y " << ink.top << ".." << ink.bottom;
}

Ink ink_of(cairo_surface_t* surface) {
  // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Ink ink;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
    // The stride is in bytes and may be more than four times the width, so each row is located in
    // bytes first and only then read as pixels.
    const auto* row = reinterpret_cast<const guint32*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
      // Each pixel is a 32-bit number in the machine's byte order, so the shift finds alpha on any
      // platform.
      if ((row[x] >> 24) == 0) continue;  // ARGB32: alpha in the top byte
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// Paints the pixbuf onto a new surface, which starts wholly transparent, so that pictures with or
// without an alpha channel are read in the one format the other overload knows.
Ink ink_of(GdkPixbuf* pixbuf) {
  glib::Unique<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)));
  glib::Unique<cairo_t> cr(cairo_create(surface.get()));
  gdk_cairo_set_source_pixbuf(cr.get(), pixbuf, 0, 0);
  cairo_paint(cr.get());
  return ink_of(surface.get());
}

// Whether the ink lies inside the rectangle (x, y, width, height) and leaves its outermost pixels
// clear: a drawing that runs out of its picture is cut off at the picture's edge, so its ink
// reaches that edge.
bool inside_with_a_clear_edge(const Ink& ink, int x, int y, int width, int height) {
  // With x = 10 and width = 5 the box covers pixels 10 to 14, and ink may reach from 11 to 13. An
  // empty drawing fails as well, so a logo that renders nothing does not pass.
  return !ink.empty() && ink.left > x && ink.top > y && ink.right < x + width - 1 && ink.bottom < y + height - 1;
}

// The picture of an SVG document drawn on a canvas three times its size with the document's
// own box in the middle, so that whatever it draws outside its box shows as well. Fails the test
// when the document has no plain "0 0 width height" box.
struct WideRendering {
  // Stays empty when a step of the rendering failed; callers check it before they use the size.
  glib::Ref<GdkPixbuf> picture;
  int width = 0, height = 0;  // the document's own box
};

// Rewrites the root element instead of scaling the result, so one unit of the document remains one
// pixel. A 100 by 40 box becomes a 300 by 120 canvas with the viewBox "-100 -40 300 120", and the
// box itself lands at (100, 40).
WideRendering render_around_its_box(const char* resource) {
  WideRendering out;
  glib::Unique<GBytes> bytes(g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  EXPECT_TRUE(bytes) << resource;
  if (!bytes) return out;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string svg(data, size);

  const std::size_t root = svg.find("<svg");
  // Carries a failed first search through, so the one check below covers a missing tag and a
  // missing end.
  const std::size_t root_end = root == std::string::npos ? root : svg.find('>', root);
  EXPECT_NE(root_end, std::string::npos) << "no root element in " << resource;
  if (root_end == std::string::npos) return out;
  std::string tag = svg.substr(root, root_end - root);
  std::smatch box;
  EXPECT_TRUE(std::regex_search(tag, box, std::regex(R"re(\bviewBox="0 0 (\d+) (\d+)")re"))) << tag;
  if (box.empty()) return out;
  // The matches point into tag, so both numbers must be read before tag is assigned anew.
  out.width = std::stoi(box[1]);
  out.height = std::stoi(box[2]);
  // The old attributes have to go, since XML allows each name once per element. The leading white
  // space in the pattern keeps names such as stroke-width from matching.
  tag = std::regex_replace(tag, std::regex(R"re(\s(width|height|viewBox)="[^"]*")re"), "");
  tag += fmt::format(R"( width="{0}" height="{1}" viewBox="-{2} -{3} {0} {1}")", 3 * out.width, 3 * out.height,
                     out.width, out.height);
  // The closing ">" was never part of tag and stays in place behind the new attributes.
  svg.replace(root, root_end - root, tag);

  auto loader = glib::adopt_ref(gdk_pixbuf_loader_new_with_type("svg", nullptr));
  glib::Unique<GError> error;
  // The loader is closed only after a successful write, so error is filled at most once.
  bool loaded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), error.out()) &&
      gdk_pixbuf_loader_close(loader.get(), error.out());
  EXPECT_TRUE(loaded) << (error ? error->message : "");
  // The loader owns the pixbuf and is released on return, so the picture needs a reference of its
  // own.
  if (loaded) out.picture = glib::retain_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  return out;
}

TEST(AboutLogoTest, BothLogosDrawNothingOutsideTheirBox) {
  for (const char* resource : {kLightLogoResource, kDarkLogoResource}) {
    SCOPED_TRACE(resource);
    WideRendering wide = render_around_its_box(resource);
    ASSERT_TRUE(wide.picture);
    // The ink is compared in document units, which holds only if the canvas was rendered at one
    // pixel per unit.
    ASSERT_EQ(gdk_pixbuf_get_width(wide.picture.get()), 3 * wide.width);
    ASSERT_EQ(gdk_pixbuf_get_height(wide.picture.get()), 3 * wide.height);
    Ink ink = ink_of(wide.picture.get());
    EXPECT_TRUE(inside_with_a_clear_edge(ink, wide.width, wide.height, wide.width, wide.height))
        << ink << " for the box " << wide.width << "x" << wide.height;
  }
}

TEST_F(AboutDialogTest, TheDialogShowsTheWholeLogoInBothThemes) {
  for (const char* gtk_theme : {"Adwaita", "Adwaita:dark"}) {
    SCOPED_TRACE(gtk_theme);
    set_gtk_theme(gtk_theme);
    Owned about{CvAboutDialog::create()};
    gtk_widget_show(GTK_WIDGET(about.dialog.get()));
    // The widget needs its place on screen first: before that its allocation is not final and it
    // would draw nothing.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(about.dialog->logo())); }));

    GdkPixbuf* picture = gtk_image_get_pixbuf(about.dialog->logo());
    ASSERT_TRUE(picture);
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(about.dialog->logo()), &area);
    ASSERT_GE(area.width, width);
    ASSERT_GE(area.height, height);

    // The logo as the dialog draws it: the picture centred in the image's area.
    glib::Unique<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height));
    // gtk_widget_draw puts the widget's own top left corner at the origin, so the ink is measured
    // from the image's area and not from the window.
    glib::Unique<cairo_t> cr(cairo_create(surface.get()));
    gtk_widget_draw(GTK_WIDGET(about.dialog->logo()), cr.get());
    Ink ink = ink_of(surface.get());
    // An area 120 wide around a picture 100 wide puts the picture's left edge at 10.
    EXPECT_TRUE(inside_with_a_clear_edge(ink, (area.width - width) / 2, (area.height - height) / 2, width, height))
        << ink << " for the picture " << width << "x" << height << " in " << area.width << "x" << area.height;
  }
}

TEST_F(AboutDialogTest, ShowsVersionCopyrightOfTheYearBuiltAndANamedLogo) {
  // The year is read on both sides of the creation, so the test also passes when the new year
  // begins in between.
  const int year_before = local_year();
  Owned about{CvAboutDialog::create()};
  const int year_after = local_year();
  CvAboutDialog* dialog = about.dialog.get();

  EXPECT_STREQ(gtk_label_get_text(dialog->version()), "2024.8.5191");
  // "Version " and the number side by side.
  glib::Unique<GList> row(
      gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(dialog->version())))));
  // Must stop the test on failure, because the lines below use the second node without checking
  // it.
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

// Follows two dialogs of one window through closing, reopening and the end of the window. The test
// holds its own references, so the pointers stay valid even after the widgets are destroyed.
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
  // gtk_window_close only queues the request, so the main loop has to run before the dialog hides.
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(first.get())); }));
  // Lets work that is still queued finish, so a destruction that came late would be noticed by the
  // next check.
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
  // Checked without running the main loop: destroying the window must take both dialogs along
  // before the call returns.
  EXPECT_TRUE(window_gone.destroyed());
  EXPECT_TRUE(first_gone.destroyed());
  EXPECT_TRUE(second_gone.destroyed());
}

}  // namespace
}  // namespace corvanes::dialogs
