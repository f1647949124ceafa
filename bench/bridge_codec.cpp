// bench bridge_codec: throughput of the page bridge's codec, reading what the web page sends into
// envelopes and writing the client's replies, against nlohmann-json doing the same texts, in
// one run.
//
// The corpus is one page session's worth of traffic: 32 texts the page sends (platform details
// and settings at start, state changes with a customization, sign-in redirections and an
// allocation result, network checks, a DNS look-up, registration-code migration, many log lines
// and metrics, the stream context with the allocation result, the stream request, log upload,
// sign-in results, a disconnect), written compactly as the page writes them, and 14 messages the
// client writes (platform details, health-check responses, the DNS answer, registration codes,
// the stream context response with its blob, action success and failures, credentials, log
// upload details and data, a forwarded metric, a disconnect request).
//
//  - ours: parse_rtc_channel_message_json of every page text (the payload union picks its
//    alternative as the client does) and serialize_rtc_channel_message of every reply envelope;
//  - base: nlohmann::json::parse of every page text and dump() of every reply, each reply held
//    as the nlohmann document parsed once from our written text (so both write the same JSON).
// A message is one text read or one reply written; both sides handle the same 46 per pass.
//
// Prints exactly one line:
//   bench bridge_codec ours=<messages/s> base=<messages/s> unit=messages/s ratio=<ours/base>
// Higher is better. Google Benchmark options (--benchmark_repetitions=N, ...) pass through.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench/filler.hpp"
#include "bench/ours_vs_base.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace {

using corvanes::bench::base64ish;

using namespace corvanes;
using namespace corvanes::protocol;
using ordered = nlohmann::ordered_json;

// A text the page sends and the payload alternative the union must choose for it.
struct Incoming {
  std::string text;
  std::string_view alternative;
};

struct Corpus {
  std::vector<Incoming> incoming;
  std::vector<RTCChannelMessage> replies;       // what ours writes
  std::vector<nlohmann::json> reply_documents;  // what the baseline writes
};

// The page writes compactly, keys in the order its objects were built.
std::string page(std::string_view action, ordered payload) {
  ordered envelope;
  envelope["Version"] = "1.0";
  envelope["Action"] = action;
  envelope["ActionType"] = "REQUEST";
  envelope["Payload"] = std::move(payload);
  return envelope.dump();
}

ordered vyx_values(unsigned seed) {
  ordered key{{"modulus", base64ish(342, seed) + "=="}, {"exponent", "AQAB"}};
  ordered endpoints = ordered::array({
      {{"transport", "TCP"}, {"url", "gw-" + std::to_string(seed) + ".eu-central-1.vyx.example"}, {"port", "443"}},
      {{"transport", "QUIC"}, {"url", "gw-" + std::to_string(seed) + ".eu-central-1.vyx.example"}, {"port", "4172"}},
  });
  ordered gateways = ordered::array({
      {{"GatewayHost", "gw-" + std::to_string(seed) + ".eu-central-1.vyx.example"},
       {"GatewayPort", 443},
       {"SessionToken", base64ish(96, seed + 1)}},
  });
  return {{"sessionProtocol", "KELVOR"},
          {"authBlobExpiryTime", "1723048621"},
          {"destinationEncryptionPublicKey", key.dump()},
          {"vyxEndpoints", endpoints.dump()},
          {"corvaneExternalId", "ws-7xk2m9q4"},
          {"sessionId", "5f0c1e2a-8d7b-4c1e-9a55-3b8f1d2c4e6a"},
          {"destinationIpAddress", "10.12.4.31"},
          {"gatewaysConnectionInformation", gateways.dump()}};
}

ordered raw_response(unsigned seed) {
  return {{"ActionResult", {{"ResultType", "AllocateResourceResult"}, {"ResultValues", vyx_values(seed)}}}};
}

ordered metric(std::string_view operation, std::string_view name, std::string_view value, ordered dimensions) {
  return {{"Operation", operation},
          {"MetricResult", "Success"},
          {"MetricName", name},
          {"Value", value},
          {"Dimensions", std::move(dimensions)},
          {"Exception",
           {{"ErrorMessage", ""}, {"ErrorType", ""}, {"ErrorCode", ""}, {"ErrorReason", ""}, {"StackTrace", ""}}}};
}

