#pragma once
#include "tests/support/text_lines.hpp"
