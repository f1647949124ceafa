// Exact bytes of everything the client and the viewer write, and write-then-read round trips.
#include <gtest/gtest.h>

#include "protocol/corvane_interface.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::protocol {
namespace {

// Holds the launcher messages to their exact text, first alone and then inside the envelope and
// the prefixed line. The later tests here read written text back with the matching parser, and do
// the same for the status lines and the SSO record. A change to a key, to the order of keys or to
// escaping fails in the exact tests even if the reader would still accept it.
TEST(LauncherWriter, ExactBytes) {
  EXPECT_EQ(serialize_connection_request({{1, 0}}), R"({"max_protocol_version":{"major":1,"minor":0}})");
  // The inner message travels as a JSON string and not as a nested object, hence its escaped
  // quotes. The line ends with a newline.
  EXPECT_EQ(launcher_line(LauncherMessageType::ConnectionRequest, serialize_connection_request({{1, 0}})).as_str(),
            "launcher-process-msg:{\"message_type\":\"ConnectionRequest\",\"message\":"
            "\"{\\\"max_protocol_version\\\":{\\\"major\\\":1,\\\"minor\\\":0}}\"}\n");
  EXPECT_EQ(serialize_launcher_interface(LauncherMessageType::AuthenticationSuccess, kEmptyLauncherMessage).as_str(),
            R"({"message_type":"AuthenticationSuccess","message":"{}"})");
  EXPECT_EQ(serialize_launcher_interface(LauncherMessageType::AuthenticationFailure, kEmptyLauncherMessage).as_str(),
            R"({"message_type":"AuthenticationFailure","message":"{}"})");
  // The expiry is the largest unsigned 64-bit number. It must come out in full digits, which a
  // detour through a double would not keep.
  EXPECT_EQ(serialize_auth_blob_generation_response({"m+/=", "AQAB", 18446744073709551615u, "corp.example"}),
            R"({"modulus":"m+/=","exponent":"AQAB","expiry_time":18446744073709551615,"domain_name":"corp.example"})");
  EXPECT_EQ(serialize_connection_abort({AbortReason::AuthBlobGenerationParamsUnavailable}),
            R"({"reason":"AuthBlobGenerationParamsUnavailable"})");
  EXPECT_EQ(serialize_streaming_event(StreamingEvent::CorVaneDisconnected), R"("CorVaneDisconnected")");
  EXPECT_EQ(serialize_notify_streaming_event({StreamingEvent::Streaming}), R"({"event":"Streaming"})");
  EXPECT_EQ(serialize_authentication_uri({"https://sign.in/x?a='b'&c=\"d\""}),
            R"({"uri":"https://sign.in/x?a='b'&c=\"d\""})");
}

TEST(LauncherWriter, EveryNameRoundTrips) {
  // Covers the numbers 0 to 11 of the message kinds, so the bound has to grow with the
  // enumeration.
  for (int i = 0; i <= 11; ++i) {
    auto type = static_cast<LauncherMessageType>(i);
    auto name = launcher_message_type_name(type);
    EXPECT_EQ(launcher_message_type_from_name(name), type) << name;
    // The message x"y is not JSON itself; the envelope carries it as text and does not look
    // inside.
    auto back = parse_launcher_interface_json(serialize_launcher_interface(type, "x\"y").as_str());
    ASSERT_TRUE(back.ok()) << name;
    EXPECT_EQ(back->message_type, type);
    EXPECT_EQ(back->message.as_str(), "x\"y");
  }
  EXPECT_EQ(launcher_message_type_from_name("connectionrequest"), std::nullopt);
  EXPECT_EQ(abort_reason_name(AbortReason::MissingOauthToken), "MissingOauthToken");
  EXPECT_EQ(streaming_event_name(StreamingEvent::MyCorVaneControlClosed), "MyCorVaneControlClosed");
  EXPECT_EQ(fmt_display(PresentationMode::Kiosk), "kiosk");
  EXPECT_EQ(fmt_display(PresentationMode::Normal), "normal");
}

TEST(LauncherWriter, RecordsReadBackFromTheirOwnText) {
  // The records the launcher sends, written by the same mapping and read back unchanged.
  ConnectionConfirm confirm{{1, 0}, "Acme \"Launcher\"\n", PresentationMode::Kiosk};
  auto c = parse_connection_confirm_json(json::to_text(confirm));
  ASSERT_TRUE(c.ok());
  // Compares the written forms, which covers all the written members at once, including the
  // escaped quote and newline in the name.
  EXPECT_EQ(json::to_text(*c), json::to_text(confirm));
  AuthBlobResponse blob{SecretText("bl\\ob")};
  // A record holding a secret is written through the secret-text form, and the backslash in it
  // must survive both directions.
  auto b = parse_auth_blob_response_json(json::to_secret_text(blob).as_str());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->auth_blob.as_str(), "bl\\ob");
}

TEST(StatusLineWriter, ExactBytes) {
  EXPECT_EQ(status_line(CorvaneMessageType::Streaming, serialize_corvane_streaming_status({"success"})),
            "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":\"Streaming\","
            "\"payload\":\"{\\\"status\\\":\\\"success\\\"}\"}\n");
  EXPECT_EQ(serialize_open_my_corvane({-1, 2, 1920, 1080}), R"({"x":-1,"y":2,"w":1920,"h":1080})");
  CorvaneMetric metric{
      "Streaming", "InSessionStatitistics", "1", {{"Rtt", "12.5"}, {"FrameRate", "60"}, {"Operation", "Streaming"}}};
  // The dimensions come out sorted by key, FrameRate before Operation before Rtt, although they
  // were given in another order.
  EXPECT_EQ(
      serialize_corvane_metric(metric),
      R"({"operation":"Streaming","metric_name":"InSessionStatitistics","metric_value":"1","dimensions":{"FrameRate":"60","Operation":"Streaming","Rtt":"12.5"}})");
  EXPECT_EQ(serialize_corvane_metric({"Session", "SessionRtTime", "12", {}}),
            R"({"operation":"Session","metric_name":"SessionRtTime","metric_value":"12","dimensions":{}})");
  // A payload may be plain text; here it is the bare reason and no JSON.
  EXPECT_EQ(serialize_corvane_interface(CorvaneMessageType::CorvaneDisconnected, "Evicted"),
            R"({"version":"1.0","message_type":"CorvaneDisconnected","payload":"Evicted"})");
  // Non-ASCII and the slash go out unchanged.
  EXPECT_EQ(serialize_corvane_streaming_status({"\xc3\xa9/"}), "{\"status\":\"\xc3\xa9/\"}");
}

TEST(StatusLineWriter, LinesReadBackThroughTheClientSteps) {
  // The two steps of the client: the envelope, then the payload by kind.
  OpenMyCorvane geometry{10, -20, 800, 600};
  std::string line = status_line(CorvaneMessageType::OpenMyCorvane, serialize_open_my_corvane(geometry));
  ASSERT_EQ(line.rfind(kStatusLinePrefix, 0), 0u);
  // Cuts the prefix but leaves the newline at the end, which the parser accepts as trailing white
  // space.
  auto envelope = parse_corvane_interface_json(std::string_view(line).substr(kStatusLinePrefix.size()));
  ASSERT_TRUE(envelope.ok()) << envelope.error().message;
  // The envelope keeps the kind as text, so turning it into a member is a step of its own.
  EXPECT_EQ(corvane_message_type_from_name(envelope->message_type), CorvaneMessageType::OpenMyCorvane);
  auto payload = parse_open_my_corvane_json(envelope->payload);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(json::to_text(*payload), json::to_text(geometry));

  CorvaneMetric metric{"SSIG", "OpTime", "1234", {{"Operation", "Ssig"}}};
  auto m = parse_corvane_metric_json(serialize_corvane_metric(metric));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->dimensions, metric.dimensions);
}

