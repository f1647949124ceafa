#pragma once

// The dialogs' texts in the user's language: they come from the client's text domain.

#include <glib.h>

namespace corvanes::dialogs {

inline constexpr const char* kTextDomain = "corvanesclient";

// `text` translated, or `text` itself where the domain has no translation of it.
inline const char* tr(const char* text) { return g_dgettext(kTextDomain, text); }

}  // namespace corvanes::dialogs
