// bench json_read: throughput of reading protocol messages into their records with our JSON
// engine, against nlohmann::json::parse of the same texts (the baseline), in one run.
//
// The corpus is 52 texts as the programs exchange them: launcher envelopes and the records in
// them, viewer status-line envelopes and payloads, SSO records; mostly compact (as our writers
// and most peers write them), a few indented. Each "ours" pass maps every text into its record
// through the reader the client uses; each "base" pass builds nlohmann's value tree.
//
// Prints exactly one line:
//   bench json_read ours=<messages/s> base=<messages/s> unit=messages/s ratio=<ours/base>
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
#include "protocol/corvane_interface.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/sso_info.hpp"

namespace {

using corvanes::bench::base64ish;

using namespace corvanes;
using namespace corvanes::protocol;

// One text and the reader the client applies to it; the reader returns whether it accepted.
struct Message {
  std::string text;
  // A plain function pointer lets one vector hold readers for different record types, since each
  // returns the same bool whatever record it fills.
  bool (*read)(std::string_view);
};

// The parser is a template argument, so each instantiation is a separate function with the one
// signature that Message::read can point to. Parse must take a string_view and return exactly
// Result<R>. The record is destroyed before the function returns, so a timed call covers building
// and freeing it, as the baseline does with its tree.
template <class R, Result<R> (*Parse)(std::string_view)>
bool read_with(std::string_view text) {
  auto record = Parse(text);
  // Only ok() is used afterwards, so without this the compiler could drop work that fills the
  // fields.
  benchmark::DoNotOptimize(record);
  return record.ok();
}

constexpr auto read_launcher_interface = read_with<LauncherInterface, parse_launcher_interface_json>;
constexpr auto read_connection_confirm = read_with<ConnectionConfirm, parse_connection_confirm_json>;
constexpr auto read_authentication_request = read_with<AuthenticationRequest, parse_authentication_request_json>;
constexpr auto read_authentication_token = read_with<AuthenticationToken, parse_authentication_token_json>;
constexpr auto read_auth_blob_response = read_with<AuthBlobResponse, parse_auth_blob_response_json>;
constexpr auto read_corvane_interface = read_with<CorvaneInterface, parse_corvane_interface_json>;
constexpr auto read_open_my_corvane = read_with<OpenMyCorvane, parse_open_my_corvane_json>;
constexpr auto read_streaming_status = read_with<CorvaneStreamingStatus, parse_corvane_streaming_status_json>;
constexpr auto read_metric = read_with<CorvaneMetric, parse_corvane_metric_json>;
constexpr auto read_panic_report = read_with<PanicReport, parse_panic_report_json>;
constexpr auto read_sso_info = read_with<SsoInfo, parse_sso_info_json>;

// The text goes through nlohmann's value tree, so besides gaining two-space indents its object
// members come out sorted by key, not in the order our writer chose. Invalid input throws.
std::string indented(const std::string& compact) { return nlohmann::json::parse(compact).dump(2) + "\n"; }

// Most records go in twice, once inside an envelope and once alone, so that the envelope's reader
// and the record's own reader are both measured. The tally is 20 launcher texts, 24 viewer texts,
// 4 compact SSO records and 4 indented texts at the end, 52 in all.
std::vector<Message> corpus() {
  std::vector<Message> out;
  auto add = [&](std::string text, bool (*read)(std::string_view)) { out.push_back({std::move(text), read}); };
  // The std::string is built while the serializer's temporary result still exists; keeping only
  // what as_str() returns could leave it dangling.
  auto envelope = [](LauncherMessageType type, std::string_view message) {
    return std::string(serialize_launcher_interface(type, message).as_str());
  };
  auto status = [](CorvaneMessageType type, std::string_view payload) {
    // Both parsers must therefore accept whitespace after the closing brace.
    return serialize_corvane_interface(type, payload) + "\n";  // the line feed stays on the text
  };

  // ---- launcher: records and their envelopes
  const ConnectionConfirm confirms[] = {
      {{1, 0}, "Acme", PresentationMode::Normal},
      {{1, 2}, "Northwind Thin Clients", PresentationMode::Kiosk},
      {{2, 0},
       "Contoso \xc3\x89"
       "dition Entreprise",
       PresentationMode::Normal},
  };
  for (const auto& c : confirms) {
    std::string text = json::to_text(c);
    add(envelope(LauncherMessageType::ConnectionConfirm, text), read_launcher_interface);
    add(text, read_connection_confirm);
  }
  add(indented(json::to_text(confirms[1])), read_connection_confirm);
  for (const char* code : {"SLiad+K2aPi0", "WSPDX+QMXTCB"}) {
    std::string text = json::to_text(AuthenticationRequest{code});
    add(envelope(LauncherMessageType::AuthenticationRequest, text), read_launcher_interface);
    add(text, read_authentication_request);
  }
  // The first base64ish call gets 620 and then 700, the second 342 both times. The last arguments
  // are 0 and 7, then 1 and 8, and no other call in the corpus repeats one of them.
  for (unsigned i = 0; i < 2; ++i) {
    std::string jwt =
        "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9." + base64ish(620 + 80 * i, i) + "." + base64ish(342, i + 7);
    std::string text(json::to_secret_text(AuthenticationToken{SecretText(jwt)}).as_str());
    add(envelope(LauncherMessageType::AuthenticationToken, text), read_launcher_interface);
    add(text, read_authentication_token);
  }
  {
    std::string text(json::to_secret_text(AuthBlobResponse{SecretText(base64ish(1368, 3))}).as_str());
    add(envelope(LauncherMessageType::AuthBlobResponse, text), read_launcher_interface);
    add(text, read_auth_blob_response);
  }
  // These three types carry no record of their own, so they appear only as envelopes.
  add(envelope(LauncherMessageType::AuthenticationSuccess, kEmptyLauncherMessage), read_launcher_interface);
  add(envelope(LauncherMessageType::AuthenticationFailure, kEmptyLauncherMessage), read_launcher_interface);
  add(envelope(LauncherMessageType::RequestAuthBlobGenerationParams, kEmptyLauncherMessage), read_launcher_interface);

  // ---- viewer status lines: envelopes and payloads
  const OpenMyCorvane windows[] = {{0, 0, 1920, 1080}, {-1280, 240, 1280, 1024}};
  // The second window has x = -1280, which makes the reader handle a negative number.
  for (const auto& w : windows) {
    std::string text = serialize_open_my_corvane(w);
    add(status(CorvaneMessageType::OpenMyCorvane, text), read_corvane_interface);
    add(text, read_open_my_corvane);
  }
  for (const char* s : {"Connecting", "Streaming", "Reconnecting"}) {
    std::string text = serialize_corvane_streaming_status({s});
    add(status(CorvaneMessageType::Streaming, text), read_corvane_interface);
    add(text, read_streaming_status);
  }
  // The name and value lists run from empty (Reconnects) to four pairs (UsbRedirected), so the
  // empty case is measured too. The metric values are strings even where they look like numbers.
  const CorvaneMetric metrics[] = {
      {"Connect", "ConnectionTime", "1834", {{"Region", "eu-central-1"}, {"Protocol", "udp"}}},
      {"Stream", "RoundTripTime", "23.5", {{"Region", "us-west-2"}, {"Display", "2"}, {"Codec", "h264"}}},
      {"Stream", "FrameRate", "59.94", {{"Region", "us-west-2"}, {"Display", "1"}}},
      {"Session", "Reconnects", "0", {}},
      {"Devices",
       "UsbRedirected",
       "3",
       {{"Region", "ap-southeast-2"}, {"Kind", "SmartCard"}, {"Vendor", "1050"}, {"Product", "0407"}}},
  };
  for (const auto& m : metrics) {
    std::string text = serialize_corvane_metric(m);
    add(status(CorvaneMessageType::Metric, text), read_corvane_interface);
    add(text, read_metric);
  }
  {
    // The first number, 1723045021123, does not fit in 32 bits. The line feeds in the stack text
    // have to be escaped in JSON, so the reader must decode that string and cannot take its bytes
    // as they stand.
    PanicReport panic{1723045021123,
                      std::string("#0 vyx::Session::run()\n#1 viewer::App::run()\n#2 main"),
                      "viewer/src/session/session.cpp:412:9",
                      "display 2 was removed while it was being drawn",
                      "viewer/src/session/session.cpp",
                      412,
                      9};
    std::string text = json::to_text(panic);
    add(status(CorvaneMessageType::CrashMetric, text), read_corvane_interface);
    add(text, read_panic_report);
  }
  // The payload here is a bare word, not JSON. It has no entry of its own because nlohmann would
  // refuse it and main would stop.
  for (const char* reason : {"Evicted", "IdleTimeout"})
    add(status(CorvaneMessageType::CorvaneDisconnected, reason), read_corvane_interface);

  // ---- SSO records
  const SsoInfo infos[] = {
      {"st-8a7f21c4", SecretText("4/7OcFmPjYwLxIlOkTvVtMsNcUlSd9078998303"), "Okta", "AuthorizationCode"},
      {"st-19be0d77", SecretText(base64ish(64, 11)), "AzureAD", "AuthorizationCodePkce"},
      {"st-c0ffee00", SecretText(base64ish(43, 12)), "Ping", "AuthorizationCode"},
      {"st-5e5e5e5e", SecretText(base64ish(128, 13)), "Google", "Implicit"},
  };
  for (const auto& info : infos) add(std::string(serialize_sso_info(info).as_str()), read_sso_info);
  add(indented(std::string(serialize_sso_info(infos[0]).as_str())), read_sso_info);
  add(indented(std::string(serialize_sso_info(infos[1]).as_str())), read_sso_info);
  // Parsing drops the line feed that status added and indented puts one back, so the text still
  // ends in exactly one.
  add(indented(status(CorvaneMessageType::Streaming, serialize_corvane_streaming_status({"Streaming"}))),
      read_corvane_interface);
  add(indented(
          envelope(LauncherMessageType::AuthenticationRequest, json::to_text(AuthenticationRequest{"QWERTY+12345"}))),
      read_launcher_interface);
  return out;
}

// Built once, on the first call, which main makes before any timing starts. The vector is const
// and lives until exit, so views into its texts stay valid for every pass.
const std::vector<Message>& messages() {
  static const std::vector<Message> all = corpus();
  return all;
}

void BM_ours(benchmark::State& state) {
  const auto& all = messages();
  for (auto _ : state) {
    for (const auto& m : all) benchmark::DoNotOptimize(m.read(m.text));
  }
  // One iteration reads the whole corpus, so 1000 iterations count as 52000 messages. This sets
  // the items_per_second counter that MedianReporter looks up; without it the figure stays 0 and
  // the program ends with an error.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_base(benchmark::State& state) {
  const auto& all = messages();
  for (auto _ : state) {
    for (const auto& m : all) {
      // The tree is freed at the end of each inner pass, inside the timed loop. Parse throws on
      // bad input, which main has already ruled out with accept.
      auto value = nlohmann::json::parse(m.text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

// MedianReporter matches the names BM_ours and BM_base as strings, so renaming either function
// loses its figure. It reads only the median aggregate, which exists because of the repetitions;
// the single runs can be left out of the report.
BENCHMARK(BM_ours)->MinWarmUpTime(0.1)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_base)->MinWarmUpTime(0.1)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the median throughput of each benchmark and prints nothing.

}  // namespace

int main(int argc, char** argv) {
  // Every text must be one its reader and nlohmann accept, or the figures would compare failures.
  const auto& all = messages();
  for (const auto& m : all) {
    // Unlike parse, accept reports bad input by returning false, so a refused text reaches the
    // message below and does not end in an exception.
    if (!m.read(m.text) || !nlohmann::json::accept(m.text)) {
      std::fprintf(stderr, "bench json_read: corpus text not accepted: %s\n", m.text.c_str());
      // Nothing has been written to standard output yet, so a caller sees the exit code and no
      // result line.
      return 1;
    }
  }
  return corvanes::bench::run_ours_against_base("json_read", "messages/s", argc, argv);
}
