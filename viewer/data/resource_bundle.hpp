#pragma once

// The viewer's compiled-in resource bundle (GResource format): the widget templates under
// "/com/ostrel/corvanesclient/ui/".

#include <span>

namespace viewer::data {

// The bundle's bytes, static for the life of the process.
std::span<const unsigned char> resource_bundle() noexcept;

}  // namespace viewer::data
