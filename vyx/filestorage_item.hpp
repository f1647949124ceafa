#pragma once

// One entry of a folder of the remote file storage.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/glib/unique.hpp"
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
  // The entry's size in bytes ("size").
  std::uint64_t size() const;
  // When the entry was last changed ("timestamp"); absent when the storage does not say.
  std::optional<corvanes::glib::Unique<GDateTime>> timestamp() const;
};

}  // namespace vyx
