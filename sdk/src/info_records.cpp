// Channel names, virtual channels, cameras, software and extension descriptions.
#include <vyx/vyx.h>

#include <vector>

#include "internal.hpp"
#include "records.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// ---- Channel name ---------------------------------------------------------------------------

struct _VyxChannelName {
  // The literal is the key of the live table, so vyx_standin_live_count("VyxChannelName") finds
  // these records only while both spell it alike. Creating the record adds one and destroying it
  // takes one away.
  LiveCount live{"VyxChannelName"};
  RefCount refs;
  std::string representation;
};

namespace {

// Serves as the copy function of the boxed type, so a boxed copy is the same record with one more
// reference, and the text is not duplicated.
VyxChannelName *channel_name_ref(VyxChannelName *name) {
  name->refs.ref();
  return name;
}

// Accepts 1 to 64 ASCII letters, digits, underscores, hyphens and dots. A colon fails, which is
// what rules out a second separator in a channel name.
bool valid_channel_part(std::string_view part) {
  if (part.empty() || part.size() > 64) return false;
  for (char c : part) {
    // The GLib test ignores the locale, so bytes of multi-byte UTF-8 characters are rejected
    // everywhere.
    if (!g_ascii_isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxChannelName, vyx_channel_name, channel_name_ref, vyx_channel_name_unref)

VyxChannelName *vyx_channel_name_new_from_string(const char *text) {
  if (!text) return nullptr;
  std::string_view view(text);
  // Splits at the first separator. "a::b" gives position 1 and the parts "a" and "b", while
  // "a::b::c" leaves "b::c" as the second part, which fails on its colons.
  auto separator = view.find("::");
  if (separator == std::string_view::npos) return nullptr;
  // The match covers two characters, so separator + 2 is at most the length and substr cannot
  // throw. For "a::" the second part is empty and therefore refused.
  if (!valid_channel_part(view.substr(0, separator)) ||
      !valid_channel_part(view.substr(separator + 2))) {
    return nullptr;
  }
  // A new record starts with a count of one, and that reference belongs to the caller.
  auto *name = new _VyxChannelName();
  name->representation = text;
  return name;
}

void vyx_channel_name_unref(VyxChannelName *name) {
  // The decrement and the test for the last reference are one atomic step, so just one of several
  // threads releasing together deletes the record.
  if (name && name->refs.unref()) delete name;
}

const char *vyx_channel_name_get_representation(VyxChannelName *name) {
  g_return_val_if_fail(name, nullptr);
  // The pointer is borrowed from the record and is valid only while the caller holds a reference.
  return name->representation.c_str();
}

// ---- Virtual channel ------------------------------------------------------------------------

struct _VyxVirtualChannelInfo {
  LiveCount live{"VyxVirtualChannelInfo"};
  RefCount refs;
  std::string name;
  guint64 read_bytes = 0;
  guint64 written_bytes = 0;
  // Held as a plain integer. The value handed to vyx_standin_extension_info_add_virtual_channel is
  // stored without a range check.
  gint status = VYX_VIRTUAL_CHANNEL_STATUS_WAITING;
};

namespace {

// Used both for boxed copies and by vyx_extension_info_get_virtual_channel_info to give the caller
// a reference of its own. It does not check for NULL, so callers must pass a record.
VyxVirtualChannelInfo *virtual_channel_ref(VyxVirtualChannelInfo *info) {
  info->refs.ref();
  return info;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxVirtualChannelInfo, vyx_virtual_channel_info, virtual_channel_ref,
                    vyx_virtual_channel_info_unref)

void vyx_virtual_channel_info_unref(VyxVirtualChannelInfo *info) {
  if (info && info->refs.unref()) delete info;
}

const char *vyx_virtual_channel_info_get_name(VyxVirtualChannelInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return info->name.c_str();
}

guint64 vyx_virtual_channel_info_get_read_bytes(VyxVirtualChannelInfo *info) {
  g_return_val_if_fail(info, 0);
  return info->read_bytes;
}

guint64 vyx_virtual_channel_info_get_written_bytes(VyxVirtualChannelInfo *info) {
  g_return_val_if_fail(info, 0);
  return info->written_bytes;
}

gint vyx_virtual_channel_info_get_status(VyxVirtualChannelInfo *info) {
  g_return_val_if_fail(info, VYX_VIRTUAL_CHANNEL_STATUS_WAITING);
  return info->status;
}

// ---- Camera ---------------------------------------------------------------------------------

struct _VyxWebcamDevice {
  LiveCount live{"VyxWebcamDevice"};
  RefCount refs;
  gint32 id = 0;
  // Optional, so that a missing name (NULL from the getter) stays distinct from an empty one.
  std::optional<std::string> name;
};

G_DEFINE_BOXED_TYPE(VyxWebcamDevice, vyx_webcam_device, vyx_webcam_device_ref,
                    vyx_webcam_device_unref)

namespace vyx::standin {

VyxWebcamDevice *webcam_device_new(gint32 id, const char *name) {
  auto *device = new _VyxWebcamDevice();
  device->id = id;
  // The text is copied, so the caller's buffer may go away afterwards.
  device->name = opt(name);
  return device;
}

}  // namespace vyx::standin

VyxWebcamDevice *vyx_webcam_device_ref(VyxWebcamDevice *device) {
  g_return_val_if_fail(device, nullptr);
  device->refs.ref();
  return device;
}

void vyx_webcam_device_unref(VyxWebcamDevice *device) {
  if (device && device->refs.unref()) delete device;
}

gint32 vyx_webcam_device_get_id(VyxWebcamDevice *device) {
  g_return_val_if_fail(device, 0);
  return device->id;
}

char *vyx_webcam_device_get_name(VyxWebcamDevice *device) {
  g_return_val_if_fail(device, nullptr);
  // Returns a fresh copy that the caller frees with g_free, or NULL when the name is absent.
  return dup(device->name);
}

// ---- Software -------------------------------------------------------------------------------

struct _VyxSoftwareInfo {
  LiveCount live{"VyxSoftwareInfo"};
  RefCount refs;
  std::optional<std::string> arch;
  std::optional<std::string> hostname;
  std::optional<std::string> os;
  std::optional<std::string> version;
};

namespace vyx::standin {

// Makes an independent record, unlike software_info_ref, which shares one. The fields are copied
// one by one because the atomic reference count makes the struct itself non-copyable. The copy
// starts with one reference and is counted as a separate live instance. The argument must not be
// NULL.
VyxSoftwareInfo *software_info_copy(const VyxSoftwareInfo *info) {
  auto *copy = new _VyxSoftwareInfo();
  copy->arch = info->arch;
  copy->hostname = info->hostname;
  copy->os = info->os;
  copy->version = info->version;
  return copy;
}

}  // namespace vyx::standin

namespace {

// Boxed copies share the record; use software_info_copy where a separate one is needed.
VyxSoftwareInfo *software_info_ref(VyxSoftwareInfo *info) {
  info->refs.ref();
  return info;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxSoftwareInfo, vyx_software_info, software_info_ref, vyx_software_info_unref)

VyxSoftwareInfo *vyx_standin_software_info_new(const char *arch, const char *hostname,
                                               const char *os, const char *version) {
  // Each argument may be NULL, and its getter then returns NULL too.
  auto *info = new _VyxSoftwareInfo();
  info->arch = opt(arch);
  info->hostname = opt(hostname);
  info->os = opt(os);
  info->version = opt(version);
  return info;
}

void vyx_software_info_unref(VyxSoftwareInfo *info) {
  if (info && info->refs.unref()) delete info;
}

char *vyx_software_info_get_arch(VyxSoftwareInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return dup(info->arch);
}

char *vyx_software_info_get_hostname(VyxSoftwareInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return dup(info->hostname);
}

char *vyx_software_info_get_os(VyxSoftwareInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return dup(info->os);
}

char *vyx_software_info_get_version(VyxSoftwareInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return dup(info->version);
}

// ---- Extension ------------------------------------------------------------------------------

struct _VyxExtensionInfo {
  LiveCount live{"VyxExtensionInfo"};
  RefCount refs;
  std::string name;
  std::string description;
  std::string path;
  // These two may be absent, whereas name, description and path fall back to an empty string.
  std::optional<std::string> pid;
  std::optional<std::string> virtual_channel_namespace;
  // Holds one reference to each channel, in the order they were added.
  std::vector<VyxVirtualChannelInfo *> channels;

  ~_VyxExtensionInfo() {
    // Drops only the extension's own references. A channel that a caller fetched earlier lives on
    // until that caller releases it.
    for (auto *channel : channels) vyx_virtual_channel_info_unref(channel);
  }
};

G_DEFINE_BOXED_TYPE(VyxExtensionInfo, vyx_extension_info, vyx_extension_info_ref,
                    vyx_extension_info_unref)

VyxExtensionInfo *vyx_standin_extension_info_new(const char *name, const char *description,
                                                 const char *path, const char *pid,
                                                 const char *virtual_channel_namespace) {
  auto *info = new _VyxExtensionInfo();
  // A std::string must not be built from a null pointer, so NULL becomes an empty string here.
  info->name = name ? name : "";
  info->description = description ? description : "";
  info->path = path ? path : "";
  info->pid = opt(pid);
  info->virtual_channel_namespace = opt(virtual_channel_namespace);
  return info;
}

void vyx_standin_extension_info_add_virtual_channel(VyxExtensionInfo *info, const char *name,
                                                    guint64 read_bytes, guint64 written_bytes,
                                                    gint status) {
  g_return_if_fail(info);
  auto *channel = new _VyxVirtualChannelInfo();
  channel->name = name ? name : "";
  channel->read_bytes = read_bytes;
  channel->written_bytes = written_bytes;
  channel->status = status;
  // The initial reference of the new channel passes to the list, so no further ref is taken. The
  // first channel added gets index 0, the next index 1.
  info->channels.push_back(channel);
}

VyxExtensionInfo *vyx_extension_info_ref(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  info->refs.ref();
  return info;
}

void vyx_extension_info_unref(VyxExtensionInfo *info) {
  if (info && info->refs.unref()) delete info;
}

const char *vyx_extension_info_get_name(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return info->name.c_str();
}

const char *vyx_extension_info_get_description(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return info->description.c_str();
}

const char *vyx_extension_info_get_path(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return info->path.c_str();
}

const char *vyx_extension_info_get_pid(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  // Borrowed from the record like the other strings of an extension, but NULL when no value was
  // given.
  return c_str(info->pid);
}

const char *vyx_extension_info_get_virtual_channel_namespace(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, nullptr);
  return c_str(info->virtual_channel_namespace);
}

guint vyx_extension_info_get_n_virtual_channel_info(VyxExtensionInfo *info) {
  g_return_val_if_fail(info, 0);
  // Valid indexes run from 0 to one below this count.
  return static_cast<guint>(info->channels.size());
}

VyxVirtualChannelInfo *vyx_extension_info_get_virtual_channel_info(VyxExtensionInfo *info,
                                                                   guint index) {
  g_return_val_if_fail(info, nullptr);
  // An index past the end is an ordinary NULL result without a logged warning, so callers can loop
  // until NULL. With no channels, index 0 already ends the loop.
  if (index >= info->channels.size()) return nullptr;
  // The caller receives a reference and must release it with vyx_virtual_channel_info_unref.
  return virtual_channel_ref(info->channels[index]);
}