std::vector<Incoming> incoming_texts() {
  std::vector<Incoming> out;
  auto add = [&](std::string_view action, ordered payload, std::string_view alternative) {
    out.push_back({page(action, std::move(payload)), alternative});
  };
  auto log = [&](std::string_view message, std::string_view level) {
    add("PUBLISH_LOG", {{"Message", message}, {"LogLevel", level}}, "LogMessagePayload");
  };

  add("GET_PLATFORM_DETAILS", "", "Str");
  add("SETTINGS_UPDATE",
      {{"UserSettings",
        {{"RegistrationCode", "SLiad+K2aPi0"},
         {"MetricEndpoint", "https://metrics.eu-central-1.vyx.example/v1"},
         {"RegionEndpoint", "https://eu-central-1.vyx.example"},
         {"WebClientEndpoint", "https://clients.eu-central-1.vyx.example/"},
         {"MetricIPv6Endpoint", "https://metrics-v6.eu-central-1.vyx.example/v1"}}}},
      "SettingsPayload");
  add("SETTINGS_UPDATE", {{"UserSettings", {{"WebClientEndpoint", "https://clients.us-west-2.vyx.example/"}}}},
      "SettingsPayload");
  add("STATE_CHANGE",
      {{"State", "CUSTOMIZATION"},
       {"StateConfig", {{"CustomerBranding", {{"ForgotPasswordLink", "https://sso.corp.example/reset?lang=en"}}}}}},
      "StateChangeData");
  add("STATE_CHANGE",
      {{"State", "QUEN_NOCH_REDIRECTION_START"},
       {"StateConfig",
        {{"AuthRedirectUrl", "https://signin.vyx.example/authorize?client_id=corvanes&state=st-8a7f21c4"},
         {"FailedRedirectFallbackUrl", "https://clients.eu-central-1.vyx.example/#/error"},
         {"UseBrokerProtocolV2", true}}}},
      "StateChangeData");
  add("STATE_CHANGE",
      {{"State", "SAML_QVM_REDIRECTION_START"},
       {"StateConfig",
        {{"AuthRedirectUrl", "https://idp.corp.example/saml/login?RelayState=x&state=st-19be0d77"},
         {"FailedRedirectFallbackUrl", "https://clients.eu-central-1.vyx.example/#/error"}}}},
      "StateChangeData");
  log("[WEB_CLIENT] Sign-in page loaded in 412 ms", "info");
  add("HEALTH_CHECK",
      {{"Hostname", "gw-1.eu-central-1.vyx.example"},
       {"NetworkConfig",
        ordered::array({{{"Protocol", "TCP"}, {"Ports", {443, 4172}}}, {{"Protocol", "UDP"}, {"Ports", {4172}}}})}},
      "HealthCheckRequestPayload");
  add("HEALTH_CHECK",
      {{"Hostname", "gw-2.eu-central-1.vyx.example"},
       {"NetworkConfig", ordered::array({{{"Protocol", "TCP"}, {"Ports", {443}}}})}},
      "HealthCheckRequestPayload");
  add("RESOLVE_DNS_RECORD", {{"Domain", "_vyx-config.corp.example"}, {"RecordType", "TXT"}},
      "ResolveDnsDomainRequestPayload");
  add("MIGRATE_REGISTRATION_CODES", ordered::array(), "MigrateRegistrationCodesRequestPayload");
  log("[WEB_CLIENT] User \"jane.doe\" selected registration code SLiad+K2aPi0", "info");
  add("PUBLISH_METRIC", metric("SignIn", "SignInTime", "2381", {{"Region", "eu-central-1"}, {"AuthType", "QUEN_NOCH"}}),
      "MetricMessage");
  add("DISPLAY_QUENNOCH_URL", {{"URL", "https://signin.vyx.example/authorize?client_id=corvanes&state=st-8a7f21c4"}},
      "DisplayQuenNochURLResultPayload");
  add("BROKER_AUTHENTICATION_RESULT", {{"IsAuthenticated", true}}, "BrokerAuthenticationResultPayload");
  log("[WEB_CLIENT] Listing 3 corvanes for directory d-90676b2a1e", "debug");
  add("STATE_CHANGE",
      {{"State", "ALLOCATED"},
       {"StateConfig",
        {{"resultType", "SUCCESS"},
         {"resourceId", "ws-7xk2m9q4"},
         {"resourceName", "Developer desktop (eu-central-1)"},
         {"resourceComputeType", "PERFORMANCE"},
         {"sessionProtocol", "KELVOR"},
         {"resourceIp", "10.12.4.31"},
         {"sessionContext", {{"retries", 0}, {"queuedMs", 1834}, {"warm", true}}},
         {"RawResponse", raw_response(1)}}}},
      "StateChangeData");
  add("PUBLISH_METRIC", metric("Allocate", "AllocationTime", "5120.5", {{"Region", "eu-central-1"}}), "MetricMessage");
  add("STREAM_CONTEXT",
      {{"Protocol", "KELVOR"},
       {"DomainName", "corp.example"},
       {"Blob", nullptr},
       {"AllocatedResource", raw_response(1)}},
      "StreamContextReq");
  log("[WEB_CLIENT] Stream context sent; waiting for the viewer", "info");
  add("STREAM", {{"Protocol", "KELVOR"}, {"StreamInputs", "--fullscreen --displays=2"}}, "StreamReq");
  add("AUTH_CONTEXT",
      {{"AuthContextRequestType", "ReconnectionContext"}, {"AuthContextInputs", {{"SessionProtocol", "KELVOR"}}}},
      "AuthContextPayload");
  log("[WEB_CLIENT] Streaming status: Streaming", "info");
  add("PUBLISH_METRIC",
      metric("Stream", "RoundTripTime", "23.5", {{"Region", "eu-central-1"}, {"Protocol", "udp"}, {"Display", "2"}}),
      "MetricMessage");
  log("[WEB_CLIENT] Heartbeat failed: \"timeout\" after 5000 ms\nretrying (1/3)", "warn");
  add("PUBLISH_METRIC", metric("Stream", "FrameRate", "59.94", {{"Region", "eu-central-1"}}), "MetricMessage");
  add("TRIGGER_LOG_UPLOAD", "", "Str");
  add("LOG_UPLOAD_PUBLISH", {{"EligibleLogFileName", "corvanes-client.log"}}, "EligibleLogFileInfoPayload");
  log("[WEB_CLIENT] Log upload of corvanes-client.log finished (\xc3\xa9t\xc3\xa9 2)", "info");
  add("STATE_CHANGE", {{"State", "SESSION_ENDED"}, {"StateConfig", "IdleTimeout"}}, "StateChangeData");
  log("[WEB_CLIENT] Session ended: IdleTimeout", "error");
  add("DISCONNECT", "", "Str");
  return out;
}

