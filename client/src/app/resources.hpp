#pragma once

#include "common/result.hpp"

namespace corvanes::app {

// Registers the compiled-in resource bundle with the process-wide resource table, once per
// process (later calls succeed at once). Fails with GIO's text when the bundle is rejected.
Result<void> register_resource_bundle();

}  // namespace corvanes::app
