#include "client/src/config/options.hpp"
#include "client/src/logging/logger.hpp"
