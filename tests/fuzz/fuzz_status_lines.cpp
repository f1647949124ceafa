// A streaming child's output as the window's listener takes it: split into lines from chunks of
// any size (with a line limit small enough for the fuzzer to reach), each line read as a status
// line. The first input byte picks the chunk size, the second the line limit (0: the client's
// own), the rest is the output.
//
// Checks: the lines are exactly the pieces between line feeds (and the unterminated last piece)
// that are not longer than the limit; a status line that gives an event is one of the viewer's
// own form, and the event written back the way the viewer writes it reads as the same event.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "client/src/window/child_output_lines.hpp"
#include "client/src/window/status_line_reader.hpp"
#include "common/json/codec.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/fuzz/fuzz_log.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;
using window::StatusLineEvent;

namespace {

// The pieces the splitter must give for `output`.
std::vector<std::string> expected_lines(std::string_view output, std::size_t limit) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string_view::npos; start = end + 1)
    if (end - start <= limit) lines.emplace_back(output.substr(start, end - start));
  std::string_view last = output.substr(start);
  if (!last.empty() && last.size() <= limit) lines.emplace_back(last);
  return lines;
}

// The event's type and payload as the viewer writes them.
std::pair<protocol::CorvaneMessageType, std::string> written(const StatusLineEvent& event) {
  using protocol::CorvaneMessageType;
  return std::visit(
      [](const auto& what) -> std::pair<CorvaneMessageType, std::string> {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, protocol::OpenMyCorvane>)
          return {CorvaneMessageType::OpenMyCorvane, protocol::serialize_open_my_corvane(what)};
        else if constexpr (std::is_same_v<T, window::ChildDisconnected>)
          return {CorvaneMessageType::CorvaneDisconnected, what.reason};
        else if constexpr (std::is_same_v<T, protocol::PanicReport>)
          return {CorvaneMessageType::CrashMetric, json::to_text(what)};
        else if constexpr (std::is_same_v<T, protocol::CorvaneMetric>)
          return {CorvaneMessageType::Metric, protocol::serialize_corvane_metric(what)};
        else
          return {CorvaneMessageType::Streaming, protocol::serialize_corvane_streaming_status(what)};
      },
      event);
}

void check_line(std::string_view line) {
  std::optional<StatusLineEvent> event = window::read_status_line(line);
  if (!event) return;
  FUZZ_CHECK(line.find(protocol::kStatusLinePrefix) != std::string_view::npos,
             "an event from a line without the prefix");
  auto [type, payload] = written(*event);
  std::string again_line = protocol::status_line(type, payload);
  FUZZ_CHECK(!again_line.empty() && again_line.back() == '\n', "a status line without its line feed");
  again_line.pop_back();
  std::optional<StatusLineEvent> again = window::read_status_line(again_line);
  FUZZ_CHECK(again && again->index() == event->index(), "an event written back does not read as itself: " + again_line);
  FUZZ_CHECK(written(*again).second == payload, "an event written back reads differently: " + again_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::install_checking_log();
  if (size < 2) return 0;
  const std::size_t chunk = 1 + (data[0] & 0x3f);
  const std::size_t limit = data[1] == 0 ? window::kChildOutputLineLimit : data[1];
  std::string_view output = fuzz::as_text(data + 2, size - 2);

  window::ChildOutputLines splitter(limit);
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, "a line holds a line feed");
    lines.emplace_back(line);
    check_line(line);
    return true;
  };
  for (std::size_t at = 0; at < output.size(); at += chunk) {
    FUZZ_CHECK(splitter.feed(output.substr(at, chunk), take), "the splitter stopped on its own");
  }
  splitter.finish(take);
  FUZZ_CHECK(lines == expected_lines(output, limit), "the lines differ from the pieces between line feeds");
  return 0;
}
