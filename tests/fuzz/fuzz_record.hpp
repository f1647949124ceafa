#pragma once

// The checks every record reader gets from the fuzz targets:
//  - a rejected text comes with a failure position inside the text;
//  - an accepted record writes back to JSON that the same reader accepts again and that
//    writes identically (reading and writing agree on the record's form);
//  - the record's diagnostic form never shows its secret members: clearing them leaves the
//    diagnostic form unchanged.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "tests/fuzz/fuzz_check_position.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace corvanes::fuzz {

template <class R>
R without_secrets(R record) {
  std::apply(
      [&](const auto&... field) {
        auto clear = [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::member_type;
          if constexpr (std::is_same_v<M, SecretText>) (record.*(f.member)).clear();
        };
        (clear(field), ...);
      },
      json::RecordTraits<R>::fields);
  return record;
}

// Runs one reader on the text; returns the record when it was accepted.
template <class R>
std::optional<R> check_record_reader(std::string_view text, Result<R> (*read)(std::string_view)) {
  auto record = read(text);
  if (!record) {
    check_failure_position(text, record.error().message);
    return std::nullopt;
  }
  std::string written(json::to_secret_text(*record).as_str());
  auto again = read(written);
  FUZZ_CHECK(again.ok(), std::string(json::RecordTraits<R>::name) + " written as " + written +
                             " does not read back: " + again.error().message);
  std::string rewritten(json::to_secret_text(*again).as_str());
  FUZZ_CHECK(rewritten == written, "written: " + written + "\n  rewritten: " + rewritten);

  std::string debug = json::debug_form(*record);
  FUZZ_CHECK(debug == json::debug_form(without_secrets(*record)), "diagnostic form shows a secret: " + debug);
  return std::move(record).value();
}

}  // namespace corvanes::fuzz
