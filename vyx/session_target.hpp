#pragma once

// One session on a server that the user may join: a session id and an authentication token.

#include <vyx/vyx.h>

#include <optional>
#include <string>
#include <string_view>

#include "vyx/wrappers.hpp"

namespace vyx {

class SessionTarget : public CountedRecord<VyxSessionTarget, vyx_session_target_ref, vyx_session_target_unref> {
 public:
  static SessionTarget new_(std::string_view session_id, std::string_view auth_token);
  // Takes over one reference.
  static SessionTarget adopt(VyxSessionTarget* owned) noexcept { return SessionTarget(owned); }
  // Takes a reference of its own.
  static SessionTarget retain(VyxSessionTarget* borrowed) noexcept {
    return SessionTarget(vyx_session_target_ref(borrowed));
  }
  static GType static_type() noexcept { return vyx_session_target_get_type(); }

  std::optional<std::string> session_id() const;

  // Initialises `value` to the record's GType and stores a new reference in it.
  void init_value(GValue* value) const;

 private:
  explicit SessionTarget(VyxSessionTarget* owned) noexcept : CountedRecord(owned) {}
};

}  // namespace vyx
