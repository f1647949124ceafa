#pragma once

// The scripts the window injects into the pages of its web view or runs in them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret/secret_text.hpp"

namespace corvanes::window {

// Installs window.onbeforeunload: on a hosted sign-in page it posts the user name, the password
// and the "domain_name" cookie to MirelSelfCall ("USER:", "PASS:", "DOMAIN:").
std::string unload_capture_script();
// Installs window.onload: on a hosted sign-in page it points "#css_theme" at `style_sheet` and
// pads ".qno-container", each once the element exists (checked once per animation frame).
std::string sign_in_style_script(std::string_view style_sheet);

// One element id and the value to fill in.
using AutoCompleteField = std::pair<std::string, SecretText>;
// "const auto_complete_fields = [[id, value], ...];" and a 50 ms timer that fills the fields
// once all of them exist. Secret, as it may carry the MFA code.
SecretText auto_complete_script(const std::vector<AutoCompleteField>& fields);

// 10 s after it runs: one check for "login-button", posting "LOGIN_BUTTON_PRESENT_FOR_URI".
std::string_view auto_login_probe_script();
// After 3 s, every 50 ms until it exists: click "login-button" once.
std::string_view login_redirect_script();
// Hides the page's settings button in kiosk mode.
std::string_view kiosk_script();

// `text` as a double-quoted JavaScript string literal, appended to `out`: the JSON string form
// (see json::append_json_string_body), which a script reads back as the same string. Written
// straight into `out`, with no other copy of the text.
void append_js_string_literal(SecretText& out, std::string_view text);

}  // namespace corvanes::window
