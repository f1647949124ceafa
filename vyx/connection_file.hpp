#pragma once

// A connection file in memory, read and written by group and key. A missing key reads as
// absent, never as a default. Text values come back as SecretText: no key is known to be safe
// to leave in memory.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "vyx/error.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ConnectionFile : public ReleasedRecord<VyxConnectionFile, vyx_connection_file_unref> {
 public:
  // An empty file.
  static ConnectionFile new_();

  // Replaces the content with the file's; on failure the content is unchanged.
  Result<void> load(GFile* source) const;
  Result<void> save(GFile* target) const;

  std::optional<corvanes::SecretText> string(std::string_view group, std::string_view key) const;
  std::optional<std::int32_t> int_(std::string_view group, std::string_view key) const;
  std::optional<bool> boolean(std::string_view group, std::string_view key) const;
  void set_string(std::string_view group, std::string_view key, std::string_view value) const;
  void set_int(std::string_view group, std::string_view key, std::int32_t value) const;

 private:
  explicit ConnectionFile(VyxConnectionFile* owned) noexcept : UniqueRecord(owned) {}
};

}  // namespace vyx
