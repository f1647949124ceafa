/*
 * Gives SmartcardPkcsUri its GLib boxed type, keeping the id in a function-local static.
 */
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"

namespace corvanes::smartcard {

GType smartcard_pkcs_uri_get_type() {
  static glib::TypeId id;
  return id.get([] { return glib::register_shared_boxed<SmartcardPkcsUri>("SmartcardPkcsUri"); });
}

}  // namespace corvanes::smartcard
