// The launcher channel's reader over a real pipe, on the test's main loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/tests/launcher/launcher_test_support.hpp"

namespace corvanes::launcher::testing {
namespace {
namespace launcher_reader_test {

using launcher::MirelLauncherChannel;
using protocol::LauncherMessageType;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kConnectionRequestLine =
    R"(launcher-process-msg:{"message_type":"ConnectionRequest","message":"{\"max_protocol_version\":{\"major\":1,\"minor\":0}}"})";
constexpr const char* kConfirm10 =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})";

class LauncherReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drain();
    captured_log().take();
  }

  // A channel on the pipe, its reader started and its ConnectionRequest written.
  glib::Ref<MirelLauncherChannel> start_reading(glib::Ref<GOutputStream> output = {}) {
    auto channel = MirelLauncherChannel::create_for_stream(pipe.input());
    channel->set_output_stream(output ? output : out.stream);
    channel->set_reader_finished_handler([this] { ++finished; });
    channel->start_stdin_reader();
    return channel;
  }

  // Writes `bytes` and waits until the channel's status is `status`.
  bool feed_until(MirelLauncherChannel* channel, std::string_view bytes, MirelLauncherStatus status) {
    pipe.write(bytes);
    bool reached = run_until([&] { return channel->status() == status; });
    if (!reached)
      for (const auto& line : captured_log().take_lines()) ADD_FAILURE() << "logged: " << line;
    return reached;
  }

  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& line : captured_log().take_lines())
      if (line.starts_with("WARN")) out.push_back(line);
    return out;
  }

  LauncherPipe pipe;
  MemoryOutput out;
  int finished = 0;
};

TEST_F(LauncherReaderTest, TheRequestGoesFirstThenEveryLauncherLineIsHandled) {
  auto channel = start_reading();
  // The request is written from the main loop, not inside the start.
  EXPECT_THAT(out.take(), IsEmpty());
  ASSERT_TRUE(run_until([&] { return channel->status() == MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED; }));
  EXPECT_THAT(out.take(), ElementsAre(kConnectionRequestLine));
  EXPECT_THAT(captured_log().take_lines(), ElementsAre("INFO Status changed to ConnectionRequested"));

  // Blanks before the prefix and a carriage return behind the JSON.
  std::string confirm = wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10);
  confirm.pop_back();
  ASSERT_TRUE(feed_until(channel.get(), " \t " + confirm + "\r\n", MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED));
  EXPECT_THAT(captured_log().take_lines(), ElementsAre("DEBUG Launcher message: " + confirm,
                                                       StartsWith("INFO Received connection confirm from OEM 'Acme'"),
                                                       "INFO Status changed to ConnectionConfirmed"));

  // A short line, the prefix without its colon, a line that is no JSON, one that is not UTF-8:
  // the last two warn, and the next good line is still handled.
  pipe.write("short\n");
  pipe.write(R"(launcher-process-msg{"message_type":"ConnectionConfirm","message":"{}"})"
             "\n");
  pipe.write("\n");
  pipe.write("launcher-process-msg:{\"message_type\":\n");
  pipe.write("launcher-process-msg:{\"message_type\":\"AuthenticationRequest\",\"message\":\"\xff\xfe\"}\n");
  ASSERT_TRUE(feed_until(channel.get(),
                         wire_line(LauncherMessageType::AuthenticationRequest, R"({"registration_code":"R1"})"),
                         MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED));
  auto lines = captured_log().take_lines();
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: short"));
  EXPECT_THAT(
      lines,
      Contains(R"(DEBUG Launcher message: launcher-process-msg{"message_type":"ConnectionConfirm","message":"{}"})"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Unable to parse message from launcher process"), 2);
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: launcher-process-msg:<redacted>"));
  EXPECT_EQ(channel->registration_code(), "R1");
  EXPECT_THAT(out.take(), IsEmpty());
  EXPECT_EQ(finished, 0);
}

TEST_F(LauncherReaderTest, TokensAndBlobsNeverReachTheLog) {
  auto channel = start_reading();
  ASSERT_TRUE(run_until([&] { return channel->status() == MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED; }));
  channel->set_web_client_url("https://prod.client.corvanes.example/");
  channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
  captured_log().take();

  ASSERT_TRUE(feed_until(channel.get(),
                         wire_line(LauncherMessageType::AuthenticationToken,
                                   token_message("https://prod.client.corvanes.example/x?code=t0ken-s3cret")),
                         MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED));
  EXPECT_THAT(
      captured_log().take_lines(),
      Contains(
          R"(DEBUG Launcher message: launcher-process-msg:{"message_type":"AuthenticationToken","message":<redacted>})"));

  channel->set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  ASSERT_TRUE(feed_until(channel.get(),
                         wire_line(LauncherMessageType::AuthBlobResponse, R"({"auth_blob":"bl0b-s3cret"})"),
                         MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED));
  EXPECT_THAT(
      captured_log().take_lines(),
      Contains(
          R"(DEBUG Launcher message: launcher-process-msg:{"message_type":"AuthBlobResponse","message":<redacted>})"));
  // A secret in a line that does not read is not shown either.
  pipe.write(R"(launcher-process-msg:{"message_type":"AuthBlobResponse","message":"{\"auth_blob\":\"bl0b-s3cret\"}",})"
             "\n");
  ASSERT_TRUE(run_until([&] { return captured_log().has_line("WARN Unable to parse message from launcher process"); }));

  for (const std::string& message : captured_log().everything()) {
    EXPECT_THAT(message, Not(HasSubstr("t0ken-s3cret")));
    EXPECT_THAT(message, Not(HasSubstr("bl0b-s3cret")));
  }
}

