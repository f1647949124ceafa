#pragma once

// The PKCS#11 URIs of the smart-card certificate the user chose and of its private key, shared
// by the window and the two certificate dialogs of one request (boxed type "SmartcardPkcsUri":
// a copy adds a reference to the same record, so every holder sees what one of them stores).

#include <glib-object.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/glib/shared.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::smartcard {

class SmartcardPkcsUri {
 public:
  static glib::Shared<SmartcardPkcsUri> create() { return glib::Shared<SmartcardPkcsUri>::make(); }

  const std::optional<std::string>& certificate_uri() const noexcept { return certificate_uri_; }
  // The key URI; once the PIN is entered it carries "?pin-value=" and the PIN, so it is kept as
  // secret text: zeroed whenever it is replaced or dropped, never written out.
  const std::optional<SecretText>& private_key_uri() const noexcept { return private_key_uri_; }

  void set_certificate_uri(std::string_view uri) { certificate_uri_ = std::string(uri); }
  void set_private_key_uri(std::string_view uri) {
    if (private_key_uri_)
      private_key_uri_->assign(uri);
    else
      private_key_uri_.emplace(uri);
  }

 private:
  std::optional<std::string> certificate_uri_;
  std::optional<SecretText> private_key_uri_;
};

GType smartcard_pkcs_uri_get_type();

}  // namespace corvanes::smartcard
