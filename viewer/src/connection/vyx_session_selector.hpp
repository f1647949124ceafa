#pragma once

// The form that lets the user pick one of the server's sessions (class "VyxSessionSelector", a
// GtkBin with its composite template); "response" carries the chosen session id, or none
// (Cancel, or Connect with nothing chosen). Each time the form shows, its Connect button takes
// the keyboard focus, so that Enter connects to the chosen session.

#include <gtk/gtk.h>

#include "vyx/authenticator.hpp"

namespace viewer::connection {

struct VyxSessionSelector {
  GtkBin parent_instance;

  // Fills the combo box with the session ids the authenticator offers, the first one chosen.
  void populate(const vyx::Authenticator& authenticator);

  GtkComboBoxText* combo_box() const;
};

struct VyxSessionSelectorClass {
  GtkBinClass parent_class;
};

GType vyx_session_selector_get_type();

}  // namespace viewer::connection
