#include "viewer/src/connection/vyx_session_selector.hpp"

#include <string>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;

constexpr auto kSessionSelectorLog = logging::Target::viewer("viewer::session_selector");

struct SessionSelectorPrivate {
  GtkComboBoxText* sessions_combobox_text = nullptr;
  GtkButton* connect_button = nullptr;
  GtkButton* cancel_button = nullptr;
};

using SessionSelectorDef = glib::ClassDef<VyxSessionSelector, VyxSessionSelectorClass, SessionSelectorPrivate>;

guint selection_response_signal = 0;

// The selector takes the keyboard each time it shows, on its Connect button: Enter connects to the
// selected session (the combo box itself would only open its list).
void session_selector_map(GtkWidget* widget) noexcept {
  SessionSelectorDef::parent_class<GtkWidgetClass>()->map(widget);
  gtk_widget_grab_focus(GTK_WIDGET(SessionSelectorDef::priv(widget).connect_button));
}

void session_selector_constructed(GObject* object) noexcept {
  SessionSelectorDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxSessionSelector*>(object);
  SessionSelectorPrivate& p = SessionSelectorDef::priv(self);
  glib::connect(p.connect_button, "clicked", self, [self] {
    // The id as the server gave it (the entry's id); an entry added without one answers with its text.
    GtkComboBoxText* combo = SessionSelectorDef::priv(self).sessions_combobox_text;
    const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
    if (id) {
      const std::string answer(id);
      g_signal_emit(self, selection_response_signal, 0, answer.c_str());
      return;
    }
    glib::Unique<gchar> text(gtk_combo_box_text_get_active_text(combo));
    g_signal_emit(self, selection_response_signal, 0, text.get());
  });
  glib::connect(p.cancel_button, "clicked", self,
                [self] { g_signal_emit(self, selection_response_signal, 0, static_cast<const char*>(nullptr)); });
}

void class_init(VyxSessionSelectorClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = session_selector_constructed;
  GTK_WIDGET_CLASS(klass)->map = session_selector_map;
  base::class_setup::no_properties(klass);
  selection_response_signal =
      base::class_setup::new_signal(vyx_session_selector_get_type(), "response", {G_TYPE_STRING});
  glib::set_template<SessionSelectorDef>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/session_selector.ui",
                                         {{"sessions_combobox_text", &SessionSelectorPrivate::sessions_combobox_text},
                                          {"connect_button", &SessionSelectorPrivate::connect_button},
                                          {"cancel_button", &SessionSelectorPrivate::cancel_button}});
}

void instance_init(VyxSessionSelector* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

void VyxSessionSelector::populate(const vyx::Authenticator& authenticator) {
  GtkComboBoxText* combo = SessionSelectorDef::priv(this).sessions_combobox_text;
  gtk_combo_box_text_remove_all(combo);
  const std::uint32_t count = authenticator.n_session_targets();
  logging::info(kSessionSelectorLog, "Populating session selector with {} sessions", count);
  int added = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    auto target = authenticator.session_target(index);
    if (!target) {
      // The count came from the server; a hole in it is skipped rather than trusted.
      logging::warn(kSessionSelectorLog, "Session target {} of {} is missing", index, count);
      continue;
    }
    // The combo box shows UTF-8 only: an id from the server shows repaired and keeps its own
    // bytes as the entry's id, which the answer names.
    const std::string id = target->session_id().value_or("");
    gtk_combo_box_text_append(combo, id.c_str(), base::valid_text(id).c_str());
    ++added;
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), added > 0 ? 0 : -1);
}

GtkComboBoxText* VyxSessionSelector::combo_box() const { return SessionSelectorDef::priv(this).sessions_combobox_text; }

GType vyx_session_selector_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return SessionSelectorDef::register_type({"VyxSessionSelector", GTK_TYPE_BIN, class_init, instance_init});
  });
}

}  // namespace viewer::connection
