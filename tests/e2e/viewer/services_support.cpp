/*
 * Supplies the steps that viewer service tests share: it prepares files in the viewer's own
 * folders, looks widgets up through the accessibility tree, reads pixels off the screen and runs a
 * private keyring daemon. The lookups either walk down from a root through child indexes or climb
 * from a widget through its parents, and they give an empty result when nothing fits. Accessible
 * holds one reference per step, so a walk releases each widget as it moves on. Keyring ties its
 * daemon to an object: start spawns it and waits for the bus name, and the destructor ends it.
 */
#include "tests/e2e/viewer/services_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <csignal>
#include <fstream>

#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::e2e::viewer::services {

using corvanes::testing::EnvChanges;
using corvanes::testing::run_until;
using corvanes::testing::subprocess_launcher;

namespace {

constexpr auto kQuick = std::chrono::seconds(20);

}  // namespace

std::string demo_folder(ViewerHarness& viewer, const std::string& which) {
  // The folder lies inside the harness's own cache folder, so each viewer's demo data stays apart
  // from the user's. A folder that already exists is kept with its contents.
  std::string path = viewer.folder() / ("env-XDG_CACHE_HOME/vyx-standin/" + which);
  g_mkdir_with_parents(path.c_str(), 0700);
  return path;
}

// Three files work together here: a script, a desktop entry whose Exec names it, and a
// mimeapps.list that makes the entry the default. Their names are fixed and each is overwritten,
// so a second call for the same viewer replaces the earlier handler and content type.
void install_desktop_handler(ViewerHarness& viewer, const std::string& content_type, const std::string& opened) {
  const std::string applications = viewer.folder() / "env-XDG_DATA_HOME/applications";
  g_mkdir_with_parents(applications.c_str(), 0700);
  const std::string script = viewer.folder() / "desktop-handler";
  // The shell's > truncates, so `opened` holds just the path from the latest launch. The target
  // stands in single quotes in the script, so `opened` must not contain one. The temporary stream
  // closes at the end of this statement, so the script is complete before its mode changes.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened << "'\n";
  // The script needs its execute bit, as Exec runs it directly.
  g_chmod(script.c_str(), 0700);
  std::ofstream(applications + "/e2e-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E opener\nExec=" << script << " %f\nMimeType=" << content_type
      << ";\nNoDisplay=true\n";
  const std::string config = viewer.folder() / "env-XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\n" << content_type << "=e2e-opener.desktop\n";
}

corvanes::glib::Ref<GdkPixbuf> area_picture(const WidgetTree::Box& box) {
  // GDK needs an open display before the root window can be asked for, and an empty box has no
  // pixels to fetch.
  if (!gtk_init_check(nullptr, nullptr) || box.width <= 0 || box.height <= 0) return {};
  // The pixels come from the root window at screen coordinates, so whatever covers the widget at
  // that moment is in the picture too. The call hands over a new reference, which adopt_ref takes
  // without adding another.
  return corvanes::glib::adopt_ref(
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), box.x, box.y, box.width, box.height));
}

std::string picture_of(const WidgetTree::Box& box) {
  const auto picture = area_picture(box);
  if (!picture) return "";
  // The length is passed because pixel data may hold zero bytes. It counts full row strides except
  // for the last row, which has no padding: 10 by 2 pixels of 3 bytes with a stride of 32 give 32
  // + 30 = 62 bytes.
  return std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(picture.get())),
                     gdk_pixbuf_get_byte_length(picture.get()));
}

// Goes through the children in order and depth first; `root` itself is not tested.
Accessible find_undescribed(AtspiAccessible* root, const WidgetQuery& query) {
  if (!root) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    // A hit counts just when it is this child itself. A match further down is left for the
    // recursion, which reaches it as a child of its own parent and checks its description there.
    Accessible hit = WidgetTree::get().find_below(child.get(), query);
    if (hit) {
      gchar* description = atspi_accessible_get_description(hit.get(), nullptr);
      const bool plain = !description || !*description;
      g_free(description);
      if (plain && hit.get() == child.get()) return hit;
    }
    // Runs even when this child matched but has a description, so a described widget does not hide
    // a plain one inside it.
    if (auto deeper = find_undescribed(child.get(), query)) return deeper;
  }
  return nullptr;
}

