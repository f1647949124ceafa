/*
 * Lets the user pick one of the certificates read from a smart card and hands the pick on to a PIN
 * dialog. fill_certificates stores the details in a map and the matching keys in a hidden list
 * column; save_choice goes from the active row through its key to the map, writes both URIs into
 * the shared record and opens a PIN dialog on that record. Answers arrive in chooser_response, and
 * the PIN dialog's signals are repeated as the chooser's own, so a caller needs to listen only to
 * the chooser. The card has to be read before a save can succeed, since the map starts empty.
 */
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "client/src/dialogs/hide_on_delete.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

constexpr auto kChooserLog = logging::LogTarget::client("client::smartcard::display_user_certificates_dialog");

// Column numbers of the store that fill_certificates builds, so they must follow the order of its
// types. The key column is not drawn; it leads from a row back to the certificates map.
enum Column : gint { kRowText = 0, kKey = 1 };

struct ChooserPrivate {
  glib::Shared<smartcard::SmartcardPkcsUri> smartcard_pkcs_uri = smartcard::SmartcardPkcsUri::create();
  // The card's certificates by the key of their row.
  smartcard::CertificateList certificates;
  // The PIN dialog of the last "_Save"; destroyed with the chooser.
  glib::Ref<CvDisplayCertificatesPinDialog> pin_dialog;
  // The card said, when it was read, that one try of its PIN is left, and how long a PIN it takes.
  bool pin_final_try = false;
  // Keeps its previous value when a later read cannot tell the length.
  smartcard::PinLength pin_length;

  // Template child.
  GtkComboBox* certificate_dropdown_list = nullptr;
};

using ChooserDef =
    glib::ClassDef<CvDisplayUserCertificatesDialog, CvDisplayUserCertificatesDialogClass, ChooserPrivate>;
using ChooserProps = glib::Properties<CvDisplayUserCertificatesDialog>;
using glib::Param;

glib::Signal<const char*> chooser_pin_entered;

ChooserPrivate& chooser_priv(const CvDisplayUserCertificatesDialog* self) { return ChooserDef::priv(self); }

// "_Save" is available only while a certificate is chosen.
void follow_choice(CvDisplayUserCertificatesDialog* self) {
  GtkComboBox* combo = chooser_priv(self).certificate_dropdown_list;
  // GTK gives -1 when no row is active, and the first row is 0, so 0 has to count as a choice.
  bool available = combo && gtk_combo_box_get_active(combo) >= 0;
  gtk_dialog_set_response_sensitive(GTK_DIALOG(self), GTK_RESPONSE_APPLY, available);
}

// Return (or Enter) on the certificate list with a certificate chosen is "_Save", as Return in a
// dialog is its default button: the list's own button would open and close the list again. The
// list still opens by its other keys (Space, Alt+Down), and by Return while nothing is chosen.
bool return_on_the_list_saves(CvDisplayUserCertificatesDialog* self, GdkEvent* event) {
  guint keyval = 0;
  GdkModifierType state{};
  if (!gdk_event_get_keyval(event, &keyval) || !gdk_event_get_state(event, &state)) return false;
  if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) return false;
  // Only shortcut modifiers such as Ctrl, Shift and Alt turn the key away. Caps Lock and Num Lock
  // are outside this mask, so keypad Enter still saves with Num Lock on.
  if (state & gtk_accelerator_get_default_mod_mask()) return false;
  GtkWidget* combo = GTK_WIDGET(chooser_priv(self).certificate_dropdown_list);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self));
  // The focus normally sits on the button inside the combo box, not on the combo box itself, hence
  // the ancestor test.
  if (!combo || !focus || (focus != combo && !gtk_widget_is_ancestor(focus, combo))) return false;
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) < 0) return false;
  // The default button itself: GTK's activation of the default prefers a focused button, which
  // the list's own is.
  GtkWidget* save = gtk_window_get_default_widget(GTK_WINDOW(self));
  // True ends the handling of the key, so the list does not open as well. With no usable default
  // button the result is false and the key takes its normal way.
  return save && gtk_widget_is_sensitive(save) && gtk_widget_activate(save);
}

