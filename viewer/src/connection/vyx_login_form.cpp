/*
 * Wraps the widgets of a composite template into a form that reports the user's decision and
 * leaves signing in to its owner. The entries and buttons all funnel into one "response" signal;
 * on acceptance the owner reads credentials(), and it calls remember_username() once the name has
 * proved good. The label that names the destination also shows errors, so each of the two texts
 * replaces the other. Settings flow into the name history through a one-way binding, and the way
 * back is an explicit store.
 */
#include "viewer/src/connection/vyx_login_form.hpp"

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;

// The widget pointers are bound by the template during instance_init and belong to the widget
// tree; the settings object is owned here.
struct LoginFormPrivate {
  GtkLabel* login_explanation = nullptr;
  GtkEntry* login_username_entry = nullptr;
  GtkEntry* login_password_entry = nullptr;
  GtkButton* login_button = nullptr;
  GtkButton* cancel_login_button = nullptr;
  // The history schema: its key "username-history" fills the user-name entry's history and keeps
  // the names that signed in.
  glib::Ref<GSettings> settings;
};

using LoginFormDef = glib::ClassDef<VyxLoginForm, VyxLoginFormClass, LoginFormPrivate>;

guint login_response_signal = 0;

void respond(VyxLoginForm* self, GtkResponseType response) { g_signal_emit(self, login_response_signal, 0, response); }

// The form takes the keyboard each time it shows.
void map(GtkWidget* widget) noexcept {
  // The parent's handler goes first, so the form is already mapped when the focus moves to one of
  // its entries.
  LoginFormDef::parent_class<GtkWidgetClass>()->map(widget);
  reinterpret_cast<VyxLoginForm*>(widget)->focus_entry();
}

void login_form_constructed(GObject* object) noexcept {
  LoginFormDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxLoginForm*>(object);
  LoginFormPrivate& p = LoginFormDef::priv(self);
  p.settings = glib::open_settings(config::kStateHistoryEntrySchema);
  // Bound in the GET direction, from the settings to the widget. A name added to the entry does
  // not reach the key by itself, which is why remember_username stores it.
  g_settings_bind(p.settings.get(), "username-history", p.login_username_entry, "history", G_SETTINGS_BIND_GET);
  glib::connect(p.login_username_entry, "activate", self, [self] { respond(self, GTK_RESPONSE_ACCEPT); });
  glib::connect(p.login_password_entry, "activate", self, [self] { respond(self, GTK_RESPONSE_ACCEPT); });
  glib::connect(p.login_button, "clicked", self, [self] { respond(self, GTK_RESPONSE_ACCEPT); });
  glib::connect(p.cancel_login_button, "clicked", self, [self] { respond(self, GTK_RESPONSE_CANCEL); });
}

void class_init(VyxLoginFormClass* klass) {
  base::class_setup::require_gtk();
  // The user-name entry is of this type, and the builder can create it from the template only once
  // the type is registered.
  g_type_ensure(vyx_history_entry_get_type());
  G_OBJECT_CLASS(klass)->constructed = login_form_constructed;
  GTK_WIDGET_CLASS(klass)->map = map;
  base::class_setup::no_properties(klass);
  login_response_signal =
      base::class_setup::new_signal(vyx_login_form_get_type(), "response", {GTK_TYPE_RESPONSE_TYPE});
  glib::set_template<LoginFormDef>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/login_form.ui",
                                   {{"login_explanation", &LoginFormPrivate::login_explanation},
                                    {"login_username_entry", &LoginFormPrivate::login_username_entry},
                                    {"login_password_entry", &LoginFormPrivate::login_password_entry},
                                    {"login_button", &LoginFormPrivate::login_button},
                                    {"cancel_login_button", &LoginFormPrivate::cancel_login_button}});
}

// The children have to exist before login_form_constructed binds the settings and connects
// handlers to them.
void instance_init(VyxLoginForm* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

void VyxLoginForm::set_username(std::string_view username) {
  // A string_view need not end in a null character, which GTK expects, hence the copy.
  const std::string text(username);
  gtk_entry_set_text(LoginFormDef::priv(this).login_username_entry, text.c_str());
}

void VyxLoginForm::clear_password() {
  // The entry buffer overwrites the deleted characters.
  gtk_editable_delete_text(GTK_EDITABLE(LoginFormDef::priv(this).login_password_entry), 0, -1);
}

VyxLoginForm::Credentials VyxLoginForm::credentials() const {
  const LoginFormPrivate& p = LoginFormDef::priv(this);
  return {gtk_entry_get_text(p.login_username_entry), corvanes::SecretText(gtk_entry_get_text(p.login_password_entry))};
}

void VyxLoginForm::set_destination(std::string_view destination) {
  gtk_label_set_text(LoginFormDef::priv(this).login_explanation,
                     base::translated_text("Enter credentials to access {}", destination).c_str());
}

void VyxLoginForm::set_error(std::string_view message) {
  // Markup is what carries the error colour here, whereas set_destination sets plain text, in
  // which characters such as "&" have no special meaning.
  gtk_label_set_markup(LoginFormDef::priv(this).login_explanation, error_markup(message).c_str());
  // A form that is not mapped is left alone, as its map handler moves the focus when it comes into
  // view.
  if (gtk_widget_get_mapped(GTK_WIDGET(this))) focus_entry();
}

void VyxLoginForm::focus_entry() {
  const LoginFormPrivate& p = LoginFormDef::priv(this);
  // After a refused password the name is usually still filled in, so the focus lands on the
  // password; with an empty name it lands on the name.
  GtkEntry* entry =
      gtk_entry_get_text_length(p.login_username_entry) == 0 ? p.login_username_entry : p.login_password_entry;
  gtk_widget_grab_focus(GTK_WIDGET(entry));
}

void VyxLoginForm::remember_username() {
  LoginFormPrivate& p = LoginFormDef::priv(this);
  auto* entry = reinterpret_cast<VyxHistoryEntry*>(p.login_username_entry);
  // The key is written only when the rows changed, so signing in again with a name that alters
  // nothing causes no write.
  if (entry->add_to_history(gtk_entry_get_text(p.login_username_entry)))
    store_history(p.settings.get(), "username-history", *entry);
}

VyxHistoryEntry* VyxLoginForm::username_entry() const {
  return reinterpret_cast<VyxHistoryEntry*>(LoginFormDef::priv(this).login_username_entry);
}

GtkEntry* VyxLoginForm::password_entry() const { return LoginFormDef::priv(this).login_password_entry; }

GType vyx_login_form_get_type() {
  static glib::TypeId id;
  return id.get([] { return LoginFormDef::register_type({"VyxLoginForm", GTK_TYPE_BIN, class_init, instance_init}); });
}

}  // namespace viewer::connection
