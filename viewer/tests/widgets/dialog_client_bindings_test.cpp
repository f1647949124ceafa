// A dialog's bindings to its SDK client: rebinding, binding with none and disposal leave
// nothing connected on a client the dialog no longer follows.

#include "viewer/src/widgets/dialog_client_bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;

// A stand-in for a session dialog: a real dialog with a label that shows its client's status,
// bound the way the session dialogs bind (the status handler and one property binding).
class BoundDialog {
 public:
  explicit BoundDialog(GtkWidget* dialog) : dialog_(dialog), label_(gtk_label_new("")) {
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label_);
    destroy_handler_ = g_signal_connect(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { ++*static_cast<int*>(data); }), &destroyed_);
  }
  BoundDialog(const BoundDialog&) = delete;
  BoundDialog& operator=(const BoundDialog&) = delete;
  ~BoundDialog() {
    if (auto dialog = alive_.lock()) g_signal_handler_disconnect(dialog.get(), destroy_handler_);
  }

  void set_client(std::optional<vyx::Client> client) {
    bindings_.bind(std::move(client), [&](const vyx::Client& c, DialogClientBindings::Lists& lists) {
      lists.add_handler(c.object(), connect_close_on_client_status(dialog_, c));
      lists.add_binding(g_object_bind_property(c.object(), "status", label_, "label", G_BINDING_SYNC_CREATE));
    });
  }

  std::string label() const { return gtk_label_get_text(GTK_LABEL(label_)); }
  int destroyed() const { return destroyed_; }
  DialogClientBindings& bindings() { return bindings_; }

 private:
  GtkWidget* dialog_;
  glib::WeakRef<GtkWidget> alive_{dialog_};
  GtkWidget* label_;
  int destroyed_ = 0;
  gulong destroy_handler_ = 0;
  DialogClientBindings bindings_;
};

// Handlers of any kind still connected on `object`'s "notify::status".
bool status_followed(const vyx::Client& client) {
  const guint notify = g_signal_lookup("notify", G_OBJECT_TYPE(client.object()));
  return g_signal_has_handler_pending(client.object(), notify, g_quark_from_string("status"), FALSE) != FALSE;
}

class DialogClientBindingsTest : public viewer::testing::SessionDialogTest {
 protected:
  GtkWidget* new_dialog() { return adopt_toplevel(gtk_dialog_new()); }
};

TEST_F(DialogClientBindingsTest, RebindingToASecondClientLeavesNothingOnTheFirst) {
  make_warnings_fatal();
  auto first = new_client(3);
  auto second = new_client(2);
  BoundDialog dialog(new_dialog());

  dialog.set_client(first);
  EXPECT_EQ(dialog.label(), "3");
  EXPECT_TRUE(status_followed(first));

  dialog.set_client(second);
  ASSERT_TRUE(dialog.bindings().client());
  EXPECT_EQ(*dialog.bindings().client(), second);
  EXPECT_EQ(dialog.label(), "2");
  EXPECT_FALSE(status_followed(first));
  EXPECT_EQ(dialog.bindings().current().handler_count(), 1u);
  EXPECT_EQ(dialog.bindings().current().binding_count(), 1u);

  // The first client's status no longer reaches the dialog, neither its handler nor its label.
  set_status(first, 5);
  drain();
  EXPECT_EQ(dialog.destroyed(), 0);
  EXPECT_EQ(dialog.label(), "2");

  set_status(second, 3);
  EXPECT_EQ(dialog.label(), "3");
  set_status(second, 5);
  EXPECT_EQ(dialog.destroyed(), 1);
}

TEST_F(DialogClientBindingsTest, BindingWithNoneLeavesNothingConnected) {
  make_warnings_fatal();
  auto client = new_client(3);
  BoundDialog dialog(new_dialog());
  dialog.set_client(client);
  dialog.set_client(std::nullopt);

  EXPECT_FALSE(dialog.bindings().client());
  EXPECT_EQ(dialog.bindings().current().handler_count(), 0u);
  EXPECT_EQ(dialog.bindings().current().binding_count(), 0u);
  EXPECT_FALSE(status_followed(client));
  set_status(client, 7);
  EXPECT_EQ(dialog.destroyed(), 0);
  EXPECT_EQ(dialog.label(), "3");

  // Binding with none again, or binding the same client twice, changes nothing else.
  dialog.set_client(std::nullopt);
  set_status(client, 3);
  dialog.set_client(client);
  dialog.set_client(client);
  EXPECT_EQ(dialog.bindings().current().handler_count(), 1u);
  set_status(client, 4);
  EXPECT_EQ(dialog.destroyed(), 1);
}

