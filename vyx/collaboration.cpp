/*
 * Answers who shares a session and removes users from it by id or all at once; most calls go
 * straight to SDK functions, while has_collaborators reads a GObject property by name.
 */
#include "vyx/collaboration.hpp"

#include "vyx/text.hpp"

namespace vyx {

corvanes::glib::Ref<GListModel> Collaboration::model() const {
  return detail::required_ref(vyx_collaboration_get_model(raw()), "The collaboration has no model");
}

bool Collaboration::is_owner() const { return vyx_collaboration_is_owner(raw()) != FALSE; }
bool Collaboration::has_collaborators() const { return property<bool>("has-collaborators"); }

void Collaboration::disconnect_collaborator(std::string_view collaborator_id) const {
  detail::CText c_id(collaborator_id);
  vyx_collaboration_disconnect_collaborator(raw(), c_id.get());
}

void Collaboration::disconnect_all_collaborators() const { vyx_collaboration_disconnect_all_collaborators(raw()); }

}  // namespace vyx
