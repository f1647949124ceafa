#pragma once

// The secret audit of the viewer's roads: after a road, no secret value it was given may stand in
// anything the viewer wrote (its log folder, rotated logs decompressed; its standard output and
// standard error) or in the stand-in's call log, neither as it is, nor JSON-escaped, nor
// percent-encoded the ways programs encode it.

#include <string>
#include <vector>

namespace corvanes::e2e::viewer {

// A secret by what it is ("password") and its value.
struct Secret {
  std::string name;
  std::string value;
};

// A place the viewer wrote to, by a name for the report ("the log file viewer.log"), and its text.
struct AuditPlace {
  std::string name;
  std::string text;
};

// One secret found: which, in which written form, where.
struct SecretHit {
  std::string secret;
  std::string form;
  std::string place;
};

// The forms a secret could be written in: as it is, JSON-escaped, and percent-encoded the ways
// programs do it (every reserved character; JavaScript's encodeURIComponent, which keeps !'()*;
// form encoding, which keeps * and writes a blank as "+"; only what a path must escape). Sorted,
// without repeats.
std::vector<std::string> written_forms(const std::string& secret);

// Every regular file of a log folder as a place, gzip-compressed (rotated) ones decompressed; a
// compressed file that does not decompress is a place holding the reason, and counts as such in
// `unreadable` when given.
std::vector<AuditPlace> log_folder_places(const std::string& folder, std::vector<std::string>* unreadable = nullptr);

// Each secret, in each written form, in each place. An empty secret is a hit of its own (it would
// match everywhere and prove nothing).
std::vector<SecretHit> find_secrets(const std::vector<AuditPlace>& places, const std::vector<Secret>& secrets);

// The hits one per line, for a failure message.
std::string describe(const std::vector<SecretHit>& hits);

}  // namespace corvanes::e2e::viewer
