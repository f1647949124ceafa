/* A C header of the SDK. */
#include "tests/support/standin.hpp"
