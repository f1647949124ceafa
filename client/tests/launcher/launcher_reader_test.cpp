// The launcher channel's reader over a real pipe, on the test's main loop.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/src/launcher/launcher_stdin_reader.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/src/logging/logger.hpp"
#include "client/tests/launcher/launcher_test_support.hpp"
#include "common/text/outside_text.hpp"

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
// Its debug line: the known members of the record, never the line itself.
const std::string kConfirm10Shown =
    R"(launcher-process-msg:{"message_type":"ConnectionConfirm","message":ConnectionConfirm { protocol_version: )"
    R"(ProtocolVersionNumber { major: 1, minor: 0 }, oem_name: "Acme", presentation_mode: Normal }})";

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
    channel->set_reader_finished_handler([this](ReaderEnd end) { ends.push_back(end); });
    channel->start_stdin_reader();
    return channel;
  }

  // A channel whose whole input is `input` from the start, read up to its end or the first
  // failure; its lines go into `out`.
  glib::Ref<MirelLauncherChannel> read_through(const std::string& input) {
    auto stream = glib::adopt_ref(g_memory_input_stream_new_from_data(g_memdup2(input.data(), input.size()),
                                                                      static_cast<gssize>(input.size()), g_free));
    auto channel = MirelLauncherChannel::create_for_stream(stream);
    channel->set_output_stream(out.stream);
    channel->set_reader_finished_handler([this](ReaderEnd end) { ends.push_back(end); });
    channel->start_stdin_reader();
    EXPECT_TRUE(run_until([&] { return !ends.empty(); }));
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
  std::vector<ReaderEnd> ends;  // each end of the reading, in order
};

// Whether no message logged since the first `from` holds `secret`, a line feed or a carriage
// return.
::testing::AssertionResult no_forged_line_or(std::string_view secret, std::size_t from) {
  const std::vector<std::string> messages = captured_log().everything();
  for (std::size_t i = from; i < messages.size(); ++i) {
    const std::string& message = messages[i];
    if (message.find(secret) != std::string::npos)
      return ::testing::AssertionFailure() << "the secret is in: " << message;
    if (message.find_first_of("\r\n") != std::string::npos)
      return ::testing::AssertionFailure() << "a line break is in: " << message;
  }
  return ::testing::AssertionSuccess();
}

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
  EXPECT_THAT(captured_log().take_lines(), ElementsAre("DEBUG Launcher message: " + kConfirm10Shown,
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
  // Of a line without the prefix only its length is shown.
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: <5 bytes>"));
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: <71 bytes>"));
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: <0 bytes>"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Unable to parse message from launcher process"), 2);
  EXPECT_THAT(lines, Contains("DEBUG Launcher message: launcher-process-msg:<redacted>"));
  EXPECT_EQ(channel->registration_code(), "R1");
  EXPECT_THAT(out.take(), IsEmpty());
  EXPECT_THAT(ends, IsEmpty());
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
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
  EXPECT_THAT(out.take(), ElementsAre(abort_line("InvalidVersion")));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_ERROR);
  EXPECT_THAT(warnings(), ElementsAre("WARN Launcher process communication failed: Invalid protocol version 2.0"));

  // Nothing reads any more.
  pipe.write(wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10));
  drain();
  EXPECT_THAT(captured_log().take_lines(), IsEmpty());
  EXPECT_THAT(out.take(), IsEmpty());
  EXPECT_THAT(ends, ElementsAre(ReaderEnd::failed));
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
  EXPECT_THAT(ends, IsEmpty());  // the reader goes on until the launcher's next line
  captured_log().take();

  pipe.send(LauncherMessageType::RequestAuthBlobGenerationParams, "{}");
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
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
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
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
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
  EXPECT_THAT(captured_log().take_lines(), ElementsAre("DEBUG Launcher message: <12 bytes>"));
  EXPECT_THAT(ends, ElementsAre(ReaderEnd::input_ended));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  // The channel still writes after its input ended.
  EXPECT_TRUE(channel->notify_streaming_event(protocol::StreamingEvent::Streaming).ok());
}

