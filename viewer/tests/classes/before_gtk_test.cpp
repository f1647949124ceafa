// What happens before GTK is up, and the programming errors that stop the process. Each case
// runs in a child process of its own, so that GTK is really not initialised there.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/tests/classes/class_table.hpp"
#include "viewer/tests/classes/gui_setup.hpp"

namespace viewer {
namespace {

// Ends the child with status 0 when `problems` is empty, else prints them and ends with 1.
[[noreturn]] void exit_with(const std::string& problems) {
  // The problems go to stderr, which the parent captures from the child and prints when the
  // expected exit status does not come. The process then leaves through _Exit, so no exit handlers
  // or static destructors run after the check and change its status.
  if (!problems.empty()) std::fputs(problems.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

class BeforeGtk : public ::testing::Test {
 protected:
  // The threadsafe style runs the test program again for each death test instead of only forking,
  // so the child starts with an empty type system. A forked child would inherit the types and GTK
  // state that earlier tests left in the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BeforeGtk, TheApplicationRegistersTheTypesTheTemplatesNameWithoutSettingUpTheirClasses) {
  EXPECT_EXIT(
      {
        std::string problems;
        // Constructing the application registers them.
        GObject* application = G_OBJECT(g_object_new(app::vyx_application_get_type(), "application-id",
                                                     "com.ostrel.corvanesclient.before_gtk", nullptr));
        g_object_unref(application);
        for (const char* name : {"VyxChart", "VyxCollaboratorButton", "VyxConnectionForm", "VyxHistoryEntry",
                                 "VyxLoginForm", "VyxNotificationButton", "VyxSecondaryWindow", "VyxPreSessionViewer",
                                 "VyxSessionSelector", "VyxConnectionViewer", "GThemedIcon"}) {
          // g_type_from_name only looks a name up and registers nothing, so a type found here was
          // registered by constructing the application. g_type_class_peek likewise returns null
          // rather than creating the class.
          GType type = g_type_from_name(name);
          if (type == G_TYPE_INVALID)
            problems += std::string(name) + " is not registered\n";
          else if (g_type_class_peek(type))
            problems += std::string(name) + "'s class was set up\n";
        }
        if (gdk_display_get_default()) problems += "GTK was initialised\n";
        exit_with(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BeforeGtk, EveryTypeGetterRegistersWithoutClassSetUp) {
  EXPECT_EXIT(
      {
        std::string problems;
        for (const ClassRow& row : class_table()) {
          // Calling the getter is the registration under test. A GType exists from then on, while
          // its class structure must stay absent until something takes a class reference.
          GType type = row.type();
          if (g_type_from_name(row.name) != type) problems += std::string(row.name) + " is not registered\n";
          if (g_type_class_peek(type)) problems += std::string(row.name) + "'s class was set up\n";
        }
        exit_with(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BeforeGtk, ConcurrentFirstUsesRegisterEachTypeOnce) {
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::vector<std::vector<GType>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([&seen, t] {
            // The outer vector has its eight elements before a thread starts, and thread t appends
            // to element t alone, so no lock is needed. Thread 0's list is the reference for the
            // other seven.
            for (const ClassRow& row : class_table()) seen[t].push_back(row.type());
          });
        for (std::thread& thread : threads) thread.join();
        std::string problems;
        for (int t = 1; t < kThreads; ++t)
          if (seen[t] != seen[0]) problems += "thread " + std::to_string(t) + " saw other types\n";
        exit_with(problems);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BeforeGtk, SettingUpAnyWidgetClassBeforeGtkStopsTheProcess) {
  int widgets = 0;
  for (const ClassRow& row : class_table()) {
    // g_type_is_a needs registration but no class, so this filter is harmless without GTK. It
    // passes over VyxApplication, which leaves 26 of the 27 rows.
    if (!g_type_is_a(row.type(), GTK_TYPE_WIDGET)) continue;
    ++widgets;
    SCOPED_TRACE(row.name);
    EXPECT_DEATH(g_type_class_ref(row.type()), "GTK has to be initialized first");
  }
  EXPECT_EQ(widgets, 26);
}

GType register_a_stranger(const char* name) {
  // The stranger adds nothing to GObject, so its class and instance sizes are GObject's own. Only
  // its name matters: it occupies the entry that the real getter then asks for.
  return g_type_register_static_simple(G_TYPE_OBJECT, name, sizeof(GObjectClass), nullptr, sizeof(GObject), nullptr,
                                       GTypeFlags(0));
}

TEST_F(BeforeGtk, ATypeNameTakenByAnotherTypeStopsTheProcess) {
  EXPECT_DEATH(
      {
        register_a_stranger("VyxChart");
        dialogs::vyx_chart_get_type();
      },
      "Type VyxChart has already been registered");
}

class UndefinedProperty : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike the fixture above, these cases build real widgets, so GTK has to be up in the child
    // before the test body runs.
    VIEWER_REQUIRE_GUI();
  }
};

// GObject never routes an undefined id to a class; the dispatcher stops the process if one
// reaches it anyway.
void read_property(GType type, guint id, const char* name) {
  GObject* object = G_OBJECT(g_object_ref_sink(g_object_new(type, nullptr)));
  GParamSpec* pspec = g_param_spec_int(name, nullptr, nullptr, 0, 1, 0, G_PARAM_READWRITE);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_INT);
  // Calling the class function directly skips GObject's lookup by property name, which would
  // reject an unknown property first. The pspec is installed on no class and just carries the name
  // expected in the message.
  G_OBJECT_GET_CLASS(object)->get_property(object, id, &value, pspec);
}
void write_property(GType type, guint id, const char* name) {
  GObject* object = G_OBJECT(g_object_ref_sink(g_object_new(type, nullptr)));
  GParamSpec* pspec = g_param_spec_int(name, nullptr, nullptr, 0, 1, 0, G_PARAM_READWRITE);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_INT);
  G_OBJECT_GET_CLASS(object)->set_property(object, id, &value, pspec);
}

TEST_F(UndefinedProperty, StopsTheProcessWithThePropertysName) {
  // A class with two properties: ids 0 and 3 are not its own.
  EXPECT_DEATH(read_property(connection::vyx_history_entry_get_type(), 3, "phantom"), "property not defined phantom");
  // Property ids start at 1, so 0 lies just below "history" (1) and "history-length" (2), as 3
  // lies just above.
  EXPECT_DEATH(write_property(connection::vyx_history_entry_get_type(), 0, "nothing"), "property not defined nothing");
  // A class without properties.
  EXPECT_DEATH(read_property(connection::vyx_connection_form_get_type(), 1, "ghost"), "property not defined ghost");
  EXPECT_DEATH(write_property(connection::vyx_connection_form_get_type(), 1, "ghost"), "property not defined ghost");
}

}  // namespace
}  // namespace viewer
