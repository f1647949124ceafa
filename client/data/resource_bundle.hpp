#pragma once

// The client's compiled-in resource bundle (GResource format): UI templates, menus and images
// under "/com/ostrel/corvanesclient/".

#include <span>

namespace corvanes::client_data {

// The bundle's bytes, static for the life of the process.
std::span<const unsigned char> resource_bundle() noexcept;

}  // namespace corvanes::client_data
