// Control API: events and property changes.
#include "vyx-standin/control.h"

#include <gobject/gvaluecollector.h>
#include <vyx/vyx.h>

#include "internal.hpp"

using namespace vyx::standin;

// Lets a caller drive any GObject by name: it emits a signal from its detailed name, or changes
// and notifies properties. Both setters end in force_property. The variable-argument one looks up
// each property first, because its type tells how to collect the next argument, and its list must
// end with a NULL name.
void vyx_standin_emit(gpointer instance, const char *detailed_signal, ...) {
  g_return_if_fail(G_IS_OBJECT(instance) && detailed_signal);
  guint signal_id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(detailed_signal, G_OBJECT_TYPE(instance), &signal_id, &detail, TRUE)) {
    g_critical("vyx_standin_emit: %s has no signal \"%s\"", G_OBJECT_TYPE_NAME(instance),
               detailed_signal);
    return;
  }
  va_list args;
  va_start(args, detailed_signal);
  g_signal_emit_valist(instance, signal_id, detail, args);
  va_end(args);
}

void vyx_standin_set_property(gpointer object, const char *property_name, const GValue *value) {
  g_return_if_fail(G_IS_OBJECT(object) && property_name && value);
  force_property(G_OBJECT(object), property_name, value);
}

void vyx_standin_set(gpointer object, const char *first_property_name, ...) {
  g_return_if_fail(G_IS_OBJECT(object));
  va_list args;
  va_start(args, first_property_name);
  // Notifications are held until the thaw, so several changes are announced together; the error
  // paths leave the loop with break, not return, to reach it.
  g_object_freeze_notify(G_OBJECT(object));
  for (const char *name = first_property_name; name; name = va_arg(args, const char *)) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
    if (!pspec) {
      g_critical("vyx_standin_set: %s has no property \"%s\"", G_OBJECT_TYPE_NAME(object), name);
      // Without the property's type the next argument cannot be read or skipped, so the list ends
      // here; properties set earlier stay set.
      break;
    }
    GValue value = G_VALUE_INIT;
    char *error = nullptr;
    G_VALUE_COLLECT_INIT(&value, G_PARAM_SPEC_VALUE_TYPE(pspec), args, 0, &error);
    if (error) {
      g_critical("vyx_standin_set: %s", error);
      g_free(error);
      break;
    }
    force_property(G_OBJECT(object), name, &value);
    g_value_unset(&value);
  }
  g_object_thaw_notify(G_OBJECT(object));
  va_end(args);
}

void vyx_standin_notify(gpointer object, const char *property_name) {
  g_return_if_fail(G_IS_OBJECT(object) && property_name);
  g_object_notify(G_OBJECT(object), property_name);
}
