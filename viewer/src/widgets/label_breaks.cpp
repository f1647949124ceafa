/*
 * Works on a copy of the label's attributes, or on a new list when it has none.
 */
#include "viewer/src/widgets/label_breaks.hpp"

namespace viewer::widgets {

void break_without_hyphens(GtkLabel* label) {
  PangoAttrList* template_attributes = gtk_label_get_attributes(label);
  PangoAttrList* attributes = template_attributes ? pango_attr_list_copy(template_attributes) : pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(label, attributes);
  // The label holds its own reference by now, so this one is dropped.
  pango_attr_list_unref(attributes);
}

}  // namespace viewer::widgets
