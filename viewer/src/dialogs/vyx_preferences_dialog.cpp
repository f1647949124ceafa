#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::preferences_dialog::imp");

struct Private {
  GtkNotebook* notebook = nullptr;
  GtkGrid* general_grid = nullptr;
  GtkCheckButton* streaming_metrics_checkbox = nullptr;
  GtkCheckButton* timezone_redirection_checkbox = nullptr;
  GtkCheckButton* redirect_smartcard_checkbox = nullptr;
  GtkCheckButton* preserve_audio_video_status_checkbox = nullptr;
  GtkGrid* webcam_grid = nullptr;
  GtkComboBoxText* webcam_combo_box = nullptr;
  GtkLabel* webcam_label = nullptr;
  GtkGrid* display_grid = nullptr;
  GtkBox* streaming_mode_box = nullptr;
  GtkRadioButton* quality_radio_button_smooth = nullptr;
  GtkRadioButton* quality_radio_button_sharp = nullptr;
  GtkCheckButton* high_color_accuracy_button = nullptr;
  GtkCheckButton* avsync_button = nullptr;
  GtkCheckButton* high_pixel_density_button = nullptr;
  GtkBox* resolution_box = nullptr;
  GtkRadioButton* adapt_auto_radio_button = nullptr;
  GtkRadioButton* current_resolution_radio_button = nullptr;
  GtkSeparator* resolution_separator = nullptr;
  GtkGrid* keyboard_grid = nullptr;
  GtkRadioButton* option_as_alt_radio_button = nullptr;
  GtkRadioButton* option_as_local_radio_button = nullptr;
  GtkRadioButton* command_as_control_radio_button = nullptr;
  GtkRadioButton* command_as_meta_radio_button = nullptr;
  GtkGrid* mouse_grid = nullptr;
  GtkCheckButton* control_click_checkbox = nullptr;
  bool high_pixel_density = false;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxPreferencesDialog, VyxPreferencesDialogClass, Private>;

enum : guint { kPropHighPixelDensity = 1 };

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxPreferencesDialog*>(object);
  log::debug(kLog, "Disposing preference dialog");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxPreferencesDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::install_properties<VyxPreferencesDialog>(
      klass,
      {
          {glib::bool_param("high-pixel-density", false, Param::readable | Param::explicit_notify),
           [](VyxPreferencesDialog* self, GValue* v) { g_value_set_boolean(v, Def::priv(self).high_pixel_density); }},
      });
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/preferences_dialog.ui",
                          {{"notebook", &Private::notebook},
                           {"general_grid", &Private::general_grid},
                           {"streaming_metrics_checkbox", &Private::streaming_metrics_checkbox},
                           {"timezone_redirection_checkbox", &Private::timezone_redirection_checkbox},
                           {"redirect_smartcard_checkbox", &Private::redirect_smartcard_checkbox},
                           {"preserve_audio_video_status_checkbox", &Private::preserve_audio_video_status_checkbox},
                           {"webcam_grid", &Private::webcam_grid},
                           {"webcam_combo_box", &Private::webcam_combo_box},
                           {"webcam_label", &Private::webcam_label},
                           {"display_grid", &Private::display_grid},
                           {"streaming_mode_box", &Private::streaming_mode_box},
                           {"quality_radio_button_smooth", &Private::quality_radio_button_smooth},
                           {"quality_radio_button_sharp", &Private::quality_radio_button_sharp},
                           {"high_color_accuracy_button", &Private::high_color_accuracy_button},
                           {"avsync_button", &Private::avsync_button},
                           {"high_pixel_density_button", &Private::high_pixel_density_button},
                           {"resolution_box", &Private::resolution_box},
                           {"adapt_auto_radio_button", &Private::adapt_auto_radio_button},
                           {"current_resolution_radio_button", &Private::current_resolution_radio_button},
                           {"resolution_separator", &Private::resolution_separator},
                           {"keyboard_grid", &Private::keyboard_grid},
                           {"option_as_alt_radio_button", &Private::option_as_alt_radio_button},
                           {"option_as_local_radio_button", &Private::option_as_local_radio_button},
                           {"command_as_control_radio_button", &Private::command_as_control_radio_button},
                           {"command_as_meta_radio_button", &Private::command_as_meta_radio_button},
                           {"mouse_grid", &Private::mouse_grid},
                           {"control_click_checkbox", &Private::control_click_checkbox}});
}

void instance_init(VyxPreferencesDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_preferences_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxPreferencesDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
