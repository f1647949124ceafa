// What the client writes to the page, byte for byte, and how each written alternative reads
// back through the payload union.
#include <gtest/gtest.h>

#include "protocol/rtc_channel_message.hpp"

namespace corvanes::protocol {
namespace {

// Wraps a payload as a response and copies the written text into a plain string, so that a whole
// envelope can be compared byte for byte; the copy is needed because the serializer's result is a
// temporary that ends with the statement. The exact-text tests use it for responses, while records
// without an envelope go through json::to_text. The read-back test runs the other way: it writes
// each payload, parses the text and asks which alternative came out.
std::string reply(std::string_view action, Payload payload) {
  return std::string(serialize_rtc_channel_message(make_response(action, std::move(payload))).as_str());
}

// Two capabilities and two protocols make the order and the commas of the lists visible. The enum
// members also show two naming styles: QuenNoch is written as QUEN_NOCH, but CustomProxy keeps its
// spelling.
PlatformDetailsResponse platform_details() {
  return {"2024.8.5191",
          "Linux",
          "Debian 12",
          "device-1",
          {{AuthType::QuenNoch, AuthStrategy::Credential}, {AuthType::SamlQvmAuthProvider, AuthStrategy::Saml}},
          {ProxyType::CustomProxy, {"KELVOR", "PCoIP"}, true}};
}

// Leaves the result, the name and the dimensions unset on purpose: the exact text then shows the
// first two as null and the last as an empty object, not as missing keys.
MetricMessage metric() {
  MetricMessage m;
  m.metric_operation = "Crash";
  m.value = "1";
  m.exception = {"boom", "panic", "1", "reason", "trace"};
  return m;
}

TEST(BridgeWriter, ExactReplies) {
  EXPECT_EQ(reply("STREAM", Payload{ActionSuccess{"0"}}),
            R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"Code":"0"}})");
  // Empty texts still write their three keys. Success and failure both go out as RESPONSE, so the
  // keys of the payload are what tells them apart.
  EXPECT_EQ(
      reply("STREAM", Payload{ActionFailure{"", "", ""}}),
      R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"ExceptionType":"","ErrorCode":"","ErrorMessage":""}})");
  EXPECT_EQ(
      reply("GET_PLATFORM_DETAILS", Payload{platform_details()}),
      R"({"Version":"1.0","Action":"GET_PLATFORM_DETAILS","ActionType":"RESPONSE","Payload":{"Version":"2024.8.5191",)"
      R"("Platform":"Linux","PlatformVersion":"Debian 12","DeviceId":"device-1","AuthCapabilities":[{"AuthType":"QUEN_NOCH",)"
      R"("AuthStrategy":"CREDENTIAL"},{"AuthType":"SAML_QVM_AUTH_PROVIDER","AuthStrategy":"SAML"}],"PlatformSettings":)"
      R"({"ProxyType":"CustomProxy","SupportedProtocols":["KELVOR","PCoIP"],"isSupportIpv4Fallback":true}}})");
  // The file's bytes go out as a list of plain numbers. 255 is the top of the byte range and would
  // come out as -1 if the bytes were taken as signed.
  EXPECT_EQ(
      reply("LOG_UPLOAD_PUBLISH", Payload{LogUploadData{"a.log", {0, 10, 255}}}),
      R"({"Version":"1.0","Action":"LOG_UPLOAD_PUBLISH","ActionType":"RESPONSE","Payload":{"LogUploadFileName":"a.log","LogUploadData":[0,10,255]}})");
  EXPECT_EQ(json::to_text(LogUploadData{"b", {}}), R"({"LogUploadFileName":"b","LogUploadData":[]})");
  EXPECT_EQ(
      json::to_text(metric()),
      R"({"Operation":"Crash","MetricResult":null,"MetricName":null,"Value":"1","Dimensions":{},"Exception":)"
      R"({"ErrorMessage":"boom","ErrorType":"panic","ErrorCode":"1","ErrorReason":"reason","StackTrace":"trace"}})");
  // A request with nothing set still writes the nested object with its five keys, each null.
  EXPECT_EQ(
      json::to_text(UpdateSettingsRequest{}),
      R"({"UserSettings":{"RegistrationCode":null,"MetricEndpoint":null,"RegionEndpoint":null,"WebClientEndpoint":null,"MetricIPv6Endpoint":null}})");
  EXPECT_EQ(
      json::to_text(HealthCheckResponse{{{443, true}}, {}, std::nullopt, std::nullopt}),
      R"({"TcpConnectivity":[{"Port":443,"IsHealthy":true}],"UdpConnectivity":[],"TcpRoundTrip":null,"UdpRoundTrip":null})");
  // The quotes and the newline are escaped, while the apostrophe and the slash pass unchanged. In
  // the raw literal the backslashes are part of the expected text.
  EXPECT_EQ(json::to_text(ResolveDnsResponse{"d", "TXT", {"say \"hi\" it's a/b\n"}}),
            R"({"Domain":"d","RecordType":"TXT","RawRecords":["say \"hi\" it's a/b\n"]})");
  EXPECT_EQ(json::to_text(AuthContextRequest{AuthContextRequestType::SignCertificate, {SessionProtocol::Kelvor}}),
            R"({"AuthContextRequestType":"SignCertificate","AuthContextInputs":{"SessionProtocol":"KELVOR"}})");
  // The secret goes to the page in clear, with its quote escaped; redaction belongs to the debug
  // forms alone.
  EXPECT_EQ(
      reply("STREAM_CONTEXT", Payload{StreamContextResponse{{SecretText("bl\"ob")}}}),
      R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":"bl\"ob"}}})");
  // This request is written as an empty list, not as an empty object. It stands under RESPONSE
  // because reply() builds nothing else, and the writer accepts the pair.
  EXPECT_EQ(reply("MIGRATE_REGISTRATION_CODES", Payload{MigrateRegistrationCodesRequest{}}),
            R"({"Version":"1.0","Action":"MIGRATE_REGISTRATION_CODES","ActionType":"RESPONSE","Payload":[]})");
  EXPECT_EQ(
      std::string(serialize_rtc_channel_message(make_request("DISCONNECT", Payload{DisconnectRequest{"0"}})).as_str()),
      R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":"0"}})");
}