// Closing the dialog only hides it.
void chooser_constructed(GObject* object) {
  ChooserDef::parent_class()->constructed(object);
  hide_on_delete(GTK_WIDGET(object));
  auto* self = reinterpret_cast<CvDisplayUserCertificatesDialog*>(object);
  // The template was bound in instance init, which runs before this, so the child pointer can
  // already be used here.
  if (GtkComboBox* combo = chooser_priv(self).certificate_dropdown_list)
    glib::connect(combo, "changed", self, [self]() { follow_choice(self); });
  // Sets the starting state, since the handler above runs only on a later change.
  follow_choice(self);
  // Before the window hands the key to its focus widget.
  glib::connect(self, "key-press-event", self,
                [self](GdkEvent* event) { return return_on_the_list_saves(self, event); });
}

void chooser_parent_response(GtkDialog* dialog, gint response_id) {
  // The override replaces the parent's slot, so the parent has to be called by hand, and that slot
  // may be empty.
  if (auto parent = GTK_DIALOG_CLASS(ChooserDef::parent_class())->response) parent(dialog, response_id);
}

// For display only: two certificates with equal texts still stay apart, because the choice is
// resolved by the key column.
std::string row_text(const smartcard::CertificateDetails& details) {
  return fmt::format("Issuer: {} \nSubject: {}\nValidity: {} - {}\nSerial: {}\n", details.issuer, details.subject,
                     details.valid_from, details.valid_until, details.serial);
}

// GTK holds its own reference to a toplevel window, so dropping ours would not close it; it has to
// be destroyed. The member is emptied first, so a repeated call, as GObject allows for dispose,
// finds nothing to do.
void destroy_pin_dialog(ChooserPrivate& p) {
  if (auto pin = std::move(p.pin_dialog)) gtk_widget_destroy(GTK_WIDGET(pin.get()));
}

void chooser_dispose(GObject* object) {
  destroy_pin_dialog(chooser_priv(reinterpret_cast<CvDisplayUserCertificatesDialog*>(object)));
  ChooserDef::parent_class()->dispose(object);
}

// "_Save": the chosen certificate's URIs go into the shared record and the PIN dialog takes over.
void save_choice(CvDisplayUserCertificatesDialog* self) {
  ChooserPrivate& p = chooser_priv(self);
  GtkDialog* dialog = GTK_DIALOG(self);
  GtkTreeIter row;
  GtkTreeModel* model = gtk_combo_box_get_model(p.certificate_dropdown_list);
  // "_Save" is not available without a chosen certificate; an answer that comes all the same is
  // not taken.
  if (!model || !gtk_combo_box_get_active_iter(p.certificate_dropdown_list, &row)) {
    logging::warn(kChooserLog, "No certificate is chosen");
    return;
  }
  glib::Unique<gchar> key;
  gtk_tree_model_get(model, &row, kKey, key.out(), -1);
  // A row without a key, or with a key that the map lacks, is treated like no choice: the record
  // stays untouched and the chooser stays open.
  auto entry = key ? p.certificates.find(key.get()) : p.certificates.end();
  if (entry == p.certificates.end()) {
    logging::warn(kChooserLog, "No certificate is chosen");
    return;
  }
  const smartcard::CertificateDetails& d = entry->second;
  // Both URIs must be in place before the PIN is entered, because the PIN dialog appends the PIN
  // to the key URI in this same record.
  p.smartcard_pkcs_uri->set_certificate_uri(smartcard::certificate_uri(d.manufacturer, d.model, d.serial, d.label));
  p.smartcard_pkcs_uri->set_private_key_uri(smartcard::private_key_uri(d.manufacturer, d.model, d.serial, d.label));

  // Each save gets a new dialog with an empty entry. The old one goes first, so at most one PIN
  // dialog reports to the chooser.
  destroy_pin_dialog(p);
  p.pin_dialog = CvDisplayCertificatesPinDialog::create(p.smartcard_pkcs_uri);
  p.pin_dialog->set_final_try(p.pin_final_try);
  p.pin_dialog->set_pin_length(p.pin_length);
  GtkWindow* pin_window = GTK_WINDOW(p.pin_dialog.get());
  // The parent is the chooser's own parent, not the chooser, which is about to be hidden. With the
  // next setting the PIN dialog is destroyed together with that window.
  gtk_window_set_transient_for(pin_window, gtk_window_get_transient_for(GTK_WINDOW(self)));
  gtk_window_set_destroy_with_parent(pin_window, TRUE);
  // Called here and not in chooser_response, so the parent handler sees the answer only when a
  // certificate was really taken.
  chooser_parent_response(dialog, GTK_RESPONSE_APPLY);
  gtk_widget_show_all(GTK_WIDGET(pin_window));
  gtk_widget_hide(GTK_WIDGET(self));
  // Passed on after the PIN dialog's own handlers; both handlers go with the chooser.
  glib::connect_after(p.pin_dialog, "pin-entered", self,
                      [self](const char* text) { self->emit_pin_entered(text ? text : ""); });
  // Only the cancel answer is repeated; an entered PIN comes through "pin-entered". The new
  // response runs chooser_response, which hides both dialogs.
  glib::connect(p.pin_dialog, "response", self, [self](gint response_id) {
    if (response_id == GTK_RESPONSE_CANCEL) gtk_dialog_response(GTK_DIALOG(self), GTK_RESPONSE_CANCEL);
  });
}

