// Connection URIs and connection files.
#include <vyx/vyx.h>

#include <cstring>
#include <memory>

#include "internal.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// ---- Connection URI -------------------------------------------------------------------------

struct _VyxConnectionUrl {
  LiveCount live{"VyxConnectionUrl"};
  std::optional<std::string> host;
  std::optional<std::string> path;
  std::optional<std::string> transport;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> session_id;
  std::optional<std::string> auth_token;
  std::optional<std::string> gateway_token;
  // 0 means that the URI named no port.
  guint port = 0;
  guint web_port = 0;

  // Must be spelled out, because declaring the copy constructor suppresses the implicit default
  // one.
  _VyxConnectionUrl() = default;
  _VyxConnectionUrl(const _VyxConnectionUrl &) = default;
  // The body runs before the members are destroyed, so the secrets are still there to wipe. Each
  // copy owns its own strings and wipes them itself.
  ~_VyxConnectionUrl() {
    wipe(password);
    wipe(auth_token);
    wipe(gateway_token);
  }
};

G_DEFINE_BOXED_TYPE(VyxConnectionUrl, vyx_connection_url, vyx_connection_url_copy,
                    vyx_connection_url_free)

namespace {

// A decimal port 1..65535.
bool parse_port(const char *text, guint *port) {
  guint64 value = 0;
  // GLib refuses signs, leading spaces and trailing characters: "8443" passes, while "0", "65536",
  // "+80" and "80x" fail and leave port unchanged.
  if (!text || !g_ascii_string_to_unsigned(text, 10, 1, 65535, &value, nullptr)) return false;
  *port = static_cast<guint>(value);
  return true;
}

}  // namespace

// Returns a new object that the caller frees with vyx_connection_url_free, or null if any part is
// refused; no partial result is returned.
VyxConnectionUrl *vyx_connection_url_parse(const char *text) {
  if (!text || !*text) return nullptr;
  OwnedChars full;
  const char *separator = std::strstr(text, "://");
  if (separator) {
    // The comparison covers only as many characters as the scheme has, so "http" would match the
    // start of "https". The length test rejects that and an empty scheme.
    if (g_ascii_strncasecmp(text, "https", static_cast<gsize>(separator - text)) != 0 ||
        separator - text != 5) {
      return nullptr;
    }
    full.reset(g_strdup(text));
  } else {
    full.reset(g_strconcat("https://", text, nullptr));
  }
  // HAS_PASSWORD splits the user info into name and password. ENCODED_QUERY keeps the query
  // escaped until it is split: "authtoken=a%26b" yields "a&b", whereas decoding first would cut
  // the token at the "&".
  GUri *uri = g_uri_parse(
      full.get(), static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_QUERY),
      nullptr);
  if (!uri) return nullptr;
  auto url = std::make_unique<_VyxConnectionUrl>();
  bool ok = valid_host(g_uri_get_host(uri));
  if (ok) {
    url->host = g_uri_get_host(uri);
    // GUri reports -1 when the port is absent, which is stored as 0.
    url->port = g_uri_get_port(uri) > 0 ? static_cast<guint>(g_uri_get_port(uri)) : 0;
    const char *path = g_uri_get_path(uri);
    if (path && *path) url->path = path;
    url->username = opt(g_uri_get_user(uri));
    url->password = opt(g_uri_get_password(uri));
    url->session_id = opt(g_uri_get_fragment(uri));
  }
  if (ok && g_uri_get_query(uri)) {
    GHashTable *params =
        g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr);
    // A malformed query, such as one with an empty parameter between two "&", rejects the whole
    // URI.
    if (!params) {
      ok = false;
    } else {
      // The looked-up strings belong to the table, so they must be copied or parsed before it is
      // released below.
      auto *transport = static_cast<const char *>(g_hash_table_lookup(params, "transport"));
      auto *web_port = static_cast<const char *>(g_hash_table_lookup(params, "webport"));
      auto *auth_token = static_cast<const char *>(g_hash_table_lookup(params, "authtoken"));
      auto *gateway_token = static_cast<const char *>(g_hash_table_lookup(params, "gatewaytoken"));
      url->transport = opt(transport);
      url->auth_token = opt(auth_token);
      url->gateway_token = opt(gateway_token);
      // A missing webport leaves 0, but one that is present and invalid fails the parse.
      if (web_port && !parse_port(web_port, &url->web_port)) ok = false;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  // On failure the unique_ptr destroys the partly filled object, which also wipes any secrets
  // already copied.
  return ok ? url.release() : nullptr;
}

