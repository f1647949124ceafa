// The viewer's 27 classes as GObject sees them: names, parents, templates and bound children,
// properties with their ids, types, flags and defaults, signals, the chart's CSS name; the
// refusals GObject makes for them, their disposal lines, and that every instance is finalised.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "protocol/presentation_mode.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/notify_counter.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/src/dialogs/vyx_about_dialog.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"
#include "viewer/src/monitors/vyx_monitor_bin.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/classes/class_table.hpp"
#include "viewer/tests/classes/gui_setup.hpp"
#include "vyx/client.hpp"

namespace viewer {
namespace {

namespace glib = corvanes::glib;
using ::testing::ElementsAreArray;
using testing::LogRecord;
using testing::take_log;

class ViewerClasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { VIEWER_REQUIRE_GUI(); }
  void SetUp() override {
    VIEWER_REQUIRE_GUI();
    // Taking the log also empties it, so messages from set-up or an earlier test are not counted
    // by tests that expect an exact number of records.
    take_log();
  }
};

// A registered application for the windows: a VyxApplication that needs no session bus.
glib::Ref<GtkApplication> registered_application() {
  // The application is registered by hand because nothing here runs it. Registration emits
  // "startup", which GTK requires before windows are added to an application.
  auto app =
      glib::new_object<GtkApplication>(app::vyx_application_get_type(), "application-id",
                                       "com.ostrel.corvanesclient.classes_test", "flags", G_APPLICATION_NON_UNIQUE);
  glib::Unique<GError> error;
  // A failure is recorded without leaving the function, since the fatal assertions of GoogleTest
  // work only in functions that return void.
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, error.out()))
    ADD_FAILURE() << "the application did not register: " << error->message;
  return app;
}

// One instance of `type`, made the way the viewer makes it (a window needs its application, a
// secondary window its client, a file-storage row its entry).
glib::Ref<GObject> make_instance(GType type, GtkApplication* app) {
  // The type decides the recipe. The cases below exist because some classes need objects that a
  // bare g_object_new would not give them; a new class with such needs has to get its own branch
  // before the default at the end.
  if (type == window::vyx_window_get_type())
    return window::VyxWindow::create(app, corvanes::protocol::PresentationMode::Normal, nullptr).cast<GObject>();
  if (type == app::vyx_application_get_type())
    return glib::new_object<GObject>(type, "application-id", "com.ostrel.corvanesclient.classes_test.other", "flags",
                                     G_APPLICATION_NON_UNIQUE);
  // A secondary window is never built without its client.
  if (type == monitors::vyx_secondary_window_get_type()) {
    auto client = glib::new_object<VyxClient>(vyx_client_get_type());
    // The client is construct-only, so it has to go into this call and could not be set on a
    // finished window. The local reference ends on return.
    return glib::new_object<GObject>(type, "client", client.get());
  }
  // A file-storage row is never built without its item, storage, store and folder name.
  if (type == session::vyx_filestorage_list_box_row_get_type()) {
    auto item = glib::new_object<GObject>(vyx_filestorage_item_get_type());
    auto storage = glib::new_object<GObject>(vyx_filestorage_get_type());
    auto store = glib::new_object<GObject>(vyx_notification_store_get_type());
    // These four properties are construct-only as well and are passed together. The helper objects
    // are local, so after the return they live only as long as something else refers to them.
    return glib::new_object<GObject>(type, "item", item.get(), "filestorage", storage.get(), "notification-store",
                                     store.get(), "download-folder-name", "Downloads");
  }
  return glib::new_object<GObject>(type);
}

// Destroys (for a widget) and releases `object`, the last reference to it once destroyed; true
// when that finalised it.
bool release(glib::Ref<GObject> object) {
  // The plain pointer is for looking at the object while the reference is still held; it must not
  // be used after the reset below.
  GObject* raw = object.get();
  // GTK keeps its own reference to a toplevel window until it is destroyed, so dropping ours alone
  // would leave the window alive.
  if (GTK_IS_WIDGET(raw)) gtk_widget_destroy(GTK_WIDGET(raw));
  // Work still queued in the main loop may hold references, so it runs before the count is read.
  testing::drain_main_context();
  // The count has to be read before the reset, because afterwards the memory may be gone. A count
  // of 1 means that ours is the last reference and the reset finalises the object; with 2,
  // something else still holds it and the result is false.
  const bool last = g_atomic_int_get(&raw->ref_count) == 1;
  object.reset();
  return last;
}

