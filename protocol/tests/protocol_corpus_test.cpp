// Replays the golden corpus of the launcher, status-line and SSO readers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "protocol/corvane_interface.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::protocol {
namespace {

// Turns a parse result into the form of a corpus line: "ok: " with the debug form of the value, or
// "err: " with the message. The corpus test looks up a reader by its section name, runs it on an
// input and compares the two texts whole.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok: " + json::debug_form(*r) : "err: " + r.error().message;
}

using Reader = std::function<std::string(std::string_view)>;

// The keys are the section names of the corpus. Adding a reader here also requires cases for it
// there, as the test ends by counting them.
const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> table = {
      {"launcher_interface",
       [](std::string_view t) {
         // Writes out the kind and the inner message instead of the debug form, so the inner text
         // is compared as it was read.
         auto r = parse_launcher_interface_json(t);
         if (!r) return "err: " + r.error().message;
         return "ok: " + std::string(launcher_message_type_name(r->message_type)) + " | " +
                std::string(r->message.as_str());
       }},
      {"connection_confirm", [](std::string_view t) { return outcome(parse_connection_confirm_json(t)); }},
      {"authentication_request", [](std::string_view t) { return outcome(parse_authentication_request_json(t)); }},
      {"authentication_token", [](std::string_view t) { return outcome(parse_authentication_token_json(t)); }},
      {"auth_blob_response", [](std::string_view t) { return outcome(parse_auth_blob_response_json(t)); }},
      {"corvane_interface", [](std::string_view t) { return outcome(parse_corvane_interface_json(t)); }},
      {"open_my_corvane", [](std::string_view t) { return outcome(parse_open_my_corvane_json(t)); }},
      {"corvane_streaming_status", [](std::string_view t) { return outcome(parse_corvane_streaming_status_json(t)); }},
      {"corvane_metric", [](std::string_view t) { return outcome(parse_corvane_metric_json(t)); }},
      {"panic_report", [](std::string_view t) { return outcome(parse_panic_report_json(t)); }},
      {"sso_info", [](std::string_view t) { return outcome(parse_sso_info_json(t)); }},
      {"rtc_channel_message", [](std::string_view t) { return outcome(parse_rtc_channel_message_json(t)); }},
      {"payload",
       [](std::string_view t) {
         // Puts the bare payload into a fixed valid envelope, so that the outcome depends on the
         // payload.
         std::string text = R"({"Version":"1.0","Action":"A","ActionType":"REQUEST","Payload":)" + std::string(t) + "}";
         auto r = parse_rtc_channel_message_json(text);
         if (r) return "ok: " + fmt_debug_payload(r->payload);
         const std::string& message = r.error().message;
         // Cuts off the position, which would count the characters of the envelope too. A message
         // without one is kept whole, since substr accepts npos as a length.
         return "err: " + message.substr(0, message.find(" at line "));
       }},
  };
  return table;
}

// Reads the escapes for newline, carriage return, tab and backslash. Any other backslash stays as
// it is, also one at the very end, where there is no next character to look at.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = i + 1 < text.size() && text[i] == '\\' ? text[i + 1] : '\0';
    if (c == 'n' || c == 'r' || c == 't' || c == '\\') {
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\\';
      // Skips the second character of the pair, so two backslashes followed by n give one
      // backslash and an n, not a newline.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(ProtocolCorpus, EveryCaseReadsAsRecorded) {
  std::ifstream file(PROTOCOL_CORPUS);
  ASSERT_TRUE(file) << PROTOCOL_CORPUS;
  std::string line, reader, input;
  bool have_input = false;
  int line_no = 0;
  std::map<std::string, int> per_reader;
  while (std::getline(file, line)) {
    ++line_no;
    if (line.rfind("## ", 0) == 0) {
      reader = line.substr(3);
      // Stops at an unknown section name, before the lookup by at() could throw.
      ASSERT_TRUE(readers().count(reader)) << "unknown reader " << reader << " at line " << line_no;
    } else if (line.rfind("in: ", 0) == 0) {
      input = line.substr(4);
      have_input = true;
    } else if (line.rfind("inx: ", 0) == 0) {
      // Inputs marked inx hold escapes and can therefore contain line breaks, while in takes the
      // rest of the line literally.
      input = unescape(line.substr(5));
      have_input = true;
    } else if (line.rfind("ok: ", 0) == 0 || line.rfind("err: ", 0) == 0) {
      ASSERT_TRUE(have_input) << "expectation without input at line " << line_no;
      EXPECT_EQ(readers().at(reader)(input), line) << "corpus line " << line_no << ", input: " << input;
      // An input serves one expectation, so a second result line without a new input fails.
      have_input = false;
      ++per_reader[reader];
    }
  }
  // Every reader has cases, so a misspelt section header cannot silently skip one.
  for (const auto& [name, fn] : readers()) EXPECT_GT(per_reader[name], 0) << name;
}

}  // namespace
}  // namespace corvanes::protocol
