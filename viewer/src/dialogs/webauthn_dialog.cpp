/*
 * Assembles the modal message dialogs of a security-key request. A dialog begins as the bare one
 * from new_message_dialog, gets a vertical grid with an image from add_content, and then labels
 * and entries in the order they are added. Buttons and Enter both end in a dialog response, while
 * the PIN text stays in the caller's entry buffers. Helpers that take markup expect it to be
 * escaped already, so plain text either goes through the escaping helper first or is added as a
 * plain label.
 */
#include "viewer/src/dialogs/webauthn_dialog.hpp"

#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/translated_text.hpp"

namespace viewer::dialogs::webauthn_dialog {
namespace {

namespace glib = corvanes::glib;

constexpr const char kImages[] = "/com/ostrel/corvanesclient/images/";

// GLib allocates the result, so a holder keeps it until it has been copied into the returned
// string. An ampersand in a title comes out as an entity instead of breaking the markup parser.
std::string escaped(const std::string& text) {
  glib::Unique<gchar> out(g_markup_escape_text(text.c_str(), -1));
  return out.get();
}

// Takes markup, not plain text: callers escape titles before passing them in.
std::string bold(const std::string& markup) { return "<b>" + markup + "</b>"; }

// The grid in the message area with the image on top; the labels and entries go below it.
GtkGrid* add_content(GtkMessageDialog* dialog, const char* image_name) {
  GtkWidget* grid = gtk_grid_new();
  // With vertical orientation gtk_container_add puts each new child under the last one, so the
  // order of the add calls is the order on screen.
  gtk_orientable_set_orientation(GTK_ORIENTABLE(grid), GTK_ORIENTATION_VERTICAL);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 16);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 0);
  gtk_widget_set_margin_start(grid, 18);
  gtk_widget_set_margin_end(grid, 18);
  gtk_widget_set_margin_top(grid, 18);
  gtk_widget_set_margin_bottom(grid, 18);
  gtk_widget_show(grid);
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(dialog)), grid, TRUE, TRUE, 0);

  const std::string resource = std::string(kImages) + image_name;
  GtkWidget* image = gtk_image_new_from_resource(resource.c_str());
  gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(image, TRUE);
  gtk_widget_set_margin_end(image, 20);
  gtk_widget_show(image);
  gtk_container_add(GTK_CONTAINER(grid), image);
  return GTK_GRID(grid);
}

// With `markup` true the text is parsed by Pango, so foreign text in it must be escaped; false
// shows it literally, as the caller's instruction texts need.
GtkWidget* add_label(GtkGrid* grid, const std::string& text, bool markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  if (markup)
    gtk_label_set_markup(GTK_LABEL(label), text.c_str());
  else
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(grid), label);
  return label;
}

GtkWidget* add_pin_entry(GtkGrid* grid, GtkEntryBuffer* buffer, const char* placeholder) {
  // The entry works on the caller's buffer, so the typed text can be read there after the response
  // without reaching for the entry.
  GtkWidget* entry = gtk_entry_new_with_buffer(buffer);
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 20);
  gtk_widget_set_halign(entry, GTK_ALIGN_START);
  gtk_widget_show(entry);
  gtk_container_add(GTK_CONTAINER(grid), entry);
  return entry;
}

// Maps the entry's unsigned length to the button's boolean: 0 gives FALSE, 4 gives TRUE. Returning
// TRUE tells GObject that the conversion succeeded; FALSE would leave the button unchanged.
gboolean length_to_sensitive(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_uint(from) > 0);
  return TRUE;
}

// "_Cancel" (No) and "_Next" (Yes), "_Next" sensitive while `entry` holds text, No the default.
void add_cancel_next(GtkMessageDialog* message, GtkWidget* entry) {
  GtkDialog* dialog = GTK_DIALOG(message);
  gtk_dialog_add_button(dialog, base::translate("_Cancel"), GTK_RESPONSE_NO);
  GtkWidget* next = gtk_dialog_add_button(dialog, base::translate("_Next"), GTK_RESPONSE_YES);
  gtk_style_context_add_class(gtk_widget_get_style_context(next), "suggested-action");
  if (entry) {
    // Sync-on-create runs the conversion at once, so an empty entry starts with the button
    // insensitive instead of waiting for the first keystroke.
    g_object_bind_property_full(entry, "text-length", next, "sensitive", G_BINDING_SYNC_CREATE, length_to_sensitive,
                                nullptr, nullptr, nullptr);
  }
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_NO);
}

// Enter in `entry` answers Yes, only while `buffer` holds text when `needs_text`.
void answer_yes_on_enter(GtkMessageDialog* dialog, GtkWidget* entry, GtkEntryBuffer* buffer, bool needs_text) {
  // The handler lives on the entry, a descendant of the dialog; a strong reference to the dialog
  // here would form a cycle and keep it alive.
  glib::connect(
      entry, "activate", dialog,
      [weak = glib::WeakRef<GtkMessageDialog>(dialog), buffer = glib::WeakRef<GtkEntryBuffer>(buffer), needs_text] {
        auto target = weak.lock();
        if (!target) return;
        if (needs_text) {
          // Enter doesn't pass through the button, whose insensitive state therefore can't stop an
          // empty answer; the length is checked here.
          auto held = buffer.lock();
          if (!held || gtk_entry_buffer_get_length(held.get()) == 0) return;
        }
        gtk_dialog_response(GTK_DIALOG(target.get()), GTK_RESPONSE_YES);
      });
}

}  // namespace

