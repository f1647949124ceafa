// The webcam channel and its local cameras.
#include <vyx/vyx.h>

#include <memory>
#include <vector>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Keeps a webcam channel's status, device id and target bitrate in a property bag, next to a list
// of local cameras. The status is moved from three sides: the attach call and its completion hook,
// detaching, and the client's own status. They can overlap, so the hook settles an attach only if
// the status still reads Attaching when the answer arrives. The viewer's attach, detach and setter
// calls are recorded, while the control function that replaces the camera list only announces it
// with a signal.
struct _VyxWebcam {
  GObject parent_instance;
};

namespace {

enum {
  WEBCAM_PROP_0,
  WEBCAM_PROP_STATUS,
  WEBCAM_PROP_DEVICE_ID,
  WEBCAM_PROP_TARGET_BITRATE,
  WEBCAM_N_PROPS
};

// Slot 0 stays NULL because GObject reserves property id 0. Class init fills the rest before the
// first instance hands this array to its property bag.
GParamSpec *webcam_pspecs[WEBCAM_N_PROPS];

enum { WEBCAM_SIGNAL_DEVICE_LIST_UPDATED, WEBCAM_N_SIGNALS };

guint webcam_signals[WEBCAM_N_SIGNALS];

}  // namespace

struct VyxWebcamPrivate {
  PropertyBag props{webcam_pspecs, WEBCAM_N_PROPS};
  // Holds one reference per camera, released when the list is replaced or the object goes.
  std::vector<VyxWebcamDevice *> devices;

  ~VyxWebcamPrivate() {
    for (auto *device : devices) vyx_webcam_device_unref(device);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxWebcam, vyx_webcam, G_TYPE_OBJECT)

namespace {

// A weak reference for callbacks that may outlive the webcam. GLib requires a GWeakRef to stay at
// one address, so it is held through a shared pointer: copies of the callback share it instead of
// moving it.
struct WeakWebcam {
  GWeakRef ref;
  explicit WeakWebcam(VyxWebcam *webcam) { g_weak_ref_init(&ref, webcam); }
  ~WeakWebcam() { g_weak_ref_clear(&ref); }
};

void set_status(VyxWebcam *webcam, gint status) {
  vyx_webcam_priv(webcam)->props.set_enum(G_OBJECT(webcam), WEBCAM_PROP_STATUS, status);
}

}  // namespace

static void vyx_webcam_class_init(VyxWebcamClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_webcam_finalize;
  object_class->get_property = bag_get_property<vyx_webcam_bag>;
  object_class->set_property = bag_set_property<vyx_webcam_bag>;
  webcam_pspecs[WEBCAM_PROP_STATUS] =
      g_param_spec_enum("status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  webcam_pspecs[WEBCAM_PROP_DEVICE_ID] =
      g_param_spec_int("device-id", nullptr, nullptr, G_MININT32, G_MAXINT32, 0, kReadWrite);
  webcam_pspecs[WEBCAM_PROP_TARGET_BITRATE] =
      g_param_spec_uint("target-bitrate", nullptr, nullptr, 0, G_MAXUINT, 0, kReadWrite);
  g_object_class_install_properties(object_class, WEBCAM_N_PROPS, webcam_pspecs);
  webcam_signals[WEBCAM_SIGNAL_DEVICE_LIST_UPDATED] =
      g_signal_new("device-list-updated", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 0);
}

void vyx_webcam_attach_async(VyxWebcam *webcam, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  auto *priv = vyx_webcam_priv(webcam);
  Args args;
  args.number("device_id", priv->props.get_int(WEBCAM_PROP_DEVICE_ID))
      .boolean("cancellable", cancellable != nullptr);
  // Attaching while the call runs; Attached on success, back where it was on any failure.
  const gint before = static_cast<gint>(priv->props.get_enum(WEBCAM_PROP_STATUS));
  // Set only after the previous status has been read, which would otherwise be lost, and before
  // the call starts, so that its completion finds Attaching to settle.
  set_status(webcam, VYX_FEATURE_STATUS_ATTACHING);
  auto weak = std::make_shared<WeakWebcam>(webcam);
  Hooks hooks;
  // Captures the weak reference, so a running attach does not keep the webcam alive through this
  // hook.
  hooks.on_complete = [weak, before](const GError *error) {
    // Answers a strong reference, or NULL once the webcam is gone. Holding it keeps the object
    // alive during the status change; the unref at the end balances it.
    auto *target = static_cast<VyxWebcam *>(g_weak_ref_get(&weak->ref));
    if (!target) return;
    // A client that went away meanwhile took the camera with it: the late answer changes nothing.
    if (vyx_webcam_priv(target)->props.get_enum(WEBCAM_PROP_STATUS) ==
        VYX_FEATURE_STATUS_ATTACHING) {
      // For example, an attach begun at Available goes to Attaching, then to Attached on success
      // or back to Available on an error.
      set_status(target, error ? before : VYX_FEATURE_STATUS_ATTACHED);
    }
    g_object_unref(target);
  };
  // The function's own address is the tag of the call; vyx_webcam_attach_finish() has to pass the
  // same one.
  start("vyx_webcam_attach_async", reinterpret_cast<gpointer>(vyx_webcam_attach_async), webcam,
        cancellable, callback, user_data, args, nullptr, {}, std::move(hooks));
}

gboolean vyx_webcam_attach_finish(VyxWebcam *webcam, GAsyncResult *result, GError **error) {
  return finish_boolean(webcam, result, reinterpret_cast<gpointer>(vyx_webcam_attach_async), error);
}

void vyx_webcam_detach(VyxWebcam *webcam) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  Args args;
  record("vyx_webcam_detach", webcam, args);
  // An attached camera passes through Detaching; the channel stays available.
  const auto status = vyx_webcam_priv(webcam)->props.get_enum(WEBCAM_PROP_STATUS);
  // In any other state the call is only recorded. During an attach the status therefore stays
  // Attaching, and the completion hook still decides how it ends.
  if (status == VYX_FEATURE_STATUS_ATTACHED || status == VYX_FEATURE_STATUS_ACTIVE) {
    set_status(webcam, VYX_FEATURE_STATUS_DETACHING);
    set_status(webcam, VYX_FEATURE_STATUS_AVAILABLE);
  }
}

gint vyx_webcam_get_status(VyxWebcam *webcam) {
  g_return_val_if_fail(VYX_IS_WEBCAM(webcam), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_webcam_priv(webcam)->props.get_enum(WEBCAM_PROP_STATUS));
}

guint vyx_webcam_get_n_devices(VyxWebcam *webcam) {
  g_return_val_if_fail(VYX_IS_WEBCAM(webcam), 0);
  return static_cast<guint>(vyx_webcam_priv(webcam)->devices.size());
}

// The pointer is borrowed: the list keeps the reference, so a caller that needs the camera beyond
// the next replacement of the list must take its own. An index past the end answers NULL.
VyxWebcamDevice *vyx_webcam_get_device(VyxWebcam *webcam, guint index) {
  g_return_val_if_fail(VYX_IS_WEBCAM(webcam), nullptr);
  auto &devices = vyx_webcam_priv(webcam)->devices;
  return index < devices.size() ? devices[index] : nullptr;
}

gint32 vyx_webcam_get_device_id(VyxWebcam *webcam) {
  g_return_val_if_fail(VYX_IS_WEBCAM(webcam), 0);
  return vyx_webcam_priv(webcam)->props.get_int(WEBCAM_PROP_DEVICE_ID);
}

// Changes only the property and leaves the status alone; the next attach records the id it finds
// there.
void vyx_webcam_set_device_id(VyxWebcam *webcam, gint32 device_id) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  Args args;
  args.number("device_id", device_id);
  record("vyx_webcam_set_device_id", webcam, args);
  vyx_webcam_priv(webcam)->props.set_int(G_OBJECT(webcam), WEBCAM_PROP_DEVICE_ID, device_id);
}