// A read error on the launcher's input is a failure of the reading, not the input's end: the
// application does not take it for a launcher that went away.
TEST_F(LauncherReaderTest, AReadErrorIsAFailureNotTheEndOfTheInput) {
  // Reading a folder's descriptor fails (EISDIR).
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto channel = MirelLauncherChannel::create_for_stream(glib::adopt_ref(g_unix_input_stream_new(folder, TRUE)));
  channel->set_output_stream(out.stream);
  channel->set_reader_finished_handler([this](ReaderEnd end) { ends.push_back(end); });
  channel->start_stdin_reader();
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
  EXPECT_THAT(ends, ElementsAre(ReaderEnd::failed));
  EXPECT_THAT(out.take(), ElementsAre(kConnectionRequestLine));
  EXPECT_THAT(
      warnings(),
      ElementsAre(StartsWith("WARN Launcher process communication failed: Error reading from file descriptor: ")));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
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
  EXPECT_THAT(ends, IsEmpty());
}

TEST_F(LauncherReaderTest, ARequestThatCannotBeWrittenEndsTheReading) {
  ClosedPipe closed;
  auto channel = start_reading(closed.output());
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_NONE);
  EXPECT_THAT(
      warnings(),
      ElementsAre(StartsWith("WARN Launcher process communication failed: Error writing to file descriptor: ")));
}

TEST_F(LauncherReaderTest, WithoutAnInputStreamTheReaderFails) {
  auto channel = MirelLauncherChannel::create_for_stream(nullptr);
  channel->set_output_stream(out.stream);
  channel->set_reader_finished_handler([this](ReaderEnd end) { ends.push_back(end); });
  channel->start_stdin_reader();
  ASSERT_TRUE(run_until([&] { return !ends.empty(); }));
  EXPECT_THAT(warnings(), ElementsAre("WARN Launcher process communication failed: Could not get the stdin stream"));
  EXPECT_THAT(out.take(), IsEmpty());
}

// --- what the launcher sends, in the log ------------------------------------------------------------

// A ConnectionConfirm record whose presentation mode is `mode` (any text, JSON-escaped).
std::string confirm_with_mode(const std::string& mode) {
  return R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":)" + json::to_text(mode) +
         "}";
}

// Where the reading of `text` stopped, as a failure names it, and its length.
std::string at_the_end(const std::string& text, std::size_t back = 0) {
  return "at line 1 column " + std::to_string(text.size() - back) + " (" + std::to_string(text.size()) + " bytes)";
}

