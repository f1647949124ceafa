#include "client/src/logging/logger.hpp"
