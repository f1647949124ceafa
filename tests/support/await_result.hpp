#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/result.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::testing {

// Awaits `future` from a task on the calling thread's default main context, iterating that
// context meanwhile; an error when the wait gives up.
template <class T>
Result<T> await_result(rt::Future<T> future) {
  auto out = std::make_shared<std::optional<Result<T>>>();
  rt::spawn_local([](rt::Future<T> future, std::shared_ptr<std::optional<Result<T>>> out) -> rt::Task<> {
    auto result = co_await future;
    out->emplace(std::move(result));
  }(std::move(future), out));
  if (!run_until([&] { return out->has_value(); })) return Error("the test gave up waiting");
  return std::move(**out);
}

}  // namespace corvanes::testing
