#pragma once

// The session's channel objects without media: statistics, collaboration and the notification
// store (the device channels are in devices.hpp).

#include "vyx/collaboration.hpp"
#include "vyx/devices.hpp"
#include "vyx/notification_store.hpp"
#include "vyx/stats.hpp"
