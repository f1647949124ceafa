#pragma once

// "Save Screenshot…": the session display's current picture, saved as a PNG file where the user
// chooses. The outcome is only logged.
//
//   rt::spawn_local(screenshot::save_screenshot(client, window));

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/unique.hpp"
#include "common/result.hpp"
#include "vyx/client.hpp"

namespace viewer::session::screenshot {

// Asks the client's display for its screenshot, then (unless that failed) a save chooser over
// `window`, proposing "connection.png" in the user's Pictures folder (the home folder when there
// is none) and asking before it replaces an existing file, and writes the bytes, unchanged, to
// the chosen file. Holds the client and the window until it ends.
corvanes::rt::Task<void> save_screenshot(vyx::Client client, corvanes::glib::Ref<GtkWindow> window);

// Writes `bytes` as the whole content of `target`, replacing an existing file: the bytes go to a
// new file beside the target, which is renamed over it once fully written and closed. On any
// failure that file is removed again, so an existing target keeps its content and a new target
// is not created. Every step runs asynchronously on the thread-default main context.
corvanes::rt::Task<corvanes::Result<void>> write_replacing(corvanes::glib::Ref<GFile> target,
                                                           corvanes::glib::Unique<GBytes> bytes);

}  // namespace viewer::session::screenshot
