#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "common/json/codec.hpp"

namespace corvanes::protocol {

// How the streaming windows are presented; the launcher chooses it in its ConnectionConfirm.
// The numbers are those of the registered enumeration type of the same name.
enum class PresentationMode { Normal = 0, Kiosk = 1 };

// The display form for log lines: "normal" or "kiosk".
std::string_view fmt_display(PresentationMode mode);

}  // namespace corvanes::protocol

template <>
struct corvanes::json::EnumTraits<corvanes::protocol::PresentationMode> {
  using E = corvanes::protocol::PresentationMode;
  static constexpr std::string_view name = "PresentationMode";
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{{{E::Normal, "Normal"}, {E::Kiosk, "Kiosk"}}};
};
