/*
 * Turns textual parameter types and states into GSimpleActions and decides whether an activation's
 * parameter may reach a handler, so a mistake in a table stops the program while the action is
 * being created.
 */
#include "common/glib/actions.hpp"

#include <fmt/format.h>

#include "common/fatal.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::glib::detail {

Ref<GSimpleAction> new_action(const char* name, const char* parameter_type, const char* state) {
  if (!name || !g_action_name_is_valid(name)) fatal(fmt::format("invalid action name {}", name ? name : "(null)"));
  Unique<GVariantType> type;
  if (parameter_type) {
    if (!g_variant_type_string_is_valid(parameter_type)) {
      fatal(fmt::format("action {}: invalid parameter type {}", name, parameter_type));
    }
    type.reset(g_variant_type_new(parameter_type));
  }
  if (!state) return Ref<GSimpleAction>::adopt(g_simple_action_new(name, type.get()));
  Unique<GError> error;
  // No expected type is given, so the text alone settles the state's type: "true" makes a boolean,
  // "5" an int32.
  Unique<GVariant> value(g_variant_parse(nullptr, state, nullptr, nullptr, error.out()));
  if (!value) fatal(fmt::format("action {}: invalid state {}: {}", name, state, error->message));
  return Ref<GSimpleAction>::adopt(g_simple_action_new_stateful(name, type.get(), value.get()));
}

// Without a declared type only a null parameter fits; with type "s", both null and an int32 are
// refused.
bool parameter_fits(GSimpleAction* action, GVariant* parameter) noexcept {
  const GVariantType* type = g_action_get_parameter_type(G_ACTION(action));
  if (!type) return parameter == nullptr;
  return parameter && g_variant_is_of_type(parameter, type);
}

}  // namespace corvanes::glib::detail