// A record that does not read names the message type, the kind of failure, where it stopped and
// the message's length: never what the launcher sent, so nothing of it can forge a line, and the
// reason stays short whatever was sent. The warning carries the reason once, as the channel gave
// it (no second escaping).
TEST_F(LauncherReaderTest, TheReasonOfAFailureNamesItsKindPositionAndLengthOnly) {
  const std::string kWarning = "WARN Launcher process communication failed: ";
  const std::string kUnknownMode = "Unable to parse ConnectionConfirm: unknown variant, expected `Normal` or `Kiosk` ";
  const struct {
    const char* name;
    std::string mode;
  } cases[] = {
      {"line feed", "Nor\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged"},
      {"carriage return and line feed", "Normal\r\nforged"},
      {"right-to-left override and quotes", "Nor\u202e\"mal\\\"forged"},
      {"great length", std::string(1u << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured_log().take();
    const std::size_t from = captured_log().everything().size();
    ends.clear();
    const std::string confirm = confirm_with_mode(c.mode);
    auto channel = read_through(wire_line(LauncherMessageType::ConnectionConfirm, confirm));
    EXPECT_THAT(ends, ElementsAre(ReaderEnd::failed));
    EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_ERROR);
    EXPECT_THAT(warnings(), ElementsAre(kWarning + kUnknownMode + at_the_end(confirm, 1)));
    EXPECT_TRUE(no_forged_line_or("forged", from));
  }
}

// A record sent as a JSON string holding it (encoded twice), or a token or blob sent as the
// string itself: refused without showing any of it, at the default level and with debug logging,
// in anything logged (the records and the lines the writer made of them).
TEST_F(LauncherReaderTest, ARecordEncodedTwiceIsRefusedWithoutShowingIt) {
  const std::string url = "https://prod.client.corvanes.example/oauth?code=d0uble-s3cret";
  const std::string with_token = R"({"registration_code": "", "oauth_token": ")" + url + R"("})";
  const std::string confirm_with_token =
      R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Normal","oauth_token":")" +
      url + R"("})";
  const struct {
    const char* name;
    LauncherMessageType type;
    std::string message;  // the record's text, given as a JSON string
    const char* record;
  } cases[] = {
      {"the token's address", LauncherMessageType::AuthenticationToken, json::to_text(url), "AuthenticationToken"},
      {"the token's record", LauncherMessageType::AuthenticationToken, json::to_text(token_message(url)),
       "AuthenticationToken"},
      {"the blob", LauncherMessageType::AuthBlobResponse, json::to_text(std::string("b10b-s3cret-d0uble-s3cret")),
       "AuthBlobResponse"},
      {"the blob's record", LauncherMessageType::AuthBlobResponse,
       json::to_text(std::string(R"({"auth_blob":"b10b-d0uble-s3cret"})")), "AuthBlobResponse"},
      {"a sign-in request with a token", LauncherMessageType::AuthenticationRequest, json::to_text(with_token),
       "AuthenticationRequest"},
      {"a confirmation with a token", LauncherMessageType::ConnectionConfirm, json::to_text(confirm_with_token),
       "ConnectionConfirm"},
  };
  for (logging::Level level : {logging::Level::Info, logging::Level::Debug}) {
    logging::Logger::set_max_level(level);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (level == logging::Level::Info ? " at the default level" : " at debug"));
      captured_log().take();
      const std::size_t from = captured_log().everything().size();
      const std::size_t written_from = captured_log().written().size();
      ends.clear();
      // A sign-in request after a confirmation, as a launcher sends it; the others' records are
      // read before their status is looked at.
      std::string input;
      if (c.type != LauncherMessageType::ConnectionConfirm)
        input = wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10);
      input += wire_line(c.type, c.message);
      read_through(input);
      EXPECT_THAT(out.take(), Contains(abort_line("InvalidMessage")));
      EXPECT_THAT(warnings(),
                  ElementsAre("WARN Launcher process communication failed: Unable to parse " + std::string(c.record) +
                              ": invalid type: string, expected struct " + c.record + " " + at_the_end(c.message)));
      EXPECT_TRUE(no_forged_line_or("s3cret", from));
      EXPECT_EQ(captured_log().written().substr(written_from).find("s3cret"), std::string::npos);
    }
  }
  logging::Logger::set_max_level(logging::Level::Trace);
}

TEST_F(LauncherReaderTest, OfALineWithoutTheExactPrefixOnlyItsLengthIsLogged) {
  const std::string record = token_message("https://prod.client.corvanes.example/oauth?code=n3ar-s3cret");
  const std::string envelope = R"({"message_type":"AuthenticationToken","message":)" + json::to_text(record) + "}";
  const std::string lines[] = {
      "Launcher-process-msg:" + envelope, "LAUNCHER-PROCESS-MSG:" + envelope,  "launcher-process-msg" + envelope,
      "launcher_process-msg:" + envelope, "xlauncher-process-msg:" + envelope, "n3ar-s3cret\r\x1b[2K",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    captured_log().take();
    const std::size_t from = captured_log().everything().size();
    ends.clear();
    auto channel = read_through(line + "\n");
    EXPECT_THAT(captured_log().take_lines(),
                ElementsAre("INFO Status changed to ConnectionRequested",
                            "DEBUG Launcher message: <" + std::to_string(trim_launcher_line(line).size()) + " bytes>"));
    EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
    EXPECT_THAT(ends, ElementsAre(ReaderEnd::input_ended));
    EXPECT_TRUE(no_forged_line_or("n3ar-s3cret", from));
  }
}

