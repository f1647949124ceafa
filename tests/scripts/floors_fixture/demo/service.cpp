// A demo service of the fixture.
#include <string>
#include "tests/e2e/support/server.hpp"
