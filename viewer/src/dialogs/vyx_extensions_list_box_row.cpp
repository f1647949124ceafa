/*
 * Turns one extension record into a list row of labelled text lines. The record enters through
 * create() as the construct-only "info" property, whose setter keeps a boxed copy in the private
 * data. GObject applies that property after instance_init() has set up the template and before
 * extensions_row_constructed() runs, so the latter finds both the box and the record in place. The
 * lines are written once and do not follow later changes of a channel's status or byte counts.
 */
#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"

#include <string>
#include <string_view>

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "vyx/extension_info.hpp"
#include "vyx/virtual_channel_info.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct ExtensionsRowPrivate {
  GtkBox* rowbox = nullptr;
  // The row's own boxed copy, or null when the property was given none. Whatever replaces it has
  // to free the old one first, as the "info" setter does.
  gpointer info = nullptr;

  ExtensionsRowPrivate() = default;
  // A copied struct would hold the same info pointer and free it a second time.
  ExtensionsRowPrivate(const ExtensionsRowPrivate&) = delete;
  ExtensionsRowPrivate& operator=(const ExtensionsRowPrivate&) = delete;
  ~ExtensionsRowPrivate() {
    if (info) g_boxed_free(vyx::ExtensionInfo::static_type(), info);
  }
};

using ExtensionsRowDef = glib::ClassDef<VyxExtensionsListBoxRow, VyxExtensionsListBoxRowClass, ExtensionsRowPrivate>;

enum : guint { kPropInfo = 1 };

// The extra space below the last line of a channel that another channel follows.
constexpr guint kChannelGap = 2;
constexpr const char* kChannelIndent = "  ";

// Passing the length means the text need not end in a null byte. The escaped string is GLib's
// allocation, released here once it has been copied.
std::string escaped(std::string_view text) {
  glib::Unique<gchar> out(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return out.get();
}

// One line: the indent, the label in bold, then the value as text.
void add_line(GtkBox* box, const char* indent, const char* label, std::string_view value, guint extra_padding = 0) {
  // Label and value are escaped before they are joined, so only the bold tags written here act as
  // markup; an angle bracket in a server's value shows as that character.
  const std::string markup = std::string(indent) + "<b>" + escaped(base::translate(label)) + ":</b> " + escaped(value);
  GtkWidget* line = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(line), markup.c_str());
  gtk_label_set_xalign(GTK_LABEL(line), 0);
  gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
  gtk_widget_show(line);
  // Lines go top to bottom in the order they are added.
  gtk_box_pack_start(box, line, TRUE, TRUE, static_cast<guint>(gtk_box_get_spacing(box)) + extra_padding);
}

// A status other than the two named ones still gives a text, so the caller never has to check for
// null.
const char* status_text(vyx::VirtualChannelStatus status) {
  switch (status.value()) {
    case vyx::VirtualChannelStatus::Waiting:
      return base::translate("Waiting");
    case vyx::VirtualChannelStatus::Connected:
      return base::translate("Connected");
    default:
      return "Unknown";
  }
}

void extensions_row_constructed(GObject* object) noexcept {
  ExtensionsRowDef::parent_class()->constructed(object);
  ExtensionsRowPrivate& p = ExtensionsRowDef::priv(object);
  // Without a record the row stays as the template made it.
  if (!p.info) return;
  const auto info = vyx::ExtensionInfo::retain(static_cast<VyxExtensionInfo*>(p.info));
  add_line(p.rowbox, "", "Name", info.name());
  add_line(p.rowbox, "", "Description", info.description());
  add_line(p.rowbox, "", "Path", info.path());
  // A missing namespace leaves the value blank, while a missing PID shows a dash.
  add_line(p.rowbox, "", "Virtual channel namespace", info.virtual_channel_namespace().value_or(""));
  add_line(p.rowbox, "", "PID", info.pid().value_or("-"));
  add_line(p.rowbox, "", "Virtual channels information", "");
  const std::uint32_t count = info.n_virtual_channel_info();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto channel = info.virtual_channel_info(i);
    // A channel the record cannot give is skipped and leaves no lines.
    if (!channel) continue;
    add_line(p.rowbox, kChannelIndent, "Name", channel->name());
    add_line(p.rowbox, kChannelIndent, "Status", status_text(channel->status()));
    add_line(p.rowbox, kChannelIndent, "Read bytes", std::to_string(channel->read_bytes()));
    // The gap goes by index: with three channels, those at 0 and 1 get 2 extra pixels here and the
    // one at 2 gets none.
    add_line(p.rowbox, kChannelIndent, "Written bytes", std::to_string(channel->written_bytes()),
             i + 1 < count ? kChannelGap : 0);
  }
}

void class_init(VyxExtensionsListBoxRowClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = extensions_row_constructed;
  base::class_setup::install_properties<VyxExtensionsListBoxRow>(
      klass,
      {
          {glib::boxed_param("info", vyx::ExtensionInfo::static_type(), Param::read_write | Param::construct_only),
           [](VyxExtensionsListBoxRow* self, GValue* v) { g_value_set_boxed(v, ExtensionsRowDef::priv(self).info); },
           [](VyxExtensionsListBoxRow* self, const GValue* v) {
             ExtensionsRowPrivate& p = ExtensionsRowDef::priv(self);
             // Freeing comes before the new copy is stored, or the old record would leak. A null
             // boxed value gives a null copy, which the destructor and
             // extensions_row_constructed() both check for.
             if (p.info) g_boxed_free(vyx::ExtensionInfo::static_type(), p.info);
             p.info = g_value_dup_boxed(v);
           }},
      });
  glib::set_template<ExtensionsRowDef>(GTK_WIDGET_CLASS(klass),
                                       "/com/ostrel/corvanesclient/ui/extensions_list_box_row.ui",
                                       {{"rowbox", &ExtensionsRowPrivate::rowbox}});
}

// Fills rowbox, which extensions_row_constructed() needs.
void instance_init(VyxExtensionsListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxExtensionsListBoxRow> VyxExtensionsListBoxRow::create(const vyx::ExtensionInfo& info) {
  return corvanes::glib::new_object<VyxExtensionsListBoxRow>(vyx_extensions_list_box_row_get_type(), "info",
                                                             info.raw());
}

GType vyx_extensions_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return ExtensionsRowDef::register_type(
        {"VyxExtensionsListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
