#pragma once

// The GTypes of the SDK objects and records that the viewer's classes use as property and
// signal types, in one place.

#include <glib-object.h>

#include "vyx/client.hpp"
#include "vyx/collaborator.hpp"
#include "vyx/extension_info.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/filestorage_item.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"
#include "vyx/session_target.hpp"

namespace viewer::sdk_types {

inline GType client() noexcept { return vyx::Client::static_type(); }
inline GType session_target() noexcept { return vyx::SessionTarget::static_type(); }
inline GType filestorage() noexcept { return vyx::Filestorage::static_type(); }
inline GType filestorage_item() noexcept { return vyx::FilestorageItem::static_type(); }
inline GType notification_store() noexcept { return vyx::NotificationStore::static_type(); }
inline GType notification() noexcept { return vyx::Notification::static_type(); }
inline GType collaborator() noexcept { return vyx::Collaborator::static_type(); }
inline GType extension_info() noexcept { return vyx::ExtensionInfo::static_type(); }

}  // namespace viewer::sdk_types
