#pragma once

// Handing addresses to the desktop's browser. Only http and https addresses are handed over:
// anything else could start whatever program the desktop associates with its scheme.

#include <gtk/gtk.h>

#include <string_view>

#include "common/result.hpp"

namespace corvanes::window {

// Whether `address` is an absolute http or https address.
bool is_web_address(std::string_view address);

// Opens a web address with the desktop's default handler for it, launched for the display of
// `parent` with timestamp 0 (what GTK's show-URI call does), and reports the launch's error.
Result<void> show_uri_in_desktop_browser(GtkWindow* parent, std::string_view address);

// Opens a web address with the platform's URL openers, tried in turn until one starts: the
// desktop's default handler for the address, then "xdg-open" from PATH.
Result<void> open_with_url_openers(std::string_view address);

}  // namespace corvanes::window
