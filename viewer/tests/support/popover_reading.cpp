/*
 * Measures and draws open popovers and their labels and reports what does not fit as test
 * failures. The checks turn each widget's allocation into a rectangle in the window's coordinates
 * and compare the rectangles, so they need a window that is realized and laid out. A check that
 * depends on a fresh layout first waits for the frame clock to paint once more. The drawing helper
 * renders the same window and popover into an image file.
 */
#include "viewer/tests/support/popover_reading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/glib/ref.hpp"
#include "tests/support/main_loop.hpp"

namespace viewer::testing {

namespace glib = corvanes::glib;

GdkRectangle area_in(GtkWidget* widget, GtkWidget* ancestor) {
  GdkRectangle area{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  EXPECT_TRUE(gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &area.x, &area.y));
  return area;
}

std::vector<std::string> widened_lines(GtkLabel* label) {
  PangoLayout* layout = gtk_label_get_layout(label);
  // Pango's line offsets count bytes, as std::string does, so the two can be used together below.
  const std::string text = pango_layout_get_text(layout);
  std::vector<std::string> widened;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    const std::string part = text.substr(static_cast<std::size_t>(line->start_index), line->length);
    // A line with a space in it is left out, and so is an empty one; what remains is a piece of a
    // single word.
    if (part.empty() || part.find(' ') != std::string::npos) continue;
    auto alone = glib::Ref<PangoLayout>::adopt(pango_layout_copy(layout));
    // A width of -1 turns wrapping off, so the part is laid out on one line and gets no character
    // added at a break.
    pango_layout_set_width(alone.get(), -1);
    pango_layout_set_text(alone.get(), part.data(), static_cast<int>(part.size()));
    PangoRectangle shown{};
    PangoRectangle own{};
    pango_layout_line_get_pixel_extents(line, nullptr, &shown);
    pango_layout_get_pixel_extents(alone.get(), nullptr, &own);
    // A part "Quarterly" shown 70 px wide but 64 px alone is reported as "Quarterly (70 px, alone
    // 64)".
    if (shown.width != own.width)
      widened.push_back(part + " (" + std::to_string(shown.width) + " px, alone " + std::to_string(own.width) + ")");
  }
  return widened;
}

void expect_inside_window(GtkWidget* popover, GtkWidget* window) {
  // Its place as drawn: a frame of the window after the popover opened.
  wait_for_frame(window);
  const GdkRectangle window_area{0, 0, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)};
  const GdkRectangle area = area_in(popover, window);
  EXPECT_TRUE(inside(area, window_area)) << "popover " << rectangle_text(area) << " in window "
                                         << rectangle_text(window_area);
  // Beside its button, pointing at it: a popover that GTK cannot place there whole is pushed
  // back into the window over its own button, which then hides under it.
  GtkWidget* button = gtk_popover_get_relative_to(GTK_POPOVER(popover));
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(popover));
  // Without a button or content there is nothing to compare, and only the check against the window
  // counts.
  if (!button || !content) return;
  const GdkRectangle below = area_in(button, window);
  // The content is measured rather than the popover, whose own allocation also takes in the arrow
  // that points at the button.
  const GdkRectangle shown = area_in(content, window);
  switch (gtk_popover_get_position(GTK_POPOVER(popover))) {
    case GTK_POS_BOTTOM:
      // Touching is allowed: with a button from y 0 to 34, content that starts at 34 passes and
      // content at 33 fails.
      EXPECT_GE(shown.y, below.y + below.height)
          << "the popover's content " << rectangle_text(shown) << " covers its button " << rectangle_text(below);
      break;
    case GTK_POS_TOP:
      EXPECT_LE(shown.y + shown.height, below.y)
          << "the popover's content " << rectangle_text(shown) << " covers its button " << rectangle_text(below);
      break;
    default:
      break;
  }
}

