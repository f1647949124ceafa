// The SDK stand-in's control socket as a peer drives it (vyx-standin-ctl, or any local process
// that reaches the socket): the input is everything the peer sends, read in the socket's chunks
// and split into command lines, each parsed, checked and run.
//
// Checks: every answer is one line of JSON, an object whose "ok" is a boolean and which carries an
// "error" text when it is false; there is no more than one answer per line of input.

#include <glib.h>

#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "vyx-standin/control.h"
#include "vyx/vyx.h"

namespace {

// The stand-in's warnings (a command aimed at an object that does not exist, ...) are its own
// business here; the answers are what is checked.
GLogWriterOutput quiet(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quieted = [] {
    g_log_set_writer_func(quiet, nullptr, nullptr);
    return true;
  }();
  static_cast<void>(quieted);
  const std::string_view input = corvanes::fuzz::as_text(data, size);

  char* raw = vyx_standin_control_run_input(input.data(), input.size());
  FUZZ_CHECK(raw != nullptr, "no answer text");
  const std::string answers = raw;
  g_free(raw);

  std::size_t lines_in = 1;
  for (char c : input) lines_in += c == '\n';
  std::size_t lines_out = 0;
  FUZZ_CHECK(answers.empty() || answers.back() == '\n', "an answer without its line end");
  for (std::size_t at = 0; at < answers.size();) {
    const std::size_t end = answers.find('\n', at);
    const std::string_view line = std::string_view(answers).substr(at, end - at);
    ++lines_out;
    auto parsed = corvanes::json::parse_json_value(line);
    FUZZ_CHECK(parsed.ok(), "an answer that is not JSON: " + std::string(line));
    const corvanes::json::Value& reply = parsed.value();
    FUZZ_CHECK(reply.is_object(), "an answer that is not an object: " + std::string(line));
    const corvanes::json::Value* ok = reply.find("ok");
    FUZZ_CHECK(ok && ok->is_bool(), "an answer without \"ok\": " + std::string(line));
    if (!ok->as_bool()) {
      const corvanes::json::Value* error = reply.find("error");
      FUZZ_CHECK(error && error->is_string() && !error->as_string().empty(),
                 "a refusal without its error: " + std::string(line));
    }
    at = end + 1;
  }
  FUZZ_CHECK(lines_out <= lines_in, "more answers than command lines");
  FUZZ_CHECK(!input.empty() || lines_out == 0, "an answer to no input");

  // Whatever the commands changed goes: the next input starts from the same stand-in.
  vyx_standin_load_scenario(nullptr, nullptr);
  vyx_standin_reset();
  return 0;
}
