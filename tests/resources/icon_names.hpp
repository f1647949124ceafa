#pragma once

// The icon names a program's templates and code use, read from the sources themselves, so that a
// name added tomorrow is found as today's are.
//
//   for (const IconUse& use : icon_names_in_folders(SOURCE_TREE, {"viewer/data", "viewer/src"}))
//     ... use.name, use.where ...

#include <string>
#include <string_view>
#include <vector>

namespace corvanes::testing {

// An icon name and where it is written ("viewer/data/ui/window.ui:79").
struct IconUse {
  std::string name;
  std::string where;
};

// The icon names of one GtkBuilder template or menu file, `where` naming the file: the values of
// the properties whose name ends in "icon-name" ("icon_name", "secondary-icon-name", ...) and of
// "gicon", and the "icon" and "verb-icon" attributes of menu items that name a themed icon (no
// path, no URI). Text that is not well-formed markup gives a use named "<unreadable: reason>".
std::vector<IconUse> icon_names_in_template(std::string_view text, const std::string& where);

// The icon names of one C or C++ source, `where` naming the file: the string literals (outside
// comments) that look like an icon name (no space, no slash, no colon) and
// - end in "-symbolic";
// - or are an argument of a function that takes an icon name (its name holds "icon_name", or it
//   is g_themed_icon_new..., g_icon_new_for_string);
// - or follow a property name ending in "icon-name" in the same argument list;
// - or are assigned to a variable whose name holds "icon" (`icon = on ? "a" : "b";`).
std::vector<IconUse> icon_names_in_source(std::string_view text, const std::string& where);

// Every icon name of the .ui files and of the C and C++ sources (.c .h .cpp .hpp) under the
// `folders` of `source_tree` (searched recursively), in file order; `where` is relative to the
// source tree. A folder that cannot be read gives a use named "<unreadable: folder>".
std::vector<IconUse> icon_names_in_folders(const std::string& source_tree, const std::vector<std::string>& folders);

}  // namespace corvanes::testing
