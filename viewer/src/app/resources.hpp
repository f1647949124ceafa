#pragma once

// The viewer's compiled-in resource bundle, registered with GIO's global resource table.

#include "common/result.hpp"

namespace viewer::app {

// Registers the bundle once per process; later calls do nothing. Fails only when the bundle
// cannot be read.
corvanes::Result<void> register_resource_bundle();

}  // namespace viewer::app
