#pragma once

// The about dialog (class "CvAboutDialog", a GtkDialog with its composite template): the product
// logo for the theme in use, the program version, the copyright line and the links to the latest
// client and to the terms. Closing it only hides it; it is destroyed with the window it is
// transient for.

#include <gtk/gtk.h>

#include <string_view>

#include "common/glib/ref.hpp"

namespace corvanes::dialogs {

// The logo for light themes and the one for dark themes, in the client's resource bundle.
inline constexpr const char* kLightLogoResource = "/com/ostrel/corvanesclient/images/corvanes-branded-logo-light.svg";
inline constexpr const char* kDarkLogoResource = "/com/ostrel/corvanesclient/images/corvanes-branded-logo-dark.svg";

struct CvAboutDialog {
  GtkDialog parent_instance;

  // A new dialog with its title in a header bar; not shown yet. The logo is chosen here, once.
  static glib::Ref<CvAboutDialog> create();
  // A new dialog, transient for `parent` (for none when null), presented and not modal. Every
  // call makes a dialog of its own.
  static glib::Ref<CvAboutDialog> open(GtkWindow* parent);

  // Bound children of the template.
  GtkImage* logo() const;
  GtkLabel* version() const;
  GtkLabel* copyright() const;
};

struct CvAboutDialogClass {
  GtkDialogClass parent_class;
};

GType cv_about_dialog_get_type();

// Whether a theme text names a dark theme: at least five bytes, ending in "-dark", "-Dark" or
// ":dark" (the GTK_THEME form of a dark variant). Nothing else counts ("-DARK", "Mydark").
bool theme_name_is_dark(std::string_view theme);

// Whether the theme in use is dark. GTK_THEME decides when it is set to valid UTF-8 (the GTK
// settings are then not consulted); otherwise the default GTK settings' "gtk-theme-name" does;
// with neither, the theme counts as light.
bool is_dark_theme();

}  // namespace corvanes::dialogs
