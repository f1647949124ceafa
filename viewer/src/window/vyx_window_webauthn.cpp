// The streaming window's security-key prompts: the session's security-key channel asks the local
// user to touch the key, type its PIN, choose a new PIN, agree to a registration or pick a
// passkey; the window opens the matching dialog, turns the answer into one call on the channel
// and closes the prompts when the channel reports the request complete.
//
// Four slots hold the newest dialog of each kind (the PIN and new-PIN dialogs share one). Answers
// go to the channel of the client the window has when the user answers, not to the channel that
// asked; without a client or a channel they are dropped and the dialog still closes. PINs are
// copied only into SecretText, which zeroes its bytes when released, and are never logged.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/secret/secret_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"
#include "viewer/src/dialogs/webauthn_dialog.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"
#include "vyx/enums.hpp"
#include "vyx/webauthn.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;

namespace {

using detail::kLog;
using detail::priv;
using detail::Private;

// The touch prompt's instructions; shown as written, never looked up in the catalogue. The blank
// line holds a single space.
constexpr const char kInsertAndTouch[] =
    "Insert your security key and touch it.\n \nA record of your visit may be kept on your key.";
constexpr const char kTouchToComplete[] =
    "Touch your security key to complete request.\n \nA record of your visit may be kept on your key.";

// Set on a dialog while its close request is pending.
constexpr const char kClosePending[] = "vyx-window-close-pending";

// The security-key channel of the window's client now; none without a connection viewer, a
// client or a channel.
std::optional<vyx::Webauthn> current_channel(VyxWindow* self) {
  auto* viewer = self->connection_viewer();
  if (!viewer) return std::nullopt;
  const auto client = viewer->client();
  if (!client) return std::nullopt;
  return client->webauthn();
}

// The text of an entry buffer, as a secret.
corvanes::SecretText secret_text_of(GtkEntryBuffer* buffer) {
  const char* text = gtk_entry_buffer_get_text(buffer);
  return corvanes::SecretText(std::string_view(text ? text : "", gtk_entry_buffer_get_bytes(buffer)));
}

std::string escaped(const char* text) {
  glib::Unique<gchar> out(g_markup_escape_text(text, -1));
  return out.get();
}

// Sends `dialog` the close request of a window manager, as gtk_window_close does: from an idle
// it gets a delete event, reports the DeleteEvent response and is destroyed. Unlike
// gtk_window_close, a second request while one is pending does nothing, a request that finds the
// dialog destroyed meanwhile is dropped (the slots keep closed dialogs, and a response handler
// asks again for the close that caused its response), and the event goes to the dialog even
// while another modal dialog holds the grab (a prompt replaced by a newer one of its kind).
void request_close(GtkWidget* dialog) {
  if (!dialog || gtk_widget_in_destruction(dialog) || !gtk_widget_get_realized(dialog)) return;
  if (g_object_get_data(G_OBJECT(dialog), kClosePending)) return;
  g_object_set_data(G_OBJECT(dialog), kClosePending, GINT_TO_POINTER(1));
  g_idle_add_full(
      GTK_PRIORITY_RESIZE,
      [](gpointer data) -> gboolean {
        auto dialog = static_cast<glib::WeakRef<GtkWidget>*>(data)->lock();
        if (!dialog) return G_SOURCE_REMOVE;
        GdkWindow* window = gtk_widget_get_window(dialog.get());
        if (!gtk_widget_in_destruction(dialog.get()) && window) {
          GdkEvent* event = gdk_event_new(GDK_DELETE);
          event->any.window = GDK_WINDOW(g_object_ref(window));
          event->any.send_event = TRUE;
          if (!gtk_widget_event(dialog.get(), event)) gtk_widget_destroy(dialog.get());
          gdk_event_free(event);
        }
        g_object_set_data(G_OBJECT(dialog.get()), kClosePending, nullptr);
        return G_SOURCE_REMOVE;
      },
      new glib::WeakRef<GtkWidget>(dialog), [](gpointer data) { delete static_cast<glib::WeakRef<GtkWidget>*>(data); });
}

void hide_and_close(GtkWidget* dialog) {
  if (!dialog) return;
  gtk_widget_hide(dialog);
  request_close(dialog);
}

void hide_and_close(GtkDialog* dialog) { hide_and_close(GTK_WIDGET(dialog)); }

template <class T>
glib::Ref<GtkWidget> as_widget(const glib::Ref<T>& dialog) {
  return glib::Ref<GtkWidget>::retain(GTK_WIDGET(dialog.get()));
}

}  // namespace

const char* new_pin_problem(std::string_view new_pin, std::string_view confirmation) {
  if (new_pin != confirmation) return "The PINs you entered do not match";
  // Both are empty when either is, after the first check.
  if (new_pin.empty()) return "Please enter the PIN twice to setup a new PIN";
  // Bytes of UTF-8, not characters.
  if (new_pin.size() < 6 || new_pin.size() > 63) return "PIN must be between 6 and 63 characters in length";
  return nullptr;
}

