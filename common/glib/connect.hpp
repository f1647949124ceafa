#pragma once

// Signal handlers as C++ lambdas, tied to a receiver that is held weakly:
//
//   glib::connect(channel, "auth-blob-received", window, [](const char* blob) { ... });
//   glib::connect(entry, "notify::text", dialog, [this_dialog](GParamSpec* pspec) { ... });
//
// The lambda takes the signal's parameters, optionally preceded by the sender. Supported
// parameter types: const char* (strings), GParamSpec*, GVariant*, any other pointer (objects,
// boxed values, pointers), bool/integers/C enums (booleans, integers, enums, flags) and floating
// point. It may return void, or bool/an integer for signals with such a return type. The shape
// is checked against the signal when connecting; a mismatch is a programming error and fatal.
//
// The receiver is not kept alive by the connection. Once it is disposed the handler is never
// called again and is disconnected (GLib's closure watch); while the handler runs the receiver
// is kept alive. The lambda and its captures are destroyed when the connection ends, whichever
// of sender and receiver goes first.

#include <glib-object.h>

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/glib/ref.hpp"

namespace corvanes::glib {
namespace detail {

enum class ArgKind { none, string, param, variant, pointer, integer, floating };

template <class T>
constexpr ArgKind arg_kind() {
  using D = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<D>)
    return ArgKind::none;
  else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
    return ArgKind::string;
  else if constexpr (std::is_same_v<D, GParamSpec*>)
    return ArgKind::param;
  else if constexpr (std::is_same_v<D, GVariant*>)
    return ArgKind::variant;
  else if constexpr (std::is_pointer_v<D>)
    return ArgKind::pointer;
  else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>)
    return ArgKind::integer;
  else if constexpr (std::is_floating_point_v<D>)
    return ArgKind::floating;
  else
    static_assert(std::is_void_v<D> && !std::is_void_v<D>, "unsupported signal handler type");
}

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <>
struct Callable<void> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> {
  using Result = R;
  static constexpr std::size_t arity = sizeof...(A);
  template <std::size_t I>
  using Arg = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<A...>>>;
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> : Callable<R (C::*)(A...) const> {};
template <class R, class... A>
struct Callable<R (*)(A...)> : Callable<R (Callable<void>::*)(A...) const> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R (C::*)(A...) const> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) noexcept> : Callable<R (C::*)(A...) const> {};

struct Target {
  guint signal_id;
  GQuark detail;
  bool with_sender;  // the handler's first parameter is the sender
};

// Looks the signal up and checks the handler's shape against it; fatal on any mismatch.
Target check_handler(gpointer instance, const char* detailed_signal, gpointer receiver, std::span<const ArgKind> args,
                     ArgKind result);
// Connects `closure` (floating) to the signal with the receiver watching it; returns the id.
gulong attach(gpointer instance, const Target& target, gpointer receiver, GClosure* closure, bool after);

gint64 integer_of(const GValue* value) noexcept;
void set_integer(GValue* value, gint64 number) noexcept;

template <class T>
T from_value(const GValue* value) noexcept {
  constexpr ArgKind kind = arg_kind<T>();
  if constexpr (kind == ArgKind::string)
    return const_cast<T>(g_value_get_string(value));
  else if constexpr (kind == ArgKind::param)
    return g_value_get_param(value);
  else if constexpr (kind == ArgKind::variant)
    return g_value_get_variant(value);
  else if constexpr (kind == ArgKind::pointer)
    return static_cast<T>(g_value_peek_pointer(value));
  else if constexpr (std::is_same_v<T, bool>)
    return integer_of(value) != 0;
  else if constexpr (kind == ArgKind::integer)
    return static_cast<T>(integer_of(value));
  else
    return static_cast<T>(G_VALUE_HOLDS_FLOAT(value) ? g_value_get_float(value) : g_value_get_double(value));
}

template <class F>
struct Handler {
  F function;
  bool with_sender = false;

  static void marshal(GClosure* closure, GValue* return_value, guint, const GValue* values, gpointer,
                      gpointer) noexcept {
    auto* self = static_cast<Handler*>(closure->data);
    self->call(return_value, values + (self->with_sender ? 0 : 1), std::make_index_sequence<Callable<F>::arity>());
  }

  template <std::size_t... I>
  void call(GValue* return_value, const GValue* values, std::index_sequence<I...>) noexcept {
    using R = typename Callable<F>::Result;
    if constexpr (std::is_void_v<R>) {
      function(from_value<typename Callable<F>::template Arg<I>>(&values[I])...);
    } else {
      R result = function(from_value<typename Callable<F>::template Arg<I>>(&values[I])...);
      if (return_value) set_integer(return_value, static_cast<gint64>(result));
    }
  }

  static void destroy(gpointer data, GClosure*) noexcept { delete static_cast<Handler*>(data); }
};

template <class T>
gpointer pointer_of(T* object) noexcept {
  return object;
}
template <class T>
gpointer pointer_of(const Ref<T>& object) noexcept {
  return object.get();
}

template <class F>
gulong connect(gpointer instance, const char* detailed_signal, gpointer receiver, F&& function, bool after) {
  using H = Handler<std::decay_t<F>>;
  using C = Callable<std::decay_t<F>>;
  static_assert(arg_kind<typename C::Result>() == ArgKind::none || arg_kind<typename C::Result>() == ArgKind::integer,
                "a signal handler returns void, bool or an integer");
  constexpr auto kinds = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ArgKind, sizeof...(I)>{arg_kind<typename C::template Arg<I>>()...};
  }
  (std::make_index_sequence<C::arity>());
  Target target = check_handler(instance, detailed_signal, receiver, kinds, arg_kind<typename C::Result>());
  auto* handler = new H{std::forward<F>(function), target.with_sender};
  GClosure* closure = g_closure_new_simple(sizeof(GClosure), handler);
  g_closure_add_finalize_notifier(closure, handler, &H::destroy);
  g_closure_set_marshal(closure, &H::marshal);
  return attach(instance, target, receiver, closure, after);
}

}  // namespace detail

// Connects `function` to `detailed_signal` of `instance`, tied to `receiver` (a GObject); both
// may be raw pointers or Refs. Returns the handler id.
template <class Sender, class Receiver, class F>
gulong connect(const Sender& instance, const char* detailed_signal, const Receiver& receiver, F&& function) {
  return detail::connect(detail::pointer_of(instance), detailed_signal, detail::pointer_of(receiver),
                         std::forward<F>(function), false);
}

// The same, run after the signal's default handler.
template <class Sender, class Receiver, class F>
gulong connect_after(const Sender& instance, const char* detailed_signal, const Receiver& receiver, F&& function) {
  return detail::connect(detail::pointer_of(instance), detailed_signal, detail::pointer_of(receiver),
                         std::forward<F>(function), true);
}

}  // namespace corvanes::glib
