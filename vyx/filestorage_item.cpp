/*
 * Reads one storage entry, partly through the SDK's getter functions and partly, for size and
 * timestamp, through GObject properties looked up by name.
 */
#include "vyx/filestorage_item.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::optional<std::string> FilestorageItem::path() const {
  return detail::take_text(vyx_filestorage_item_get_path(raw()));
}

std::optional<std::string> FilestorageItem::display_name() const {
  return detail::take_text(vyx_filestorage_item_get_display_name(raw()));
}

FilestorageItemType FilestorageItem::item_type() const {
  return FilestorageItemType::from_raw(static_cast<std::int32_t>(vyx_filestorage_item_get_item_type(raw())));
}

std::uint64_t FilestorageItem::size() const { return property<std::uint64_t>("size"); }

std::optional<corvanes::glib::Unique<GDateTime>> FilestorageItem::timestamp() const {
  GParamSpec* pspec = detail::checked_property(raw(), "timestamp", G_TYPE_DATE_TIME);
  GValue value = G_VALUE_INIT;
  // The value takes the type the property itself declares, which g_object_get_property can then
  // fill.
  g_value_init(&value, pspec->value_type);
  g_object_get_property(object(), "timestamp", &value);
  // The duplicate must be made before the unset, which releases the value's own timestamp. An
  // unset property gives NULL here and ends as absent.
  auto* timestamp = static_cast<GDateTime*>(g_value_dup_boxed(&value));
  g_value_unset(&value);
  if (!timestamp) return std::nullopt;
  return corvanes::glib::Unique<GDateTime>(timestamp);
}

}  // namespace vyx
