// Connection statistics.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "records.hpp"

using namespace vyx::standin;

struct _VyxStats {
  GObject parent_instance;
};

namespace {

enum {
  STATS_PROP_0,
  STATS_PROP_FPS,
  STATS_PROP_LATENCY,
  STATS_PROP_TIME_TO_FIRST_FRAME,
  STATS_PROP_BYTES_RECEIVED,
  STATS_N_PROPS
};

// Shared by all instances: GObject runs vyx_stats_class_init() before it builds the first
// instance, so each PropertyBag finds the slots filled. Slot 0 stays null because GObject reserves
// property id 0.
GParamSpec *stats_pspecs[STATS_N_PROPS];

}  // namespace

struct VyxStatsPrivate {
  PropertyBag props{stats_pspecs, STATS_N_PROPS};
  // A time to the first frame given from outside (a scenario, the control socket, a test) for
  // the coming or current connection: the engine's own clock then leaves it alone.
  bool time_to_first_frame_given = false;
};

VYX_STANDIN_DEFINE_FINAL(VyxStats, vyx_stats, G_TYPE_OBJECT)

// Only the stand-in's control sets these read-only properties.
static void vyx_stats_set_property(GObject *object, guint id, const GValue *value,
                                   GParamSpec *pspec) {
  // The engine's own measurement writes to the bag directly and does not pass through here, so it
  // cannot mark its own value as given.
  if (id == STATS_PROP_TIME_TO_FIRST_FRAME)
    vyx_stats_priv(object)->time_to_first_frame_given = true;
  bag_set_property<vyx_stats_bag>(object, id, value, pspec);
}

static void vyx_stats_class_init(VyxStatsClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_stats_finalize;
  object_class->get_property = bag_get_property<vyx_stats_bag>;
  object_class->set_property = vyx_stats_set_property;
  stats_pspecs[STATS_PROP_FPS] =
      g_param_spec_uint("fps", nullptr, nullptr, 0, G_MAXUINT, 0, kReadOnly);
  stats_pspecs[STATS_PROP_LATENCY] =
      g_param_spec_int64("latency", nullptr, nullptr, G_MININT64, G_MAXINT64, 0, kReadOnly);
  // The declared default is -1 rather than 0, which keeps an unset time apart from a measured 0.
  stats_pspecs[STATS_PROP_TIME_TO_FIRST_FRAME] = g_param_spec_int64(
      "time-to-first-frame", nullptr, nullptr, G_MININT64, G_MAXINT64, -1, kReadOnly);
  stats_pspecs[STATS_PROP_BYTES_RECEIVED] =
      g_param_spec_uint64("bytes-received", nullptr, nullptr, 0, G_MAXUINT64, 0, kReadOnly);
  // Has to follow the assignments above, since it registers what the array holds at this moment.
  g_object_class_install_properties(object_class, STATS_N_PROPS, stats_pspecs);
}

guint64 vyx_stats_get_bytes_received(VyxStats *stats) {
  g_return_val_if_fail(VYX_IS_STATS(stats), 0);
  return vyx_stats_priv(stats)->props.get_uint64(STATS_PROP_BYTES_RECEIVED);
}

// The frame rate replaces the previous one, while `bytes` is an increment on top of the running
// total.
void vyx::standin::stats_add_frames(VyxStats *stats, guint fps, guint64 bytes) {
  g_return_if_fail(VYX_IS_STATS(stats));
  auto &props = vyx_stats_priv(stats)->props;
  props.set_uint(G_OBJECT(stats), STATS_PROP_FPS, fps);
  const guint64 before = props.get_uint64(STATS_PROP_BYTES_RECEIVED);
  // The sum stops at the top instead of wrapping round: with 10 left below G_MAXUINT64, adding 25
  // stores G_MAXUINT64. Comparing with the remaining room keeps the test itself from overflowing.
  props.set_uint64(G_OBJECT(stats), STATS_PROP_BYTES_RECEIVED,
                   bytes > G_MAXUINT64 - before ? G_MAXUINT64 : before + bytes);
}

void vyx::standin::stats_measure_time_to_first_frame(VyxStats *stats, gint64 microseconds) {
  g_return_if_fail(VYX_IS_STATS(stats));
  auto *priv = vyx_stats_priv(stats);
  if (priv->time_to_first_frame_given) return;
  priv->props.set_int64(G_OBJECT(stats), STATS_PROP_TIME_TO_FIRST_FRAME, microseconds);
}

// Lowers the flag and nothing else; the stored time stays readable until a new one replaces it.
void vyx::standin::stats_end_connection(VyxStats *stats) {
  g_return_if_fail(VYX_IS_STATS(stats));
  vyx_stats_priv(stats)->time_to_first_frame_given = false;
}
