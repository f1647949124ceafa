#pragma once

// Texts that come from the server: names of remote files and folders, printed documents'
// names, session ids, collaborators' rows, security-key credentials and relying parties. Their
// bytes are not known to be UTF-8, which every GTK widget, Pango markup and GVariant string
// needs; every such text passes valid_text before it is escaped, shown or put into a variant.
//
//   notification.set_text(base::translated_markup("Download of {} failed.", name));  // escapes with markup_escaped
//   gtk_combo_box_text_append_text(combo, base::valid_text(session_id).c_str());

#include <string>
#include <string_view>

namespace viewer::base {

// `text` as valid UTF-8: every byte that is not part of a whole UTF-8 character, and every NUL
// byte, becomes U+FFFD (the replacement character); valid text comes back unchanged.
std::string valid_text(std::string_view text);

// `text` made valid (valid_text) and escaped for Pango markup: the result always parses as
// markup, and the text it shows is valid_text(text), character for character (carriage
// returns included, which markup would otherwise turn into line feeds).
std::string markup_escaped(std::string_view text);

// `markup` as it stands when it is valid UTF-8 and parses as Pango markup; otherwise the text
// escaped (markup_escaped), so that it shows as the plain text it is.
std::string markup_or_plain(std::string_view markup);

}  // namespace viewer::base
