/*
 * Holds one pointer to a GLib value and releases it with a function picked from its type at
 * compile time. FreeTraits maps a type to that function, mostly through FreeWith, and Unique calls
 * it from reset(), on which the destructor, the assignments and out() rely. Copying is deleted, so
 * ownership leaves an object only by a move or by release(). For a reference-counted type, what is
 * owned is one reference, and the value may live on after it is dropped.
 */
#pragma once

// Single ownership of GLib values that are not GObjects (strings, errors, variants, ...).

#include <gio/gio.h>
#include <glib.h>

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvanes::glib {

// How a T* is released. Specialise it for more types, usually by deriving from FreeWith:
//   template <> struct glib::FreeTraits<GtkTreePath> : glib::FreeWith<GtkTreePath, gtk_tree_path_free> {};
template <class T>
struct FreeTraits;

// Free is a template argument, so a Unique stores nothing but its pointer.
template <class T, auto Free>
struct FreeWith {
  static void free(T* pointer) noexcept { Free(pointer); }
};

// Strings: Unique<gchar> holds a gchar*, Unique<gchar*> holds a NULL-terminated gchar**.
template <>
struct FreeTraits<gchar> : FreeWith<gchar, g_free> {};
// Frees the strings as well as the array, so it does not suit an array of borrowed strings.
template <>
struct FreeTraits<gchar*> : FreeWith<gchar*, g_strfreev> {};

template <>
struct FreeTraits<GError> : FreeWith<GError, g_error_free> {};
// Unique does not sink a floating variant. A function that does sink it takes over the only
// reference, so pass such a variant with release(), not get().
template <>
struct FreeTraits<GVariant> : FreeWith<GVariant, g_variant_unref> {};
template <>
struct FreeTraits<GVariantType> : FreeWith<GVariantType, g_variant_type_free> {};
template <>
struct FreeTraits<GVariantIter> : FreeWith<GVariantIter, g_variant_iter_free> {};
// Suits builders from g_variant_builder_new; one set up on the stack with g_variant_builder_init
// is cleared instead.
template <>
struct FreeTraits<GVariantBuilder> : FreeWith<GVariantBuilder, g_variant_builder_unref> {};
template <>
struct FreeTraits<GVariantDict> : FreeWith<GVariantDict, g_variant_dict_unref> {};
template <>
struct FreeTraits<GKeyFile> : FreeWith<GKeyFile, g_key_file_unref> {};
template <>
struct FreeTraits<GBytes> : FreeWith<GBytes, g_bytes_unref> {};
template <>
struct FreeTraits<GByteArray> : FreeWith<GByteArray, g_byte_array_unref> {};
template <>
struct FreeTraits<GArray> : FreeWith<GArray, g_array_unref> {};
// The elements are freed only if the array was given an element free function.
template <>
struct FreeTraits<GPtrArray> : FreeWith<GPtrArray, g_ptr_array_unref> {};
template <>
struct FreeTraits<GHashTable> : FreeWith<GHashTable, g_hash_table_unref> {};
template <>
struct FreeTraits<GMainLoop> : FreeWith<GMainLoop, g_main_loop_unref> {};
template <>
struct FreeTraits<GMainContext> : FreeWith<GMainContext, g_main_context_unref> {};
// Dropping the reference does not detach a source: an attached one stays with its context until
// g_source_destroy or until its callback removes it.
template <>
struct FreeTraits<GSource> : FreeWith<GSource, g_source_unref> {};
template <>
struct FreeTraits<GDateTime> : FreeWith<GDateTime, g_date_time_unref> {};
template <>
struct FreeTraits<GTimeZone> : FreeWith<GTimeZone, g_time_zone_unref> {};
template <>
struct FreeTraits<GUri> : FreeWith<GUri, g_uri_unref> {};
template <>
struct FreeTraits<GRegex> : FreeWith<GRegex, g_regex_unref> {};
template <>
struct FreeTraits<GMatchInfo> : FreeWith<GMatchInfo, g_match_info_unref> {};
template <>
struct FreeTraits<GChecksum> : FreeWith<GChecksum, g_checksum_free> {};
template <>
struct FreeTraits<GHmac> : FreeWith<GHmac, g_hmac_unref> {};
template <>
struct FreeTraits<GTimer> : FreeWith<GTimer, g_timer_destroy> {};
template <>
struct FreeTraits<GDir> : FreeWith<GDir, g_dir_close> {};
template <>
struct FreeTraits<GMappedFile> : FreeWith<GMappedFile, g_mapped_file_unref> {};
template <>
struct FreeTraits<GOptionContext> : FreeWith<GOptionContext, g_option_context_free> {};
template <>
struct FreeTraits<GParamSpec> : FreeWith<GParamSpec, g_param_spec_unref> {};
template <>
struct FreeTraits<GClosure> : FreeWith<GClosure, g_closure_unref> {};
template <>
struct FreeTraits<GResource> : FreeWith<GResource, g_resource_unref> {};
template <>
struct FreeTraits<GSettingsSchema> : FreeWith<GSettingsSchema, g_settings_schema_unref> {};
template <>
struct FreeTraits<GSettingsSchemaKey> : FreeWith<GSettingsSchemaKey, g_settings_schema_key_unref> {};
template <>
struct FreeTraits<GSettingsSchemaSource> : FreeWith<GSettingsSchemaSource, g_settings_schema_source_unref> {};
// g_string_free takes a second argument, so FreeWith does not fit. TRUE frees the characters along
// with the GString.
template <>
struct FreeTraits<GString> {
  static void free(GString* string) noexcept { g_string_free(string, TRUE); }
};

// FreeTraits<T> has no general definition, so for a type without a specialisation this is false
// and Unique<T> is rejected where it is named.
template <class T, class Traits>
concept Releasable = requires(T* pointer) {
  Traits::free(pointer);
};

// The single owner of a T*, released with FreeTraits<T> (or Traits).
template <class T, class Traits = FreeTraits<T>>
requires Releasable<T, Traits>
class Unique {
 public:
  using element_type = T;

  constexpr Unique() noexcept = default;
  // Implicit, so a function returning a Unique can simply return nullptr; taking over a real
  // pointer has to be spelled out.
  constexpr Unique(std::nullptr_t) noexcept {}
  // Takes over `pointer`.
  explicit Unique(T* pointer) noexcept : ptr_(pointer) {}

  Unique(Unique&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Unique& operator=(Unique&& other) noexcept {
    // Moving an object onto itself keeps its value: release() empties it first, then reset() finds
    // nothing to free and puts the pointer back.
    reset(other.release());
    return *this;
  }
  Unique& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // The caller must free the result, or pass it to something that does.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset(T* pointer = nullptr) noexcept {
    // The new pointer is stored before the old one is freed, and NULL never reaches Traits::free.
    // Do not pass the pointer already held: it would be freed and still kept.
    if (T* old = std::exchange(ptr_, pointer)) Traits::free(old);
  }

  // For C out-parameters (GError**, gchar**, ...): frees the current value and returns the
  // slot for the callee to fill.
  [[nodiscard]] T** out() noexcept {
    // The old value would leak once the callee overwrites the slot, and a GError** must point to
    // NULL before the call.
    reset();
    return &ptr_;
  }

  // The text of a Unique<gchar>; empty when null.
  std::string_view view() const noexcept requires std::is_same_v<T, gchar> {
    return ptr_ ? std::string_view(ptr_) : std::string_view();
  }

  // Compares addresses: two strings with the same text in separate allocations are unequal.
  friend bool operator==(const Unique& a, const Unique& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Unique& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Takes over `pointer` with the free function of its type: auto text = glib::own(g_strdup(...)).
template <class T>
[[nodiscard]] Unique<T> own(T* pointer) noexcept {
  // T is deduced from the pointer, so a gchar** gives Unique<gchar*>. A const pointer does not
  // compile, as no FreeTraits here covers a const type.
  return Unique<T>(pointer);
}

}  // namespace corvanes::glib
