#pragma once

// The words the client hands the viewer on a descriptor rather than on its command line (see
// protocol/viewer_child.hpp), put back into the argument vector before it is parsed.

#include <string>
#include <vector>

#include "common/result.hpp"

namespace viewer::app {

// Finds the hand-over word in `arguments` (the program first): "--private-arguments-fd=N", or
// "--private-arguments-fd" followed by N. It reads descriptor N to its end, closes it, and puts
// the words it held where the hand-over word stood, so the vector reads as if they had been on the
// command line. Without a hand-over word nothing changes. A hand-over word given twice, a number
// that names no descriptor, a descriptor that cannot be read, more than
// kPrivateArgumentsLimit bytes or a last word without its NUL byte are errors, and leave
// `arguments` as they were.
corvanes::Result<void> take_private_arguments(std::vector<std::string>& arguments);

}  // namespace viewer::app
