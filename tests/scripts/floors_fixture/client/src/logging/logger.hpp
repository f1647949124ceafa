// The ground floor.
#include <string>

#include "client/src/app/app.hpp"
