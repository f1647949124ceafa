// A library that the program tests preload into corvanesclient to watch its start-up steps: it
// stands in front of the library calls the entry makes, writes one line per step to standard
// error ("entry-trace: ..."), and hands each call on to the real function.
//
// Only the entry's own calls are written: text-domain calls for the program's domain, the
// registration of the program's resource bundle, the G_MESSAGES_DEBUG setting, and calls made
// while GTK is not being initialised (GTK sets the locale itself).

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kDomain = "corvanesclient";
bool in_gtk_init = false;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const char* format, ...) G_GNUC_PRINTF(1, 2);
void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("entry-trace: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  va_end(args);
}

const char* or_none(const char* text) { return text ? text : "(none)"; }

}  // namespace

extern "C" {

char* setlocale(int category, const char* locale) {
  if (!in_gtk_init && locale) note("setlocale %s \"%s\"", category == LC_ALL ? "LC_ALL" : "other", locale);
  return real<char* (*)(int, const char*)>("setlocale")(category, locale);
}

char* bindtextdomain(const char* domain, const char* folder) {
  if (domain && std::strcmp(domain, kDomain) == 0) note("bindtextdomain %s %s", domain, or_none(folder));
  return real<char* (*)(const char*, const char*)>("bindtextdomain")(domain, folder);
}

char* bind_textdomain_codeset(const char* domain, const char* codeset) {
  if (domain && std::strcmp(domain, kDomain) == 0) note("bind_textdomain_codeset %s %s", domain, or_none(codeset));
  return real<char* (*)(const char*, const char*)>("bind_textdomain_codeset")(domain, codeset);
}

char* textdomain(const char* domain) {
  if (domain && std::strcmp(domain, kDomain) == 0) note("textdomain %s", domain);
  return real<char* (*)(const char*)>("textdomain")(domain);
}

void g_resources_register(GResource* resource) {
  if (g_resource_get_info(resource, "/com/ostrel/corvanesclient/ui/about_dialog.ui", G_RESOURCE_LOOKUP_FLAGS_NONE,
                          nullptr, nullptr, nullptr))
    note("resource bundle registered");
  real<void (*)(GResource*)>("g_resources_register")(resource);
}

gboolean g_setenv(const gchar* variable, const gchar* value, gboolean overwrite) {
  if (variable && std::strcmp(variable, "G_MESSAGES_DEBUG") == 0)
    note("G_MESSAGES_DEBUG set to %s%s", or_none(value), overwrite ? "" : " unless set");
  return real<gboolean (*)(const gchar*, const gchar*, gboolean)>("g_setenv")(variable, value, overwrite);
}

gboolean gtk_init_check(int* argc, char*** argv) {
  if (in_gtk_init) return real<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
  note("gtk_init_check with %d argument(s), G_MESSAGES_DEBUG=%s", argc ? *argc : -1,
       or_none(g_getenv("G_MESSAGES_DEBUG")));
  in_gtk_init = true;
  gboolean ready = real<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
  in_gtk_init = false;
  note("gtk_init_check returned %s", ready ? "TRUE" : "FALSE");
  return ready;
}

void gdk_set_allowed_backends(const gchar* backends) {
  GdkDisplay* display = gdk_display_get_default();
  note("gdk_set_allowed_backends \"%s\" (application %s, display %s)", or_none(backends),
       g_application_get_default() ? "created" : "none", display ? G_OBJECT_TYPE_NAME(display) : "none");
  real<void (*)(const gchar*)>("gdk_set_allowed_backends")(backends);
}

int g_application_run(GApplication* application, int argc, char** argv) {
  GString* words = g_string_new(nullptr);
  for (int i = 1; i < argc; ++i) g_string_append_printf(words, " %s", argv[i]);
  note("g_application_run with %d argument(s):%s", argc, words->str);
  g_string_free(words, TRUE);
  int status = real<int (*)(GApplication*, int, char**)>("g_application_run")(application, argc, argv);
  note("g_application_run returned %d", status);
  return status;
}

}  // extern "C"
