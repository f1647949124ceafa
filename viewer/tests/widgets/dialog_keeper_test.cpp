// Keeping one dialog and opening it: made once, reused, forgotten when destroyed, and every
// opening binds, makes transient and presents, in that order.

#include "viewer/src/widgets/dialog_keeper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using ::testing::ElementsAre;

class DialogKeeperTest : public viewer::testing::SessionDialogTest {
 protected:
  // Makes a dialog the way a session dialog is made, and notes what happens to it.
  glib::Ref<GtkDialog> create() {
    ++created_;
    auto dialog = glib::new_object<GtkDialog>(GTK_TYPE_DIALOG, "use-header-bar", 1);
    adopt_toplevel(GTK_WIDGET(dialog.get()));
    install_hide_on_delete(GTK_WIDGET(dialog.get()));
    install_hide_on_response(GTK_WIDGET(dialog.get()));
    g_signal_connect(dialog.get(), "notify::transient-for", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       static_cast<std::vector<std::string>*>(data)->push_back("transient");
                     }),
                     &events_);
    g_signal_connect(dialog.get(), "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<std::vector<std::string>*>(data)->push_back("shown");
                     }),
                     &events_);
    return dialog;
  }

  // The dialog's set_client, as the opening window's client.
  void bind(GtkDialog* dialog, std::optional<vyx::Client> client) {
    events_.push_back("bind");
    bound_to_.reset(GTK_WIDGET(dialog));
    bindings_.bind(std::move(client), [&](const vyx::Client& c, DialogClientBindings::Lists& lists) {
      lists.add_handler(c.object(), connect_close_on_client_status(GTK_WIDGET(dialog), c));
    });
  }

  DialogKeeper<GtkDialog>::Create creator() {
    return [this] { return create(); };
  }
  DialogKeeper<GtkDialog>::Bind binder(std::optional<vyx::Client> client) {
    return [this, client](GtkDialog* dialog) { bind(dialog, client); };
  }

  GtkWindow* new_window() {
    auto* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(window);
    return GTK_WINDOW(window);
  }

  void TearDown() override {
    bindings_.unbind();
    SessionDialogTest::TearDown();
  }

  int created_ = 0;
  std::vector<std::string> events_;
  glib::WeakRef<GtkWidget> bound_to_;
  DialogClientBindings bindings_;
};

TEST_F(DialogKeeperTest, EveryOpeningBindsThenMakesTransientThenPresents) {
  make_warnings_fatal();
  auto client = new_client(3);
  GtkWindow* first_window = new_window();
  GtkWindow* second_window = new_window();
  DialogKeeper<GtkDialog> keeper;

  auto dialog = keeper.open(first_window, creator(), binder(client));
  EXPECT_THAT(events_, ElementsAre("bind", "transient", "shown"));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog.get())), first_window);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.get())));
  EXPECT_EQ(bound_to_.lock().get(), GTK_WIDGET(dialog.get()));

  // Hidden by a response, then opened from another window: the same dialog, bound again,
  // re-parented and shown again.
  gtk_dialog_response(dialog.get(), GTK_RESPONSE_CLOSE);
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.get())));
  events_.clear();
  auto again = keeper.open(second_window, creator(), binder(client));
  EXPECT_EQ(again, dialog);
  EXPECT_EQ(created_, 1);
  EXPECT_THAT(events_, ElementsAre("bind", "transient", "shown"));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog.get())), second_window);
  EXPECT_EQ(keeper.kept(), GTK_WIDGET(dialog.get()));
}

TEST_F(DialogKeeperTest, ADestroyedDialogIsForgottenAndTheNextOpeningMakesAndBindsAFreshOne) {
  make_warnings_fatal();
  auto client = new_client(3);
  GtkWindow* window = new_window();
  DialogKeeper<GtkDialog> keeper;

  glib::WeakRef<GtkDialog> first;
  {
    auto dialog = keeper.open(window, creator(), binder(client));
    first.reset(dialog.get());
  }
  // The session leaves the connected states: the bound dialog is destroyed and the keeper lets
  // go of it, so nothing holds it any more.
  set_status(client, 5);
  drain();
  EXPECT_EQ(keeper.kept(), nullptr);
  EXPECT_FALSE(first.lock()) << "the destroyed dialog was kept alive";

  set_status(client, 3);
  events_.clear();
  auto fresh = keeper.open(window, creator(), binder(client));
  EXPECT_EQ(created_, 2);
  EXPECT_EQ(keeper.kept(), GTK_WIDGET(fresh.get()));
  EXPECT_THAT(events_, ElementsAre("bind", "transient", "shown"));
  EXPECT_EQ(bound_to_.lock().get(), GTK_WIDGET(fresh.get()));

  // The fresh dialog follows the client like the first one did.
  set_status(client, 6);
  EXPECT_EQ(keeper.kept(), nullptr);
}

TEST_F(DialogKeeperTest, GetMakesOnceAndDestroyEndsTheKeptDialog) {
  DialogKeeper<GtkDialog> keeper;
  EXPECT_EQ(keeper.kept(), nullptr);
  auto dialog = keeper.get(creator());
  EXPECT_EQ(keeper.get(creator()), dialog);
  EXPECT_EQ(created_, 1);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.get()))) << "getting a dialog does not open it";

  glib::WeakRef<GtkDialog> weak(dialog.get());
  dialog.reset();
  keeper.destroy();
  drain();
  EXPECT_EQ(keeper.kept(), nullptr);
  EXPECT_FALSE(weak.lock());
  keeper.destroy();  // nothing kept: nothing happens
}

TEST_F(DialogKeeperTest, AKeeperThatGoesFirstLeavesTheDialogUntouched) {
  // A dialog that outlives its keeper is destroyed later without reaching the keeper (ASan would
  // see the freed keeper).
  glib::Ref<GtkDialog> dialog;
  {
    DialogKeeper<GtkDialog> keeper;
    dialog = keeper.open(nullptr, creator(), binder(std::nullopt));
  }
  GtkWidget* widget = GTK_WIDGET(dialog.get());
  dialog.reset();
  gtk_widget_destroy(widget);
  drain();
}

}  // namespace
}  // namespace viewer::widgets
