#pragma once

// Registration of the types that the viewer's templates instantiate by name.

namespace viewer::app {

// Registers the viewer's classes that its templates name (the chart, the toolbar buttons, the
// forms, the history entry, the secondary window, the pre-session and connection viewers) and
// GThemedIcon, so that they exist before the first template is parsed. Only the types are
// registered: their classes are set up when the first instance is made, after GTK has started.
void register_template_types();

}  // namespace viewer::app
