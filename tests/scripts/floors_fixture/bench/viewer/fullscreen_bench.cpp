// A benchmark on the dummy monitors.
#include "demo/service.hpp"
#include "tests/support/dummy_monitors.hpp"
