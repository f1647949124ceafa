#pragma once

// The viewer's classes as the tests expect them: name, parent, template, bound children,
// properties (in id order) and signals (in creation order).

#include <glib-object.h>

#include <string>
#include <vector>

namespace viewer {

struct PropertyRow {
  const char* name;
  GType (*type)();
  GParamFlags flags;
  // The default as g_strdup_value_contents writes it.
  std::string default_text;
};

struct SignalRow {
  const char* name;
  std::vector<GType (*)()> params;
};

struct ClassRow {
  GType (*type)();
  const char* name;
  GType (*parent)();
  const char* ui;  // template file under "/com/ostrel/corvanesclient/ui/", or none
  std::vector<const char*> children;
  std::vector<PropertyRow> properties;
  std::vector<SignalRow> signals;
};

// All 27 classes.
const std::vector<ClassRow>& class_table();

}  // namespace viewer