std::string value_text(const GValue* value) {
  // GLib returns a newly allocated string. The owner frees it on return, after its text has been
  // copied into the result.
  glib::Unique<gchar> text(g_strdup_value_contents(value));
  return text.get();
}

// Parameter specs also carry bits about how their strings are stored, which the table does not
// list. A read-write, construct-only property with static strings has flags 11 + 224 = 235, and
// the mask brings this back to 11.
constexpr GParamFlags kFlagMask = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_WRITABLE | G_PARAM_CONSTRUCT |
                                                           G_PARAM_CONSTRUCT_ONLY | G_PARAM_EXPLICIT_NOTIFY);

// --- the class table ------------------------------------------------------------------------

TEST_F(ViewerClasses, EveryClassHasItsNameAndParentAndRegistersOnce) {
  ASSERT_EQ(class_table().size(), 27u);
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    GType type = row.type();
    EXPECT_STREQ(g_type_name(type), row.name);
    EXPECT_EQ(g_type_parent(type), row.parent());
    // A second call must return the same GType, which shows that the getter keeps its first result
    // instead of registering again.
    EXPECT_EQ(row.type(), type);
    EXPECT_EQ(g_type_from_name(row.name), type);
    EXPECT_FALSE(G_TYPE_IS_ABSTRACT(type));
  }
}

TEST_F(ViewerClasses, TheBundleHoldsTheTwentyThreeTemplatesEachForItsClass) {
  std::vector<std::string> expected;
  for (const ClassRow& row : class_table())
    if (row.ui) expected.push_back(row.ui);
  // Both lists are sorted because the bundle promises no order of its own. Comparing them whole
  // catches a template without a row as well as a row without a template.
  std::sort(expected.begin(), expected.end());
  // Four of the 27 classes have no template: the application, the secondary window, the history
  // entry and the chart.
  ASSERT_EQ(expected.size(), 23u);

  glib::Unique<GError> error;
  gchar** names =
      g_resources_enumerate_children("/com/ostrel/corvanesclient/ui/", G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  ASSERT_NE(names, nullptr) << error->message;
  std::vector<std::string> found(names, names + g_strv_length(names));
  g_strfreev(names);
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, ElementsAreArray(expected));

  for (const ClassRow& row : class_table()) {
    if (!row.ui) continue;
    SCOPED_TRACE(row.ui);
    const std::string path = std::string("/com/ostrel/corvanesclient/ui/") + row.ui;
    glib::Unique<GBytes> bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    ASSERT_NE(bytes.get(), nullptr);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // The text is built from the reported size, since a GBytes block is not by contract a
    // terminated string.
    const std::string text(data, size);
    // The class name inside the template must equal the registered one, because GTK matches the
    // two when it builds the widget.
    EXPECT_NE(text.find(std::string("<template class=\"") + row.name + "\""), std::string::npos);
  }
}

TEST_F(ViewerClasses, EachTemplatedInstanceHasItsBoundChildren) {
  // The application is declared outside the loop so that it outlives the window made from it.
  auto app = registered_application();
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    auto object = make_instance(row.type(), app.get());
    ASSERT_TRUE(object);
    if (!row.ui) {
      EXPECT_TRUE(row.children.empty());
    }
    for (const char* child : row.children) {
      // The lookup takes the type that declared the binding and finds children bound by that
      // class, so a child that is present in the template but not bound gives null.
      GObject* bound = gtk_widget_get_template_child(GTK_WIDGET(object.get()), row.type(), child);
      EXPECT_NE(bound, nullptr) << child;
    }
    EXPECT_TRUE(release(std::move(object))) << "not finalised";
  }
}

