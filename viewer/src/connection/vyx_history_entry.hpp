#pragma once

// A text entry that remembers what was typed into it (class "VyxHistoryEntry", a GtkEntry):
// "history" holds the remembered texts, most recent first, at most "history-length" of them (10
// unless given at construction). A completion popup offers them once three characters are
// typed, and a unique match is completed inline. The entry never adds a text by itself: its
// owner calls add_to_history once a text proved useful.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace viewer::connection {

struct VyxHistoryEntry {
  GtkEntry parent_instance;

  // Remembers `text` (see HistoryList::added) and notifies "history" when the rows change;
  // whether they did.
  bool add_to_history(std::string_view text);
  // The remembered texts, most recent first.
  std::vector<std::string> history() const;
  // The completion installed on the entry.
  GtkEntryCompletion* completion() const;
};

struct VyxHistoryEntryClass {
  GtkEntryClass parent_class;
};

GType vyx_history_entry_get_type();

}  // namespace viewer::connection
