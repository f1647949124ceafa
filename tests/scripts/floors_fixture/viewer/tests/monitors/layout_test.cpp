// A viewer test, outside src/: it may include test helpers.
#include "tests/support/dummy_monitors.hpp"