TEST(StatusLineWriter, BrokenPayloadFailsOnlyInTheSecondStep) {
  std::string text =
      R"({"version":"1.0","message_type":"OpenMyCorvane","payload":"{\"x\":1.0,\"y\":0,\"w\":1,\"h\":1}"})";
  auto envelope = parse_corvane_interface_json(text);
  // The envelope reads well, because the payload is just a string at this stage.
  ASSERT_TRUE(envelope.ok());
  auto payload = parse_open_my_corvane_json(envelope->payload);
  ASSERT_FALSE(payload.ok());
  // A coordinate must be an integer, so 1.0 is refused even though its value is whole. Column 8 is
  // the last character of 1.0, counted within the unescaped payload {"x":1.0 and not within the
  // envelope.
  EXPECT_EQ(payload.error().message, "invalid type: floating point `1.0`, expected i32 at line 1 column 8");
}

// A different case, a blank on either side or one letter more turns a known name into Other. The
// empty text gives Other as well.
TEST(StatusLineKinds, ExactWholeNameComparison) {
  struct {
    const char* name;
    CorvaneMessageType type;
  } cases[] = {
      {"OpenMyCorvane", CorvaneMessageType::OpenMyCorvane},
      {"CorvaneDisconnected", CorvaneMessageType::CorvaneDisconnected},
      {"CrashMetric", CorvaneMessageType::CrashMetric},
      {"Metric", CorvaneMessageType::Metric},
      {"Streaming", CorvaneMessageType::Streaming},
      {"metric", CorvaneMessageType::Other},
      {"Metric ", CorvaneMessageType::Other},
      {"Metrics", CorvaneMessageType::Other},
      {" Streaming", CorvaneMessageType::Other},
      {"", CorvaneMessageType::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(corvane_message_type_from_name(c.name), c.type) << '"' << c.name << '"';
  EXPECT_EQ(fmt_debug_corvane_streaming_status({"success"}), R"(CorvaneStreamingStatus { status: "success" })");
  EXPECT_EQ(fmt_debug_corvane_streaming_status({"a\"b"}), R"(CorvaneStreamingStatus { status: "a\"b" })");
}

TEST(StatusLineKinds, DisconnectionReasonPayload) {
  // Keeps what follows the last double colon, so a::b::DisconnectByUser loses both qualifiers. A
  // text without one stays whole, and a text ending in one gives an empty payload.
  EXPECT_EQ(disconnection_reason_payload("DisconnectionReason::Evicted"), "Evicted");
  EXPECT_EQ(disconnection_reason_payload("a::b::DisconnectByUser"), "DisconnectByUser");
  EXPECT_EQ(disconnection_reason_payload("Unknown"), "Unknown");
  EXPECT_EQ(disconnection_reason_payload("Trailing::"), "");
}

TEST(SsoWriter, ExactBytesAndRoundTrip) {
  SsoInfo info{"a", SecretText("b"), "c", "d"};
  // The code is a secret in memory but is written in clear here, since the reader needs its value.
  EXPECT_EQ(serialize_sso_info(info).as_str(),
            R"({"SsoState":"a","SsoAuthCode":"b","AuthProvider":"c","AuthFlow":"d"})");
  // Uses a quote, a backslash, a newline and an empty provider, so that escaping and empty texts
  // are both tried on the way back.
  SsoInfo odd{"st\"ate", SecretText("co\\de\n"), "", "/flow'"};
  auto back = parse_sso_info_json(serialize_sso_info(odd).as_str());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->sso_state, "st\"ate");
  EXPECT_EQ(back->sso_auth_code.as_str(), "co\\de\n");
  EXPECT_EQ(back->auth_provider, "");
  EXPECT_EQ(back->auth_flow, "/flow'");
  EXPECT_EQ(json::debug_form(*back).find("co\\de"), std::string::npos);
}

}  // namespace
}  // namespace corvanes::protocol
