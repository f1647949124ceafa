// The collaborator button built first in its process (the CTest test
// viewer_collaborator_button_alone_test runs this suite alone).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/tests/support/popover_reading.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::session {
namespace {
namespace collaborator_button_alone_test {

using ::testing::ElementsAreArray;
using viewer::testing::LogRecord;
using viewer::testing::warnings_of;

// The collaborator button makes the list's scrolled window type that its template names, also
// when it is the first of the viewer's templates to be built in its process (no notification
// button before it). Run alone by the CTest test viewer_collaborator_button_alone_test.
class CollaboratorButtonAlone : public viewer::testing::SessionDialogTest {};

TEST_F(CollaboratorButtonAlone, TheButtonIsTheFirstTemplateBuiltAndHasItsScrolledList) {
  // The program run by hand runs every case in one process, where others may build their
  // classes first; the CTest test viewer_collaborator_button_alone_test runs this one alone.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1)
    GTEST_SKIP() << "runs only alone in its process (viewer_collaborator_button_alone_test)";
  ASSERT_EQ(g_type_from_name("VyxListScrolledWindow"), G_TYPE_INVALID)
      << "another class made the list's type before this test: it must run in a process of its own";
  ASSERT_EQ(g_type_class_peek(vyx_notification_button_get_type()), nullptr);
  auto button = VyxCollaboratorButton::create();
  ASSERT_NE(button->collaborators_list_box(), nullptr);
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(button->collaborators_list_box()), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scrolled, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(scrolled), "VyxListScrolledWindow");
  EXPECT_THAT(warnings_of(log().take()), ElementsAreArray(std::vector<LogRecord>{}));
}

}  // namespace collaborator_button_alone_test
}  // namespace
}  // namespace viewer::session
