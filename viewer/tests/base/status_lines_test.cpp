// The viewer's status lines as the client program reads them: written whole, one write per line,
// through a write seam or a real pipe.
#include "viewer/src/base/status_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "protocol/corvane_interface.hpp"

namespace viewer::base::status_lines {
namespace {

namespace protocol = corvanes::protocol;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Collects what the writer is given, one entry per write call.
class StatusLinesTest : public ::testing::Test {
 protected:
  // Each send reaches this lambda, which claims the full size, so a line is finished in a single
  // call and `writes` holds one entry per call.
  void SetUp() override {
    set_writer([this](const void* data, std::size_t size) -> ssize_t {
      writes.emplace_back(static_cast<const char*>(data), size);
      return static_cast<ssize_t>(size);
    });
  }
  // The installed lambda holds `this`; replacing it here keeps a later send from reaching a
  // destroyed fixture.
  void TearDown() override { set_writer({}); }

  // Joining the writes lets `envelopes()` split at line feeds alone, so parsing does not depend on
  // how the bytes were divided among calls.
  std::string output() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  // Every line as the client reads it: the prefix, the envelope, the line feed.
  std::vector<protocol::CorvaneInterface> envelopes() const {
    std::vector<protocol::CorvaneInterface> result;
    const std::string all = output();
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "a line without its line feed";
      // The EXPECT above does not stop the loop. Without this break, `end + 1` would wrap from
      // npos to 0 and the scan would start over for ever.
      if (end == std::string::npos) break;
      // The view points into `all`, which therefore stays unchanged for the whole loop.
      std::string_view line(all.data() + start, end - start);
      EXPECT_TRUE(line.starts_with(protocol::kStatusLinePrefix)) << line;
      auto parsed = protocol::parse_corvane_interface_json(line.substr(protocol::kStatusLinePrefix.size()));
      EXPECT_TRUE(parsed.ok()) << line;
      if (parsed.ok()) result.push_back(parsed.value());
      start = end + 1;
    }
    return result;
  }

  // Fits only output made up of metric lines, since any other message type fails the check.
  // Records that do not parse are left out, so callers compare the size before indexing.
  std::vector<protocol::CorvaneMetric> metrics() const {
    std::vector<protocol::CorvaneMetric> result;
    for (const auto& envelope : envelopes()) {
      EXPECT_EQ(envelope.message_type, "Metric");
      auto metric = protocol::parse_corvane_metric_json(envelope.payload);
      EXPECT_TRUE(metric.ok()) << envelope.payload;
      if (metric.ok()) result.push_back(metric.value());
    }
    return result;
  }

  std::vector<std::string> writes;
};

TEST_F(StatusLinesTest, PayloadTextsAreEscapedOnceInTheirJsonAndOnceInTheEnvelope) {
  ASSERT_TRUE(send_process_message(
      protocol::CorvaneMessageType::Metric,
      protocol::serialize_corvane_metric({"op \"q\" \\ /", "tab\there\x01", "Grüße €", {{"k/\"", "v\n"}}})));
  // Pinned as written: the quotation mark inside the payload is escaped twice, the solidus never,
  // non-ASCII written as it is.
  EXPECT_EQ(output(),
            "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"Metric\",\"payload\":"
            "\"{\\\"operation\\\":\\\"op \\\\\\\"q\\\\\\\" \\\\\\\\ /\\\",\\\"metric_name\\\":"
            "\\\"tab\\\\there\\\\u0001\\\",\\\"metric_value\\\":\\\"Grüße €\\\",\\\"dimensions\\\":"
            "{\\\"k/\\\\\\\"\\\":\\\"v\\\\n\\\"}}\"}\n");
  // Undoing both layers of escaping must give back exactly the texts that went in.
  auto read = metrics();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].operation, "op \"q\" \\ /");
  EXPECT_EQ(read[0].metric_name, "tab\there\x01");
  EXPECT_EQ(read[0].metric_value, "Grüße €");
  EXPECT_THAT(read[0].dimensions, ElementsAre(Pair("k/\"", "v\n")));
  EXPECT_EQ(writes.size(), 1u) << "one write per line";
}

TEST_F(StatusLinesTest, WindowGeometryIsOpenMyCorvane) {
  ASSERT_TRUE(send_window_geometry(-12, 34, 1024, 769));
  EXPECT_EQ(output(),
            "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"OpenMyCorvane\",\"payload\":"
            "\"{\\\"x\\\":-12,\\\"y\\\":34,\\\"w\\\":1024,\\\"h\\\":769}\"}\n");
  // Taken by value because the vector is a temporary; `at(0)` throws on an empty result instead of
  // reading past its end.
  auto envelope = envelopes().at(0);
  auto geometry = protocol::parse_open_my_corvane_json(envelope.payload);
  ASSERT_TRUE(geometry.ok());
  EXPECT_EQ(geometry.value().x, -12);
  EXPECT_EQ(geometry.value().h, 769);
}