TEST(BridgeWriter, EscapesOnlyWhatJsonNeeds) {
  RTCChannelMessage m = make_request("it's\n\"odd\"\\/", Payload{std::string("\x01\x7f\xc3\xa9")});
  EXPECT_EQ(std::string(serialize_rtc_channel_message(m).as_str()),
            "{\"Version\":\"1.0\",\"Action\":\"it's\\n\\\"odd\\\"\\\\/"
            "\",\"ActionType\":\"REQUEST\",\"Payload\":\"\\u0001\x7f\xc3\xa9\"}");
}

TEST(BridgeWriter, SecretsAreRedactedInDiagnosticForms) {
  std::string text = fmt_debug_rtc_channel_message(
      make_response("AUTH_CONTEXT", Payload{AuthContextResponse{"user", SecretText("hunter2")}}));
  // The debug form puts the name of the union's alternative around the record's own name. The user
  // name stays readable and the password is replaced.
  EXPECT_EQ(
      text,
      R"(RTCChannelMessage { version: "1.0", action: "AUTH_CONTEXT", action_type: "RESPONSE", payload: AuthContextResponsePayload(AuthContextResponse { username: "user", password: <redacted> }) })");
  StreamContextRequest request;
  request.blob = SecretText("blob-secret");
  // Searching for the secret, instead of comparing the whole text, leaves the rest of the debug
  // form free to change.
  EXPECT_EQ(fmt_debug_payload(Payload{request}).find("blob-secret"), std::string::npos);
  EXPECT_EQ(fmt_debug_payload(Payload{StreamContextResponse{{SecretText("blob-secret")}}}).find("blob-secret"),
            std::string::npos);
}

