#pragma once

// The checks every record reader gets from the fuzz targets:
//  - a rejected text comes with a failure position inside the text;
//  - an accepted record writes back to JSON that the same reader accepts again and that
//    writes identically (reading and writing agree on the record's form);
//  - the record's diagnostic form never shows its secrets: clearing every secret text in it (at
//    any depth) leaves the diagnostic form unchanged.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json/codec.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "tests/fuzz/fuzz_check_position.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace corvanes::fuzz {

// Clears every secret text anywhere inside a value: in its record members, optional members,
// lists, maps and the held alternative of an untagged union, at any depth.
template <class T>
void clear_secrets(T& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V>
struct IsTextMap<std::map<std::string, V>> : std::true_type {};
}  // namespace detail

template <class T>
void clear_secrets(T& value) {
  if constexpr (std::is_same_v<T, SecretText>) {
    value.clear();
  } else if constexpr (json::IsOptional<T>::value) {
    if (value) clear_secrets(*value);
  } else if constexpr (detail::IsVector<T>::value) {
    if constexpr (!std::is_arithmetic_v<typename T::value_type>)
      for (auto& item : value) clear_secrets(item);
  } else if constexpr (detail::IsTextMap<T>::value) {
    for (auto& entry : value) clear_secrets(entry.second);
  } else if constexpr (json::Record<T>) {
    std::apply([&](const auto&... field) { (clear_secrets(value.*(field.member)), ...); },
               json::RecordTraits<T>::fields);
  } else if constexpr (json::Untagged<T>) {
    std::visit([](auto& held) { clear_secrets(held); }, json::UnionTraits<T>::get(value));
  }
}

template <class R>
R without_secrets(R record) {
  clear_secrets(record);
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
