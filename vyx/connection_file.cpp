/*
 * Reads and writes typed values in an in-memory connection file, and loads or saves the whole
 * through a GFile. Each typed read passes the SDK a found flag, and that flag alone decides
 * between a value and absent. Text values go through secret types both ways, while group and key
 * names use plain temporary copies.
 */
#include "vyx/connection_file.hpp"

#include "vyx/text.hpp"

namespace vyx {

ConnectionFile ConnectionFile::new_() { return ConnectionFile(vyx_connection_file_new()); }

Result<void> ConnectionFile::load(GFile* source) const {
  GError* error = nullptr;
  if (vyx_connection_file_load(raw(), source, &error)) return Result<void>();
  if (error) return detail::take_error(error);
  // A failure without a GError still has to reach the caller as an error, so one is made here.
  return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_connection_file_load failed without an error");
}

Result<void> ConnectionFile::save(GFile* target) const {
  GError* error = nullptr;
  if (vyx_connection_file_save(raw(), target, &error)) return Result<void>();
  if (error) return detail::take_error(error);
  return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_connection_file_save failed without an error");
}

std::optional<corvanes::SecretText> ConnectionFile::string(std::string_view group, std::string_view key) const {
  detail::CText c_group(group);
  detail::CText c_key(key);
  gboolean found = FALSE;
  char* value = vyx_connection_file_get_string(raw(), c_group.get(), c_key.get(), &found);
  // The string is taken over before found is tested, so anything returned for a missing key is
  // still released.
  auto text = detail::take_secret(value);
  if (!found) return std::nullopt;
  // A found key always has a text; an SDK that gives NULL all the same reads as empty.
  if (!text) text.emplace();
  return text;
}

std::optional<std::int32_t> ConnectionFile::int_(std::string_view group, std::string_view key) const {
  detail::CText c_group(group);
  detail::CText c_key(key);
  gboolean found = FALSE;
  const gint32 value = vyx_connection_file_get_int(raw(), c_group.get(), c_key.get(), &found);
  // The flag keeps a stored 0 apart from a missing key: the first returns 0, the second returns
  // absent.
  if (!found) return std::nullopt;
  return value;
}

std::optional<bool> ConnectionFile::boolean(std::string_view group, std::string_view key) const {
  detail::CText c_group(group);
  detail::CText c_key(key);
  gboolean found = FALSE;
  const gboolean value = vyx_connection_file_get_boolean(raw(), c_group.get(), c_key.get(), &found);
  if (!found) return std::nullopt;
  // A gboolean is an int, so any nonzero value counts as true.
  return value != FALSE;
}

void ConnectionFile::set_string(std::string_view group, std::string_view key, std::string_view value) const {
  detail::CText c_group(group);
  detail::CText c_key(key);
  // Only the value is copied as a secret; the group and key are just names.
  detail::SecretCText c_value(value);
  vyx_connection_file_set_string(raw(), c_group.get(), c_key.get(), c_value.get());
}

void ConnectionFile::set_int(std::string_view group, std::string_view key, std::int32_t value) const {
  detail::CText c_group(group);
  detail::CText c_key(key);
  vyx_connection_file_set_int(raw(), c_group.get(), c_key.get(), value);
}

}  // namespace vyx
