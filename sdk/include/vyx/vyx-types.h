/* libvyx: common declarations shared by every header of the remote-display SDK. */
#ifndef VYX_TYPES_H
#define VYX_TYPES_H

#include <gio/gio.h>
#include <glib-object.h>

G_BEGIN_DECLS

#if defined(__GNUC__) || defined(__clang__)
#define VYX_API __attribute__((visibility("default"))) extern
#else
#define VYX_API extern
#endif

/* Ownership conventions of this library:
 * - Objects returned by getters are owned by the SDK (transfer none); take a reference to keep
 *   one. Objects returned by constructors (`*_new`) are new, non-floating references.
 * - Records returned by getters and constructors are owned by the caller unless the function
 *   says "borrowed". Counted records are released with `*_unref`, freed records with `*_free`,
 *   boxed records with g_boxed_free() of their GType.
 * - Text marked "owned" is freed with g_free(); "borrowed" text lives as long as its record.
 * - Every `*_async` start function completes exactly once, on the thread-default main context
 *   of the thread that started it. */

/* Objects. */
typedef struct _VyxClient VyxClient;
typedef struct _VyxAuthenticator VyxAuthenticator;
typedef struct _VyxProbeEndpoint VyxProbeEndpoint;
typedef struct _VyxDisplay VyxDisplay;
typedef struct _VyxAudio VyxAudio;
typedef struct _VyxKeyboard VyxKeyboard;
typedef struct _VyxPointer VyxPointer;
typedef struct _VyxWebcam VyxWebcam;
typedef struct _VyxSmartcard VyxSmartcard;
typedef struct _VyxTimezone VyxTimezone;
typedef struct _VyxWebauthn VyxWebauthn;
typedef struct _VyxStats VyxStats;
typedef struct _VyxPrinter VyxPrinter;
typedef struct _VyxFilestorage VyxFilestorage;
typedef struct _VyxFilestorageItem VyxFilestorageItem;
typedef struct _VyxCollaboration VyxCollaboration;
typedef struct _VyxCollaborator VyxCollaborator;
typedef struct _VyxNotification VyxNotification;
typedef struct _VyxNotificationStore VyxNotificationStore;
typedef struct _VyxReconnectionTokenProvider VyxReconnectionTokenProvider;
typedef struct _VyxGatewayTokenProvider VyxGatewayTokenProvider;
typedef struct _VyxMetricRegistry VyxMetricRegistry;
typedef struct _VyxMetricReporter VyxMetricReporter;
typedef struct _VyxCursor VyxCursor;

/* Records. */
typedef struct _VyxSessionTarget VyxSessionTarget;
typedef struct _VyxProxy VyxProxy;
typedef struct _VyxConnectionUrl VyxConnectionUrl;
typedef struct _VyxConnectionFile VyxConnectionFile;
typedef struct _VyxDisplayHead VyxDisplayHead;
typedef struct _VyxDisplayLayout VyxDisplayLayout;
typedef struct _VyxDisplayCaps VyxDisplayCaps;
typedef struct _VyxDisplayQuality VyxDisplayQuality;
typedef struct _VyxDisplayMapper VyxDisplayMapper;
typedef struct _VyxDisplayMapping VyxDisplayMapping;
typedef struct _VyxRenderConfig VyxRenderConfig;
typedef struct _VyxWebcamDevice VyxWebcamDevice;
typedef struct _VyxChannelName VyxChannelName;
typedef struct _VyxVirtualChannelInfo VyxVirtualChannelInfo;
typedef struct _VyxSoftwareInfo VyxSoftwareInfo;
typedef struct _VyxExtensionInfo VyxExtensionInfo;
typedef struct _VyxSystemResourceMonitor VyxSystemResourceMonitor;

/* A display view draws remote heads into a GTK widget; a render window is the display view
 * that renders on an existing widget. Both are the same kind of handle, so a render window can
 * be given wherever a display view is expected. */
typedef struct _VyxDisplayView VyxDisplayView;
typedef struct _VyxDisplayView VyxRenderWindow;

/* A plain rectangle, passed by address and filled by value. */
typedef struct {
  gint32 x;
  gint32 y;
  gint32 width;
  gint32 height;
} VyxRect;

G_END_DECLS

#endif /* VYX_TYPES_H */
