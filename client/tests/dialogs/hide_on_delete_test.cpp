// Dialogs that only hide when they are closed: the shared hide-on-delete helper, and the
// certificate dialogs that use it (the about dialog's own test closes it as well).

#include "client/src/dialogs/hide_on_delete.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "client/tests/dialogs/dialog_test_support.hpp"

namespace corvanes::dialogs::testing {
namespace {

// Closes dialogs as a window manager would and checks whether each one is hidden or destroyed.
// Each case pairs a factory with the expected outcome, and one parameterized test builds the
// dialog, watches for its "destroy" signal and closes it.
struct CloseCase {
  const char* name;
  glib::Ref<GtkWidget> (*make)();
  bool survives;  // closing only hides the dialog
};

glib::Ref<GtkWidget> plain_dialog() { return glib::sink_ref(gtk_dialog_new()); }

// Differs from plain_dialog only by the helper call, so the two cases together show that the
// helper is what keeps the dialog alive.
glib::Ref<GtkWidget> plain_dialog_hidden_on_delete() {
  auto dialog = plain_dialog();
  hide_on_delete(dialog.get());
  return dialog;
}

glib::Ref<GtkWidget> pin_dialog() {
  return CvDisplayCertificatesPinDialog::create(smartcard::SmartcardPkcsUri::create()).cast<GtkWidget>();
}

glib::Ref<GtkWidget> certificate_chooser() {
  return CvDisplayUserCertificatesDialog::create(smartcard::SmartcardPkcsUri::create()).cast<GtkWidget>();
}

class DialogCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(DialogCloseTest, ClosingHidesOrDestroys) {
  const CloseCase& c = GetParam();
  // This reference keeps the object's memory valid after "destroy", so its visibility can still be
  // read.
  glib::Ref<GtkWidget> dialog = c.make();
  DestroyWatch watch(dialog.get());
  GtkWindow* window = GTK_WINDOW(dialog.get());

  // Twice: a dialog shown again closes the same way.
  for (int round = 0; round < 2 && !watch.destroyed(); ++round) {
    gtk_widget_show(dialog.get());
    // Without this, a dialog that never appeared would pass the hidden check below.
    ASSERT_TRUE(gtk_widget_get_visible(dialog.get()));
    gtk_window_close(window);
    // gtk_window_close only queues the delete event; draining the main loop delivers it.
    drain();
    EXPECT_FALSE(gtk_widget_get_visible(dialog.get())) << "round " << round;
    // With survives false, round 0 expects true and the loop ends; with true, both rounds expect
    // false.
    EXPECT_EQ(watch.destroyed(), !c.survives) << "round " << round;
  }
  // GTK keeps its own reference to a toplevel, so dropping ours would not destroy a hidden dialog.
  if (!watch.destroyed()) gtk_widget_destroy(dialog.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogCloseTest,
                         ::testing::Values(CloseCase{"PlainDialogIsDestroyed", plain_dialog, false},
                                           CloseCase{"PlainDialogWithTheHelperHides", plain_dialog_hidden_on_delete,
                                                     true},
                                           CloseCase{"PinDialogHides", pin_dialog, true},
                                           CloseCase{"CertificateChooserHides", certificate_chooser, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvanes::dialogs::testing
