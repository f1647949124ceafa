// Collaboration: the other users of a shared session.
#include <vyx/vyx.h>

#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Keeps the list of a session's collaborators in a GListStore and derives the has-collaborators
// flag from it. Calls that change the list edit that one store in place, then set the flag from
// the new contents, so both must be updated together and in that order. Disconnecting by id and
// leaving share one lookup-and-remove helper, and joining uses the same lookup to decide between
// replacing and appending. The owner flag is independent of the list and changes through its own
// setter.
struct _VyxCollaboration {
  GObject parent_instance;
};

namespace {

enum {
  COLLABORATION_PROP_0,
  COLLABORATION_PROP_HAS_COLLABORATORS,
  COLLABORATION_PROP_IS_OWNER,
  COLLABORATION_N_PROPS
};

// Shared by all instances and filled in by class init. Slot 0 stays null because GObject reserves
// property id 0.
GParamSpec *collaboration_pspecs[COLLABORATION_N_PROPS];

}  // namespace

struct VyxCollaborationPrivate {
  PropertyBag props{collaboration_pspecs, COLLABORATION_N_PROPS};
  // g_list_store_new returns a reference the caller owns, and it is handed to Ref here.
  Ref<GListStore> model = Ref<GListStore>::adopt(g_list_store_new(VYX_TYPE_COLLABORATOR));
};

VYX_STANDIN_DEFINE_FINAL(VyxCollaboration, vyx_collaboration, G_TYPE_OBJECT)

static void vyx_collaboration_class_init(VyxCollaborationClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_collaboration_finalize;
  object_class->get_property = bag_get_property<vyx_collaboration_bag>;
  object_class->set_property = bag_set_property<vyx_collaboration_bag>;
  collaboration_pspecs[COLLABORATION_PROP_HAS_COLLABORATORS] =
      g_param_spec_boolean("has-collaborators", nullptr, nullptr, FALSE, kReadOnly);
  collaboration_pspecs[COLLABORATION_PROP_IS_OWNER] =
      g_param_spec_boolean("is-owner", nullptr, nullptr, FALSE, kReadOnly);
  // Must come after the slots are filled: GObject registers ids 1 to COLLABORATION_N_PROPS - 1,
  // here 1 and 2.
  g_object_class_install_properties(object_class, COLLABORATION_N_PROPS, collaboration_pspecs);
}

namespace {

// Call after every edit of the model, since the flag is computed from the current item count.
void update_flag(VyxCollaboration *collaboration) {
  auto *priv = vyx_collaboration_priv(collaboration);
  priv->props.set_boolean(G_OBJECT(collaboration), COLLABORATION_PROP_HAS_COLLABORATORS,
                          g_list_model_get_n_items(G_LIST_MODEL(priv->model.get())) > 0);
}

// The position of the collaborator with this id.
bool find_collaborator(VyxCollaboration *collaboration, const char *id, guint *position) {
  // A null id matches nothing, and neither does an item whose own id is null, so position is left
  // untouched.
  if (!id) return false;
  GListModel *model = G_LIST_MODEL(vyx_collaboration_priv(collaboration)->model.get());
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    gpointer item = g_list_model_get_item(model, i);
    char *item_id = nullptr;
    g_object_get(item, "id", &item_id, nullptr);
    // g_list_model_get_item returned a new reference. The id is already copied out, so the
    // reference can go before the comparison.
    g_object_unref(item);
    const bool same = item_id && g_strcmp0(item_id, id) == 0;
    g_free(item_id);
    // The first match wins if several items carry the same id.
    if (same) {
      *position = i;
      return true;
    }
  }
  return false;
}

// Returns false without touching the list when the id is unknown. The position is valid only until
// the model next changes, so it is used at once.
bool leave(VyxCollaboration *collaboration, const char *id) {
  guint position = 0;
  if (!find_collaborator(collaboration, id, &position)) return false;
  g_list_store_remove(vyx_collaboration_priv(collaboration)->model.get(), position);
  update_flag(collaboration);
  return true;
}

}  // namespace

