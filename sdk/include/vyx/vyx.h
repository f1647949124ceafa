/* libvyx: the remote-display SDK. Include this header only. */
#ifndef VYX_H
#define VYX_H

#include <vyx/vyx-authenticator.h>
#include <vyx/vyx-channels.h>
#include <vyx/vyx-client.h>
#include <vyx/vyx-collaboration.h>
#include <vyx/vyx-connection-file.h>
#include <vyx/vyx-connection-url.h>
#include <vyx/vyx-devices.h>
#include <vyx/vyx-display.h>
#include <vyx/vyx-enums.h>
#include <vyx/vyx-errors.h>
#include <vyx/vyx-filestorage.h>
#include <vyx/vyx-global.h>
#include <vyx/vyx-gtk.h>
#include <vyx/vyx-info.h>
#include <vyx/vyx-metrics.h>
#include <vyx/vyx-notification.h>
#include <vyx/vyx-probe.h>
#include <vyx/vyx-proxy.h>
#include <vyx/vyx-session-target.h>
#include <vyx/vyx-stats.h>
#include <vyx/vyx-tokens.h>
#include <vyx/vyx-types.h>

#endif /* VYX_H */
