// Its test.
#include "tests/support/standin.hpp"
