// Linked, in the sanitizer build (-DSANITIZE=ON), into the few test programs whose own process
// leaves parts of a GDK display or of GTK's widgets behind, which the leak suppressions can only
// name by GDK's and GTK's frames. Those libraries are built without frame pointers, so only the
// slow unwinder reaches their frames. This makes the slow unwinder this process's default; the
// programs it starts (the viewer, the stand-in's control tool) keep the fast one, since the
// environment's ASAN_OPTIONS leaves the option alone and they do not link this file.

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
