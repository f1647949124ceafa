/*
 * Turns the parsed command-line options into a plain record and registers the boxed type that lets
 * it be shared.
 */
#include "client/src/config/cli_args.hpp"

#include "client/src/config/option_names.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::config {

CliArgs CliArgs::from_options(GVariantDict* options) {
  CliArgs args;
  // Presence alone sets a flag; the stored value is not read.
  args.embedded_mode = g_variant_dict_contains(options, option::kEmbeddedMode);
  args.l3 = g_variant_dict_contains(options, option::kL3);
  args.l4 = g_variant_dict_contains(options, option::kL4);
  glib::Unique<GVariant> client_options(
      g_variant_dict_lookup_value(options, option::kClientOptions, G_VARIANT_TYPE_STRING));
  // The text is copied, since the variant is released on return.
  if (client_options) args.client_options = g_variant_get_string(client_options.get(), nullptr);
  return args;
}

GType cli_args_get_type() {
  static glib::TypeId id;
  return id.get([] { return glib::register_shared_boxed<CliArgs>("CliArgs"); });
}

}  // namespace corvanes::config
