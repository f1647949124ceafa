#pragma once

// The session's channel objects that the binding wraps without operations of their own yet (the
// device channels are in devices.hpp):
// each is one strong reference to the SDK object, obtained from the client.

#include <vyx/vyx.h>

#include "vyx/devices.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

#define VYX_CHANNEL_WRAPPER(Name, CType, get_type)                                            \
  class Name : public ObjectWrapper<CType> {                                                  \
   public:                                                                                    \
    explicit Name(corvanes::glib::Ref<CType> ref) noexcept : ObjectWrapper(std::move(ref)) {} \
    static GType static_type() noexcept { return get_type(); }                                \
  }

VYX_CHANNEL_WRAPPER(Stats, VyxStats, vyx_stats_get_type);
VYX_CHANNEL_WRAPPER(Collaboration, VyxCollaboration, vyx_collaboration_get_type);
VYX_CHANNEL_WRAPPER(NotificationStore, VyxNotificationStore, vyx_notification_store_get_type);

#undef VYX_CHANNEL_WRAPPER

}  // namespace vyx