// The caller gets a borrowed pointer with no added reference, and later joins and departures show
// up in the same model.
GListModel *vyx_collaboration_get_model(VyxCollaboration *collaboration) {
  g_return_val_if_fail(VYX_IS_COLLABORATION(collaboration), nullptr);
  return G_LIST_MODEL(vyx_collaboration_priv(collaboration)->model.get());
}

gboolean vyx_collaboration_is_owner(VyxCollaboration *collaboration) {
  g_return_val_if_fail(VYX_IS_COLLABORATION(collaboration), FALSE);
  return vyx_collaboration_priv(collaboration)->props.get_boolean(COLLABORATION_PROP_IS_OWNER);
}

void vyx_collaboration_disconnect_collaborator(VyxCollaboration *collaboration,
                                               const char *collaborator_id) {
  g_return_if_fail(VYX_IS_COLLABORATION(collaboration));
  Args args;
  args.text("collaborator_id", collaborator_id);
  // Recorded before the removal, so the call is logged even if no collaborator has this id.
  record("vyx_collaboration_disconnect_collaborator", collaboration, args);
  leave(collaboration, collaborator_id);
}

void vyx_collaboration_disconnect_all_collaborators(VyxCollaboration *collaboration) {
  g_return_if_fail(VYX_IS_COLLABORATION(collaboration));
  Args args;
  record("vyx_collaboration_disconnect_all_collaborators", collaboration, args);
  g_list_store_remove_all(vyx_collaboration_priv(collaboration)->model.get());
  update_flag(collaboration);
}

void vyx_standin_collaboration_set_collaborators(VyxCollaboration *collaboration,
                                                 VyxCollaborator *const *collaborators,
                                                 guint n_collaborators) {
  g_return_if_fail(VYX_IS_COLLABORATION(collaboration));
  std::vector<gpointer> next;
  // A null array counts as empty, and null or foreign entries are skipped: three entries with one
  // null give a list of two.
  for (guint i = 0; collaborators && i < n_collaborators; ++i) {
    if (VYX_IS_COLLABORATOR(collaborators[i])) next.push_back(collaborators[i]);
  }
  auto *priv = vyx_collaboration_priv(collaboration);
  GListStore *model = priv->model.get();
  // One splice replaces the whole list, so observers get a single items-changed signal. The store
  // takes its own references.
  g_list_store_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), next.data(),
                      static_cast<guint>(next.size()));
  priv->props.set_boolean(G_OBJECT(collaboration), COLLABORATION_PROP_HAS_COLLABORATORS,
                          !next.empty());
}

void vyx_standin_collaboration_join(VyxCollaboration *collaboration,
                                    VyxCollaborator *collaborator) {
  g_return_if_fail(VYX_IS_COLLABORATION(collaboration) && VYX_IS_COLLABORATOR(collaborator));
  char *id = nullptr;
  g_object_get(collaborator, "id", &id, nullptr);
  GListStore *model = vyx_collaboration_priv(collaboration)->model.get();
  guint position = 0;
  if (find_collaborator(collaboration, id, &position)) {
    gpointer items[] = {collaborator};
    // Replaces in place to keep the order: with ids a, b, c, joining a new b swaps the item at
    // position 1. A null id is never found, so such a collaborator is appended.
    g_list_store_splice(model, position, 1, items, 1);
  } else {
    g_list_store_append(model, collaborator);
  }
  g_free(id);
  update_flag(collaboration);
}

gboolean vyx_standin_collaboration_leave(VyxCollaboration *collaboration, const char *id) {
  g_return_val_if_fail(VYX_IS_COLLABORATION(collaboration), FALSE);
  return leave(collaboration, id);
}

void vyx_standin_collaboration_set_owner(VyxCollaboration *collaboration, gboolean owner) {
  g_return_if_fail(VYX_IS_COLLABORATION(collaboration));
  // The comparison turns any non-zero gboolean into true, so 2 is stored as true.
  vyx_collaboration_priv(collaboration)
      ->props.set_boolean(G_OBJECT(collaboration), COLLABORATION_PROP_IS_OWNER, owner != FALSE);
}
