#include "viewer/src/session/screenshot.hpp"

namespace viewer::screenshot {

// Not built yet: the task ends at once.
corvanes::rt::Task<void> save_screenshot(vyx::Client, corvanes::glib::Ref<GtkWindow>) { co_return; }

}  // namespace viewer::screenshot
