#pragma once

// Signal declaration and emission with C++ argument types:
//
//   static glib::Signal<const char*> pin_entered;       // in the class's .cpp
//   pin_entered.declare(CV_TYPE_PIN_DIALOG, "pin-entered");   // in class_init
//   pin_entered.emit(self, uri.c_str());

#include <glib-object.h>

#include <initializer_list>

namespace corvanes::glib {

// The GType a signal parameter of C++ type T is declared with. Specialise for more types.
template <class T>
struct SignalArg;
template <>
struct SignalArg<const char*> {
  static GType type() noexcept { return G_TYPE_STRING; }
};
template <>
struct SignalArg<bool> {
  static GType type() noexcept { return G_TYPE_BOOLEAN; }
};
template <>
struct SignalArg<gint> {
  static GType type() noexcept { return G_TYPE_INT; }
};
template <>
struct SignalArg<guint> {
  static GType type() noexcept { return G_TYPE_UINT; }
};
template <>
struct SignalArg<gint64> {
  static GType type() noexcept { return G_TYPE_INT64; }
};
template <>
struct SignalArg<guint64> {
  static GType type() noexcept { return G_TYPE_UINT64; }
};
template <>
struct SignalArg<double> {
  static GType type() noexcept { return G_TYPE_DOUBLE; }
};
template <>
struct SignalArg<GObject*> {
  static GType type() noexcept { return G_TYPE_OBJECT; }
};
template <>
struct SignalArg<GParamSpec*> {
  static GType type() noexcept { return G_TYPE_PARAM; }
};
template <>
struct SignalArg<gpointer> {
  static GType type() noexcept { return G_TYPE_POINTER; }
};

// A text parameter that GLib hands to the handlers without copying it (static scope): for a
// secret the emitter wipes once the handlers have run, so that no copy of GLib's own is freed
// unwiped. The handlers see a plain string.
struct UncopiedText {
  const char* text;
};
template <>
struct SignalArg<UncopiedText> {
  static GType type() noexcept { return G_TYPE_STRING | G_SIGNAL_TYPE_STATIC_SCOPE; }
};

// Creates a signal on `owner` with the generic marshaller, no class handler and no accumulator;
// fatal when GLib refuses it (bad name, name taken on the type).
guint new_signal(GType owner, const char* name, GSignalFlags flags, GType return_type,
                 std::initializer_list<GType> params);

// A signal with parameters Args, returning nothing, run-last by default.
template <class... Args>
class Signal {
 public:
  // Call once, from the owner's class initialiser.
  void declare(GType owner, const char* name, GSignalFlags flags = G_SIGNAL_RUN_LAST) {
    id_ = new_signal(owner, name, flags, G_TYPE_NONE, {SignalArg<Args>::type()...});
  }

  void emit(gpointer instance, Args... args) const { g_signal_emit(instance, id_, 0, c_arg(args)...); }

  guint id() const noexcept { return id_; }

 private:
  // Values as C varargs expect them.
  static gboolean c_arg(bool value) noexcept { return value ? TRUE : FALSE; }
  static const char* c_arg(UncopiedText value) noexcept { return value.text; }
  template <class T>
  static T c_arg(T value) noexcept {
    return value;
  }

  guint id_ = 0;
};

}  // namespace corvanes::glib