TEST_F(StatusLinesTest, LatenciesAreShortestDecimalsWithoutExponent) {
  // The values rule out common formats: 12.0 must lose its fraction, 1e21 must be written out in
  // digits, and 123456.789 would be cut to 123457 by six significant digits.
  const struct {
    double latency;
    const char* text;
  } cases[] = {
      {12.0, "12"}, {12.5, "12.5"},  {0.001, "0.001"}, {1e21, "1000000000000000000000"}, {123456.789, "123456.789"},
      {0.0, "0"},   {-2.25, "-2.25"}};
  for (const auto& c : cases) {
    // Without clearing, the second case would see four metrics instead of two.
    writes.clear();
    ASSERT_TRUE(send_in_session_statistics(60, c.latency)) << c.text;
    auto read = metrics();
    ASSERT_EQ(read.size(), 2u) << c.text;
    EXPECT_EQ(read[0].operation, "Session");
    EXPECT_EQ(read[0].metric_name, "SessionRtTime");
    EXPECT_EQ(read[0].metric_value, c.text);
    EXPECT_TRUE(read[0].dimensions.empty());
    EXPECT_EQ(read[1].operation, "Streaming");
    EXPECT_EQ(read[1].metric_name, "InSessionStatitistics");
    EXPECT_EQ(read[1].metric_value, "1");
    // The latency text appears again as the Rtt dimension, in the same form as in the first
    // record. The order of dimensions is left open.
    EXPECT_THAT(read[1].dimensions,
                UnorderedElementsAre(Pair("Rtt", c.text), Pair("FrameRate", "60"), Pair("Operation", "Streaming")));
    // Reading the expected text back gives the identical double, so the short form loses no
    // precision.
    EXPECT_EQ(std::stod(c.text), c.latency);
  }
}

TEST_F(StatusLinesTest, StreamingStartedThenThreeSsigRecordsWithSignedOpTime) {
  // INT64_MIN has no positive counterpart, so formatting that negates the value first would
  // overflow.
  for (const auto& [time, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {1234, "1234"}, {-1, "-1"}, {INT64_MIN, "-9223372036854775808"}}) {
    writes.clear();
    ASSERT_TRUE(send_streaming_started(time));
    // Read with `envelopes()`, because the first line is a Streaming message and `metrics()` would
    // reject it.
    auto all = envelopes();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].message_type, "Streaming");
    EXPECT_EQ(all[0].payload, "{\"status\":\"success\"}");
    const char* names[] = {"Fault", "Error", "OpTime"};
    // Only the last value follows the argument; Fault and Error are 0 in every case.
    const std::string values[] = {"0", "0", text};
    for (int i = 0; i < 3; ++i) {
      // Index 0 is the Streaming line, so metric i sits at i + 1.
      auto metric = protocol::parse_corvane_metric_json(all[i + 1].payload);
      ASSERT_TRUE(metric.ok());
      EXPECT_EQ(metric.value().operation, "SSIG");
      EXPECT_EQ(metric.value().metric_name, names[i]);
      EXPECT_EQ(metric.value().metric_value, values[i]);
      EXPECT_THAT(metric.value().dimensions, ElementsAre(Pair("Operation", "Ssig")));
    }
    EXPECT_EQ(writes.size(), 4u);
  }
}

TEST_F(StatusLinesTest, DisconnectionReasonsAreBareMemberNames) {
  // The position in this table is the raw value, 0 to 12, so the order matters.
  const char* names[] = {"NotDisconnected",
                         "Normal",
                         "GenericError",
                         "InternalServerError",
                         "TransportError",
                         "ProtocolError",
                         "AuthorizationDenied",
                         "AuthorizationRevoked",
                         "AccessRejected",
                         "IdleTimeoutExpired",
                         "Evicted",
                         "DisconnectByOwner",
                         "DisconnectByUser"};
  // 13 is one past the last name and -1 lies below the first. With 0 to 12 that makes 15 lines,
  // the two outsiders landing at indexes 13 and 14.
  for (int raw = 0; raw <= 13; ++raw) send_disconnection_reason(vyx::DisconnectionReason::from_raw(raw));
  send_disconnection_reason(vyx::DisconnectionReason::from_raw(-1));
  auto all = envelopes();
  ASSERT_EQ(all.size(), 15u);
  for (int raw = 0; raw < 13; ++raw) {
    EXPECT_EQ(all[raw].message_type, "CorvaneDisconnected");
    EXPECT_EQ(all[raw].payload, names[raw]);
  }
  EXPECT_EQ(all[13].payload, "Unknown");
  EXPECT_EQ(all[14].payload, "Unknown");
  // The payload is the plain name, with no JSON quotes of its own inside the envelope.
  EXPECT_EQ(writes[1],
            "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"CorvaneDisconnected\","
            "\"payload\":\"Normal\"}\n");
}

