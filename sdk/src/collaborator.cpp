// One collaborator of a shared session.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Holds the data of one collaborator as an id, a text and the label, name and target of a primary
// action. The values live in a property bag and are registered as construct-only, so they are
// supplied when the object is created. The constructor function at the end passes them straight to
// g_object_new by property name.
struct _VyxCollaborator {
  GObject parent_instance;
};

namespace {

enum {
  COLLABORATOR_PROP_0,
  COLLABORATOR_PROP_ID,
  COLLABORATOR_PROP_TEXT,
  COLLABORATOR_PROP_PRIMARY_ACTION_LABEL,
  COLLABORATOR_PROP_PRIMARY_ACTION_NAME,
  COLLABORATOR_PROP_PRIMARY_ACTION_TARGET,
  COLLABORATOR_N_PROPS
};

// Class init fills slots 1 and up. Slot 0 stays null, as g_object_class_install_properties
// requires.
GParamSpec *collaborator_pspecs[COLLABORATOR_N_PROPS];

}  // namespace

struct VyxCollaboratorPrivate {
  PropertyBag props{collaborator_pspecs, COLLABORATOR_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxCollaborator, vyx_collaborator, G_TYPE_OBJECT)

static void vyx_collaborator_class_init(VyxCollaboratorClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_collaborator_finalize;
  object_class->get_property = bag_get_property<vyx_collaborator_bag>;
  object_class->set_property = bag_set_property<vyx_collaborator_bag>;
  collaborator_pspecs[COLLABORATOR_PROP_ID] =
      g_param_spec_string("id", nullptr, nullptr, nullptr, kConstructOnly);
  collaborator_pspecs[COLLABORATOR_PROP_TEXT] =
      g_param_spec_string("text", nullptr, nullptr, nullptr, kConstructOnly);
  collaborator_pspecs[COLLABORATOR_PROP_PRIMARY_ACTION_LABEL] =
      g_param_spec_string("primary-action-label", nullptr, nullptr, nullptr, kConstructOnly);
  collaborator_pspecs[COLLABORATOR_PROP_PRIMARY_ACTION_NAME] =
      g_param_spec_string("primary-action-name", nullptr, nullptr, nullptr, kConstructOnly);
  // G_VARIANT_TYPE_ANY lets the target hold a variant of any type, and the default is null.
  collaborator_pspecs[COLLABORATOR_PROP_PRIMARY_ACTION_TARGET] = g_param_spec_variant(
      "primary-action-target", nullptr, nullptr, G_VARIANT_TYPE_ANY, nullptr, kConstructOnly);
  g_object_class_install_properties(object_class, COLLABORATOR_N_PROPS, collaborator_pspecs);
}

VyxCollaborator *vyx_standin_collaborator_new(const char *id, const char *text,
                                              const char *action_label, const char *action_name,
                                              GVariant *action_target) {
  // The names must match those in class init, because GObject uses the registered type to read
  // each following argument. A null argument is consumed as its property's value and does not end
  // the list; only the final null, in a name's place, does. The caller owns the returned
  // reference.
  return static_cast<VyxCollaborator *>(g_object_new(
      VYX_TYPE_COLLABORATOR, "id", id, "text", text, "primary-action-label", action_label,
      "primary-action-name", action_name, "primary-action-target", action_target, nullptr));
}
