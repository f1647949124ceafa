#pragma once

// The form that asks for the user's name and password (class "VyxLoginForm", a GtkBin with its
// composite template). Enter in either entry or Login emits "response" with
// GTK_RESPONSE_ACCEPT, Cancel with GTK_RESPONSE_CANCEL. The user-name history follows the
// settings key "username-history"; a name that signed in is written to that key. Each time the
// form shows, and after an error, the first empty entry takes the keyboard focus (the user name,
// else the password).

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"

namespace viewer::connection {

struct VyxHistoryEntry;

struct VyxLoginForm {
  GtkBin parent_instance;

  struct Credentials {
    std::string username;
    corvanes::SecretText password;
  };

  void set_username(std::string_view username);
  // Empties the password entry.
  void clear_password();
  // The user-name entry's text and a wiping copy of the password entry's text.
  Credentials credentials() const;
  // Shows "Enter credentials to access {}" with `destination`, as plain text.
  void set_destination(std::string_view destination);
  // Shows `message` in the error colour; the message is shown as it is (markup escaped). A form
  // in view gives the focus to its entries again.
  void set_error(std::string_view message);
  // Gives the keyboard focus to the user-name entry when it is empty, else to the password entry.
  void focus_entry();
  // Adds the user-name entry's text, untrimmed, to its history and stores the history in the key
  // "username-history".
  void remember_username();

  VyxHistoryEntry* username_entry() const;
  GtkEntry* password_entry() const;
};

struct VyxLoginFormClass {
  GtkBinClass parent_class;
};

GType vyx_login_form_get_type();

}  // namespace viewer::connection
