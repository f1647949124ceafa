#pragma once

// One other user of a shared session. Its construct-only properties ("id", "text" in Pango
// markup, "primary-action-label", "primary-action-name", "primary-action-target") are read by
// name.

#include <vyx/vyx.h>

#include "vyx/wrappers.hpp"

namespace vyx {

class Collaborator : public ObjectWrapper<VyxCollaborator> {
 public:
  explicit Collaborator(corvanes::glib::Ref<VyxCollaborator> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_collaborator_get_type(); }
};

}  // namespace vyx
