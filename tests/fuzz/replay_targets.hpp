#pragma once

// The fuzz targets of the replay program (g++ trees): every target's entry point, under a name
// of its own, compiled into one program that runs the target it is named after (see
// fuzz_driver.cpp and CMakeLists.txt).

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvanes::fuzz {

struct ReplayTarget {
  // The target's name, as its link to the program in the build tree is named (fuzz_<target>).
  const char* name;
  // The target's LLVMFuzzerTestOneInput.
  int (*test_one_input)(const std::uint8_t* data, std::size_t size);
};

// Defined by the program's generated table of targets, sorted by name.
std::span<const ReplayTarget> replay_targets();

}  // namespace corvanes::fuzz
