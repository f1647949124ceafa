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

}  // namespace vyx
