// Shared internals of the SDK stand-in: references, live counters, the clock, call arguments
// and the property storage of the object classes.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Messages of g_return_if_fail() and friends name the C function, as a C library's do.
#undef G_STRFUNC
#define G_STRFUNC (__func__)

namespace vyx::standin {

// ---- References -----------------------------------------------------------------------------

// One strong reference to a GObject (or a GObject-based interface such as GListModel).
template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  static Ref adopt(T *pointer) noexcept {
    Ref r;
    r.p_ = pointer;
    return r;
  }
  static Ref take(T *pointer) noexcept {
    Ref r;
    r.p_ = pointer ? static_cast<T *>(g_object_ref(pointer)) : nullptr;
    return r;
  }
  Ref(const Ref &other) noexcept
      : p_(other.p_ ? static_cast<T *>(g_object_ref(other.p_)) : nullptr) {}
  Ref(Ref &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref &operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }

  T *get() const noexcept { return p_; }
  T *release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref &other) noexcept { std::swap(p_, other.p_); }

 private:
  T *p_ = nullptr;
};

// Owned C memory released by a free function.
template <typename T, void (*Free)(T *)>
class Owned {
 public:
  Owned() noexcept = default;
  explicit Owned(T *pointer) noexcept : p_(pointer) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  Owned(Owned &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned &operator=(Owned &&other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Owned() {
    if (p_) Free(p_);
  }
  T *get() const noexcept { return p_; }
  T **out() noexcept {
    reset();
    return &p_;
  }
  T *release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T *pointer = nullptr) noexcept {
    if (p_) Free(p_);
    p_ = pointer;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T *p_ = nullptr;
};

inline void free_chars(char *p) { g_free(p); }
inline void free_error(GError *e) { g_error_free(e); }
inline void free_bytes(GBytes *b) { g_bytes_unref(b); }
inline void free_variant(GVariant *v) { g_variant_unref(v); }
inline void free_strv(char **v) { g_strfreev(v); }
inline void free_date_time(GDateTime *d) { g_date_time_unref(d); }
inline void free_key_file(GKeyFile *k) { g_key_file_unref(k); }
inline void free_main_context(GMainContext *c) { g_main_context_unref(c); }

using OwnedChars = Owned<char, free_chars>;
using OwnedError = Owned<GError, free_error>;
using OwnedBytes = Owned<GBytes, free_bytes>;
using OwnedVariant = Owned<GVariant, free_variant>;
using OwnedStrv = Owned<char *, free_strv>;
using OwnedDateTime = Owned<GDateTime, free_date_time>;

// Copies an optional C string (NULL stays absent).
inline std::optional<std::string> opt(const char *text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}
inline const char *c_str(const std::optional<std::string> &text) {
  return text ? text->c_str() : nullptr;
}
inline char *dup(const std::optional<std::string> &text) { return g_strdup(c_str(text)); }

// A host name without blanks or control characters (IPv6 literals come without brackets).
bool valid_host(const char *host) noexcept;

// Overwrites the bytes of a held secret before it is released.
void wipe(std::string &text) noexcept;
void wipe(std::optional<std::string> &text) noexcept;
// Overwrites `size` bytes (NULL is allowed) before the buffer is released.
void wipe_bytes(void *data, std::size_t size) noexcept;
// Overwrites a NUL-terminated text (NULL is allowed) and frees it with g_free.
void wipe_free(char *text) noexcept;

// ---- Live instances -------------------------------------------------------------------------

void live_add(const char *type_name) noexcept;
void live_remove(const char *type_name) noexcept;

// A member of a record that counts one live instance of its type for its lifetime.
class LiveCount {
 public:
  explicit LiveCount(const char *type_name) noexcept : name_(type_name) { live_add(name_); }
  LiveCount(const LiveCount &other) noexcept : name_(other.name_) { live_add(name_); }
  LiveCount &operator=(const LiveCount &) = delete;
  ~LiveCount() { live_remove(name_); }

 private:
  const char *name_;
};

// The reference count of a counted record.
class RefCount {
 public:
  void ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when the last reference went.
  bool unref() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  std::atomic<int> refs_{1};
};

// ---- Clock ----------------------------------------------------------------------------------

gint64 clock_now() noexcept;

// ---- Folders --------------------------------------------------------------------------------

enum class Dir { Data = 0, Locale = 1, SaslConfig = 2, SaslPlugin = 3, Download = 4 };
std::optional<std::string> dir(Dir which);
void set_dir(Dir which, std::optional<std::string> path);
void reset_dirs();

// ---- Call arguments -------------------------------------------------------------------------

struct Argument {
  std::string name;
  std::optional<std::string> text;
  const void *pointer = nullptr;
};

// Builds the argument list of one recorded call.
class Args {
 public:
  Args &text(const char *name, const char *value);
  // Passwords, PINs and tokens: recorded as "<blanked>" (or absent when NULL).
  Args &secret(const char *name, const char *value);
  Args &number(const char *name, long long value);
  Args &unsigned_number(const char *name, unsigned long long value);
  Args &real(const char *name, double value);
  Args &boolean(const char *name, gboolean value);
  // Any pointer, described by `description` (absent when the pointer is NULL).
  Args &pointer(const char *name, const void *value, std::string description);
  // An object, described by its type name.
  Args &object(const char *name, gpointer value);
  Args &bytes(const char *name, GBytes *value);
  Args &strv(const char *name, const char *const *value);

  std::vector<Argument> take() { return std::move(arguments_); }

 private:
  std::vector<Argument> arguments_;
};

// ---- Object properties ----------------------------------------------------------------------

// The values of an object's properties, indexed by property id. Every property is installed
// with G_PARAM_EXPLICIT_NOTIFY: a write notifies only when the value changes.
class PropertyBag {
 public:
  PropertyBag(GParamSpec **pspecs, guint n_pspecs);
  PropertyBag(const PropertyBag &) = delete;
  PropertyBag &operator=(const PropertyBag &) = delete;
  ~PropertyBag();

  const GValue *get(guint id) const;
  void get(guint id, GValue *out) const;
  // Copies the value in and notifies on `owner` when it changed. Returns whether it changed.
  bool set(GObject *owner, guint id, const GValue *value);

  gboolean get_boolean(guint id) const { return g_value_get_boolean(get(id)); }
  gint get_int(guint id) const { return g_value_get_int(get(id)); }
  guint get_uint(guint id) const { return g_value_get_uint(get(id)); }
  gint64 get_int64(guint id) const { return g_value_get_int64(get(id)); }
  guint64 get_uint64(guint id) const { return g_value_get_uint64(get(id)); }
  gdouble get_double(guint id) const { return g_value_get_double(get(id)); }
  gint get_enum(guint id) const { return g_value_get_enum(get(id)); }
  const char *get_string(guint id) const { return g_value_get_string(get(id)); }
  gpointer get_boxed(guint id) const { return g_value_get_boxed(get(id)); }
  gpointer get_object(guint id) const { return g_value_get_object(get(id)); }
  GVariant *get_variant(guint id) const { return g_value_get_variant(get(id)); }

  bool set_boolean(GObject *owner, guint id, gboolean value);
  bool set_int(GObject *owner, guint id, gint value);
  bool set_uint(GObject *owner, guint id, guint value);
  bool set_int64(GObject *owner, guint id, gint64 value);
  bool set_uint64(GObject *owner, guint id, guint64 value);
  bool set_double(GObject *owner, guint id, gdouble value);
  bool set_enum(GObject *owner, guint id, gint value);
  bool set_string(GObject *owner, guint id, const char *value);
  bool set_boxed(GObject *owner, guint id, gconstpointer value);
  bool set_variant(GObject *owner, guint id, GVariant *value);

 private:
  GParamSpec **pspecs_;
  std::vector<GValue> values_;
};

// GObject get_property/set_property that read and write the bag returned by `Bag`.
template <PropertyBag &(*Bag)(GObject *)>
void bag_get_property(GObject *object, guint id, GValue *value, GParamSpec *) {
  Bag(object).get(id, value);
}
template <PropertyBag &(*Bag)(GObject *)>
void bag_set_property(GObject *object, guint id, const GValue *value, GParamSpec *) {
  Bag(object).set(object, id, value);
}

// Flags of the properties.
constexpr GParamFlags kReadOnly =
    static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
constexpr GParamFlags kReadWrite =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
constexpr GParamFlags kConstructOnly = static_cast<GParamFlags>(
    G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

// Sets a property of an SDK object whatever its flags (read-only and construct-only included),
// converting the value to the property's type. Returns false (with a warning) for an unknown
// property or a value that cannot be converted.
bool force_property(GObject *object, const char *name, const GValue *value);

// Writes a diagnostic line to standard error when VYX_STANDIN_TRACE is set. The SDK never
// writes to standard output.
void trace(const char *format, ...) G_GNUC_PRINTF(1, 2);

}  // namespace vyx::standin

// Defines a final GObject class whose private data is the C++ struct `TypeName##Private`,
// built with placement new when an instance is created and destroyed when it is finalized.
// The struct holds the property values in a member `props`. The class counts its live
// instances; `type_name##_priv(self)` answers the private struct.
#define VYX_STANDIN_DEFINE_FINAL(TypeName, type_name, PARENT_TYPE)                        \
  G_DEFINE_FINAL_TYPE_WITH_PRIVATE(TypeName, type_name, PARENT_TYPE)                      \
  [[maybe_unused]] static TypeName##Private *type_name##_priv(gpointer self) {            \
    return static_cast<TypeName##Private *>(                                              \
        type_name##_get_instance_private(reinterpret_cast<TypeName *>(self)));            \
  }                                                                                       \
  static void type_name##_init(TypeName *self) {                                          \
    new (type_name##_priv(self)) TypeName##Private();                                     \
    ::vyx::standin::live_add(#TypeName);                                                  \
  }                                                                                       \
  static void type_name##_finalize(GObject *object) {                                     \
    type_name##_priv(object)->~TypeName##Private();                                       \
    ::vyx::standin::live_remove(#TypeName);                                               \
    G_OBJECT_CLASS(type_name##_parent_class)->finalize(object);                           \
  }                                                                                       \
  [[maybe_unused]] static ::vyx::standin::PropertyBag &type_name##_bag(GObject *object) { \
    return type_name##_priv(object)->props;                                               \
  }
