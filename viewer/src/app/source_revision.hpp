#pragma once

namespace viewer::app {

// The source revision the viewer was built from: forty hexadecimal digits, zeros for a build
// outside version control.
const char* source_revision() noexcept;

}  // namespace viewer::app