TEST_F(ViewerClasses, PropertiesHaveTheirIdsTypesFlagsAndDefaultsInOrder) {
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    // Properties are installed when the class is set up, so a class reference is needed before
    // listing them. It is held to the end of the round because the class owns the parameter specs.
    auto* klass = static_cast<GObjectClass*>(g_type_class_ref(row.type()));
    guint count = 0;
    GParamSpec** all = g_object_class_list_properties(klass, &count);
    std::vector<GParamSpec*> own;
    for (guint i = 0; i < count; ++i)
      if (all[i]->owner_type == row.type()) own.push_back(all[i]);
    // Only the array belongs to the caller. The specs it pointed to remain valid while the class
    // reference is held.
    g_free(all);
    std::sort(own.begin(), own.end(), [](GParamSpec* a, GParamSpec* b) { return a->param_id < b->param_id; });

    // This check ends the test on a mismatch, so the loop below cannot index past the expected
    // rows.
    ASSERT_EQ(own.size(), row.properties.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
      const PropertyRow& expected = row.properties[i];
      SCOPED_TRACE(expected.name);
      EXPECT_STREQ(own[i]->name, expected.name);
      // Ids start at 1 and have no gaps, so the first property in the sorted list has id 1 and the
      // fourth has id 4.
      EXPECT_EQ(own[i]->param_id, i + 1);
      EXPECT_EQ(own[i]->value_type, expected.type());
      EXPECT_EQ(own[i]->flags & kFlagMask, expected.flags);
      EXPECT_EQ(value_text(g_param_spec_get_default_value(own[i])), expected.default_text);
    }
    g_type_class_unref(klass);
  }
}

TEST_F(ViewerClasses, SignalsAreRunLastWithoutReturnValueInDeclaredOrder) {
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    // Signals are created during class set-up, so without this reference the list could be empty.
    auto* klass = g_type_class_ref(row.type());
    guint count = 0;
    // The ids returned are those of this exact type; signals inherited from GTK classes are not
    // among them.
    guint* ids = g_signal_list_ids(row.type(), &count);
    std::vector<guint> sorted(ids, ids + count);
    g_free(ids);
    // Signal ids are handed out in creation order.
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), row.signals.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      GSignalQuery query;
      g_signal_query(sorted[i], &query);
      const SignalRow& expected = row.signals[i];
      SCOPED_TRACE(expected.name);
      EXPECT_STREQ(query.signal_name, expected.name);
      // The flags are compared whole, so an additional flag such as one for detailed or action
      // signals would fail too.
      EXPECT_EQ(query.signal_flags, G_SIGNAL_RUN_LAST);
      EXPECT_EQ(query.return_type, G_TYPE_NONE);
      std::vector<GType> params;
      // GObject may mix a static-scope bit into a parameter type. It says how the value is passed,
      // not what it is, so it is cleared before the comparison.
      for (guint p = 0; p < query.n_params; ++p) params.push_back(query.param_types[p] & ~G_SIGNAL_TYPE_STATIC_SCOPE);
      std::vector<GType> wanted;
      for (auto type : expected.params) wanted.push_back(type());
      EXPECT_EQ(params, wanted);
    }
    g_type_class_unref(klass);
  }
}

TEST_F(ViewerClasses, TheChartIsStyledAsChart) {
  auto* klass = static_cast<GtkWidgetClass*>(g_type_class_ref(dialogs::vyx_chart_get_type()));
  EXPECT_STREQ(gtk_widget_class_get_css_name(klass), "chart");
  g_type_class_unref(klass);
}

// --- defaults and refusals ------------------------------------------------------------------

TEST_F(ViewerClasses, HistoryLengthIsTenUnlessGivenAtConstruction) {
  // No length is given here, so the value read back is the one that the construct-only property
  // received from its default.
  auto entry = glib::new_object<GObject>(connection::vyx_history_entry_get_type());
  guint length = 0;
  g_object_get(entry.get(), "history-length", &length, nullptr);
  EXPECT_EQ(length, 10u);

  auto longer = glib::new_object<GObject>(connection::vyx_history_entry_get_type(), "history-length", 25u);
  g_object_get(longer.get(), "history-length", &length, nullptr);
  EXPECT_EQ(length, 25u);

  // The array needs its closing null, since a string-array property finds its end that way.
  const char* texts[] = {"first.example", "second.example", nullptr};
  g_object_set(longer.get(), "history", texts, nullptr);
  gchar** read = nullptr;
  g_object_get(longer.get(), "history", &read, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<std::string>(read, read + g_strv_length(read)),
            (std::vector<std::string>{"first.example", "second.example"}));
  // g_object_get hands the caller its own copy of the array, so the test frees it.
  g_strfreev(read);
}