// The written payload carries no tag for its type, so the reader has to choose an alternative by
// the shape of the JSON. A new alternative, or a new order of trying them, can change what an
// existing payload reads as, and this table shows it.
TEST(BridgeWriter, WrittenAlternativesReadBack) {
  struct Case {
    Payload payload;
    std::string_view reads_as;
  };
  std::vector<Case> cases;
  cases.push_back({Payload{platform_details()}, "MirelPlatformDetailsResponse"});
  // Empty capabilities and default settings must not make the answer look like some other
  // alternative.
  cases.push_back({Payload{PlatformDetailsResponse{"v", "p", "1", "d", {}, {}}}, "MirelPlatformDetailsResponse"});
  cases.push_back({Payload{StreamContextResponse{{SecretText("b")}}}, "StreamContextResp"});
  cases.push_back({Payload{ActionSuccess{"0"}}, "ActionSuccessPayload"});
  cases.push_back(
      {Payload{ActionFailure{"UnknownProtocol", "1", "Cannot launch streaming process for unknown protocol"}},
       "ActionFailurePayload"});
  cases.push_back({Payload{DisconnectRequest{"0"}}, "DisconnectRequestPayload"});
  cases.push_back({Payload{LogUploadDetails{"a,b", "c"}}, "LogUploadDetailsPayload"});
  cases.push_back({Payload{LogUploadData{"a", {1, 2, 3}}}, "LogUploadDataPayload"});
  cases.push_back({Payload{AuthContextResponse{"u", SecretText("p")}}, "AuthContextResponsePayload"});
  cases.push_back({Payload{metric()}, "MetricMessage"});
  cases.push_back(
      {Payload{HealthCheckResponse{{{1, true}}, {{2, false}}, 10, std::nullopt}}, "HealthCheckResponsePayload"});
  // A DNS answer carries every key of the request, which is tried first.
  cases.push_back({Payload{ResolveDnsResponse{"d", "TXT", {"x"}}}, "ResolveDnsDomainRequestPayload"});
  cases.push_back({Payload{MigrateRegistrationCodesRequest{}}, "MigrateRegistrationCodesRequestPayload"});
  cases.push_back({Payload{MigrateRegistrationCodesResponse{{{"n", "a", "r", true, false}}}},
                   "MigrateRegistrationCodesResponsePayload"});
  cases.push_back({Payload{std::string("plain")}, "Str"});
  for (const auto& c : cases) {
    SecretText text = serialize_rtc_channel_message(make_response("A", c.payload));
    auto back = parse_rtc_channel_message_json(text.as_str());
    // A failed parse ends the test here, since the lines below use the parsed value.
    ASSERT_TRUE(back.ok()) << text.as_str() << ": " << back.error().message;
    EXPECT_EQ(back->payload.alternative_name(), c.reads_as) << text.as_str();
    // A payload that came back as the same alternative must write the same text again. The DNS
    // answer comes back as a request, so this is not asked of it.
    if (c.reads_as == c.payload.alternative_name()) {
      EXPECT_EQ(serialize_rtc_channel_message(*back).as_str(), text.as_str());
    }
  }
}

TEST(BridgeWriter, RawResponseText) {
  RawResponse raw{{"t", ResultValues{PCoIPResultValues{"caps", "sid", "gw"}}}};
  EXPECT_EQ(
      serialize_raw_response(raw),
      R"({"ActionResult":{"ResultType":"t","ResultValues":{"clientCapabilities":"caps","sessionId":"sid","gatewaysConnectionInformation":"gw"}}})");
  // The result values hold either a record or a plain text, and the text is written directly as a
  // JSON string with no object around it.
  raw.ActionResult.ResultValues.value = std::string("text");
  EXPECT_EQ(serialize_raw_response(raw), R"({"ActionResult":{"ResultType":"t","ResultValues":"text"}})");
  AllocateResourceResult alloc;
  // The session context is free-form JSON. Its keys keep the order they were read in, b before a,
  // and 2.5 and null survive; the search leaves the other keys of the result unchecked.
  alloc.sessionContext = *json::parse_json_value(R"({"b":[1,2.5,null],"a":"x"})");
  std::string text = json::to_text(alloc);
  EXPECT_NE(text.find(R"("sessionContext":{"b":[1,2.5,null],"a":"x"})"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvanes::protocol
