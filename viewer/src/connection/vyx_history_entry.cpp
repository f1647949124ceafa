/*
 * Keeps the texts remembered for an entry in a one-column list store, which is also the model of
 * the entry's completion, so a change to the history changes the offered completions at once.
 * Reads copy the store into strings through rows_of; writes pass the new texts and the length
 * limit through HistoryList, and fill then replaces the rows as a whole. The store exists from
 * constructed() on; before that, reads give an empty history and writes do nothing.
 */
#include "viewer/src/connection/vyx_history_entry.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/connection/history_list.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct HistoryEntryPrivate {
  // Created in constructed(); one string column, row 0 the most recent text.
  glib::Ref<GtkListStore> store;
  glib::Ref<GtkEntryCompletion> completion;
  // Construct-only, so GObject sets it before constructed() runs and it stays fixed for the life
  // of the entry.
  guint history_length = 10;
};

using HistoryEntryDef = glib::ClassDef<VyxHistoryEntry, VyxHistoryEntryClass, HistoryEntryPrivate>;

enum : guint { kPropHistory = 1, kPropHistoryLength };

std::vector<std::string> rows_of(GtkListStore* store) {
  std::vector<std::string> rows;
  if (!store) return rows;
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter iter;
  // An empty store has no first iterator, so the loop body is skipped and the result is empty.
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    // The model hands out a newly allocated copy of the string, which has to be freed here once it
    // is copied again.
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    rows.emplace_back(text ? text : "");
    g_free(text);
  }
  return rows;
}

void fill(GtkListStore* store, const std::vector<std::string>& rows) {
  gtk_list_store_clear(store);
  // Position -1 appends, so the order of `rows` is kept and the first text lands in row 0.
  for (const std::string& row : rows) gtk_list_store_insert_with_values(store, nullptr, -1, 0, row.c_str(), -1);
}

void get_history(VyxHistoryEntry* self, GValue* value) {
  const std::vector<std::string> rows = rows_of(HistoryEntryDef::priv(self).store.get());
  // One slot more than there are rows: g_new0 zeroes it, and it ends the string array. Two rows
  // give three pointers, the last one null.
  auto** texts = g_new0(gchar*, rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) texts[i] = g_strdup(rows[i].c_str());
  // The value takes over the array and its strings, so nothing is freed here.
  g_value_take_boxed(value, texts);
}

void set_history(VyxHistoryEntry* self, const GValue* value) {
  HistoryEntryPrivate& p = HistoryEntryDef::priv(self);
  if (!p.store) return;
  std::vector<std::string> texts;
  // A null value counts as an empty list.
  if (auto* const* list = static_cast<gchar* const*>(g_value_get_boxed(value))) {
    for (; *list; ++list) texts.emplace_back(*list);
  }
  fill(p.store.get(), HistoryList::from_list(texts, p.history_length));
}

void history_entry_constructed(GObject* object) noexcept {
  HistoryEntryDef::parent_class()->constructed(object);
  HistoryEntryPrivate& p = HistoryEntryDef::priv(object);
  p.store = glib::Ref<GtkListStore>::adopt(gtk_list_store_new(1, G_TYPE_STRING));
  p.completion = glib::Ref<GtkEntryCompletion>::adopt(gtk_entry_completion_new());
  gtk_entry_completion_set_model(p.completion.get(), GTK_TREE_MODEL(p.store.get()));
  gtk_entry_completion_set_text_column(p.completion.get(), 0);
  gtk_entry_completion_set_minimum_key_length(p.completion.get(), 3);
  gtk_entry_completion_set_popup_completion(p.completion.get(), TRUE);
  gtk_entry_completion_set_inline_completion(p.completion.get(), TRUE);
  // A single match gets no popup, since the inline completion already writes it into the entry.
  gtk_entry_completion_set_popup_single_match(p.completion.get(), FALSE);
  gtk_entry_set_completion(GTK_ENTRY(object), p.completion.get());
}

void class_init(VyxHistoryEntryClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = history_entry_constructed;
  base::class_setup::install_properties<VyxHistoryEntry>(
      klass,
      {
          {glib::boxed_param("history", G_TYPE_STRV, Param::read_write), get_history, set_history},
          {glib::uint_param("history-length", 0, G_MAXUINT, 10, Param::read_write | Param::construct_only),
           [](VyxHistoryEntry* self, GValue* v) { g_value_set_uint(v, HistoryEntryDef::priv(self).history_length); },
           [](VyxHistoryEntry* self, const GValue* v) {
             HistoryEntryDef::priv(self).history_length = g_value_get_uint(v);
           }},
      });
}

}  // namespace

bool VyxHistoryEntry::add_to_history(std::string_view text) {
  HistoryEntryPrivate& p = HistoryEntryDef::priv(this);
  if (!p.store) return false;
  auto rows = HistoryList::added(rows_of(p.store.get()), text, p.history_length);
  // Unchanged rows leave the store alone and send no notification, and the false result lets the
  // owner skip saving.
  if (!rows) return false;
  fill(p.store.get(), *rows);
  // Filling the store directly bypasses the property setter, so the notification has to be sent by
  // hand.
  g_object_notify(G_OBJECT(this), "history");
  return true;
}

std::vector<std::string> VyxHistoryEntry::history() const { return rows_of(HistoryEntryDef::priv(this).store.get()); }

GtkEntryCompletion* VyxHistoryEntry::completion() const { return HistoryEntryDef::priv(this).completion.get(); }

GType vyx_history_entry_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return HistoryEntryDef::register_type({"VyxHistoryEntry", GTK_TYPE_ENTRY, class_init, nullptr});
  });
}

}  // namespace viewer::connection
