// The popover lists' scrolled window in a popover at the top of a window of the streaming
// window's default size, as the notification and collaborator buttons hold it: as tall as its
// rows at the list's width up to "max-content-height" (rows on both sides of it), then scrolling,
// and as wide as the list, with the room of a scroll bar that takes room only while it scrolls.
// CTest runs it with the overlay scroll bars and again with classic ones
// (GTK_OVERLAY_SCROLLING=0).

#include "viewer/src/widgets/vyx_list_scrolled_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "viewer/tests/support/popover_reading.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::widgets {
namespace {

constexpr int kListWidth = 350;

class ListScrolledWindowTest : public viewer::testing::SessionDialogTest {
 protected:
  // A menu button at the top of a default-size window whose popover holds, as the templates do,
  // a frame with the scrolled window (never a horizontal bar, as tall as its content up to
  // `most`) around a list of `width_request` with one wrapping label a row.
  GtkMenuButton* shown_list(const std::vector<std::string>& texts, int most) {
    GtkWidget* button = gtk_menu_button_new();
    GtkWidget* popover = gtk_popover_new(button);
    GtkWidget* frame = gtk_frame_new(nullptr);
    scrolled_ =
        GTK_SCROLLED_WINDOW(g_object_new(vyx_list_scrolled_window_get_type(), "hscrollbar-policy", GTK_POLICY_NEVER,
                                         "propagate-natural-height", TRUE, "max-content-height", most, nullptr));
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_widget_set_size_request(GTK_WIDGET(list_), kListWidth, -1);
    for (const std::string& text : texts) {
      GtkWidget* label = gtk_label_new(text.c_str());
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      g_object_set(label, "margin", 18, nullptr);
      gtk_container_add(GTK_CONTAINER(list_), label);
    }
    gtk_container_add(GTK_CONTAINER(scrolled_), GTK_WIDGET(list_));
    gtk_container_add(GTK_CONTAINER(frame), GTK_WIDGET(scrolled_));
    gtk_container_add(GTK_CONTAINER(popover), frame);
    gtk_widget_show_all(frame);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
    show_at_top_of_window(button);
    open_popover(GTK_MENU_BUTTON(button));
    return GTK_MENU_BUTTON(button);
  }

  GtkScrolledWindow* scrolled_ = nullptr;
  GtkListBox* list_ = nullptr;
};

std::vector<std::string> repeated(const std::string& text, int times) { return std::vector<std::string>(times, text); }

TEST_F(ListScrolledWindowTest, AsTallAsItsRowsAtTheListsWidthUpToTheMostAndAsWideAsTheList) {
  const bool classic = viewer::testing::classic_scroll_bars();
  SCOPED_TRACE(classic ? "classic scroll bars" : "overlay scroll bars");
  const std::string wrapping =
      "A guest of the finance department with a long display name joined the session and can see and control "
      "this desktop from now on";
  const std::vector<std::string> several = {"Bob joined", wrapping, wrapping, "Ann joined", wrapping};
  // The rows' height at the list's width where nothing limits it.
  int rows_height = 0;
  {
    GtkMenuButton* button = shown_list(several, 10000);
    const ListFit fit = list_fit(button, list_);
    ASSERT_FALSE(fit.scrolls);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(list_)), kListWidth) << "the list's width, nothing limiting";
    rows_height = fit.list_height;
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  }
  ASSERT_GT(rows_height, 0);
  const struct {
    const char* name;
    std::vector<std::string> texts;
    int most;
    bool scrolls;
  } cases[] = {
      {"one line", {"Bob joined"}, 520, false},
      {"three lines", {wrapping}, 520, false},
      {"as tall as the most", several, rows_height, false},
      {"a pixel taller than the most", several, rows_height - 1, true},
      {"many rows", repeated(wrapping, 12), 520, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkMenuButton* button = shown_list(c.texts, c.most);
    const ListFit fit = list_fit(button, list_);
    EXPECT_EQ(fit.scrolls, c.scrolls);
    if (c.scrolls) {
      EXPECT_EQ(fit.shown_height, c.most) << "as tall as the most";
      EXPECT_LT(fit.shown_height, fit.list_height);
    } else {
      EXPECT_EQ(fit.shown_height, fit.list_height) << "every row whole, and no room below the last";
    }
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(list_)), kListWidth) << "the list's width";
    // A classic bar beside a list that scrolls; none beside one that shows whole.
    GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(scrolled_);
    const int bar_room = classic && c.scrolls ? gtk_widget_get_allocated_width(bar) : 0;
    if (classic && c.scrolls) {
      EXPECT_GT(bar_room, 1) << "the scroll bar shows beside the list";
    }
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(scrolled_)), kListWidth + bar_room)
        << "the scrolled window's width";
    EXPECT_LE(fit.popover_bottom, fit.window_height) << "the popover leaves the window";
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  }
}

}  // namespace
}  // namespace viewer::widgets
