// A client test, outside src/: it may include test helpers.
#include "tests/support/main_loop.hpp"
