// The launcher's standard input as the launcher channel's reader takes it: the input is the
// launcher's whole output, read to its end by a channel that writes its own lines to memory.
// The channel already holds the page's addresses and blob parameters, so that a launcher asking
// for them gets its answers and the conversation can go on.
//
// Checks: the reader reaches the end of the input (or stops at a failure) within a bounded
// time; everything the channel writes is whole lines of its own form, the ConnectionRequest
// first; every log message is UTF-8.

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "common/glib/ref.hpp"
#include "protocol/launcher_protocol.hpp"
#include "tests/fuzz/fuzz_log.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;

namespace {

// Longest wait for the reader on one input; a memory input never makes it wait for data.
constexpr guint kReaderLimitSeconds = 20;

void check_written(std::string_view out) {
  bool first = true;
  while (!out.empty()) {
    std::size_t end = out.find('\n');
    FUZZ_CHECK(end != std::string_view::npos, "the channel wrote an unterminated line: " + std::string(out));
    std::string_view line = out.substr(0, end);
    out.remove_prefix(end + 1);
    FUZZ_CHECK(line.starts_with(protocol::kLauncherLinePrefix),
               "a written line without the prefix: " + std::string(line));
    auto envelope = protocol::parse_launcher_interface_json(line.substr(protocol::kLauncherLinePrefix.size()));
    FUZZ_CHECK(envelope.ok(), "a written line that does not read: " + std::string(line));
    if (first)
      FUZZ_CHECK(envelope->message_type == protocol::LauncherMessageType::ConnectionRequest,
                 "the first written line is not the ConnectionRequest: " + std::string(line));
    first = false;
  }
  FUZZ_CHECK(!first, "the channel wrote nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::install_checking_log();
  auto input =
      glib::adopt_ref(g_memory_input_stream_new_from_data(g_memdup2(data, size), static_cast<gssize>(size), g_free));
  auto output = glib::adopt_ref(g_memory_output_stream_new_resizable());
  {
    auto channel = launcher::MirelLauncherChannel::create_for_stream(input);
    channel->set_output_stream(output);
    channel->set_web_client_url("https://prod.client.corvanes.example/");
    channel->set_authentication_uri("https://sign-in.corvanes.example/authorize?state=s");
    channel->set_auth_blob_generation_params({"AQAB", "AQAB", "corvanes.example", 1700000000});
    bool finished = false;
    channel->set_reader_finished_handler([&finished](launcher::ReaderEnd) { finished = true; });
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        kReaderLimitSeconds,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    channel->start_stdin_reader();
    while (!finished && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    FUZZ_CHECK(finished, "the reader did not finish within the limit");
  }
  // Nothing of this input is left for the next one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  auto* memory = G_MEMORY_OUTPUT_STREAM(output.get());
  check_written(std::string_view(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                 g_memory_output_stream_get_data_size(memory)));
  return 0;
}
