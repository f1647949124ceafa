/*
 * Keeps one factory slot per action name, at the name's index in kActionNames. Installing and
 * looking up share the same linear search, but an unknown name is fatal when installing and only a
 * warning when looking up. Slots start empty, so a factory must be installed before a lookup can
 * yield a handler.
 */
#include "client/src/actions/action_handler.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "client/src/actions/page_actions.hpp"
#include "client/src/logging/log.hpp"
#include "common/fatal.hpp"

namespace corvanes::actions {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::action_handlers");

constexpr std::size_t kActionCount = std::size(kActionNames);

// An unmatched name gives kActionCount, one past the last slot, so callers must check the result
// before indexing.
std::size_t index_of(std::string_view action) {
  return static_cast<std::size_t>(std::find(std::begin(kActionNames), std::end(kActionNames), action) -
                                  std::begin(kActionNames));
}

// One factory slot per action name; empty until a handler is installed.
std::array<HandlerFactory, kActionCount>& factories() {
  static std::array<HandlerFactory, kActionCount> table;
  return table;
}

}  // namespace

bool is_action_name(std::string_view action) { return index_of(action) < kActionCount; }

std::unique_ptr<ActionHandler> find_action_handler(std::string_view action) {
  std::size_t index = index_of(action);
  if (index >= kActionCount) {
    logging::warn(kLog, "Unknown action type.");
    return nullptr;
  }
  const HandlerFactory& factory = factories()[index];
  return factory ? factory() : nullptr;
}

HandlerFactory set_action_handler_factory(std::string_view action, HandlerFactory factory) {
  std::size_t index = index_of(action);
  if (index >= kActionCount) fatal("No page action is named " + std::string(action));
  // The previous factory is moved out to the caller, who can install it again later.
  return std::exchange(factories()[index], std::move(factory));
}

}  // namespace corvanes::actions