// Closing the chooser (Escape, the window manager) is its "_Cancel".
void chooser_response(GtkDialog* dialog, gint response_id) {
  auto* self = reinterpret_cast<CvDisplayUserCertificatesDialog*>(dialog);
  if (response_id == GTK_RESPONSE_APPLY) {
    save_choice(self);
  } else if (response_id == GTK_RESPONSE_CANCEL) {
    self->dismiss();
    chooser_parent_response(dialog, response_id);
  } else if (response_id == GTK_RESPONSE_DELETE_EVENT) {
    // Emitted as a new response instead of being handled in place, so that outside "response"
    // handlers receive the cancel too. It comes back into this function and takes the branch
    // above.
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  }
}

void chooser_class_init(CvDisplayUserCertificatesDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = chooser_constructed;
  G_OBJECT_CLASS(klass)->dispose = chooser_dispose;
  ChooserProps::install(klass, {
                                   {glib::boxed_param("smartcard-pkcs-uri", smartcard::smartcard_pkcs_uri_get_type(),
                                                      Param::read_write | Param::construct_only),
                                    [](CvDisplayUserCertificatesDialog* self, GValue* v) {
                                      glib::set_value(v, chooser_priv(self).smartcard_pkcs_uri);
                                    },
                                    [](CvDisplayUserCertificatesDialog* self, const GValue* v) {
                                      // None at construction keeps the dialog's own record.
                                      if (auto uri = glib::value_shared<smartcard::SmartcardPkcsUri>(v))
                                        chooser_priv(self).smartcard_pkcs_uri = std::move(uri);
                                    }},
                               });
  chooser_pin_entered.declare(G_TYPE_FROM_CLASS(klass), "pin-entered");
  GTK_DIALOG_CLASS(klass)->response = chooser_response;
  // The child name must equal the object's id in the .ui resource, or the pointer is not bound.
  glib::set_template<ChooserDef>(GTK_WIDGET_CLASS(klass),
                                 "/com/ostrel/corvanesclient/ui/display_user_certificates_dialog.ui",
                                 {{"certificate_dropdown_list", &ChooserPrivate::certificate_dropdown_list}});
}

