#pragma once

// Runs a real CorvanesApplication in the test process (g_application_run on the test's session
// bus) and lets a test drive it from inside its main loop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/window/mirel_window.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "tests/support/time_scale.hpp"

namespace corvanes::app::testing {

class AppRun {
 public:
  // Called for each window the application adds, with the windows so far (the new one last).
  std::function<void(AppRun&)> on_window;
  // Called for each window the application removes (closed or destroyed).
  std::function<void(AppRun&, GtkWindow*)> on_window_removed;
  // Called once from the main loop after the first invocation has been handled.
  std::function<void(AppRun&)> on_started;

  glib::Ref<CorvanesApplication> application = CorvanesApplication::create();
  std::vector<glib::Ref<window::MirelWindow>> windows;  // every window ever added, in order
  bool timed_out = false;

  // Runs the application with the words after the program name; returns its exit status.
  int run(std::vector<std::string> words, guint timeout_seconds = 30) {
    glib::connect(application, "window-added", application, [this](GtkWindow* added) {
      windows.push_back(glib::retain_ref(reinterpret_cast<window::MirelWindow*>(added)));
      if (on_window) on_window(*this);
    });
    glib::connect(application, "window-removed", application, [this](GtkWindow* removed) {
      if (on_window_removed) on_window_removed(*this, removed);
    });
    // The first invocation is handled inside g_application_run before its main loop turns.
    if (on_started)
      g_idle_add_full(
          G_PRIORITY_LOW,
          [](gpointer self) {
            auto* run = static_cast<AppRun*>(self);
            run->on_started(*run);
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    watchdog_ = g_timeout_add_seconds(
        corvanes::testing::scaled_seconds(timeout_seconds),
        [](gpointer self) -> gboolean {
          auto* run = static_cast<AppRun*>(self);
          run->timed_out = true;
          run->watchdog_ = 0;
          ADD_FAILURE() << "the application run timed out";
          run->close_all();
          g_application_quit(G_APPLICATION(run->application.get()));
          return G_SOURCE_REMOVE;
        },
        this);
    words.insert(words.begin(), "corvanesclient");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application.get()), static_cast<int>(words.size()), argv.data());
    if (watchdog_) g_source_remove(watchdog_);
    return status;
  }

  // The windows the application still has.
  std::size_t open_windows() const {
    return g_list_length(gtk_application_get_windows(GTK_APPLICATION(application.get())));
  }

  // Destroys every window; with no hold left the application then ends.
  void close_all() {
    while (GList* list = gtk_application_get_windows(GTK_APPLICATION(application.get())))
      gtk_widget_destroy(GTK_WIDGET(list->data));
  }

  void activate_action(const char* name) {
    g_action_group_activate_action(G_ACTION_GROUP(application.get()), name, nullptr);
  }

 private:
  guint watchdog_ = 0;
};

}  // namespace corvanes::app::testing
