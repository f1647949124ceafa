// DNS answers to the TXT look-ups of the network checks, as they come back from the name
// server: the input is the whole reply message.
//
// Checks: an accepted reply gives one entry per answer record its header counts, each the
// owner name, a blank and the record data, in printable ASCII with no double quote but an
// escaped one in the owner name; the reader never reads outside the message (the sanitizers
// watch).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/src/network/dns_txt_lookup.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past its end is seen.
  std::vector<std::uint8_t> message(data, data + size);
  auto entries = network::answer_entries(std::span<const std::uint8_t>(message.data(), message.size()));
  if (!entries) {
    FUZZ_CHECK(!entries.error().message.empty(), "a refused reply without a message");
    return 0;
  }
  FUZZ_CHECK(size >= 12, "a reply shorter than its header was accepted");
  const std::size_t answers = (std::size_t{data[6]} << 8) | data[7];
  FUZZ_CHECK(entries->size() == answers,
             std::to_string(entries->size()) + " entries for " + std::to_string(answers) + " answer records");
  for (const std::string& entry : *entries) {
    FUZZ_CHECK(entry.find(' ') != std::string::npos, "an entry without the blank after its owner: " + entry);
    for (std::size_t i = 0; i < entry.size(); ++i) {
      const char c = entry[i];
      FUZZ_CHECK(c >= 0x20 && c <= 0x7e, "an entry with a byte outside printable ASCII");
      // The data's quotes are removed; an owner name shows its own quotes escaped.
      FUZZ_CHECK(c != '"' || (i > 0 && entry[i - 1] == '\\'), "an entry with a bare double quote: " + entry);
    }
  }
  return 0;
}