std::vector<RTCChannelMessage> reply_envelopes() {
  std::vector<RTCChannelMessage> out;
  auto reply = [&](std::string_view action, Payload payload) {
    out.push_back(make_response(action, std::move(payload)));
  };

  reply("GET_PLATFORM_DETAILS",
        Payload{PlatformDetailsResponse{"2024.8.5191",
                                        "Linux",
                                        "Debian GNU/Linux 12 (bookworm)",
                                        "6b1f0c2e-3d4a-4e5f-8a9b-0c1d2e3f4a5b",
                                        {{AuthType::QuenNoch, AuthStrategy::Credential},
                                         {AuthType::QuenNoch, AuthStrategy::SmartCard},
                                         {AuthType::SamlQvmAuthProvider, AuthStrategy::Saml},
                                         {AuthType::UztAuthProvider, AuthStrategy::Uzt},
                                         {AuthType::QuenNoch, AuthStrategy::CredentialBrokerProtocolV2}},
                                        {ProxyType::SystemProxy, {"KELVOR", "PCoIP"}, true}}});
  reply("HEALTH_CHECK", Payload{HealthCheckResponse{{{443, true}, {4172, true}}, {{4172, true}}, 18, 23}});
  reply("HEALTH_CHECK", Payload{HealthCheckResponse{{{443, true}}, {}, 41, std::nullopt}});
  reply("RESOLVE_DNS_RECORD",
        Payload{ResolveDnsResponse{"_vyx-config.corp.example",
                                   "TXT",
                                   {"v=vyx1 region=eu-central-1 code=SLiad+K2aPi0", "v=vyx1 fallback=\"us-west-2\""}}});
  reply("MIGRATE_REGISTRATION_CODES",
        Payload{MigrateRegistrationCodesResponse{{{"SLiad+K2aPi0", "Work", "eu-central-1", true, false},
                                                  {"WSPDX+QMXTCB", "Lab", "us-west-2", false, false}}}});
  reply("STREAM_CONTEXT", Payload{StreamContextResponse{{SecretText(base64ish(1368, 3))}}});
  reply("STREAM", Payload{ActionSuccess{"0"}});
  reply("STREAM", Payload{ActionFailure{"ProcessLaunchFailure", "1", "Unable to launch PCoIP process"}});
  reply("RESOLVE_DNS_RECORD", Payload{ActionFailure{"", "", ""}});
  reply("AUTH_CONTEXT",
        Payload{AuthContextResponse{"jane.doe@corp.example", SecretText("correct horse battery staple")}});
  reply("TRIGGER_LOG_UPLOAD",
        Payload{LogUploadDetails{"corvanes-client.log,corvanes-client.1.log.gz,corvanes-client.2.log.gz",
                                 "vyxclient.log,vyxclient.1.log.gz"}});
  {
    LogUploadData data{"corvanes-client.log", {}};
    std::string text =
        "2024-08-07 15:37:01.123 INFO  Native [client] Streaming status: Streaming\n"
        "2024-08-07 15:37:02.456 WARN  Web    Heartbeat failed; retrying (1/3)\n";
    data.log_upload_data.assign(text.begin(), text.end());
    reply("LOG_UPLOAD_PUBLISH", Payload{std::move(data)});
  }
  {
    MetricMessage m;
    m.metric_operation = "Stream";
    m.metric_result = "Success";
    m.metric_name = "ConnectionTime";
    m.value = "1834";
    m.dimensions = {{"Region", "eu-central-1"}, {"Protocol", "udp"}};
    out.push_back(make_request("PUBLISH_METRIC", Payload{std::move(m)}));
  }
  out.push_back(make_request("DISCONNECT", Payload{DisconnectRequest{"Evicted"}}));
  return out;
}

