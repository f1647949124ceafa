#pragma once

// Saving a picture of the remote desktop as a PNG file.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "vyx/client.hpp"

namespace viewer::screenshot {

// Asks the session's display for a screenshot and lets the user save it.
corvanes::rt::Task<void> save_screenshot(vyx::Client client, corvanes::glib::Ref<GtkWindow> window);

}  // namespace viewer::screenshot
