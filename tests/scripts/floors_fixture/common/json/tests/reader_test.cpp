// Its test, in the folder's own tests/.
#include "tests/support/files.hpp"
