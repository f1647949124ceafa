#pragma once

// One entry of a folder of the remote file storage.

#include <vyx/vyx.h>

#include <optional>
#include <string>

#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class FilestorageItem : public ObjectWrapper<VyxFilestorageItem> {
 public:
  explicit FilestorageItem(corvanes::glib::Ref<VyxFilestorageItem> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_filestorage_item_get_type(); }

  std::optional<std::string> path() const;
  std::optional<std::string> display_name() const;
  FilestorageItemType item_type() const;
};

}  // namespace vyx