namespace detail {

void connect_webauthn(VyxWindow* self, glib::ConnectionSet& set, const vyx::Webauthn& webauthn) {
  GObject* channel = webauthn.object();
  set.connect(channel, "touch-request", self, [self](guint32 kind, const char* relying_party) {
    on_webauthn_touch_request(self, kind, relying_party);
  });
  set.connect(channel, "pin-request", self,
              [self](bool retry, guint64 attempts) { on_webauthn_pin_request(self, retry, attempts); });
  set.connect(channel, "pin-setup", self, [self] { on_webauthn_pin_setup(self); });
  set.connect(channel, "confirm-registration", self, [self](const char* account_name, const char* relying_party) {
    on_webauthn_confirm_registration(self, account_name, relying_party);
  });
  set.connect(channel, "credential-selection", self, [self](char** names, const char* relying_party) {
    self->on_webauthn_credential_selection(names, relying_party);
  });
  set.connect(channel, "complete-request", self, [self] { on_webauthn_complete_request(self); });
}

// ---- Touch -------------------------------------------------------------------------------------

void on_webauthn_touch_request(VyxWindow* self, guint32 kind, const char* relying_party) {
  Private& p = priv(self);
  // A kind past the signed range is no known kind either.
  const auto touch = vyx::WebauthnTouchKind::from_raw(static_cast<std::int32_t>(kind));
  const char* instruction = "";
  if (touch == vyx::WebauthnTouchKind::InsertAndTouch) instruction = kInsertAndTouch;
  if (touch == vyx::WebauthnTouchKind::TouchToComplete) instruction = kTouchToComplete;
  hide_and_close(p.touch_prompt.get());
  // Dismiss only closes the prompt; an unknown kind shows it with no instruction.
  if (touch == vyx::WebauthnTouchKind::Dismiss) return;
  glib::WeakRef<VyxWindow> weak_self(self);
  auto dialog = dialogs::webauthn_dialog::use_security_key_dialog(GTK_WINDOW(self), instruction,
                                                                  relying_party ? relying_party : "",
                                                                  [weak_self](GtkButton* button, GtkLabel* label) {
                                                                    if (weak_self.lock())
                                                                      on_webauthn_cancel_clicked(button, label);
                                                                  });
  glib::connect(dialog.get(), "response", self,
                [self](GtkDialog* sender, int response) { on_webauthn_touch_response(self, sender, response); });
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  p.touch_prompt = as_widget(dialog);
}

void on_webauthn_touch_response(VyxWindow* self, GtkDialog* dialog, int response) {
  request_close(GTK_WIDGET(dialog));
  if (response != GTK_RESPONSE_NO) return;
  if (auto channel = current_channel(self)) channel->cancel_operation();
}

void on_webauthn_cancel_clicked(GtkButton* button, GtkLabel* label) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_widget_show(spinner);
  gtk_container_add(GTK_CONTAINER(box), spinner);
  GtkWidget* note = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(note),
                       ("<b>" + escaped(base::translate("Cancelling request can take few seconds.")) + "</b>").c_str());
  gtk_widget_set_halign(note, GTK_ALIGN_START);
  gtk_widget_show(note);
  gtk_container_add(GTK_CONTAINER(box), note);
  if (gtk_widget_get_parent(GTK_WIDGET(label)) == GTK_WIDGET(button)) {
    gtk_container_remove(GTK_CONTAINER(button), GTK_WIDGET(label));
  }
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(button), box);
}

// ---- PIN and new PIN ---------------------------------------------------------------------------

void on_webauthn_pin_request(VyxWindow* self, bool retry, guint64 attempts_remaining) {
  Private& p = priv(self);
  hide_and_close(p.pin_prompt.get());
  auto buffer = glib::Ref<GtkEntryBuffer>::adopt(gtk_entry_buffer_new(nullptr, -1));
  auto dialog = dialogs::webauthn_dialog::pin_dialog(GTK_WINDOW(self), buffer.get(), base::translate("PIN required"),
                                                     base::translate("Please enter your security key PIN."), retry,
                                                     attempts_remaining);
  glib::connect(dialog.get(), "response", self, [self, buffer](GtkDialog* sender, int response) {
    on_webauthn_pin_response(self, sender, response, buffer.get());
  });
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  p.pin_prompt = as_widget(dialog);
}

void on_webauthn_pin_response(VyxWindow* self, GtkDialog* dialog, int response, GtkEntryBuffer* pin) {
  hide_and_close(dialog);
  if (response == GTK_RESPONSE_YES) {
    if (auto channel = current_channel(self)) {
      const corvanes::SecretText copy = secret_text_of(pin);
      channel->set_device_pin(copy.as_str());
    }
  } else if (response == GTK_RESPONSE_NO) {
    if (auto channel = current_channel(self)) channel->cancel_operation();
  }
}