TEST_F(LauncherReaderTest, AHandlerErrorEndsTheReadingAfterTheAbort) {
  auto channel = start_reading();
  ASSERT_TRUE(run_until([&] { return channel->status() == MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED; }));
  out.take();
  captured_log().take();

  pipe.write(wire_line(LauncherMessageType::ConnectionConfirm,
                       R"({"protocol_version":{"major":2,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})"));
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_THAT(out.take(), ElementsAre(abort_line("InvalidVersion")));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_ERROR);
  EXPECT_THAT(warnings(), ElementsAre("WARN Launcher process communication failed: Invalid protocol version 2.0"));

  // Nothing reads any more.
  pipe.write(wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10));
  drain();
  EXPECT_THAT(captured_log().take_lines(), IsEmpty());
  EXPECT_THAT(out.take(), IsEmpty());
  EXPECT_EQ(finished, 1);
}

TEST_F(LauncherReaderTest, AfterTheClientsOwnAbortTheNextLauncherLineIsRefusedAndEndsTheReading) {
  auto channel = start_reading();
  ASSERT_TRUE(run_until([&] { return channel->status() == MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED; }));
  channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED);
  out.take();
  // The page's stream context found no endpoint.
  ASSERT_TRUE(channel->abort_endpoint_unavailable().ok());
  EXPECT_THAT(out.take(), ElementsAre(abort_line("EndpointUnavailable")));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_ERROR);
  EXPECT_EQ(finished, 0);  // the reader goes on until the launcher's next line
  captured_log().take();

  pipe.send(LauncherMessageType::RequestAuthBlobGenerationParams, "{}");
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_THAT(out.take(), ElementsAre(abort_line("InvalidMessage")));
  EXPECT_THAT(warnings(), ElementsAre("WARN Launcher process communication failed: Received "
                                      "RequestAuthBlobGenerationParams when the current status is 'Error'"));
}

TEST_F(LauncherReaderTest, AnUnreadableRecordIsAnsweredWithAnAbort) {
  auto channel = start_reading();
  ASSERT_TRUE(feed_until(channel.get(), wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10),
                         MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED));
  out.take();
  captured_log().take();
  pipe.write(wire_line(LauncherMessageType::AuthenticationRequest, R"({"registration_code":7})"));
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_THAT(out.take(), ElementsAre(abort_line("InvalidMessage")));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_ERROR);
  EXPECT_THAT(
      warnings(),
      ElementsAre(StartsWith("WARN Launcher process communication failed: Unable to parse AuthenticationRequest: ")));
}

TEST_F(LauncherReaderTest, TheEndOfTheLaunchersInputEndsTheReadingQuietly) {
  auto channel = start_reading();
  ASSERT_TRUE(feed_until(channel.get(), wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10),
                         MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED));
  captured_log().take();
  // A last line without its line feed is still a line.
  pipe.write("no line feed");
  pipe.close_writing();
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_THAT(captured_log().take_lines(), ElementsAre("DEBUG Launcher message: no line feed"));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  // The channel still writes after its input ended.
  EXPECT_TRUE(channel->notify_streaming_event(protocol::StreamingEvent::Streaming).ok());
}

TEST_F(LauncherReaderTest, AChannelThatGoesStopsItsReaderWithoutAWord) {
  auto channel = start_reading();
  ASSERT_TRUE(run_until([&] { return channel->status() == MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED; }));
  captured_log().take();
  GWeakRef weak;
  g_weak_ref_init(&weak, channel.get());
  channel = nullptr;
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr);  // the reader does not keep it
  g_weak_ref_clear(&weak);
  drain();
  pipe.write(wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10));
  drain();
  EXPECT_THAT(captured_log().take_lines(), IsEmpty());
  EXPECT_EQ(finished, 0);
}

TEST_F(LauncherReaderTest, ARequestThatCannotBeWrittenEndsTheReading) {
  ClosedPipe closed;
  auto channel = start_reading(closed.output());
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_NONE);
  EXPECT_THAT(
      warnings(),
      ElementsAre(StartsWith("WARN Launcher process communication failed: Error writing to file descriptor: ")));
}

TEST_F(LauncherReaderTest, WithoutAnInputStreamTheReaderFails) {
  auto channel = MirelLauncherChannel::create_for_stream(nullptr);
  channel->set_output_stream(out.stream);
  channel->set_reader_finished_handler([this] { ++finished; });
  channel->start_stdin_reader();
  ASSERT_TRUE(run_until([&] { return finished > 0; }));
  EXPECT_THAT(warnings(), ElementsAre("WARN Launcher process communication failed: Could not get the stdin stream"));
  EXPECT_THAT(out.take(), IsEmpty());
}

}  // namespace launcher_reader_test
}  // namespace
}  // namespace corvanes::launcher::testing
