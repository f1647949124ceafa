// Display views, render windows and the capture protector, on a real display.
#include <gtest/gtest.h>

#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"

namespace {

class GtkTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    // Comes before the first GTK call, since a window cannot be made without a display.
    CORVANES_REQUIRE_DISPLAY();
    StandinTest::SetUp();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(window), frame);
  }
  void TearDown() override {
    // GoogleTest runs TearDown also after a SetUp that returned early, so the window may still be
    // null. Destroying it takes the frame along.
    if (window) gtk_widget_destroy(window);
    corvanes::testing::drain();
    StandinTest::TearDown();
  }

  GtkWidget *window = nullptr;
  GtkWidget *frame = nullptr;
};

TEST_F(GtkTest, AViewIsADrawingWidgetInItsParentUntilItsLastReferenceGoes) {
  VyxDisplayView *view = vyx_gtk_display_view_new(frame);
  ASSERT_NE(view, nullptr);
  GtkWidget *widget = vyx_standin_display_view_get_widget(view);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), widget);
  EXPECT_STREQ(gtk_widget_class_get_css_name(GTK_WIDGET_GET_CLASS(widget)), "VyxDisplayCairo");
  EXPECT_TRUE(gtk_widget_get_visible(widget));

  // Copying the boxed value adds a reference to the same view instead of making a second one, so
  // the view needs two releases: the unref and the g_boxed_free below.
  VyxDisplayView *copy = static_cast<VyxDisplayView *>(g_boxed_copy(VYX_TYPE_DISPLAY_VIEW, view));
  EXPECT_EQ(copy, view);
  vyx_display_view_unref(view);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), widget) << "still referenced";
  g_boxed_free(VYX_TYPE_DISPLAY_VIEW, copy);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), nullptr);
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayView"), 0u);
}

TEST_F(GtkTest, ANewViewInAFrameTakesThePlaceOfTheOldOne) {
  VyxDisplayView *first = vyx_gtk_display_view_new(frame);
  VyxDisplayView *second = vyx_gtk_display_view_new(frame);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), vyx_standin_display_view_get_widget(second));
  EXPECT_EQ(gtk_widget_get_parent(vyx_standin_display_view_get_widget(first)), nullptr);
  vyx_display_view_unref(first);
  // Releasing the replaced view must not take the new view's widget out of the frame.
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), vyx_standin_display_view_get_widget(second));
  vyx_display_view_unref(second);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // A window holds one child, so the frame has to leave before the box enters. The window's
  // reference goes with it: `frame` must not be used after this line.
  gtk_container_remove(GTK_CONTAINER(window), frame);
  gtk_container_add(GTK_CONTAINER(window), box);
  VyxDisplayView *a = vyx_gtk_display_view_new(box);
  VyxDisplayView *b = vyx_gtk_display_view_new(box);
  GList *children = gtk_container_get_children(GTK_CONTAINER(box));
  EXPECT_EQ(g_list_length(children), 2u) << "a box keeps both views";
  g_list_free(children);
  vyx_display_view_unref(a);
  vyx_display_view_unref(b);

  GtkWidget *label = gtk_label_new("not a container");
  g_object_ref_sink(label);
  EXPECT_EQ(vyx_gtk_display_view_new(label), nullptr);
  g_object_unref(label);
}

TEST_F(GtkTest, TheMapperKeepsMappedViewsAndUnmappingReleasesThem) {
  auto *display = VYX_DISPLAY(g_object_new(VYX_TYPE_DISPLAY, nullptr));
  VyxDisplayMapper *mapper = vyx_display_get_mapper(display);
  VyxDisplayView *view = vyx_gtk_display_view_new(frame);
  GtkWidget *widget = vyx_standin_display_view_get_widget(view);
  VyxDisplayMapping *mapping = vyx_display_mapping_new(view, 0);
  vyx_display_view_unref(view);
  VyxDisplayMapping *mappings[] = {mapping, nullptr};
  ASSERT_TRUE(vyx_display_mapper_map(mapper, mappings, 1, nullptr));
  vyx_display_mapping_free(mapping);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), widget) << "the mapper holds the view";
  VyxDisplayView *mapped = nullptr;
  // Starts at a value no mapping here has, so that the 0 checked below proves that the call wrote
  // it.
  guint32 head = 9;
  ASSERT_TRUE(vyx_standin_display_get_mapping(display, 0, &mapped, &head));
  EXPECT_EQ(vyx_standin_display_view_get_widget(mapped), widget);
  EXPECT_EQ(head, 0u);

  // The frame drops the mapped view's widget for this one, and map_all then replaces the old
  // mapping, which is why a single view is alive below.
  VyxDisplayView *all = vyx_gtk_display_view_new(frame);
  ASSERT_TRUE(vyx_display_mapper_map_all(mapper, all, nullptr));
  vyx_display_view_unref(all);
  ASSERT_TRUE(vyx_standin_display_get_mapping(display, 0, &mapped, &head));
  EXPECT_EQ(head, G_MAXUINT32) << "every head";
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayView"), 1u);

  ASSERT_TRUE(vyx_display_mapper_map(mapper, nullptr, 0, nullptr));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), nullptr);
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayView"), 0u);
  vyx_display_mapper_unref(mapper);
  g_object_unref(display);
}

TEST_F(GtkTest, ARenderWindowDoesNotKeepItsWidgetAndServesAsADisplayView) {
  GtkWidget *area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(frame), area);
  VyxRenderWindow *render = vyx_gtk_render_window_new(area);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(vyx_standin_display_view_get_widget(render), area);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(frame)), area) << "nothing is added";

  VyxRenderConfig *config = vyx_render_config_new(render, VYX_RENDERER_TYPE_AUTO, 14, 3);
  vyx_render_window_unref(render);
  EXPECT_EQ(vyx_standin_live_count("VyxRenderWindow"), 1u) << "the configuration keeps it";
  // The widget goes while the configuration still keeps the render window; releasing both
  // afterwards must work without it.
  gtk_widget_destroy(area);
  corvanes::testing::drain();
  vyx_render_config_unref(config);
  EXPECT_EQ(vyx_standin_live_count("VyxRenderWindow"), 0u);

  GtkWidget *gone = gtk_drawing_area_new();
  g_object_ref_sink(gone);
  VyxRenderWindow *orphan = vyx_gtk_render_window_new(gone);
  g_object_unref(gone);
  EXPECT_EQ(vyx_standin_display_view_get_widget(orphan), nullptr);
  vyx_render_window_unref(orphan);
}

TEST_F(GtkTest, ProtectionLastsUntilAsManyDetachesAsAttaches) {
  EXPECT_FALSE(vyx_standin_is_capture_protected(window));
  vyx_gtk_capture_protector_attach(window);
  vyx_gtk_capture_protector_attach(window);
  vyx_gtk_capture_protector_detach(window);
  EXPECT_TRUE(vyx_standin_is_capture_protected(window));
  vyx_gtk_capture_protector_detach(window);
  EXPECT_FALSE(vyx_standin_is_capture_protected(window));
  // One detach more than the two attaches: the window simply stays unprotected.
  vyx_gtk_capture_protector_detach(window);
  EXPECT_FALSE(vyx_standin_is_capture_protected(window));
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_attach"), 2u);
}

}  // namespace