// A writer that fails with `error` from write number `fail_at` on (1-based), or once with EINTR,
// or writes at most `chunk` bytes at a time.
struct ScriptedWriter {
  int calls = 0;
  // 0 means no failure.
  int fail_at = 0;
  int error = 0;
  bool interrupt_first = false;
  // 0 means no limit, so the whole size is accepted.
  std::size_t chunk = 0;
  std::string written;

  ssize_t operator()(const void* data, std::size_t size) {
    // Counted before the checks, so interrupted and failed attempts are included.
    ++calls;
    if (interrupt_first && calls == 1) {
      errno = EINTR;
      return -1;
    }
    // Every later call fails too, so a retry after the error would show up in `calls`.
    if (fail_at && calls >= fail_at) {
      errno = error;
      return -1;
    }
    const std::size_t n = chunk ? std::min(chunk, size) : size;
    // Only accepted bytes are kept, so a caller that resumes at the wrong offset leaves a gap or a
    // repeat here.
    written.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(StatusLineWrites, InterruptedAndShortWritesAreCompleted) {
  ScriptedWriter script;
  script.interrupt_first = true;
  script.chunk = 7;
  // Captured by reference so that the counts and text end up in the local `script` the test
  // inspects.
  set_writer([&](const void* d, std::size_t s) { return script(d, s); });
  ASSERT_TRUE(send_window_geometry(1, 2, 3, 4));
  set_writer({});
  EXPECT_EQ(script.written, protocol::status_line(protocol::CorvaneMessageType::OpenMyCorvane,
                                                  protocol::serialize_open_my_corvane({1, 2, 3, 4})));
  // The first call is interrupted and each later one takes at most 7 bytes; the 22-character
  // prefix alone needs four of those.
  EXPECT_GT(script.calls, 2);
}

TEST(StatusLineWrites, StatisticsAndStartUpReportStopAtTheFirstFailedWrite) {
  {
    ScriptedWriter script;
    script.fail_at = 2;
    script.error = EPIPE;
    set_writer([&](const void* d, std::size_t s) { return script(d, s); });
    auto sent = send_in_session_statistics(30, 12.5);
    // Reset before the assertions, since a failing ASSERT returns at once and `script` goes out of
    // scope.
    set_writer({});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, G_IO_ERROR_BROKEN_PIPE);
    EXPECT_EQ(script.calls, 2) << "one attempt at the second line, none after it";
    // The first line stays written; a failure on the second does not take it back.
    EXPECT_NE(script.written.find("SessionRtTime"), std::string::npos);
    EXPECT_EQ(script.written.find("InSessionStatitistics"), std::string::npos);
  }
  {
    ScriptedWriter script;
    // Writes 1 and 2 carry the Streaming line and Fault; the third, Error, fails, so OpTime is
    // never attempted.
    script.fail_at = 3;
    script.error = ENOSPC;
    set_writer([&](const void* d, std::size_t s) { return script(d, s); });
    auto sent = send_streaming_started(5);
    set_writer({});
    ASSERT_FALSE(sent);
    EXPECT_EQ(script.calls, 3);
    EXPECT_EQ(script.written.find("OpTime"), std::string::npos);
  }
}

TEST(StatusLineWrites, AClosedReadingEndIsAnErrorNotTheEndOfTheProcess) {
  // By default SIGPIPE ends the process. Ignored, it lets `write` return -1 with EPIPE. The
  // setting is process-wide and is not restored here.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With its only reading end closed, the pipe refuses even the first write.
  close(fds[0]);
  set_writer([&](const void* d, std::size_t s) { return ::write(fds[1], d, s); });
  auto sent = send_window_geometry(0, 0, 10, 10);
  // The result is dropped on purpose: reaching the next line shows that the failed write did not
  // end the process.
  send_disconnection_reason(vyx::DisconnectionReason::Normal);
  auto statistics = send_in_session_statistics(1, 1.0);
  set_writer({});
  close(fds[1]);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, G_IO_ERROR_BROKEN_PIPE);
  EXPECT_FALSE(statistics);
}

TEST(StatusLineWrites, LinesReachARealPipeWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  set_writer([&](const void* d, std::size_t s) { return ::write(fds[1], d, s); });
  // Nothing reads until all four lines are sent, so they have to fit in the pipe's buffer or the
  // write would block.
  ASSERT_TRUE(send_streaming_started(0));
  set_writer({});
  // The read loop ends only at end of file, which needs the writing end closed first; otherwise
  // `read` would wait for ever.
  close(fds[1]);
  std::string read_back;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
  close(fds[0]);
  // One Streaming line and three metrics, each with its line feed.
  EXPECT_EQ(std::count(read_back.begin(), read_back.end(), '\n'), 4);
  EXPECT_TRUE(read_back.starts_with("streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"Streaming\""));
}

}  // namespace
}  // namespace viewer::base::status_lines