void chooser_instance_init(CvDisplayUserCertificatesDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvDisplayUserCertificatesDialog> CvDisplayUserCertificatesDialog::create(
    glib::Shared<smartcard::SmartcardPkcsUri> uri) {
  // GtkDialog accepts "use-header-bar" only during construction, so it cannot be set afterwards.
  return glib::new_object<CvDisplayUserCertificatesDialog>(cv_display_user_certificates_dialog_get_type(),
                                                           "use-header-bar", 1, "smartcard-pkcs-uri", uri.get());
}

glib::Shared<smartcard::SmartcardPkcsUri> CvDisplayUserCertificatesDialog::smartcard_pkcs_uri() const {
  return chooser_priv(this).smartcard_pkcs_uri;
}

GtkComboBox* CvDisplayUserCertificatesDialog::certificate_dropdown_list() const {
  return chooser_priv(this).certificate_dropdown_list;
}

void CvDisplayUserCertificatesDialog::emit_pin_entered(const char* key_uri) { chooser_pin_entered.emit(this, key_uri); }

// Emits no response, which is why the cancel branch of chooser_response can call it without
// starting over. The PIN dialog object remains until the next save or the chooser's disposal.
void CvDisplayUserCertificatesDialog::dismiss() {
  gtk_widget_hide(GTK_WIDGET(this));
  if (CvDisplayCertificatesPinDialog* pin = chooser_priv(this).pin_dialog.get()) pin->dismiss();
}

Result<void> CvDisplayUserCertificatesDialog::fill_certificates(smartcard::SmartCardManager& manager) {
  // A failed read returns before anything is changed, so the earlier list, choice and PIN notes
  // stay as they were.
  auto loaded = smartcard::load_smartcard_certificate(manager);
  if (!loaded) {
    logging::warn(kChooserLog, "Error fetching certificate details: {}", loaded.error().message);
    return std::move(loaded).error();
  }
  ChooserPrivate& p = chooser_priv(this);
  // Flags that cannot be read say nothing of the tries left.
  auto flags = manager.token_flags();
  p.pin_final_try = flags && (flags.value() & CKF_USER_PIN_FINAL_TRY);
  if (auto length = manager.pin_length()) p.pin_length = length.value();
  glib::Ref<GtkListStore> store = glib::adopt_ref(gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING));
  for (const auto& [key, details] : loaded.value()) {
    // Entries of an earlier read may remain in the map, but the new store holds only keys of this
    // read, so no row leads to them.
    p.certificates.insert_or_assign(key, details);
    gtk_list_store_insert_with_values(store.get(), nullptr, -1, kRowText, row_text(details).c_str(), kKey, key.c_str(),
                                      -1);
  }
  GtkComboBox* combo = p.certificate_dropdown_list;
  // The combo box takes its own reference to the store; ours ends with this function.
  gtk_combo_box_set_model(combo, GTK_TREE_MODEL(store.get()));
  // Without this, a second fill would pack another renderer beside the first and show each text
  // twice.
  gtk_cell_layout_clear(GTK_CELL_LAYOUT(combo));
  GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), renderer, TRUE);
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(combo), renderer, "text", kRowText);
  // An empty card gives -1, no choice; with three certificates row 0 of 0 to 2 becomes active.
  gtk_combo_box_set_active(combo, loaded.value().empty() ? -1 : 0);
  // Called directly as well, because "changed" need not be emitted when the choice was none and
  // stays none.
  follow_choice(this);
  return Result<void>();
}

bool CvDisplayUserCertificatesDialog::has_certificates() const {
  GtkComboBox* combo = chooser_priv(this).certificate_dropdown_list;
  GtkTreeModel* model = combo ? gtk_combo_box_get_model(combo) : nullptr;
  // A null iterator makes GTK count the top-level rows.
  return model && gtk_tree_model_iter_n_children(model, nullptr) > 0;
}

std::vector<std::string> CvDisplayUserCertificatesDialog::row_texts() const {
  std::vector<std::string> texts;
  GtkTreeModel* model = gtk_combo_box_get_model(chooser_priv(this).certificate_dropdown_list);
  GtkTreeIter row;
  // An empty store stops here, so the loop below always begins with a valid row.
  if (!model || !gtk_tree_model_get_iter_first(model, &row)) return texts;
  do {
    glib::Unique<gchar> text;
    gtk_tree_model_get(model, &row, kRowText, text.out(), -1);
    texts.emplace_back(text ? text.get() : "");
  } while (gtk_tree_model_iter_next(model, &row));
  return texts;
}

// The pointer is borrowed: the next save destroys this dialog and puts another in its place.
CvDisplayCertificatesPinDialog* CvDisplayUserCertificatesDialog::pin_dialog() const {
  return chooser_priv(this).pin_dialog.get();
}

GType cv_display_user_certificates_dialog_get_type() {
  // GObject takes a type name only once per process, so the id has to outlive the call.
  static glib::TypeId id;
  return id.get([] {
    return ChooserDef::register_type(
        {"CvDisplayUserCertificatesDialog", GTK_TYPE_DIALOG, chooser_class_init, chooser_instance_init});
  });
}

}  // namespace corvanes::dialogs
