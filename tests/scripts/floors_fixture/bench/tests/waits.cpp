// A benchmark helper in a folder named tests/: still a benchmark.
#include "tests/support/main_loop.hpp"
