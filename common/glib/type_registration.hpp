#pragma once

// Registration of GTypes from C++: classes with a private C++ struct, enums, flags and
// boxed types. Every registration is lazy and happens once per process:
//
//   GType cv_thing_get_type() {
//     static glib::TypeId id;
//     return id.get([] { return ThingDef::register_type({"CvThing", G_TYPE_OBJECT, class_init}); });
//   }
//
// A type name that is already taken stops the program ("Type X has already been registered").

#include <glib-object.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/fatal.hpp"

namespace corvanes::glib {

// The identifier of one lazily registered type. The first caller of get() registers; concurrent
// callers wait until it is done; later callers read the stored value without locking.
class TypeId {
 public:
  template <class Register>
  requires std::is_invocable_r_v<GType, Register> GType get(Register&& register_type) {
    if (g_once_init_enter(&id_)) {
      GType type = std::forward<Register>(register_type)();
      if (type == G_TYPE_INVALID) fatal("A type registration returned no type");
      g_once_init_leave(&id_, type);
    }
    return static_cast<GType>(id_);
  }

 private:
  gsize id_ = 0;
};

namespace detail {

// Registers a static class type with no type flags; fatal when the name is taken or invalid.
GType register_static_class(std::string_view name, GType parent, std::size_t class_size, GClassInitFunc class_init,
                            std::size_t instance_size, GInstanceInitFunc instance_init);

[[noreturn]] void fatal_private_access(GType expected, gconstpointer instance);
[[noreturn]] void fatal_finalize_replaced(GType type);
[[noreturn]] void fatal_struct_reused(GType registered, std::string_view name);

}  // namespace detail

// One value of an enumeration: value, value name, nick. The strings must be static.
struct EnumValue {
  gint value;
  const char* name;
  const char* nick;
};
struct FlagsValue {
  guint value;
  const char* name;
  const char* nick;
};

GType register_enum(std::string_view name, std::span<const EnumValue> values);
GType register_flags(std::string_view name, std::span<const FlagsValue> values);
GType register_boxed(std::string_view name, GBoxedCopyFunc copy, GBoxedFreeFunc free);

// A class type: Instance and Class are the C instance and class structs (their first member is
// the parent's struct), Private is the C++ struct each instance carries (void for none).
//
// Private is constructed (value-initialised) with placement new before the class's own
// instance initialiser runs, and destroyed in finalize, which then chains to the parent's
// finalize. Release resources in Private's destructor: class_init must not replace finalize.
template <class Instance, class Class, class Private = void>
class ClassDef {
 public:
  using instance_type = Instance;
  using class_type = Class;
  using private_type = Private;
  static constexpr bool has_private = !std::is_void_v<Private>;

  struct Info {
    std::string_view name;
    GType parent;
    void (*class_init)(Class* klass) = nullptr;
    void (*instance_init)(Instance* self) = nullptr;
  };

  // Registers the type. Call it once, from the type accessor's TypeId::get.
  static GType register_type(const Info& info) {
    if (type_ != G_TYPE_INVALID) detail::fatal_struct_reused(type_, info.name);
    class_init_ = info.class_init;
    instance_init_ = info.instance_init;
    GType type = detail::register_static_class(info.name, info.parent, sizeof(Class), &class_init_trampoline,
                                               sizeof(Instance), &instance_init_trampoline);
    if constexpr (has_private) {
      static_assert(alignof(Private) <= 2 * sizeof(gsize), "GLib aligns private data to two machine words");
      // The size for now; class_init turns it into the offset.
      private_offset_ = g_type_add_instance_private(type, sizeof(Private));
    }
    type_ = type;
    return type;
  }

  // The private struct of an instance of this class or of a subclass.
  template <class P = Private>
  requires(!std::is_void_v<P>) static P& priv(gconstpointer instance) noexcept {
    if (!instance || !G_TYPE_CHECK_INSTANCE_TYPE(instance, type_)) detail::fatal_private_access(type_, instance);
    return *static_cast<P*>(G_STRUCT_MEMBER_P(const_cast<gpointer>(instance), private_offset_));
  }

  // The parent's class struct, for chaining up virtual methods.
  template <class ParentClass = GObjectClass>
  static ParentClass* parent_class() noexcept {
    return static_cast<ParentClass*>(parent_class_);
  }

  // Offset of the private struct from the instance pointer (negative), for template binding;
  // valid from the start of class_init.
  static gint private_offset() noexcept { return private_offset_; }

 private:
  static void class_init_trampoline(gpointer klass, gpointer) noexcept {
    parent_class_ = g_type_class_peek_parent(klass);
    // Turns the private size registered with the type into the instance offset, as
    // G_DEFINE_TYPE_WITH_PRIVATE does; from here on private_offset_ is final.
    if constexpr (has_private) g_type_class_adjust_private_offset(klass, &private_offset_);
    auto* object_class = G_OBJECT_CLASS(klass);
    if constexpr (has_private) object_class->finalize = &finalize;
    if (class_init_) class_init_(static_cast<Class*>(klass));
    if constexpr (has_private) {
      if (object_class->finalize != &finalize) detail::fatal_finalize_replaced(type_);
    }
  }

  static void instance_init_trampoline(GTypeInstance* instance, gpointer) noexcept {
    if constexpr (has_private) {
      ::new (G_STRUCT_MEMBER_P(instance, private_offset_)) Private();
    }
    if (instance_init_) instance_init_(reinterpret_cast<Instance*>(instance));
  }

  static void finalize(GObject* object) noexcept {
    if constexpr (has_private) {
      std::destroy_at(static_cast<Private*>(G_STRUCT_MEMBER_P(object, private_offset_)));
    }
    G_OBJECT_CLASS(parent_class_)->finalize(object);
  }

  static inline GType type_ = G_TYPE_INVALID;
  static inline gint private_offset_ = 0;
  static inline gpointer parent_class_ = nullptr;
  static inline void (*class_init_)(Class*) = nullptr;
  static inline void (*instance_init_)(Instance*) = nullptr;
};

}  // namespace corvanes::glib
