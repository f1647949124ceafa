/*
 * Collects typed construct properties and creates a GObject from them in one call. Each property_
 * method asks add for a slot, fills the value and returns the builder for chaining; build then
 * passes names and values as parallel arrays. The first sixteen live in fixed arrays and later
 * ones in vectors, with size_ counting both. The builder owns the contents of its values until its
 * destructor unsets them.
 */
#include "vyx/object_builder.hpp"

#include <cstring>
#include <string>

namespace vyx {

// Setting the source's size_ to 0 is what keeps its destructor from unsetting values that now
// belong here, which would free their contents twice.
ObjectBuilder::ObjectBuilder(ObjectBuilder&& other) noexcept
    : type_(other.type_),
      size_(std::exchange(other.size_, 0)),
      names_(other.names_),
      values_(other.values_),
      more_names_(std::move(other.more_names_)),
      more_values_(std::move(other.more_values_)) {
  // The values were moved bit for bit; the source no longer owns them.
  other.values_ = {};
  other.more_values_.clear();
}

ObjectBuilder::~ObjectBuilder() {
  for (std::size_t i = 0; i < size_; ++i) g_value_unset(value_at(i));
}

std::vector<std::string_view> ObjectBuilder::names() const {
  std::vector<std::string_view> names;
  names.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) names.emplace_back(name_at(i));
  return names;
}

// Returns the new slot's value, ready for the matching g_value_set call. Use the pointer before
// the next add, because growing more_values_ can move its elements.
GValue* ObjectBuilder::add(const char* name, GType type) {
  // Interned: the builder never depends on the lifetime of the caller's text.
  const char* interned = g_intern_string(name);
  GValue* value;
  // With sixteen properties stored, size_ is 16, so the seventeenth goes to index 0 of the
  // vectors, where name_at and value_at look for it.
  if (size_ < kInlineProperties) {
    names_[size_] = interned;
    value = &values_[size_];
  } else {
    more_names_.push_back(interned);
    more_values_.push_back(G_VALUE_INIT);
    value = &more_values_.back();
  }
  ++size_;
  *value = G_VALUE_INIT;
  g_value_init(value, type);
  return value;
}

ObjectBuilder& ObjectBuilder::property_uint(const char* name, std::uint32_t value) {
  g_value_set_uint(add(name, G_TYPE_UINT), value);
  return *this;
}

ObjectBuilder& ObjectBuilder::property_uint64(const char* name, std::uint64_t value) {
  g_value_set_uint64(add(name, G_TYPE_UINT64), value);
  return *this;
}

ObjectBuilder& ObjectBuilder::property_boolean(const char* name, bool value) {
  g_value_set_boolean(add(name, G_TYPE_BOOLEAN), value ? TRUE : FALSE);
  return *this;
}

ObjectBuilder& ObjectBuilder::property_enum(const char* name, GType enum_type, std::int32_t raw) {
  g_value_set_enum(add(name, enum_type), raw);
  return *this;
}

ObjectBuilder& ObjectBuilder::property_boxed_take(const char* name, GType boxed_type, gpointer owned) {
  g_value_take_boxed(add(name, boxed_type), owned);
  return *this;
}

ObjectBuilder& ObjectBuilder::property_text(const char* name, OptionalText text) {
  GValue* value = add(name, G_TYPE_STRING);
  // The std::string supplies the terminating NUL that a view may lack, and GLib copies the text.
  // When absent, the value keeps its initial NULL and the property is still passed.
  if (text) g_value_set_string(value, std::string(*text).c_str());
  return *this;
}

corvanes::glib::Ref<GObject> ObjectBuilder::build() {
  GObject* object;
  if (size_ <= kInlineProperties) {
    object = g_object_new_with_properties(type_, static_cast<guint>(size_), names_.data(), values_.data());
  } else {
    // One contiguous list, in order: the inline properties, then the others.
    std::vector<const char*> names(names_.begin(), names_.end());
    names.insert(names.end(), more_names_.begin(), more_names_.end());
    // These are bitwise copies that share contents with the builder's values, so they must not be
    // unset here.
    std::vector<GValue> values(values_.begin(), values_.end());
    values.insert(values.end(), more_values_.begin(), more_values_.end());
    object = g_object_new_with_properties(type_, static_cast<guint>(size_), names.data(), values.data());
  }
  // Such an object starts with a floating reference, which has to be sunk to become owned; other
  // objects already come with a full reference to adopt.
  if (G_IS_INITIALLY_UNOWNED(object)) return corvanes::glib::Ref<GObject>::sink(object);
  return corvanes::glib::Ref<GObject>::adopt(object);
}

}  // namespace vyx
