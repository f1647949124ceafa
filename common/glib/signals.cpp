/*
 * Creates GObject signals at run time from a list of parameter types and ends in fatal() when GLib
 * returns id 0.
 */
#include "common/glib/signals.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/fatal.hpp"

namespace corvanes::glib {

guint new_signal(GType owner, const char* name, GSignalFlags flags, GType return_type,
                 std::initializer_list<GType> params) {
  // g_signal_newv takes a non-const array, which an initializer_list cannot offer.
  std::vector<GType> types(params);
  guint id = g_signal_newv(name, owner, flags, nullptr, nullptr, nullptr, nullptr, return_type,
                           static_cast<guint>(types.size()), types.data());
  if (id == 0) fatal(fmt::format("Signal {} of {} could not be created", name, g_type_name(owner)));
  return id;
}

}  // namespace corvanes::glib