TEST_F(ViewerClasses, NumItemsAboveNineHundredNinetyNineIsRefusedWithGObjectsWarning) {
  auto button = glib::new_object<GObject>(session::vyx_notification_button_get_type());
  corvanes::testing::NotifyCounter notified(button.get(), "num-items");

  // The first write changes 0 to 999 and notifies; the second changes nothing, so the count stays
  // at 1.
  g_object_set(button.get(), "num-items", 999u, nullptr);
  g_object_set(button.get(), "num-items", 999u, nullptr);  // unchanged: no notification
  EXPECT_EQ(notified.count(), 1u);
  take_log();

  // GObject checks the value against the range of the parameter spec before it calls the class.
  // 1000 is over the limit, so the setter is not reached: the old 999 and the single notification
  // remain, and one warning is logged.
  g_object_set(button.get(), "num-items", 1000u, nullptr);
  guint items = 0;
  g_object_get(button.get(), "num-items", &items, nullptr);
  EXPECT_EQ(items, 999u);
  EXPECT_EQ(notified.count(), 1u);
  auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, G_LOG_LEVEL_WARNING);
  EXPECT_EQ(log[0].domain, "GLib-GObject");
  EXPECT_THAT(log[0].message,
              ::testing::HasSubstr("value \"1000\" of type 'guint' is invalid or out of range for property 'num-items' "
                                   "of type 'guint'"));
}

TEST_F(ViewerClasses, TheSecondaryWindowsClientCanBeWrittenAtConstructionButNeverRead) {
  auto client = glib::new_object<VyxClient>(vyx_client_get_type());
  gpointer client_watch = client.get();
  // GObject sets this watched pointer to null when the client goes away, so the end of the test
  // can check its lifetime without holding a reference.
  g_object_add_weak_pointer(G_OBJECT(client.get()), &client_watch);

  // The rectangle is x, y, width and height. Its last two numbers, 1280 and 1024, come back below
  // as the default window size.
  auto window = monitors::VyxSecondaryWindow::create("Monitor 2", {1920, 0, 1280, 1024}, vyx::Client(client));
  ASSERT_TRUE(window->client());
  EXPECT_EQ(window->client()->raw(), client.get());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.get())), "Monitor 2");
  EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(window.get())));
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window.get()), &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
  take_log();

  GValue value = G_VALUE_INIT;
  g_value_init(&value, vyx_client_get_type());
  // For an unreadable property GObject logs a warning and leaves the value as it was initialised,
  // which for an object type is null.
  g_object_get_property(G_OBJECT(window.get()), "client", &value);
  EXPECT_EQ(g_value_get_object(&value), nullptr);
  g_value_unset(&value);
  auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, G_LOG_LEVEL_WARNING);
  EXPECT_THAT(log[0].message,
              ::testing::EndsWith("property 'client' of object class 'VyxSecondaryWindow' is not readable"));

  // The window manager's close request leaves it open: the connection viewer owns it.
  gtk_widget_realize(GTK_WIDGET(window.get()));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its window and gives it up in gdk_event_free, so one is added
  // here for it.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.get()))));
  // TRUE means that a handler has dealt with the request, so GTK does not go on to its default of
  // destroying the window.
  EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(window.get()), event));
  gdk_event_free(event);

  EXPECT_TRUE(release(std::move(window).cast<GObject>()));
  // The window is already finalised here, so this should be the last reference. If the watched
  // pointer were still set afterwards, something would have kept the client alive.
  client.reset();
  EXPECT_EQ(client_watch, nullptr) << "the window kept its client";
}

