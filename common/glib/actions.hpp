#pragma once

// Tables of actions connected to a receiver:
//
//   constexpr glib::ActionEntry<MyWindow*> kActions[] = {
//       {"reset", on_reset},
//       {.name = "open", .activate = on_open, .parameter_type = "s"},
//       {.name = "playback", .state = "true", .change_state = on_playback_changed},
//   };
//   glib::add_actions(G_ACTION_MAP(window), window, kActions);
//
// Each entry becomes a GSimpleAction of the map, in table order. The parameter type and the
// initial state are written as GVariant texts, as in GActionEntry ("(st)", "true"); a text that
// does not parse is a programming error and fatal. Without an activate handler a boolean state
// toggles on activation, and without a change-state handler a change sets the state (GSimpleAction's
// own behaviour).
//
// The handlers are tied to the receiver (a GObject) as glib::connect ties them: it is held
// weakly, never called for once it is gone, and kept alive while a handler runs. They get the
// action's target: the receiver itself, or what a `target_of` function makes of it (the receiver
// with what it works on, say); a target of std::nullopt means there is nothing to act on, and the
// handler is not called. An activation whose parameter is not of the action's parameter type
// never reaches its handler.

#include <gio/gio.h>

#include <array>
#include <cstddef>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"

namespace corvanes::glib {

template <class T>
struct ActionEntry {
  using Target = T;
  const char* name;
  // "activate", with the parameter (NULL for an action without a parameter type).
  void (*activate)(T target, GVariant* parameter) = nullptr;
  // The parameter's GVariant type text; NULL for none.
  const char* parameter_type = nullptr;
  // The initial state in GVariant text form; NULL for a stateless action.
  const char* state = nullptr;
  // "change-state", with the value asked for; the handler sets the state if it takes it.
  void (*change_state)(T target, GSimpleAction* action, GVariant* value) = nullptr;
};

// The names of a table's actions, in table order.
template <class T, std::size_t N>
constexpr std::array<const char*, N> action_names(const ActionEntry<T> (&entries)[N]) {
  std::array<const char*, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = entries[i].name;
  return names;
}

namespace detail {

// A new action `name` with the given parameter type and initial state (either may be NULL);
// fatal when a text does not parse.
Ref<GSimpleAction> new_action(const char* name, const char* parameter_type, const char* state);
// Whether `parameter` fits the action's parameter type (a NULL parameter for an action without one).
bool parameter_fits(GSimpleAction* action, GVariant* parameter) noexcept;

}  // namespace detail

// Adds the actions of `entries` (a contiguous range of ActionEntry<T>) to `map`, their handlers
// tied to `receiver` and given target_of(receiver), an std::optional<T>.
template <class Receiver, std::ranges::contiguous_range Entries, class TargetOf>
void add_actions(GActionMap* map, Receiver* receiver, const Entries& entries, TargetOf target_of) {
  using Target = typename std::ranges::range_value_t<Entries>::Target;
  static_assert(std::is_same_v<std::invoke_result_t<const TargetOf&, Receiver*>, std::optional<Target>>,
                "target_of makes an std::optional of the entries' target");
  for (const auto& entry : entries) {
    Ref<GSimpleAction> action = detail::new_action(entry.name, entry.parameter_type, entry.state);
    if (entry.activate) {
      connect(action, "activate", receiver,
              [receiver, target_of, activate = entry.activate](GSimpleAction* sender, GVariant* parameter) {
                if (!detail::parameter_fits(sender, parameter)) return;
                if (std::optional<Target> target = target_of(receiver)) activate(std::move(*target), parameter);
              });
    }
    if (entry.change_state) {
      connect(action, "change-state", receiver,
              [receiver, target_of, change = entry.change_state](GSimpleAction* sender, GVariant* value) {
                if (std::optional<Target> target = target_of(receiver)) change(std::move(*target), sender, value);
              });
    }
    g_action_map_add_action(map, G_ACTION(action.get()));
  }
}

// The same with the receiver itself as the target (entries of ActionEntry<Receiver*>).
template <class Receiver, std::ranges::contiguous_range Entries>
void add_actions(GActionMap* map, Receiver* receiver, const Entries& entries) {
  static_assert(std::is_same_v<typename std::ranges::range_value_t<Entries>::Target, Receiver*>,
                "the entries' target is the receiver");
  add_actions(map, receiver, entries, [](Receiver* self) { return std::optional<Receiver*>(self); });
}

}  // namespace corvanes::glib
