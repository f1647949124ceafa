/*
 * Searches text a program wrote for secrets in the encodings they may have taken.
 * log_folder_places turns a folder into named texts, unpacking gzip files on the way; find_secrets
 * expands each secret through written_forms and looks for every form in every place; describe
 * turns the hits into text. The functions share no state, so a caller can add places of its own
 * before the search.
 */
#include "tests/e2e/support/secret_audit.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::e2e::viewer {

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool gzip_compressed(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// The decompressed text, or false with the reason in `text`.
bool gunzip(const std::string& bytes, std::string& text) {
  // The memory stream reads straight from `bytes` without copying, so `bytes` must outlive it.
  auto compressed =
      glib::adopt_ref(g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto decompressor = glib::adopt_ref(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  auto stream = glib::adopt_ref(g_converter_input_stream_new(compressed.get(), G_CONVERTER(decompressor.get())));
  text.clear();
  char buffer[16384];
  for (;;) {
    glib::Unique<GError> error;
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, error.out());
    if (n < 0) {
      // Replaces whatever was already decompressed, so `text` never mixes content with the reason.
      text = std::string("does not decompress: ") + error->message;
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// For "a b/c" the result is five forms: "a b/c", "a%20b%2Fc", "a+b%2Fc", "a%20b/c" and "a+b/c".
// The secret must be valid UTF-8, as dump() throws otherwise.
std::vector<std::string> written_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  const std::string json = nlohmann::json(secret).dump();
  // Drops the quotes dump() puts around the string, since a secret may stand inside a longer JSON
  // string.
  forms.push_back(json.substr(1, json.size() - 2));
  // The JSON form with every non-ASCII character escaped as \uXXXX, as some writers do.
  const std::string ascii_json = nlohmann::json(secret).dump(-1, ' ', true);
  forms.push_back(ascii_json.substr(1, ascii_json.size() - 2));
  for (const char* kept : {static_cast<const char*>(nullptr), "!'()*", "*", G_URI_RESERVED_CHARS_ALLOWED_IN_PATH}) {
    glib::Unique<gchar> escaped(g_uri_escape_string(secret.c_str(), kept, FALSE));
    std::string text = escaped.get();
    forms.push_back(text);
    // A "%20" here can only come from a blank, because a literal percent sign was already escaped
    // to "%25".
    for (std::size_t at; (at = text.find("%20")) != std::string::npos;) text.replace(at, 3, "+");
    forms.push_back(text);
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// A folder that cannot be opened gives no places and adds nothing to `unreadable`.
std::vector<AuditPlace> log_folder_places(const std::string& folder, std::vector<std::string>* unreadable) {
  std::vector<AuditPlace> places;
  glib::Unique<GDir> dir(g_dir_open(folder.c_str(), 0, nullptr));
  if (!dir) return places;
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(dir.get())) names.emplace_back(name);
  // Directory order is unspecified; sorting keeps reports the same from run to run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    std::string text = file_bytes(path);
    // Judged by the leading bytes, not by the file name.
    if (gzip_compressed(text)) {
      std::string plain;
      // gunzip comes first in the condition so that `plain` is filled even without an `unreadable`
      // list.
      if (!gunzip(text, plain) && unreadable) unreadable->push_back(name + " " + plain);
      text = std::move(plain);
    }
    places.push_back({"the log file " + name, std::move(text)});
  }
  return places;
}

std::vector<SecretHit> find_secrets(const std::vector<AuditPlace>& places, const std::vector<Secret>& secrets) {
  std::vector<SecretHit> hits;
  for (const auto& secret : secrets) {
    if (secret.value.empty()) {
      hits.push_back({secret.name, "", "(an empty secret proves nothing)"});
      continue;
    }
    for (const std::string& form : written_forms(secret.value))
      for (const auto& place : places)
        if (place.text.find(form) != std::string::npos) hits.push_back({secret.name, form, place.name});
  }
  return hits;
}

// No hits give an empty string.
std::string describe(const std::vector<SecretHit>& hits) {
  std::string text;
  for (const auto& hit : hits) text += "the " + hit.secret + " (as " + hit.form + ") is in " + hit.place + "\n";
  return text;
}

}  // namespace corvanes::e2e::viewer
