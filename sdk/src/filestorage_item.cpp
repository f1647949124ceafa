// One entry of a remote folder.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Holds one remote entry's path, name, type, size and time as GObject properties handed over at
// construction. Values given to g_object_new pass through bag_set_property into the private
// PropertyBag, and the getters read them back by property id. The enum ids, item_pspecs and the
// bag must therefore agree on their numbering.
struct _VyxFilestorageItem {
  GObject parent_instance;
};

namespace {

// GObject reserves id 0, so real properties start at 1. A new id goes before ITEM_N_PROPS, which
// sizes the array.
enum {
  ITEM_PROP_0,
  ITEM_PROP_PATH,
  ITEM_PROP_DISPLAY_NAME,
  ITEM_PROP_ITEM_TYPE,
  ITEM_PROP_SIZE,
  ITEM_PROP_TIMESTAMP,
  ITEM_N_PROPS
};

GParamSpec *item_pspecs[ITEM_N_PROPS];

}  // namespace

struct VyxFilestorageItemPrivate {
  PropertyBag props{item_pspecs, ITEM_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxFilestorageItem, vyx_filestorage_item, G_TYPE_OBJECT)

static void vyx_filestorage_item_class_init(VyxFilestorageItemClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_filestorage_item_finalize;
  object_class->get_property = bag_get_property<vyx_filestorage_item_bag>;
  object_class->set_property = bag_set_property<vyx_filestorage_item_bag>;
  item_pspecs[ITEM_PROP_PATH] = g_param_spec_string("path", nullptr, nullptr, "", kConstructOnly);
  item_pspecs[ITEM_PROP_DISPLAY_NAME] =
      g_param_spec_string("display-name", nullptr, nullptr, "", kConstructOnly);
  // The whole gint range is allowed, so a type number without an enum constant is kept as given.
  item_pspecs[ITEM_PROP_ITEM_TYPE] =
      g_param_spec_int("item-type", nullptr, nullptr, G_MININT, G_MAXINT,
                       VYX_FILESTORAGE_ITEM_TYPE_FILE, kConstructOnly);
  item_pspecs[ITEM_PROP_SIZE] =
      g_param_spec_uint64("size", nullptr, nullptr, 0, G_MAXUINT64, 0, kConstructOnly);
  item_pspecs[ITEM_PROP_TIMESTAMP] =
      g_param_spec_boxed("timestamp", nullptr, nullptr, G_TYPE_DATE_TIME, kConstructOnly);
  g_object_class_install_properties(object_class, ITEM_N_PROPS, item_pspecs);
}

// The caller owns the returned copy and frees it with g_free.
char *vyx_filestorage_item_get_path(VyxFilestorageItem *item) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE_ITEM(item), nullptr);
  return g_strdup(vyx_filestorage_item_priv(item)->props.get_string(ITEM_PROP_PATH));
}

char *vyx_filestorage_item_get_display_name(VyxFilestorageItem *item) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE_ITEM(item), nullptr);
  return g_strdup(vyx_filestorage_item_priv(item)->props.get_string(ITEM_PROP_DISPLAY_NAME));
}

gint vyx_filestorage_item_get_item_type(VyxFilestorageItem *item) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE_ITEM(item), VYX_FILESTORAGE_ITEM_TYPE_FILE);
  return static_cast<gint>(vyx_filestorage_item_priv(item)->props.get_int(ITEM_PROP_ITEM_TYPE));
}

VyxFilestorageItem *vyx_standin_filestorage_item_new(const char *path, const char *display_name,
                                                     gint type, guint64 size,
                                                     GDateTime *timestamp) {
  // g_object_new reads each variadic value by its property's type, so size must stay a 64-bit
  // argument. Null strings become "", while a null timestamp stays null.
  return static_cast<VyxFilestorageItem *>(
      g_object_new(VYX_TYPE_FILESTORAGE_ITEM, "path", path ? path : "", "display-name",
                   display_name ? display_name : "", "item-type", static_cast<int>(type), "size",
                   size, "timestamp", timestamp, nullptr));
}
