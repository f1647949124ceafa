#pragma once

// Handing addresses to the desktop. Links go to the desktop's handler only when they are web
// addresses (http, https) or mail addresses (mailto); anything else could start whatever program
// the desktop associates with its scheme. Sign-in addresses go only to the browser.

#include <gtk/gtk.h>

#include <string_view>

#include "common/result.hpp"

namespace corvanes::window {

// Whether `address` is an absolute http or https address.
bool is_web_address(std::string_view address);

// Succeeds when `address` may go to the desktop's handler as a link: a web address, or a mailto
// address whose header fields are only "to", "cc", "bcc", "subject" and "body" (in upper or lower
// case, percent-encoded or not); otherwise the error says why not. Other fields are refused:
// some mail programs attach the local files that a link names ("attach", "attachment").
Result<void> check_desktop_link(std::string_view address);

// Opens a link (see check_desktop_link) with the desktop's default handler for it, launched for
// the display of `parent` with timestamp 0 (what GTK's show-URI call does), and reports the
// launch's error.
Result<void> show_uri_in_desktop_browser(GtkWindow* parent, std::string_view address);

// Opens a web address with the platform's URL openers, tried in turn until one starts: the
// desktop's default handler for the address, then "xdg-open" from PATH.
Result<void> open_with_url_openers(std::string_view address);

}  // namespace corvanes::window
