// Its test.
#include "tests/support/text_lines.hpp"
