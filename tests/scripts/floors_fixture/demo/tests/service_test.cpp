// Its test, which may include test helpers.
#include "tests/support/main_loop.hpp"
