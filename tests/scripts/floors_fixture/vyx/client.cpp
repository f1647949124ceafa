// The binding.
#include <string>

#include "tests/support/completion.hpp"
