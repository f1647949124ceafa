#include "client/src/dialogs/cv_about_dialog.hpp"

#include <atk/atk.h>
#include <fmt/format.h>

#include <array>
#include <string>

#include "client/src/config/version.hpp"
#include "client/src/dialogs/dialog_texts.hpp"
#include "client/src/dialogs/hide_on_delete.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::about_dialog");

struct AboutPrivate {
  GtkImage* logo = nullptr;
  GtkLabel* version = nullptr;
  GtkLabel* copyright = nullptr;
};

using Def = glib::ClassDef<CvAboutDialog, CvAboutDialogClass, AboutPrivate>;

// "© " and the year of the local clock, then the maker's notice.
std::string copyright_line() {
  glib::Unique<GDateTime> now(g_date_time_new_now_local());
  // Without a local time the year comes from UTC, and without that it is 1970, so the line has a
  // year in any case.
  if (!now) now.reset(g_date_time_new_now_utc());
  int year = now ? g_date_time_get_year(now.get()) : 1970;
  return fmt::format("\u00a9 {:04} {}", year, tr("Ostrel Web Services, Inc. or its affiliates. All rights reserved."));
}

// Runs after instance_init, so the template children are in place and can be filled here. The
// parent's handler goes first to let GtkDialog finish its own construction.
void constructed(GObject* object) {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<CvAboutDialog*>(object);
  AboutPrivate& p = Def::priv(self);

  const bool dark = is_dark_theme();
  logging::debug(kLog, "Showing the {} logo", dark ? "dark" : "light");
  // The choice is made once, at construction; a dialog that is already built keeps its logo when
  // the theme changes.
  gtk_image_set_from_resource(p.logo, dark ? kDarkLogoResource : kLightLogoResource);

  const std::string version(config::kProgramVersion);
  gtk_label_set_text(p.version, version.c_str());
  gtk_label_set_text(p.copyright, copyright_line().c_str());

  // An image has no text of its own, so assistive tools get this name to read out.
  if (AtkObject* logo = gtk_widget_get_accessible(GTK_WIDGET(p.logo))) atk_object_set_name(logo, tr("Ostrel Corvanes"));

  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  hide_on_delete(GTK_WIDGET(self));
}

void class_init(CvAboutDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  glib::set_template<Def>(
      widget_class, "/com/ostrel/corvanesclient/ui/about_dialog.ui",
      {{"logo", &AboutPrivate::logo}, {"version", &AboutPrivate::version}, {"copyright", &AboutPrivate::copyright}});
}

void instance_init(CvAboutDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvAboutDialog> CvAboutDialog::create() {
  // "use-header-bar" can be set only while the dialog is being constructed, so it is passed here
  // and not set afterwards.
  return glib::new_object<CvAboutDialog>(cv_about_dialog_get_type(), "use-header-bar", 1);
}

glib::Ref<CvAboutDialog> CvAboutDialog::open(GtkWindow* parent) {
  auto dialog = create();
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), parent);
  gtk_window_present(GTK_WINDOW(dialog.get()));
  return dialog;
}

// These three return borrowed pointers to the dialog's own children; a caller that keeps one
// longer than the dialog needs its own reference.
GtkImage* CvAboutDialog::logo() const { return Def::priv(this).logo; }
GtkLabel* CvAboutDialog::version() const { return Def::priv(this).version; }
GtkLabel* CvAboutDialog::copyright() const { return Def::priv(this).copyright; }

GType cv_about_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"CvAboutDialog", GTK_TYPE_DIALOG, class_init, instance_init}); });
}

// The comparison is case-sensitive: "Adwaita-dark" and "Adwaita:dark" are dark, "Adwaita" and
// "Adwaita-DARK" are not.
bool theme_name_is_dark(std::string_view theme) {
  if (theme.size() < 5) return false;
  constexpr std::array<std::string_view, 3> kDarkEndings{"-dark", "-Dark", ":dark"};
  for (std::string_view ending : kDarkEndings)
    if (theme.ends_with(ending)) return true;
  return false;
}

bool is_dark_theme() {
  // GTK_THEME decides alone when it is set to valid UTF-8: a light theme there gives false even if
  // the desktop's setting names a dark one.
  if (const char* forced = g_getenv("GTK_THEME"); forced && g_utf8_validate(forced, -1, nullptr))
    return theme_name_is_dark(forced);
  GtkSettings* settings = gtk_settings_get_default();
  // There are no default settings without a display; the theme then counts as light.
  if (!settings) return false;
  glib::Unique<gchar> name;
  // g_object_get returns a new copy of the string, which the Unique frees.
  g_object_get(settings, "gtk-theme-name", name.out(), nullptr);
  return name && theme_name_is_dark(name.view());
}

}  // namespace corvanes::dialogs
