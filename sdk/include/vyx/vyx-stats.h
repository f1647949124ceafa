/* libvyx: connection statistics. */
#ifndef VYX_STATS_H
#define VYX_STATS_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Read-only "fps" (guint), "latency" (gint64, microseconds), "time-to-first-frame" (gint64,
 * microseconds, -1 before the first frame), "bytes-received" (guint64). */
VYX_API GType vyx_stats_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_STATS (vyx_stats_get_type())
G_DECLARE_FINAL_TYPE(VyxStats, vyx_stats, VYX, STATS, GObject)

VYX_API guint64 vyx_stats_get_bytes_received(VyxStats *stats);

G_END_DECLS

#endif /* VYX_STATS_H */