std::string name_of(AtspiAccessible* widget) {
  // A null widget and a failed read both end as an empty string; g_free accepts null.
  gchar* name = widget ? atspi_accessible_get_name(widget, nullptr) : nullptr;
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

Accessible enclosing(AtspiAccessible* widget, AtspiRole role) {
  // The walk owns its own reference, so the caller's stays untouched. The parent is fetched before
  // the assignment lets go of the current widget. Without a match the climb ends at an object that
  // has no parent, and the result is empty.
  Accessible at = Accessible::retain(widget);
  while (at && atspi_accessible_get_role(at.get(), nullptr) != role)
    at = Accessible::adopt(atspi_accessible_get_parent(at.get(), nullptr));
  return at;
}

Accessible window_of(AtspiAccessible* widget) {
  Accessible at = Accessible::retain(widget);
  while (at) {
    // The widget itself is tested first, so passing a window returns that window.
    const AtspiRole role = atspi_accessible_get_role(at.get(), nullptr);
    if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_ALERT)
      return at;
    at = Accessible::adopt(atspi_accessible_get_parent(at.get(), nullptr));
  }
  return nullptr;
}

bool active(AtspiAccessible* window) {
  if (!window) return false;
  // The state set is a new reference that has to be released here. A set that cannot be read
  // counts as not active.
  AtspiStateSet* states = atspi_accessible_get_state_set(window);
  if (!states) return false;
  const bool is_active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
  g_object_unref(states);
  return is_active;
}

std::string window_name_of(AtspiAccessible* widget) {
  Accessible at = Accessible::retain(widget);
  while (at) {
    const AtspiRole role = atspi_accessible_get_role(at.get(), nullptr);
    // An alert does not end this climb, unlike in window_of: the name comes from a frame, dialog
    // or window further out, or is empty if there is none.
    if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW) return name_of(at.get());
    at = Accessible::adopt(atspi_accessible_get_parent(at.get(), nullptr));
  }
  return "";
}

Accessible sibling(AtspiAccessible* widget, AtspiRole role) {
  if (!widget) return nullptr;
  Accessible parent = Accessible::adopt(atspi_accessible_get_parent(widget, nullptr));
  if (!parent) return nullptr;
  const gint count = atspi_accessible_get_child_count(parent.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(parent.get(), i, nullptr));
    // Siblings before the widget count as well as those after it. With children label, button,
    // entry, label and the entry as `widget`, asking for a label gives index 0.
    if (child && child.get() != widget && atspi_accessible_get_role(child.get(), nullptr) == role) return child;
  }
  return nullptr;
}

Accessible focused_below(AtspiAccessible* root, const WidgetQuery& query) {
  if (!root) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    AtspiStateSet* states = atspi_accessible_get_state_set(child.get());
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    // A child that is not showing is skipped with its whole subtree, so a focused state left on a
    // hidden page is not found.
    if (!shown) continue;
    // Of the query just the role is read, and ATSPI_ROLE_INVALID accepts whichever role has the
    // focus. A focused widget of another role does not stop the search; its children are still
    // visited.
    if (focused && (query.role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(child.get(), nullptr) == query.role))
      return child;
    if (auto deeper = focused_below(child.get(), query)) return deeper;
  }
  return nullptr;
}