VyxConnectionUrl *vyx_connection_url_copy(const VyxConnectionUrl *url) {
  g_return_val_if_fail(url, nullptr);
  return new _VyxConnectionUrl(*url);
}

void vyx_connection_url_free(VyxConnectionUrl *url) { delete url; }

// The field name is pasted into the function name, so renaming a struct member also renames its
// public getter.
#define VYX_STANDIN_URL_TEXT(field)                                         \
  const char *vyx_connection_url_get_##field(const VyxConnectionUrl *url) { \
    g_return_val_if_fail(url, nullptr);                                     \
    return c_str(url->field);                                               \
  }

VYX_STANDIN_URL_TEXT(host)
VYX_STANDIN_URL_TEXT(path)
VYX_STANDIN_URL_TEXT(transport)
VYX_STANDIN_URL_TEXT(username)
VYX_STANDIN_URL_TEXT(password)
VYX_STANDIN_URL_TEXT(session_id)
VYX_STANDIN_URL_TEXT(auth_token)
VYX_STANDIN_URL_TEXT(gateway_token)

guint vyx_connection_url_get_port(const VyxConnectionUrl *url) {
  g_return_val_if_fail(url, 0);
  return url->port;
}

guint vyx_connection_url_get_web_port(const VyxConnectionUrl *url) {
  g_return_val_if_fail(url, 0);
  return url->web_port;
}

// ---- Connection file ------------------------------------------------------------------------

struct _VyxConnectionFile {
  LiveCount live{"VyxConnectionFile"};
  RefCount refs;
  // Starts as an empty key file, so getters, setters and saving work without a prior load.
  GKeyFile *keys = g_key_file_new();

  ~_VyxConnectionFile() { g_key_file_unref(keys); }
};

namespace {

// Serves as the boxed copy function: a "copy" is the same object with one more reference, so
// changes through one are seen through the other. Connection URLs, by contrast, are duplicated.
VyxConnectionFile *connection_file_ref(VyxConnectionFile *file) {
  file->refs.ref();
  return file;
}

std::string describe_file(GFile *file) {
  OwnedChars name(g_file_get_parse_name(file));
  return name.get();
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxConnectionFile, vyx_connection_file, connection_file_ref,
                    vyx_connection_file_unref)

VyxConnectionFile *vyx_connection_file_new(void) { return new _VyxConnectionFile(); }

void vyx_connection_file_unref(VyxConnectionFile *file) {
  // Null is accepted, and the object is deleted only when the count reports its last reference
  // gone.
  if (file && file->refs.unref()) delete file;
}

gboolean vyx_connection_file_load(VyxConnectionFile *file, GFile *source, GError **error) {
  g_return_val_if_fail(file && G_IS_FILE(source), FALSE);
  Args args;
  args.pointer("file", source, describe_file(source));
  // A recorded failure ends the call before the file is read.
  if (!record_fallible("vyx_connection_file_load", file, args, error)) return FALSE;
  char *contents = nullptr;
  gsize length = 0;
  if (!g_file_load_contents(source, nullptr, &contents, &length, nullptr, error)) return FALSE;
  // Parsed into a separate key file, so a failed load leaves the current contents as they were.
  // With G_KEY_FILE_NONE, comments are not kept, and a later save writes none.
  GKeyFile *keys = g_key_file_new();
  gboolean loaded = g_key_file_load_from_data(keys, contents, length, G_KEY_FILE_NONE, error);
  // Any value may be a secret: the raw text is overwritten before it is freed.
  wipe_bytes(contents, length);
  g_free(contents);
  if (!loaded) {
    g_key_file_unref(keys);
    return FALSE;
  }
  // A successful load replaces everything, including values set earlier but not saved; nothing is
  // merged.
  g_key_file_unref(file->keys);
  file->keys = keys;
  return TRUE;
}

gboolean vyx_connection_file_save(VyxConnectionFile *file, GFile *target, GError **error) {
  g_return_val_if_fail(file && G_IS_FILE(target), FALSE);
  Args args;
  args.pointer("file", target, describe_file(target));
  if (!record_fallible("vyx_connection_file_save", file, args, error)) return FALSE;
  gsize length = 0;
  char *data = g_key_file_to_data(file->keys, &length, nullptr);
  // The null etag means the target is replaced without checking whether it changed meanwhile, and
  // FALSE asks for no backup.
  gboolean saved = g_file_replace_contents(target, data, length, nullptr, FALSE, G_FILE_CREATE_NONE,
                                           nullptr, nullptr, error);
  // The serialized text holds every value, so it is wiped whether or not the save succeeded.
  wipe_bytes(data, length);
  g_free(data);
  return saved;
}

namespace {

// A key whose value GLib refuses (an invalid escape, a number or boolean it cannot read) has no
// value of that type: the getter reads it as absent. A present key refused so is worth a warning,
// which names the key only: the value may be a password.
void refuse_value(const char *group, const char *key, GError *error) {
  // A missing group or key gives a different error code and stays silent. The error is freed here
  // in either case, so callers must not use it afterwards.
  if (g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE))
    g_warning("Connection file: the value of \"%s\" in group \"%s\" cannot be interpreted", key,
              group);
  g_error_free(error);
}

}  // namespace

