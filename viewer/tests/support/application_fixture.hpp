#pragma once

// The viewer's application object as the application and window tests make it: built as the class
// is (no process-wide services), registered without a bus, with its windows destroyed and its
// shutdown run at the end.
//
//   app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.window_test");
//   ...
//   viewer::testing::end_application(app);

#include <gtest/gtest.h>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/app/application_id.hpp"
#include "viewer/src/app/vyx_application.hpp"

namespace viewer::testing {

// A new application with the viewer's flags (non-unique), registered; an assertion fails when it
// cannot register.
inline corvanes::glib::Ref<app::VyxApplication> new_registered_application(const char* application_id) {
  auto application = corvanes::glib::new_object<app::VyxApplication>(
      app::vyx_application_get_type(), "application-id", application_id, "flags",
      G_APPLICATION_NON_UNIQUE | app::kApplicationFlags, "resource-base-path", "/com/ostrel/corvanesclient");
  corvanes::glib::Unique<GError> error;
  EXPECT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, error.out()))
      << (error ? error->message : "");
  return application;
}

// Destroys the application's windows, runs its shutdown (as the end of g_application_run does)
// and lets it go.
inline void end_application(corvanes::glib::Ref<app::VyxApplication>& application) {
  if (!application) return;
  for (GList* windows; (windows = gtk_application_get_windows(GTK_APPLICATION(application.get())));)
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  g_signal_emit_by_name(application.get(), "shutdown");
  application.reset();
}

}  // namespace viewer::testing