glib::Ref<GtkMessageDialog> new_message_dialog(GtkWindow* parent) {
  auto dialog = glib::Ref<GtkMessageDialog>::sink(GTK_MESSAGE_DIALOG(
      g_object_new(GTK_TYPE_MESSAGE_DIALOG, "transient-for", parent, "modal", TRUE, "destroy-with-parent", TRUE,
                   "message-type", GTK_MESSAGE_OTHER, "buttons", GTK_BUTTONS_NONE, nullptr)));
  gtk_widget_set_size_request(GTK_WIDGET(dialog.get()), 400, 300);
  gtk_window_set_deletable(GTK_WINDOW(dialog.get()), FALSE);
  return dialog;
}

glib::Ref<GtkMessageDialog> use_security_key_dialog(GtkWindow* parent, const std::string& instruction,
                                                    const std::string& relying_party, CancelClicked on_cancel) {
  auto dialog = new_message_dialog(parent);
  GtkGrid* grid = add_content(dialog.get(), "createpasskey.svg");
  add_label(grid, bold(base::translated_markup("Use your security key with {}.", relying_party)), true);
  add_label(grid, instruction, false);

  // Built by hand rather than by gtk_dialog_add_button, which leaves the label widget in reach for
  // `on_cancel`.
  GtkWidget* button = gtk_button_new();
  GtkWidget* label = gtk_label_new(base::translate("Cancel"));
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(button), label);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog.get()), button, GTK_RESPONSE_NO);
  // Comes on top of the response the dialog sends for the same click. The references are weak
  // because the button holds the handler; an empty `on_cancel` is skipped.
  glib::connect(button, "clicked", button,
                [weak_button = glib::WeakRef<GtkButton>(GTK_BUTTON(button)),
                 weak_label = glib::WeakRef<GtkLabel>(GTK_LABEL(label)), on_cancel = std::move(on_cancel)] {
                  auto held_button = weak_button.lock();
                  auto held_label = weak_label.lock();
                  if (held_button && held_label && on_cancel) on_cancel(held_button.get(), held_label.get());
                });
  return dialog;
}

glib::Ref<GtkMessageDialog> security_key_setup_dialog(GtkWindow* parent, const std::string& relying_party,
                                                      const std::string& account_name) {
  auto dialog = new_message_dialog(parent);
  GtkGrid* grid = add_content(dialog.get(), "usbsecuritypin.svg");
  add_label(grid, bold(escaped(base::translate("Security key setup"))), true);
  add_label(grid,
            base::translated_markup("Set up your security key to sign in to <b>{}</b> as <b>{}</b>\n\nThis will let "
                                    "<b>{}</b> see the make and model of your security key",
                                    relying_party, account_name, relying_party),
            true);
  // There is no entry to wait for, so the Next button is usable from the start.
  add_cancel_next(dialog.get(), nullptr);
  return dialog;
}

glib::Ref<GtkMessageDialog> new_pin_dialog(GtkWindow* parent, GtkEntryBuffer* new_pin, GtkEntryBuffer* confirmation,
                                           GtkLabel* error_label, const std::string& title, const std::string& text) {
  auto dialog = new_message_dialog(parent);
  GtkGrid* grid = add_content(dialog.get(), "usbsecuritypin.svg");
  add_label(grid, bold(escaped(title)), true);
  add_label(grid, text, false);
  add_label(grid, bold(escaped(base::translate("PIN"))), true);
  GtkWidget* first = add_pin_entry(grid, new_pin, base::translate("New PIN"));
  GtkWidget* second = add_pin_entry(grid, confirmation, base::translate("Confirm new PIN"));
  // Filled and shown by the caller when a check fails.
  if (error_label) {
    // Adding the label now fixes its place under the two entries, even while it is not shown.
    gtk_widget_set_halign(GTK_WIDGET(error_label), GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(grid), GTK_WIDGET(error_label));
  }
  // The checks happen in the caller's response handler, whatever the entries hold.
  answer_yes_on_enter(dialog.get(), first, new_pin, false);
  answer_yes_on_enter(dialog.get(), second, confirmation, false);
  // Bound to the first entry alone: with four digits there and nothing in the second, the button
  // is already sensitive, and comparing the two is left to the caller.
  add_cancel_next(dialog.get(), first);
  return dialog;
}

glib::Ref<GtkMessageDialog> pin_dialog(GtkWindow* parent, GtkEntryBuffer* pin, const std::string& title,
                                       const std::string& text, bool retry, std::uint64_t attempts_remaining) {
  auto dialog = new_message_dialog(parent);
  GtkGrid* grid = add_content(dialog.get(), "usbsecuritypin.svg");
  add_label(grid, bold(escaped(title)), true);
  add_label(grid, text, false);
  add_label(grid, bold(escaped(base::translate("PIN"))), true);
  GtkWidget* entry = add_pin_entry(grid, pin, base::translate("PIN"));
  answer_yes_on_enter(dialog.get(), entry, pin, true);
  // `attempts_remaining` matters only on a retry. The span is markup, so the sentence inside it
  // has to be markup as well.
  if (retry) {
    add_label(grid,
              "<span foreground=\"red\">" +
                  base::translated_markup("Incorrect PIN. You have {} attempts remaining", attempts_remaining) +
                  "</span>",
              true);
  }
  add_cancel_next(dialog.get(), entry);
  return dialog;
}

}  // namespace viewer::dialogs::webauthn_dialog
