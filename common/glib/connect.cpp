/*
 * Does the part of signal connection that depends on GLib's runtime types rather than on the
 * handler's C++ type. check_handler resolves the signal name and compares the handler's argument
 * kinds with the signal's parameters, and the Target it returns is what attach connects with. At
 * emission, integer_of and set_integer carry integers between GValues and the handler through a
 * single 64-bit type. They rely on the earlier check: a mismatch they meet is not reported.
 */
#include "common/glib/connect.hpp"

#include <fmt/format.h>

#include "common/fatal.hpp"

namespace corvanes::glib::detail {
namespace {

// Matches on the fundamental type, so a registered enum or GObject subclass lands in its family's
// case. Only the kind is compared: a handler taking the wrong object class still passes. Strings
// need a char pointer, while param specs and variants may also be taken as some other pointer
// type. Integer width is not compared either.
bool accepts(ArgKind kind, GType type) {
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_STRING:
      return kind == ArgKind::string;
    case G_TYPE_PARAM:
      return kind == ArgKind::param || kind == ArgKind::pointer;
    case G_TYPE_VARIANT:
      return kind == ArgKind::variant || kind == ArgKind::pointer;
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE:
    case G_TYPE_BOXED:
    case G_TYPE_POINTER:
      return kind == ArgKind::pointer;
    case G_TYPE_BOOLEAN:
    case G_TYPE_CHAR:
    case G_TYPE_UCHAR:
    case G_TYPE_INT:
    case G_TYPE_UINT:
    case G_TYPE_LONG:
    case G_TYPE_ULONG:
    case G_TYPE_INT64:
    case G_TYPE_UINT64:
    case G_TYPE_ENUM:
    case G_TYPE_FLAGS:
      return kind == ArgKind::integer;
    case G_TYPE_FLOAT:
    case G_TYPE_DOUBLE:
      return kind == ArgKind::floating;
    default:
      return false;
  }
}

}  // namespace

Target check_handler(gpointer instance, const char* detailed_signal, gpointer receiver, std::span<const ArgKind> args,
                     ArgKind result) {
  if (!instance || !G_TYPE_CHECK_INSTANCE(instance))
    fatal(fmt::format("Signal {} connected on something that is not an instance", detailed_signal));
  if (!receiver || !G_IS_OBJECT(receiver))
    fatal(fmt::format("The receiver of signal {} is not a GObject", detailed_signal));
  // The instance's runtime type is used, so signals of a derived class are found even through a
  // base pointer.
  GType type = G_TYPE_FROM_INSTANCE(instance);
  Target target{};
  // TRUE creates the quark for a detail not seen before, as "text" in "notify::text" may be.
  if (!g_signal_parse_name(detailed_signal, type, &target.signal_id, &target.detail, TRUE))
    fatal(fmt::format("{} has no signal {}", g_type_name(type), detailed_signal));

  GSignalQuery query;
  g_signal_query(target.signal_id, &query);
  std::size_t offset = 0;
  // The argument count alone tells whether the sender is wanted. For "notify", which passes one
  // parameter, a one-argument handler gets the GParamSpec, and a two-argument handler gets the
  // sender first.
  if (args.size() == query.n_params + 1) {
    target.with_sender = true;
    offset = 1;
    if (args[0] != ArgKind::pointer)
      fatal(
          fmt::format("The handler of {}::{} must take the sender as a pointer", g_type_name(type), query.signal_name));
  } else if (args.size() != query.n_params) {
    fatal(fmt::format("The handler of {}::{} takes {} parameters; the signal passes {}", g_type_name(type),
                      query.signal_name, args.size(), query.n_params));
  }
  for (guint i = 0; i < query.n_params; ++i) {
    // The static-scope flag is stored in a bit of the type id and must be masked off before the id
    // is looked up.
    GType param = query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    if (!accepts(args[offset + i], param))
      fatal(fmt::format("Parameter {} of the handler of {}::{} cannot take a {}", offset + i + 1, g_type_name(type),
                        query.signal_name, g_type_name(param)));
  }
  GType return_type = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
  // A void handler fits only a signal that returns nothing, and a handler with a result is refused
  // there.
  bool return_matches =
      return_type == G_TYPE_NONE ? result == ArgKind::none : result != ArgKind::none && accepts(result, return_type);
  if (!return_matches)
    fatal(fmt::format("The handler of {}::{} must return {}", g_type_name(type), query.signal_name,
                      return_type == G_TYPE_NONE ? "nothing" : g_type_name(return_type)));
  return target;
}

gulong attach(gpointer instance, const Target& target, gpointer receiver, GClosure* closure, bool after) {
  // The receiver invalidates the closure when it goes, which disconnects the handler; while
  // the closure runs, the receiver holds an extra reference.
  g_object_watch_closure(G_OBJECT(receiver), closure);
  return g_signal_connect_closure_by_id(instance, target.signal_id, target.detail, closure, after);
}

// Covers the same types that accepts() calls integers; keep the two in step, since a type missing
// here would silently read as 0. Unsigned 64-bit values above the signed maximum come out
// negative, and casting back to an unsigned 64-bit type restores them.
gint64 integer_of(const GValue* value) noexcept {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
    case G_TYPE_BOOLEAN:
      return g_value_get_boolean(value);
    case G_TYPE_CHAR:
      return g_value_get_schar(value);
    case G_TYPE_UCHAR:
      return g_value_get_uchar(value);
    case G_TYPE_INT:
      return g_value_get_int(value);
    case G_TYPE_UINT:
      return g_value_get_uint(value);
    case G_TYPE_LONG:
      return g_value_get_long(value);
    case G_TYPE_ULONG:
      return static_cast<gint64>(g_value_get_ulong(value));
    case G_TYPE_INT64:
      return g_value_get_int64(value);
    case G_TYPE_UINT64:
      return static_cast<gint64>(g_value_get_uint64(value));
    case G_TYPE_ENUM:
      return g_value_get_enum(value);
    case G_TYPE_FLAGS:
      return g_value_get_flags(value);
    default:
      return 0;
  }
}

// Stores a handler's result in the signal's own return type. Booleans are normalised, so 2 becomes
// TRUE, while narrower integers keep only their low bits: 256 stored as an unsigned char becomes
// 0. Other types leave the value untouched.
void set_integer(GValue* value, gint64 number) noexcept {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
    case G_TYPE_BOOLEAN:
      g_value_set_boolean(value, number != 0);
      break;
    case G_TYPE_CHAR:
      g_value_set_schar(value, static_cast<gint8>(number));
      break;
    case G_TYPE_UCHAR:
      g_value_set_uchar(value, static_cast<guchar>(number));
      break;
    case G_TYPE_INT:
      g_value_set_int(value, static_cast<gint>(number));
      break;
    case G_TYPE_UINT:
      g_value_set_uint(value, static_cast<guint>(number));
      break;
    case G_TYPE_LONG:
      g_value_set_long(value, static_cast<glong>(number));
      break;
    case G_TYPE_ULONG:
      g_value_set_ulong(value, static_cast<gulong>(number));
      break;
    case G_TYPE_INT64:
      g_value_set_int64(value, number);
      break;
    case G_TYPE_UINT64:
      g_value_set_uint64(value, static_cast<guint64>(number));
      break;
    case G_TYPE_ENUM:
      g_value_set_enum(value, static_cast<gint>(number));
      break;
    case G_TYPE_FLAGS:
      g_value_set_flags(value, static_cast<guint>(number));
      break;
    default:
      break;
  }
}

}  // namespace corvanes::glib::detail