Corpus build_corpus() {
  Corpus c;
  c.incoming = incoming_texts();
  c.replies = reply_envelopes();
  for (const auto& r : c.replies)
    c.reply_documents.push_back(nlohmann::json::parse(serialize_rtc_channel_message(r).as_str()));
  return c;
}

const Corpus& corpus() {
  static const Corpus c = build_corpus();
  return c;
}

void BM_ours(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) {
    for (const auto& in : c.incoming) {
      auto message = parse_rtc_channel_message_json(in.text);
      benchmark::DoNotOptimize(message);
    }
    for (const auto& r : c.replies) {
      SecretText text = serialize_rtc_channel_message(r);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (c.incoming.size() + c.replies.size())));
}

void BM_base(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) {
    for (const auto& in : c.incoming) {
      auto value = nlohmann::json::parse(in.text);
      benchmark::DoNotOptimize(value);
    }
    for (const auto& doc : c.reply_documents) {
      std::string text = doc.dump();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * (c.incoming.size() + c.reply_documents.size())));
}

BENCHMARK(BM_ours)->MinWarmUpTime(0.1)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_base)->MinWarmUpTime(0.1)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the median throughput of each benchmark and prints nothing.

// Every page text must read as the alternative the client expects and be JSON to nlohmann, and
// every reply must read back and match its baseline document, or the figures would compare
// different work.
bool corpus_is_sound() {
  const auto& c = corpus();
  for (const auto& in : c.incoming) {
    auto message = parse_rtc_channel_message_json(in.text);
    if (!message) {
      std::fprintf(stderr, "bench bridge_codec: page text not read (%s): %s\n", message.error().message.c_str(),
                   in.text.c_str());
      return false;
    }
    if (message->payload.alternative_name() != in.alternative) {
      std::fprintf(stderr, "bench bridge_codec: page text read as %.*s, not %.*s: %s\n",
                   static_cast<int>(message->payload.alternative_name().size()),
                   message->payload.alternative_name().data(), static_cast<int>(in.alternative.size()),
                   in.alternative.data(), in.text.c_str());
      return false;
    }
    if (!nlohmann::json::accept(in.text)) {
      std::fprintf(stderr, "bench bridge_codec: page text is not JSON to nlohmann: %s\n", in.text.c_str());
      return false;
    }
  }
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    std::string ours(serialize_rtc_channel_message(c.replies[i]).as_str());
    if (!parse_rtc_channel_message_json(ours).ok() || nlohmann::json::parse(ours) != c.reply_documents[i]) {
      std::fprintf(stderr, "bench bridge_codec: reply does not read back: %s\n", ours.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!corpus_is_sound()) return 1;
  return corvanes::bench::run_ours_against_base("bridge_codec", "messages/s", argc, argv);
}
