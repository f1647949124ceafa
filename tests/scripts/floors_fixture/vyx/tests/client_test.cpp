// Its test.
#include "tests/support/completion.hpp"
