#pragma once

// Construct properties collected in order and handed to g_object_new_with_properties at once.
// Up to sixteen properties are kept without a further allocation.

#include <glib-object.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "vyx/text.hpp"

namespace vyx {

class ObjectBuilder {
 public:
  static constexpr std::size_t kInlineProperties = 16;

  explicit ObjectBuilder(GType type) noexcept : type_(type) {}
  ObjectBuilder(ObjectBuilder&& other) noexcept;
  ObjectBuilder& operator=(ObjectBuilder&&) = delete;
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  ~ObjectBuilder();

  ObjectBuilder& property_uint(const char* name, std::uint32_t value);
  ObjectBuilder& property_uint64(const char* name, std::uint64_t value);
  ObjectBuilder& property_boolean(const char* name, bool value);
  // A value of the GEnum type `enum_type`, passed as its raw value.
  ObjectBuilder& property_enum(const char* name, GType enum_type, std::int32_t raw);
  // A boxed record; the value takes over `owned` (one reference or copy).
  ObjectBuilder& property_boxed_take(const char* name, GType boxed_type, gpointer owned);
  // A text; absent is NULL.
  ObjectBuilder& property_text(const char* name, OptionalText text);

  std::size_t size() const noexcept { return size_; }
  // The names collected so far, in the order they were added (the order in which the object
  // receives them).
  std::vector<std::string_view> names() const;

  // Creates the object with every collected property, in the order they were added.
  corvanes::glib::Ref<GObject> build();

 private:
  // A new slot for `name`, its value initialised to `type`.
  GValue* add(const char* name, GType type);
  const char* name_at(std::size_t i) const noexcept {
    return i < kInlineProperties ? names_[i] : more_names_[i - kInlineProperties];
  }
  GValue* value_at(std::size_t i) noexcept {
    return i < kInlineProperties ? &values_[i] : &more_values_[i - kInlineProperties];
  }

  GType type_;
  std::size_t size_ = 0;
  std::array<const char*, kInlineProperties> names_{};
  std::array<GValue, kInlineProperties> values_{};
  std::vector<const char*> more_names_;
  std::vector<GValue> more_values_;
};

}  // namespace vyx