Accessible row_menu_button(AtspiAccessible* inside_row) {
  Accessible at = Accessible::retain(inside_row);
  WidgetQuery menu;
  menu.role = ATSPI_ROLE_TOGGLE_BUTTON;
  while (at) {
    // The nearest list item decides: the search for a toggle button stays inside that row and does
    // not move on to an outer one.
    if (atspi_accessible_get_role(at.get(), nullptr) == ATSPI_ROLE_LIST_ITEM)
      return WidgetTree::get().find_below(at.get(), menu);
    at = Accessible::adopt(atspi_accessible_get_parent(at.get(), nullptr));
  }
  return nullptr;
}

// The body runs before folder_ is destroyed, and waiting for the exit means the daemon is gone
// before its folder is. daemon_ is null if start was not called or could not spawn.
Keyring::~Keyring() {
  if (daemon_) {
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
}

// `why` is written without a null check, and just on failure. daemon_ takes the new process
// without releasing an earlier one, so call this once per object.
bool Keyring::start(std::string* why) {
  gchar* found = g_find_program_in_path("gnome-keyring-daemon");
  g_free(found);
  if (!found) {
    *why = "needs gnome-keyring-daemon (scripts/setup installs it)";
    return false;
  }
  for (const char* sub : {"data", "run"}) g_mkdir_with_parents((folder_ / sub).c_str(), 0700);
  // Both launchers get this environment. It keeps the keyring files out of the user's home and
  // lets the second process find the control socket of the first.
  EnvChanges env{{"HOME", folder_.path()}, {"XDG_DATA_HOME", folder_ / "data"}, {"XDG_RUNTIME_DIR", folder_ / "run"}};
  // --login creates and unlocks the login keyring (the default collection) from the password on
  // its input; --start then brings up the Secret Service of that daemon on the bus.
  auto login = subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE), env);
  // --foreground keeps the daemon as the direct child, so the destructor's signal and wait reach
  // the right process.
  const char* daemon[] = {"gnome-keyring-daemon", "--foreground", "--login", nullptr};
  daemon_ = g_subprocess_launcher_spawnv(login.get(), daemon, nullptr);
  if (!daemon_) {
    *why = "gnome-keyring-daemon did not start";
    return false;
  }
  GOutputStream* input = g_subprocess_get_stdin_pipe(daemon_);
  // 14 is the length of the literal without its terminator; change both together. No newline is
  // sent, and closing the pipe marks the end of the input. The pipe belongs to the subprocess, so
  // it is not released here.
  g_output_stream_write_all(input, "vyx-test-login", 14, nullptr, nullptr, nullptr);
  g_output_stream_close(input, nullptr, nullptr);
  auto starter = subprocess_launcher(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, env);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A failed call gives no answer and counts as not owned, so the polling below simply tries
  // again.
  auto owned = [&](const char* name) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (answer) {
      g_variant_get(answer, "(b)", &has);
      g_variant_unref(answer);
    }
    return has != FALSE;
  };
  // --start reaches the daemon through its control socket, once the daemon has made it.
  const std::string control = folder_ / "run/keyring/control";
  bool up = run_until([&] { return g_file_test(control.c_str(), G_FILE_TEST_EXISTS); }, kQuick);
  if (up) {
    const char* start[] = {"gnome-keyring-daemon", "--start", "--components=secrets", nullptr};
    GSubprocess* once = g_subprocess_launcher_spawnv(starter.get(), start, nullptr);
    if (once) {
      // The exit status is not looked at; success is judged by the bus name getting an owner.
      g_subprocess_wait(once, nullptr, nullptr);
      g_object_unref(once);
    }
    // Without a session bus this is false at once, and `owned` is not called with a null
    // connection. The two waits have 20 seconds each, so start can take about 40 before it gives
    // up.
    up = bus && run_until([&] { return owned("org.freedesktop.secrets"); }, kQuick);
  }
  if (bus) g_object_unref(bus);
  // A daemon that was spawned but did not get this far stays in daemon_, and the destructor ends
  // it.
  if (!up) *why = "the keyring daemon did not offer the Secret Service";
  return up;
}

}  // namespace corvanes::e2e::viewer::services
