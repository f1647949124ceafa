/*
 * Joins the visible labels of a row into one text and gives it to the row and its buttons as their
 * accessible names. One closure, run at set-up and at each change of a label or button, builds all
 * the names anew, so no words are stored in between.
 */
#include "viewer/src/widgets/row_words.hpp"

#include "common/glib/connect.hpp"
#include "viewer/src/base/translated_text.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;

void name_now(GtkWidget* row, const std::vector<GtkLabel*>& labels, const std::vector<GtkButton*>& buttons) {
  const std::string words = row_words(labels);
  atk_object_set_name(gtk_widget_get_accessible(row), words.c_str());
  for (GtkButton* button : buttons) {
    const char* label = gtk_button_get_label(button);
    // A button without a label gets an empty name; a row without words leaves the button's label
    // alone, with no colon after it.
    const std::string name =
        label && *label ? (words.empty() ? std::string(label) : base::translated_text("{}: {}", label, words)) : "";
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(button)), name.c_str());
  }
}

}  // namespace

std::string row_words(const std::vector<GtkLabel*>& labels) {
  std::string words;
  for (GtkLabel* label : labels) {
    if (!gtk_widget_get_visible(GTK_WIDGET(label))) continue;
    const char* text = gtk_label_get_text(label);
    if (!text || !*text) continue;
    if (!words.empty()) {
      const char last = words.back();
      // "Alice" before "Connected" gives "Alice. Connected", while "Done!" before "Open" gives
      // "Done! Open".
      words += last == '.' || last == '!' || last == '?' || last == ':' ? " " : ". ";
    }
    words += text;
  }
  return words;
}

void name_row_by_its_words(GtkWidget* row, std::vector<GtkLabel*> labels, std::vector<GtkButton*> buttons) {
  auto update = [row, labels, buttons](GParamSpec*) { name_now(row, labels, buttons); };
  for (GtkLabel* label : labels) {
    glib::connect(label, "notify::label", row, update);
    glib::connect(label, "notify::visible", row, update);
  }
  for (GtkButton* button : buttons) glib::connect(button, "notify::label", row, update);
  name_now(row, labels, buttons);
}

}  // namespace viewer::widgets