char *vyx_connection_file_get_string(VyxConnectionFile *file, const char *group, const char *key,
                                     gboolean *found) {
  // Cleared before the argument check, so every early return reports the value as not found.
  if (found) *found = FALSE;
  g_return_val_if_fail(file && group && key, nullptr);
  GError *error = nullptr;
  // A value ending in a lone escape character is refused before GLib reads it: GLib would report
  // both that and any invalid escape before it into one error, which it warns about.
  if (char *raw = g_key_file_get_value(file->keys, group, key, nullptr)) {
    std::size_t length = strlen(raw), escapes = 0;
    while (escapes < length && raw[length - 1 - escapes] == '\\') ++escapes;
    wipe_bytes(raw, length);
    g_free(raw);
    // Backslashes pair up from the left, so an odd run at the end leaves one unpaired: a value
    // ending in two is accepted, one ending in one or three is refused.
    if (escapes % 2 == 1) {
      refuse_value(group, key,
                   g_error_new_literal(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_INVALID_VALUE,
                                       "escape character at end of line"));
      return nullptr;
    }
  }
  char *value = g_key_file_get_string(file->keys, group, key, &error);
  // GLib hands back what it made of a value it refuses, together with the error.
  if (error) {
    if (value) {
      wipe_bytes(value, strlen(value));
      g_free(value);
    }
    refuse_value(group, key, error);
    return nullptr;
  }
  if (found) *found = value != nullptr;
  // The caller owns this string and frees it with g_free.
  return value;
}

gint32 vyx_connection_file_get_int(VyxConnectionFile *file, const char *group, const char *key,
                                   gboolean *found) {
  if (found) *found = FALSE;
  g_return_val_if_fail(file && group && key, 0);
  GError *error = nullptr;
  gint value = g_key_file_get_integer(file->keys, group, key, &error);
  // 0 is also a legitimate value, so callers need found to tell a stored 0 from a missing or
  // unreadable one such as "12x".
  if (error) {
    refuse_value(group, key, error);
    return 0;
  }
  if (found) *found = TRUE;
  return value;
}

gboolean vyx_connection_file_get_boolean(VyxConnectionFile *file, const char *group,
                                         const char *key, gboolean *found) {
  if (found) *found = FALSE;
  g_return_val_if_fail(file && group && key, FALSE);
  GError *error = nullptr;
  gboolean value = g_key_file_get_boolean(file->keys, group, key, &error);
  // Checks the error rather than the value, because FALSE may be what the file really says.
  if (error) {
    refuse_value(group, key, error);
    return FALSE;
  }
  if (found) *found = TRUE;
  return value;
}

void vyx_connection_file_set_string(VyxConnectionFile *file, const char *group, const char *key,
                                    const char *value) {
  g_return_if_fail(file && group && key && value);
  // Changes only the keys in memory, creating the group if needed; vyx_connection_file_save writes
  // them out. GLib escapes the text, and the string getter undoes that.
  g_key_file_set_string(file->keys, group, key, value);
}

void vyx_connection_file_set_int(VyxConnectionFile *file, const char *group, const char *key,
                                 gint32 value) {
  g_return_if_fail(file && group && key);
  // Overwrites any earlier value of the key, whatever its type, because a key file stores text.
  g_key_file_set_integer(file->keys, group, key, value);
}
