#pragma once

// What the services roads need besides the roads' support and the accessibility tree: the demo's
// folders, a fake desktop handler for a document type, pictures of one widget, widgets found by
// their place, and a keyring daemon on the test's bus.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/e2e/viewer/widget_tree.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::e2e::viewer::services {

using corvanes::testing::Accessible;
using corvanes::testing::TempFolder;
using corvanes::testing::ViewerHarness;
using corvanes::testing::WidgetQuery;
using corvanes::testing::WidgetTree;

// The built-in demo's "storage" or "spool" folder of this viewer (made when missing).
std::string demo_folder(ViewerHarness& viewer, const std::string& which);
// Makes a program that writes the path it is given into `opened` the viewer's desktop handler of
// `content_type` (call before start).
void install_desktop_handler(ViewerHarness& viewer, const std::string& content_type, const std::string& opened);

// This part of the screen as a picture (null when it cannot be read).
corvanes::glib::Ref<GdkPixbuf> area_picture(const WidgetTree::Box& box);
// The pixels of this part of the screen (empty when they cannot be read).
std::string picture_of(const WidgetTree::Box& box);

// The first widget below `root` matching the query that has no description (tooltip).
Accessible find_undescribed(AtspiAccessible* root, const WidgetQuery& query);
// A widget's accessible name.
std::string name_of(AtspiAccessible* widget);
// The nearest widget of this role that holds `widget` (itself included).
Accessible enclosing(AtspiAccessible* widget, AtspiRole role);
// The window (frame, dialog, alert) that holds the widget.
Accessible window_of(AtspiAccessible* widget);
// Whether this window has the keyboard (the window manager has placed and focused it).
bool active(AtspiAccessible* window);
// The title of the window that holds the widget.
std::string window_name_of(AtspiAccessible* widget);
// The first widget of this role beside `widget` (a child of its parent).
Accessible sibling(AtspiAccessible* widget, AtspiRole role);
// The widget below `root` that matches and has the keyboard focus.
Accessible focused_below(AtspiAccessible* root, const WidgetQuery& query);
// The actions menu button of the file-storage row that holds this widget.
Accessible row_menu_button(AtspiAccessible* inside_row);

// A Secret Service on the test's bus: gnome-keyring-daemon with an unlocked login keyring.
class Keyring {
 public:
  Keyring() = default;
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  // False with the reason when the daemon is missing or did not come up.
  bool start(std::string* why);

 private:
  TempFolder folder_;
  GSubprocess* daemon_ = nullptr;
};

}  // namespace corvanes::e2e::viewer::services