// The debug line of a message that is shown carries the known members of its record, so a member
// the record does not read (a token sent where none belongs) never reaches the log, nor does the
// message of RequestAuthBlobGenerationParams, whose record is not read.
TEST_F(LauncherReaderTest, AShownMessageShowsOnlyTheKnownMembersOfItsRecord) {
  const std::string token = "https://prod.client.corvanes.example/oauth?code=3xtra-s3cret";
  const std::string input = wire_line(LauncherMessageType::ConnectionConfirm,
                                      R"({"protocol_version":{"major":1,"minor":0},"oauth_token":)" +
                                          json::to_text(token) + R"(,"oem_name":"Acme","presentation_mode":"Kiosk"})") +
                            wire_line(LauncherMessageType::AuthenticationRequest,
                                      R"({"registration_code":"R1","oauth_token":)" + json::to_text(token) + "}") +
                            wire_line(LauncherMessageType::RequestAuthBlobGenerationParams, token_message(token));
  const std::size_t from = captured_log().everything().size();
  read_through(input);
  const std::vector<std::string> lines = captured_log().take_lines();
  EXPECT_THAT(lines, Contains(R"(DEBUG Launcher message: launcher-process-msg:{"message_type":"ConnectionConfirm",)"
                              R"("message":ConnectionConfirm { protocol_version: ProtocolVersionNumber { major: 1, )"
                              R"(minor: 0 }, oem_name: "Acme", presentation_mode: Kiosk }})"));
  EXPECT_THAT(lines,
              Contains(R"(DEBUG Launcher message: launcher-process-msg:{"message_type":)"
                       R"("AuthenticationRequest","message":AuthenticationRequest { registration_code: "R1" }})"));
  EXPECT_THAT(lines, Contains(R"(DEBUG Launcher message: launcher-process-msg:{"message_type":)"
                              R"("RequestAuthBlobGenerationParams","message":<redacted>})"));
  EXPECT_TRUE(no_forged_line_or("3xtra-s3cret", from));
}

TEST_F(LauncherReaderTest, AShownMessageIsEscapedAndBounded) {
  const std::string confirm = wire_line(LauncherMessageType::ConnectionConfirm, kConfirm10);
  // JSON may put a carriage return or a tab between its tokens: they are not members.
  std::string spaced = confirm;
  spaced.insert(spaced.find("\"message\""), "\r\t");
  auto with_name = [](const std::string& oem_name) {
    return wire_line(LauncherMessageType::ConnectionConfirm,
                     R"({"protocol_version":{"major":1,"minor":0},"oem_name":)" + json::to_text(oem_name) +
                         R"(,"presentation_mode":"Normal"})");
  };
  auto shown_with_name = [](const std::string& shown_name) {
    return R"(launcher-process-msg:{"message_type":"ConnectionConfirm","message":ConnectionConfirm { )"
           R"(protocol_version: ProtocolVersionNumber { major: 1, minor: 0 }, oem_name: )" +
           shown_name + ", presentation_mode: Normal }}";
  };
  const struct {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"blanks inside", spaced, kConfirm10Shown},
      {"a name that would forge a line", with_name("Acme\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged"),
       shown_with_name(R"("Acme\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged")")},
      {"a name that would pass for an escape or turn the line round",
       with_name("Acme\\n\" }\xe2\x80\xae\xe2\x80\x8b\xef\xbb\xbf"),
       shown_with_name(R"("Acme\\n\" }\u{202e}\u{200b}\u{feff}")")},
      {"great length", with_name(std::string(1u << 20, 'n')),
       shown_with_name("\"" + std::string(text::kOutsideTextLimit, 'n') + "\"\u2026 (1048576 bytes)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured_log().take();
    const std::size_t from = captured_log().everything().size();
    ends.clear();
    auto channel = read_through(c.line);
    EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
    EXPECT_THAT(captured_log().take_lines(), Contains("DEBUG Launcher message: " + c.shown));
    EXPECT_TRUE(no_forged_line_or("forged\n", from));
  }
}

}  // namespace launcher_reader_test
}  // namespace
}  // namespace corvanes::launcher::testing