void on_webauthn_pin_setup(VyxWindow* self) {
  Private& p = priv(self);
  hide_and_close(p.pin_prompt.get());
  auto new_pin = glib::Ref<GtkEntryBuffer>::adopt(gtk_entry_buffer_new(nullptr, -1));
  auto confirmation = glib::Ref<GtkEntryBuffer>::adopt(gtk_entry_buffer_new(nullptr, -1));
  auto error_label = glib::Ref<GtkLabel>::sink(GTK_LABEL(gtk_label_new(nullptr)));
  auto dialog = dialogs::webauthn_dialog::new_pin_dialog(GTK_WINDOW(self), new_pin.get(), confirmation.get(),
                                                         error_label.get(), base::translate("PIN required"),
                                                         base::translate("Set up a new PIN for your security key"));
  glib::connect(
      dialog.get(), "response", self, [self, new_pin, confirmation, error_label](GtkDialog* sender, int response) {
        on_webauthn_new_pin_response(self, sender, response, new_pin.get(), confirmation.get(), error_label.get());
      });
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  p.pin_prompt = as_widget(dialog);
}

void on_webauthn_new_pin_response(VyxWindow* self, GtkDialog* dialog, int response, GtkEntryBuffer* new_pin,
                                  GtkEntryBuffer* confirmation, GtkLabel* error_label) {
  if (response == GTK_RESPONSE_YES) {
    // Both copies are zeroed when they go, on every road out of this block.
    const corvanes::SecretText pin = secret_text_of(new_pin);
    const corvanes::SecretText repeated = secret_text_of(confirmation);
    if (const char* problem = new_pin_problem(pin.as_str(), repeated.as_str())) {
      // The dialog stays open with both entries as typed.
      gtk_label_set_markup(error_label,
                           ("<span foreground=\"red\">" + escaped(base::translate(problem)) + "</span>").c_str());
      gtk_widget_show(GTK_WIDGET(error_label));
      return;
    }
    if (auto channel = current_channel(self)) channel->set_device_pin(pin.as_str());
    hide_and_close(dialog);
    return;
  }
  if (response == GTK_RESPONSE_NO) {
    if (auto channel = current_channel(self)) channel->cancel_operation();
  }
  hide_and_close(dialog);
}

// ---- Registration and credentials --------------------------------------------------------------

void on_webauthn_confirm_registration(VyxWindow* self, const char* account_name, const char* relying_party) {
  auto dialog = dialogs::webauthn_dialog::security_key_setup_dialog(
      GTK_WINDOW(self), relying_party ? relying_party : "", account_name ? account_name : "");
  glib::connect(dialog.get(), "response", self, [self](GtkDialog* sender, int response) {
    on_webauthn_confirm_registration_response(self, sender, response);
  });
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  // An older setup dialog stays on screen until it is answered.
  priv(self).setup_prompt = as_widget(dialog);
}

void on_webauthn_confirm_registration_response(VyxWindow* self, GtkDialog* dialog, int response) {
  hide_and_close(dialog);
  if (response == GTK_RESPONSE_YES) {
    if (auto channel = current_channel(self)) channel->confirm_registration();
  } else if (response == GTK_RESPONSE_NO) {
    if (auto channel = current_channel(self)) channel->cancel_operation();
  }
}

}  // namespace detail

void VyxWindow::on_webauthn_credential_selection(const char* const* credential_names, const char* relying_party) {
  auto dialog = dialogs::VyxWebauthnCredentialDialog::create();
  auto* viewer = connection_viewer();
  const auto client = viewer ? viewer->client() : std::nullopt;
  if (client) {
    std::vector<std::string> names;
    for (auto name = credential_names; name && *name; ++name) names.emplace_back(*name);
    dialog->set_client(client);
    dialog->set_credentials(names, relying_party ? relying_party : "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), GTK_WINDOW(this));
    gtk_window_present(GTK_WINDOW(dialog.get()));
  } else {
    // Never shown: it goes at once rather than stay a hidden toplevel.
    gtk_widget_destroy(GTK_WIDGET(dialog.get()));
  }
  // The older dialog is released, not closed; it still answers when used.
  priv(this).credential_prompt = as_widget(dialog);
}

namespace detail {

// ---- End of the request ------------------------------------------------------------------------

void on_webauthn_complete_request(VyxWindow* self) {
  logging::info(kLog, "Complete webauthn request");
  Private& p = priv(self);
  // Each close reports DeleteEvent, which sends nothing; the slots keep their dialogs.
  hide_and_close(p.touch_prompt.get());
  hide_and_close(p.pin_prompt.get());
  hide_and_close(p.setup_prompt.get());
  hide_and_close(p.credential_prompt.get());
}

}  // namespace detail

}  // namespace viewer::window
