#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"

#include <atk/atk.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "client/src/dialogs/dialog_texts.hpp"
#include "client/src/dialogs/hide_on_delete.hpp"
#include "client/src/dialogs/smart_card_notice.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

constexpr auto kPinDialogLog = logging::LogTarget::client("client::smartcard::display_certificates_pin_dialog");

struct PinPrivate {
  glib::Shared<smartcard::SmartcardPkcsUri> smartcard_pkcs_uri = smartcard::SmartcardPkcsUri::create();

  // How long a PIN the card takes.
  smartcard::PinLength pin_length;
  // The dialog says that one try of the PIN is left.
  bool final_try = false;

  // Template children.
  GtkEntry* certificate_pin_entry = nullptr;
  GtkLabel* final_try_label = nullptr;
  GtkLabel* pin_length_label = nullptr;
};

using PinDef = glib::ClassDef<CvDisplayCertificatesPinDialog, CvDisplayCertificatesPinDialogClass, PinPrivate>;
using PinProps = glib::Properties<CvDisplayCertificatesPinDialog>;
using glib::Param;

glib::Signal<const char*> pin_dialog_pin_entered;

PinPrivate& pin_priv(const CvDisplayCertificatesPinDialog* self) { return PinDef::priv(self); }

std::string_view entry_text(GtkEntry* entry) {
  const char* text = entry ? gtk_entry_get_text(entry) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

// Whether the entry holds a PIN the card takes: never an empty one.
bool entry_fits(const PinPrivate& p) {
  std::string_view pin = entry_text(p.certificate_pin_entry);
  return !pin.empty() && smartcard::pin_length_fits(p.pin_length, pin);
}

// What the dialog says of the PIN's length for `pin`: nothing while it fits, or before anything is
// typed.
std::string pin_length_sentence(const smartcard::PinLength& length, std::string_view pin) {
  if (pin.empty()) return {};
  if (pin.size() < length.min) {
    auto n = static_cast<unsigned long>(length.min);
    return fmt::format(fmt::runtime(g_dngettext(kTextDomain, "The PIN has at least {} character.",
                                                "The PIN has at least {} characters.", n)),
                       n);
  }
  if (length.max && pin.size() > *length.max) {
    auto n = static_cast<unsigned long>(*length.max);
    return fmt::format(fmt::runtime(g_dngettext(kTextDomain, "The PIN has at most {} character.",
                                                "The PIN has at most {} characters.", n)),
                       n);
  }
  return {};
}

// The entry's accessible description: what the dialog says around it.
void describe_entry(PinPrivate& p, const std::string& length_sentence) {
  if (!p.certificate_pin_entry) return;
  std::string description = p.final_try ? final_try_warning() : "";
  if (!length_sentence.empty()) description += (description.empty() ? "" : " ") + length_sentence;
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(p.certificate_pin_entry)), description.c_str());
}

// "_Save" is available only with a PIN the card takes in the entry; the entry's Enter then does
// nothing either, as it only activates an available default button. Below the entry the dialog
// says how long the PIN must be while it is not.
void follow_entry(CvDisplayCertificatesPinDialog* self) {
  PinPrivate& p = pin_priv(self);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(self), GTK_RESPONSE_APPLY, entry_fits(p));
  std::string sentence = pin_length_sentence(p.pin_length, entry_text(p.certificate_pin_entry));
  if (p.pin_length_label) {
    gtk_label_set_text(p.pin_length_label, sentence.c_str());
    gtk_widget_set_visible(GTK_WIDGET(p.pin_length_label), !sentence.empty());
  }
  describe_entry(p, sentence);
}

// Closing the dialog only hides it.
void pin_constructed(GObject* object) {
  PinDef::parent_class()->constructed(object);
  hide_on_delete(GTK_WIDGET(object));
  auto* self = reinterpret_cast<CvDisplayCertificatesPinDialog*>(object);
  if (GtkEntry* entry = pin_priv(self).certificate_pin_entry)
    glib::connect(entry, "changed", self, [self]() { follow_entry(self); });
  follow_entry(self);
}

void pin_parent_response(GtkDialog* dialog, gint response_id) {
  if (auto parent = GTK_DIALOG_CLASS(PinDef::parent_class())->response) parent(dialog, response_id);
}

// "_Save" hands the PIN on and "_Cancel" gives up; either way the dialog is done and leaves the
// screen. The entry is emptied so that the PIN does not stay in the hidden dialog. Closing the
// dialog (Escape, the window manager) is its "_Cancel".
void pin_response(GtkDialog* dialog, gint response_id) {
  auto* self = reinterpret_cast<CvDisplayCertificatesPinDialog*>(dialog);
  GtkEntry* entry = pin_priv(self).certificate_pin_entry;
  if (response_id == GTK_RESPONSE_APPLY) {
    // Not available while the entry holds no PIN the card takes; an answer that comes all the
    // same is not taken.
    if (!entry_fits(pin_priv(self))) return;
    SecretText pin(gtk_entry_get_text(entry));
    self->dismiss();
    self->on_pin_entered(pin.as_str());
    pin_parent_response(dialog, response_id);
  } else if (response_id == GTK_RESPONSE_CANCEL) {
    self->dismiss();
    pin_parent_response(dialog, response_id);
  } else if (response_id == GTK_RESPONSE_DELETE_EVENT) {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  }
}

void pin_class_init(CvDisplayCertificatesPinDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = pin_constructed;
  PinProps::install(klass, {
                               {glib::boxed_param("smartcard-pkcs-uri", smartcard::smartcard_pkcs_uri_get_type(),
                                                  Param::read_write | Param::construct_only),
                                [](CvDisplayCertificatesPinDialog* self, GValue* v) {
                                  glib::set_value(v, pin_priv(self).smartcard_pkcs_uri);
                                },
                                [](CvDisplayCertificatesPinDialog* self, const GValue* v) {
                                  // None at construction keeps the dialog's own record.
                                  if (auto uri = glib::value_shared<smartcard::SmartcardPkcsUri>(v))
                                    pin_priv(self).smartcard_pkcs_uri = std::move(uri);
                                }},
                           });
  pin_dialog_pin_entered.declare(G_TYPE_FROM_CLASS(klass), "pin-entered");
  GTK_DIALOG_CLASS(klass)->response = pin_response;
  glib::set_template<PinDef>(GTK_WIDGET_CLASS(klass),
                             "/com/ostrel/corvanesclient/ui/display_certificates_pin_dialog.ui",
                             {{"certificate_pin_entry", &PinPrivate::certificate_pin_entry},
                              {"final_try_label", &PinPrivate::final_try_label},
                              {"pin_length_label", &PinPrivate::pin_length_label}});
}

void pin_instance_init(CvDisplayCertificatesPinDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvDisplayCertificatesPinDialog> CvDisplayCertificatesPinDialog::create(
    glib::Shared<smartcard::SmartcardPkcsUri> uri) {
  return glib::new_object<CvDisplayCertificatesPinDialog>(cv_display_certificates_pin_dialog_get_type(),
                                                          "use-header-bar", 1, "smartcard-pkcs-uri", uri.get());
}

glib::Shared<smartcard::SmartcardPkcsUri> CvDisplayCertificatesPinDialog::smartcard_pkcs_uri() const {
  return pin_priv(this).smartcard_pkcs_uri;
}

GtkEntry* CvDisplayCertificatesPinDialog::certificate_pin_entry() const { return pin_priv(this).certificate_pin_entry; }

void CvDisplayCertificatesPinDialog::set_final_try(bool final_try) {
  PinPrivate& p = pin_priv(this);
  if (!p.final_try_label) return;
  p.final_try = final_try;
  gtk_label_set_text(p.final_try_label, final_try ? final_try_warning() : "");
  gtk_widget_set_visible(GTK_WIDGET(p.final_try_label), final_try);
  // Said to assistive technologies with the entry, where the PIN goes.
  follow_entry(this);
}

void CvDisplayCertificatesPinDialog::set_pin_length(const smartcard::PinLength& length) {
  pin_priv(this).pin_length = length;
  follow_entry(this);
}

GtkLabel* CvDisplayCertificatesPinDialog::pin_length_label() const { return pin_priv(this).pin_length_label; }

bool CvDisplayCertificatesPinDialog::shows_final_try() const {
  GtkLabel* label = pin_priv(this).final_try_label;
  return label && gtk_widget_get_visible(GTK_WIDGET(label));
}

GtkLabel* CvDisplayCertificatesPinDialog::final_try_label() const { return pin_priv(this).final_try_label; }

void CvDisplayCertificatesPinDialog::dismiss() {
  if (GtkEntry* entry = pin_priv(this).certificate_pin_entry) gtk_entry_set_text(entry, "");
  gtk_widget_hide(GTK_WIDGET(this));
}

void CvDisplayCertificatesPinDialog::emit_pin_entered(const char* key_uri) {
  pin_dialog_pin_entered.emit(this, key_uri);
}

void CvDisplayCertificatesPinDialog::on_pin_entered(std::string_view pin) {
  const glib::Shared<smartcard::SmartcardPkcsUri>& record = pin_priv(this).smartcard_pkcs_uri;
  const std::optional<SecretText>& key_uri = record->private_key_uri();
  if (key_uri) {
    // Rebuilt from the key URI without its query, so that entering the PIN again replaces the
    // earlier one instead of adding a second.
    std::string_view base = key_uri->as_str();
    base = base.substr(0, base.find('?'));
    SecretText uri;
    uri.append(base);
    uri.append("?pin-value=");
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : pin) {
      if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        uri.push_back(static_cast<char>(c));
      } else {
        uri.push_back('%');
        uri.push_back(kHex[c >> 4]);
        uri.push_back(kHex[c & 0xF]);
      }
    }
    record->set_private_key_uri(uri.as_str());
    logging::info(kPinDialogLog, "Pin entered");
  } else {
    logging::warn(kPinDialogLog, "Could not construct the URI");
    record->set_private_key_uri("");
  }
  // The signal takes a C string: a zeroed copy with its terminator.
  SecretText text(pin);
  text.push_back('\0');
  pin_dialog_pin_entered.emit(this, text.as_str().data());
}

GType cv_display_certificates_pin_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return PinDef::register_type(
        {"CvDisplayCertificatesPinDialog", GTK_TYPE_DIALOG, pin_class_init, pin_instance_init});
  });
}

}  // namespace corvanes::dialogs