TEST_F(ViewerClasses, TheConnectionViewerRequestsALayoutByDefaultAndNotifiesChangesOnly) {
  auto viewer = connection::VyxConnectionViewer::create();
  EXPECT_TRUE(viewer->requests_layout());
  EXPECT_FALSE(viewer->high_pixel_density());
  EXPECT_FALSE(viewer->client());

  std::vector<std::string> notified;
  // Connecting to "notify" without a property name reports changes of any property, and the vector
  // records them in order.
  g_signal_connect(viewer.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec* pspec, gpointer names) {
                     static_cast<std::vector<std::string>*>(names)->push_back(pspec->name);
                   }),
                   &notified);
  // These three calls repeat the state just checked: layout requested, no high pixel density, no
  // client. None of them may notify.
  viewer->set_requests_layout(true);
  viewer->set_high_pixel_density(false);
  viewer->set_client(std::nullopt);
  EXPECT_TRUE(notified.empty());

  auto client = glib::new_object<VyxClient>(vyx_client_get_type());
  viewer->set_requests_layout(false);
  viewer->set_high_pixel_density(true);
  viewer->set_client(vyx::Client(client));
  viewer->set_client(vyx::Client(client));
  // "client" is notified on every attachment, the same client included.
  EXPECT_THAT(notified, ElementsAreArray<std::string>({"requests-layout", "high-pixel-density", "client", "client"}));
  ASSERT_TRUE(viewer->client());
  EXPECT_EQ(viewer->client()->raw(), client.get());

  // Disposal detaches the client.
  gpointer client_watch = client.get();
  g_object_add_weak_pointer(G_OBJECT(client.get()), &client_watch);
  // Dropping the test's own reference leaves the viewer's. The pointer must therefore survive this
  // line and become null once the viewer is released.
  client.reset();
  EXPECT_NE(client_watch, nullptr);
  EXPECT_TRUE(release(std::move(viewer).cast<GObject>()));
  EXPECT_EQ(client_watch, nullptr);
}

// --- disposal -------------------------------------------------------------------------------

struct DisposalRow {
  GType (*type)();
  const char* domain;
  const char* line;
};

TEST_F(ViewerClasses, DisposalIsLoggedAtDebugLevelWhereTheClassSaysSo) {
  const DisposalRow rows[] = {
      {app::vyx_application_get_type, "VYX:application", "Disposing application"},
      {window::vyx_window_get_type, "VYX:viewer", "Disposing window"},
      {monitors::vyx_secondary_window_get_type, "VYX:viewer", "Disposing secondary window"},
      {connection::vyx_connection_viewer_get_type, "VYX:viewer", "Disposing connection viewer"},
      {connection::vyx_pre_session_viewer_get_type, "VYX:viewer", "Disposing pre session viewer"},
      {dialogs::vyx_preferences_dialog_get_type, "VYX:viewer", "Disposing preference dialog"},
      {dialogs::vyx_streaming_metrics_dialog_get_type, "VYX:viewer", "Disposing streaming metrics dialog"},
      {session::vyx_notification_button_get_type, "VYX:viewer", "Disposing notification button"},
      {session::vyx_notification_dialog_get_type, "VYX:viewer", "Disposing notification dialog"},
      {session::vyx_collaborator_button_get_type, "VYX:viewer", "Disposing collaborator button"},
      {session::vyx_collaborator_dialog_get_type, "VYX:viewer", "Disposing collaborator dialog"},
      {dialogs::vyx_webauthn_credential_dialog_get_type, "VYX:viewer", "Disposing webauthn credential dialog"},
  };
  auto app = registered_application();
  for (const ClassRow& row : class_table()) {
    SCOPED_TRACE(row.name);
    const DisposalRow* expected = nullptr;
    for (const DisposalRow& d : rows)
      if (d.type() == row.type()) expected = &d;

    auto object = make_instance(row.type(), app.get());
    // Messages logged during construction are dropped, so what is taken after the release comes
    // from disposal.
    take_log();
    ASSERT_TRUE(release(std::move(object)));
    // Classes without a line of their own may still show their children's lines.
    if (!expected) continue;
    int found = 0;
    // Other records are passed over, since children and helper objects may log while the instance
    // goes away. The level, domain and module path are checked on the matching lines alone.
    for (const LogRecord& record : take_log()) {
      if (record.message != expected->line) continue;
      ++found;
      EXPECT_EQ(record.level, G_LOG_LEVEL_DEBUG);
      EXPECT_EQ(record.domain, expected->domain);
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // path begins with "viewer::".
      EXPECT_EQ(record.module_path.rfind("viewer::", 0), 0u) << record.module_path;
    }
    // One line or more is accepted because GObject may dispose an object more than once:
    // destroying a widget disposes it, and dropping the last reference does so again.
    EXPECT_GE(found, 1) << "no disposal line";
  }
}

}  // namespace
}  // namespace viewer
