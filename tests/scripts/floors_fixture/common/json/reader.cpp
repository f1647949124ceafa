// A common source, in a folder of its own.
#include <string>
#include "tests/support/files.hpp"
