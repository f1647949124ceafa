#include "client/src/logging/logger.hpp"
#include "client/src/config/options.hpp"