TEST_F(DialogClientBindingsTest, ReleasingTheClientKeepsWhatIsConnectedUntilTheNextBinding) {
  // A hidden dialog lets go of its client; its handlers and bindings go with the next binding.
  make_warnings_fatal();
  const guint clients_before = vyx_standin_live_count("VyxClient");
  auto second = new_client(3);
  BoundDialog dialog(new_dialog());
  glib::WeakRef<VyxClient> weak_first;
  {
    auto first = new_client(3);
    weak_first.reset(first.raw());
    dialog.set_client(first);
    dialog.bindings().release_client();
    EXPECT_FALSE(dialog.bindings().client());
    EXPECT_EQ(dialog.bindings().current().handler_count(), 1u);
    EXPECT_EQ(dialog.bindings().current().binding_count(), 1u);
    EXPECT_TRUE(status_followed(first));
    set_status(first, 2);
    EXPECT_EQ(dialog.label(), "2");
  }
  // Nothing holds the first client any more.
  drain();
  EXPECT_FALSE(weak_first.lock());
  EXPECT_EQ(vyx_standin_live_count("VyxClient"), clients_before + 1);

  // The next binding releases the lists of the client that went, without a complaint.
  dialog.set_client(second);
  EXPECT_EQ(dialog.label(), "3");
  EXPECT_EQ(dialog.bindings().current().handler_count(), 1u);
  EXPECT_EQ(dialog.bindings().current().binding_count(), 1u);
  EXPECT_EQ(dialog.destroyed(), 0);
}

TEST_F(DialogClientBindingsTest, DisposalReleasesTheClientAndEverythingConnected) {
  const guint clients_before = vyx_standin_live_count("VyxClient");
  glib::WeakRef<VyxClient> weak_client;
  GtkWidget* widget = new_dialog();
  std::optional<BoundDialog> dialog(std::in_place, widget);
  {
    auto client = new_client(3);
    weak_client.reset(client.raw());
    dialog->set_client(client);
  }
  // The binding holds the client.
  EXPECT_EQ(vyx_standin_live_count("VyxClient"), clients_before + 1);
  ASSERT_TRUE(weak_client.lock());
  EXPECT_TRUE(status_followed(vyx::Client(weak_client.lock())));

  dialog.reset();
  drain();
  EXPECT_FALSE(weak_client.lock());
  EXPECT_EQ(vyx_standin_live_count("VyxClient"), clients_before);
}

TEST_F(DialogClientBindingsTest, ReleasingAfterTheDialogOrTheLabelWentIsClean) {
  // The status handler ended with the dialog and the property binding with its label; releasing
  // the lists afterwards must neither touch them nor complain (criticals stop the binary).
  make_warnings_fatal();
  auto client = new_client(3);
  DialogClientBindings bindings;
  GtkWidget* dialog = new_dialog();
  auto* label = GTK_WIDGET(g_object_ref_sink(gtk_label_new("")));
  bindings.bind(client, [&](const vyx::Client& c, DialogClientBindings::Lists& lists) {
    lists.add_handler(c.object(), connect_close_on_client_status(dialog, c));
    lists.add_binding(g_object_bind_property(c.object(), "status", label, "label", G_BINDING_DEFAULT));
    lists.add_handler(c.object(), 0);
    lists.add_binding(nullptr);
  });
  EXPECT_EQ(bindings.current().handler_count(), 1u);
  EXPECT_EQ(bindings.current().binding_count(), 1u);
  gtk_widget_destroy(dialog);
  g_object_unref(label);
  drain();
  set_status(client, 5);
  bindings.unbind();
  EXPECT_FALSE(status_followed(client));
}

}  // namespace
}  // namespace viewer::widgets
