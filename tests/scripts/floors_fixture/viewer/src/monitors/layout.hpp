#pragma once

#include "tests/support/dummy_monitors.hpp"
