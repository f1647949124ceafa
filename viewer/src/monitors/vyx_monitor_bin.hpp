#pragma once

// One monitor tile of the monitor selection dialog (class "VyxMonitorBin", a GtkBin with its
// composite template): a toggle button exactly "width" by "height" pixels large.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/glib/ref.hpp"

namespace viewer::monitors {

struct VyxMonitorBin {
  GtkBin parent_instance;

  // A new tile `width` by `height` pixels large, labelled with `id`, `name` as its tooltip.
  static corvanes::glib::Ref<VyxMonitorBin> create(std::uint32_t id, const std::optional<std::string>& name,
                                                   std::int32_t width, std::int32_t height);

  // The "id" property.
  std::uint32_t id() const;
  // The tile's toggle button.
  GtkToggleButton* button() const;
};

struct VyxMonitorBinClass {
  GtkBinClass parent_class;
};

GType vyx_monitor_bin_get_type();

}  // namespace viewer::monitors