void expect_reads_whole(GtkLabel* label, GtkWidget* window, const GdkRectangle& shown) {
  const GdkRectangle area = area_in(GTK_WIDGET(label), window);
  int needed = 0;
  // This asks for the label's minimum height at the width it really got; a smaller allocation
  // would cut off lines of the text.
  gtk_widget_get_preferred_height_for_width(GTK_WIDGET(label), area.width, &needed, nullptr);
  EXPECT_GE(area.height, needed) << "at width " << area.width;
  EXPECT_TRUE(inside(area, shown)) << "label " << rectangle_text(area) << " in the shown list "
                                   << rectangle_text(shown);
  EXPECT_THAT(widened_lines(label), ::testing::ElementsAreArray(std::vector<std::string>{}));
}

std::string long_word() {
  std::string word;
  while (word.size() < 229) word += "QuarterlyReport";
  // The word has 15 letters, so the loop stops at 240; the cut leaves 15 whole repeats (225) and
  // "Quar".
  word.resize(229);
  return word;
}

std::vector<LogRecord> warnings_of(const std::vector<LogRecord>& records) {
  std::vector<LogRecord> warnings;
  for (const LogRecord& record : records)
    if (record.level == G_LOG_LEVEL_WARNING || record.level == G_LOG_LEVEL_CRITICAL) warnings.push_back(record);
  return warnings;
}

bool classic_scroll_bars() {
  gboolean overlay = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-overlay-scrolling", &overlay, nullptr);
  // The environment variable decides by itself when it is "0"; otherwise the setting does.
  // `overlay` starts as TRUE, so a setting that is not read counts as overlay bars.
  return g_strcmp0(g_getenv("GTK_OVERLAY_SCROLLING"), "0") == 0 || !overlay;
}

void expect_scrolls_to_last_row(GtkWidget* window, GtkListBox* list, GtkWidget* last_control) {
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scrolled, nullptr);
  GtkAdjustment* range = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  // An adjustment's largest value is its upper end less one page: with 600 px of rows and 400 px
  // shown, that is 200.
  gtk_adjustment_set_value(range, gtk_adjustment_get_upper(range) - gtk_adjustment_get_page_size(range));
  // Pending layout may still change the range, so the position is compared with the end computed
  // afresh afterwards.
  corvanes::testing::drain();
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(range),
                   gtk_adjustment_get_upper(range) - gtk_adjustment_get_page_size(range))
      << "the list does not scroll to its end";
  const GdkRectangle shown = area_in(scrolled, window);
  const GdkRectangle control = area_in(last_control, window);
  EXPECT_TRUE(gtk_widget_is_visible(last_control));
  EXPECT_TRUE(inside(control, shown)) << "the last row's control " << rectangle_text(control) << " in the shown list "
                                      << rectangle_text(shown);
  const GdkRectangle window_area{0, 0, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)};
  EXPECT_TRUE(inside(shown, window_area))
      << "the shown list " << rectangle_text(shown) << " in the window " << rectangle_text(window_area);
}

void wait_for_frame(GtkWidget* window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  ASSERT_NE(clock, nullptr) << "the window is not realized";
  bool painted = false;
  const gulong id =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
  // An idle window may paint no further frame by itself; the queued draw makes the clock run.
  gtk_widget_queue_draw(window);
  EXPECT_TRUE(corvanes::testing::run_until([&] { return painted; })) << "no frame was drawn";
  // The handler writes to a local variable, so it must be gone before this returns. That is why
  // the wait above uses EXPECT, which carries on after a failure, and not ASSERT.
  g_signal_handler_disconnect(clock, id);
}

void keep_drawing(GtkWidget* window, GtkWidget* popover, const std::string& folder, const std::string& name) {
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  int x = 0;
  int y = 0;
  if (gtk_widget_translate_coordinates(popover, window, 0, 0, &x, &y)) {
    // gtk_widget_draw puts a widget's corner at the context's origin, so the origin is moved to
    // the popover's place in the window first.
    cairo_translate(cr, x, y);
    gtk_widget_draw(popover, cr);
  }
  cairo_destroy(cr);
  const std::string kept = classic_scroll_bars() ? folder + "/classic-scroll-bars" : folder;
  // Existing folders are no error here; a folder that could not be made shows up as a failed write
  // below.
  g_mkdir_with_parents(kept.c_str(), 0755);
  const std::string path = kept + "/" + name + ".png";
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
  cairo_surface_destroy(surface);
}

}  // namespace viewer::testing
