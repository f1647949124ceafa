#pragma once

// The other users of a shared session: a GListModel of Collaborator, whether this user owns the
// session ("is-owner") and whether anyone else is in it ("has-collaborators").

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <string_view>

#include "common/glib/ref.hpp"
#include "vyx/collaborator.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Collaboration : public ObjectWrapper<VyxCollaboration> {
 public:
  explicit Collaboration(corvanes::glib::Ref<VyxCollaboration> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_collaboration_get_type(); }

  // The list of Collaborator objects (a new reference to the channel's own model).
  corvanes::glib::Ref<GListModel> model() const;
  bool is_owner() const;
  bool has_collaborators() const;
  void disconnect_collaborator(std::string_view collaborator_id) const;
  void disconnect_all_collaborators() const;
};

}  // namespace vyx