void vyx_webcam_set_target_bitrate(VyxWebcam *webcam, guint bitrate) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  Args args;
  args.unsigned_number("bitrate", bitrate);
  record("vyx_webcam_set_target_bitrate", webcam, args);
  vyx_webcam_priv(webcam)->props.set_uint(G_OBJECT(webcam), WEBCAM_PROP_TARGET_BITRATE, bitrate);
}

// Replaces the whole list. `ids` may be NULL only when `n_devices` is 0. `names` may be NULL as a
// whole; otherwise it needs `n_devices` entries, each of which may be passed on as NULL.
void vyx_standin_webcam_set_devices(VyxWebcam *webcam, const gint32 *ids, const char *const *names,
                                    guint n_devices) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  g_return_if_fail(n_devices == 0 || ids);
  std::vector<VyxWebcamDevice *> next;
  for (guint i = 0; i < n_devices; ++i)
    next.push_back(webcam_device_new(ids[i], names ? names[i] : nullptr));
  auto &devices = vyx_webcam_priv(webcam)->devices;
  // After the swap `next` holds the old cameras, and the loop below releases them. The signal
  // comes last, so its handlers already read the new list; it is also emitted when the list is
  // empty or unchanged.
  next.swap(devices);
  for (auto *device : next) vyx_webcam_device_unref(device);
  g_signal_emit(webcam, webcam_signals[WEBCAM_SIGNAL_DEVICE_LIST_UPDATED], 0);
}

// Derives the new status from the current one and the client's. If that moves the webcam out of
// Attaching, an attach that completes later leaves the status as it is.
void vyx::standin::webcam_follow_client_status(VyxWebcam *webcam, gint status) {
  g_return_if_fail(VYX_IS_WEBCAM(webcam));
  const auto current =
      static_cast<gint>(vyx_webcam_priv(webcam)->props.get_enum(WEBCAM_PROP_STATUS));
  set_status(webcam, feature_status_following(current, status));
}
