// A client source that includes a test header.
#include "tests/support/temp_folder.hpp"
