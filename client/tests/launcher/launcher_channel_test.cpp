// The launcher channel without a display: its state machine, its senders and the domain check of
// the launcher's token, each on a channel that writes into memory or into a real pipe.

#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/tests/launcher/launcher_test_support.hpp"
#include "common/text/outside_text.hpp"
#include "tests/support/secret_releases.hpp"

namespace corvanes::launcher::testing {
namespace {

using launcher::AuthBlobGenerationParams;
using launcher::MirelLauncherChannel;
using protocol::AbortReason;
using protocol::LauncherMessageType;
using protocol::StreamingEvent;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The query is not part of the comparison: a token matches this address by its host,
// prod.client.corvanes.example, whatever path or query either of them carries.
constexpr const char* kWebClient = "https://prod.client.corvanes.example/?registrationCode=ABC";
// Same host as kWebClient, so the domain check accepts it. The code in the query is a marker that
// the tests look for in the captured log, where it must not turn up.
constexpr const char* kToken = "https://prod.client.corvanes.example/signin?code=s3cr3t-c0de";

// Fixture for tests that drive a channel by hand. Messages go straight into handle_message instead
// of arriving on the input stream, what the channel writes is read back with out.take(), and what
// it logs is read from captured_log(). The order matters: set up the channel, drop what the setup
// wrote and logged, act, then compare.
class LauncherChannelTest : public ::testing::Test {
 protected:
  // The captured log outlives a single test, so lines left over from an earlier one are dropped
  // before exact comparisons such as ElementsAre can trip over them.
  void SetUp() override { captured_log().take(); }

  // A channel in `status` whose lines go into `out`.
  glib::Ref<MirelLauncherChannel> channel_in(MirelLauncherStatus status) {
    // The input is an empty memory stream, so nothing arrives by itself. g_memory_input_stream_new
    // returns a reference that the caller owns, which adopt_ref takes over without adding another.
    auto channel = MirelLauncherChannel::create_for_stream(glib::adopt_ref(g_memory_input_stream_new()));
    channel->set_output_stream(out.stream);
    // Puts the channel straight into the wanted state without the messages that would normally
    // lead there. What those messages would have stored, such as the web client address or the
    // token, is therefore unset and has to be supplied by the test.
    channel->set_status(status);
    // Setting a new status logs "Status changed to ...". Dropping that line here lets a test
    // compare the whole log of its own step with ElementsAre.
    captured_log().take();
    return channel;
  }

  // Shared by the channels a test makes through channel_in, so a test with two channels has to
  // take the lines of one before it lets the other write.
  MemoryOutput out;
};

// --- incoming messages -----------------------------------------------------------------------------

struct IncomingCase {
  // Shown in the failure trace and by PrintTo. The cases for client-only messages share one name,
  // so the trace adds the message type to tell them apart.
  const char* name;
  // The status the channel is in when the message arrives. Together with the type it decides
  // whether the message is allowed at all.
  MirelLauncherStatus status;
  LauncherMessageType type;
  // The inner record as JSON text, before it is wrapped in the outer message. It may be malformed
  // on purpose.
  std::string message;
  std::vector<std::string> lines;  // written, without their line feeds
  // The status afterwards. A refusal whose abort could be written ends in Error, also when the
  // channel was in Error already.
  MirelLauncherStatus next;
  // Only the beginning of the expected error text, since a parse error may go on with details of
  // its own after the part given here.
  std::optional<std::string> error;  // none: accepted
  // Runs after the status is set and before the message is handled, to store what the page would
  // have supplied by then. The default lets a case leave it out.
  std::function<void(MirelLauncherChannel*)> before = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IncomingCase. Without it a case would be printed as raw bytes. The attribute covers a build in
// which no assertion prints one.
[[maybe_unused]] void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.name; }

// A well-formed confirm of version 1.0. Cases that expect it to be refused therefore fail on the
// status alone and not on its content.
const std::string kConfirm10 =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})";

// Builds the table of status, message and expected outcome. For each message type it holds
// accepted cases as well as refusals for a wrong status or, where the content is read, for bad
// content. The outcomes follow one pattern: an accepted message writes no abort and moves the
// status on, a refused one writes exactly one abort line, returns an error and ends in Error. A
// new status or message type needs its rows here.
std::vector<IncomingCase> incoming_cases() {
  using enum LauncherMessageType;
  // The address holds quotes because it is escaped twice on its way out. One quote becomes \" in
  // the inner record and then \\\" when that record is written as a string inside the outer
  // message, which is how the expected line shows it.
  auto stored_uri = [](MirelLauncherChannel* c) {
    c->set_authentication_uri("https://quennoch.corvanes.example/signin?x=\"1\"");
  };
  // Needed by the token cases: without a web client address there is no domain to compare with and
  // even a matching token is refused.
  auto stored_web_client = [](MirelLauncherChannel* c) { c->set_web_client_url(kWebClient); };
  // The initialiser's order is modulus, exponent, domain, expiry time, whereas the written record
  // puts expiry_time before domain_name. Compare the expected response below before reordering
  // either of them.
  auto stored_params = [](MirelLauncherChannel* c) {
    c->set_auth_blob_generation_params({"AQAB-mod", "65537", "corp.example", 1700000000123ull});
  };
  // The exact line for stored_params. The expiry time 1700000000123 goes out as a bare number, the
  // other three fields as strings, and the order of the fields is part of the comparison.
  const std::string blob_response =
      R"(launcher-process-msg:{"message_type":"AuthBlobGenerationResponse","message":"{\"modulus\":\"AQAB-mod\",\"exponent\":\"65537\",\"expiry_time\":1700000000123,\"domain_name\":\"corp.example\"}"})";
  std::vector<IncomingCase> cases = {
      {"confirm 1.0",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       kConfirm10,
       {},
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       std::nullopt},
      {"confirm 0.9 kiosk",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       R"({"protocol_version":{"major":0,"minor":9},"oem_name":"Acme","presentation_mode":"Kiosk"})",
       {},
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       std::nullopt},
      {"confirm 1.1",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       R"({"protocol_version":{"major":1,"minor":1},"oem_name":"Acme","presentation_mode":"Normal"})",
       {abort_line("InvalidVersion")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Invalid protocol version 1.1"},
      {"confirm 2.0",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       R"({"protocol_version":{"major":2,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})",
       {abort_line("InvalidVersion")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Invalid protocol version 2.0"},
      {"second confirm",
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       ConnectionConfirm,
       kConfirm10,
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received ConnectionConfirm when the current status is 'ConnectionConfirmed'"},
      {"confirm before the request",
       MIREL_LAUNCHER_STATUS_NONE,
       ConnectionConfirm,
       kConfirm10,
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received ConnectionConfirm when the current status is 'None'"},
      {"confirm without oem_name",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       R"({"protocol_version":{"major":1,"minor":0},"presentation_mode":"Normal"})",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Unable to parse ConnectionConfirm: missing field `oem_name`"},
      {"confirm with a lower-case mode",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       ConnectionConfirm,
       R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"kiosk"})",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Unable to parse ConnectionConfirm: unknown variant"},

      {"authentication request",
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       AuthenticationRequest,
       R"({"registration_code":"REG42"})",
       {},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED,
       std::nullopt},
      {"authentication request again after a failure",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED,
       AuthenticationRequest,
       R"({"registration_code":""})",
       {},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED,
       std::nullopt},
      {"authentication request with the sign-in address there",
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       AuthenticationRequest,
       R"({"registration_code":""})",
       {R"(launcher-process-msg:{"message_type":"AuthenticationUri","message":"{\"uri\":\"https://quennoch.corvanes.example/signin?x=\\\"1\\\"\"}"})"},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
       std::nullopt,
       stored_uri},
      {"authentication request twice",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED,
       AuthenticationRequest,
       R"({"registration_code":"REG42"})",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received AuthenticationRequest when the current status is 'AuthenticationRequested'"},
      {"authentication request without its code",
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       AuthenticationRequest,
       "{}",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Unable to parse AuthenticationRequest: missing field `registration_code`"},

      {"token of the web client's domain",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
       AuthenticationToken,
       token_message(kToken),
       {},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED,
       std::nullopt,
       stored_web_client},
      {"empty token",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
       AuthenticationToken,
       token_message(""),
       {abort_line("MissingOauthToken")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "The oauth token is empty",
       stored_web_client},
      {"token of another domain",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
       AuthenticationToken,
       token_message("https://evil.example/signin"),
       {abort_line("GenericError")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Domains do not match",
       stored_web_client},
      {"token before the sign-in address went out",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED,
       AuthenticationToken,
       token_message(kToken),
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received AuthenticationToken when the current status is 'AuthenticationRequested'",
       stored_web_client},

      {"blob parameters asked before the page gave them",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       RequestAuthBlobGenerationParams,
       "not read at all",
       {},
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED,
       std::nullopt},
      {"blob parameters asked after the page gave them",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       RequestAuthBlobGenerationParams,
       "{}",
       {blob_response},
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
       std::nullopt,
       stored_params},
      {"blob parameters asked twice",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED,
       RequestAuthBlobGenerationParams,
       "{}",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received RequestAuthBlobGenerationParams when the current status is 'AuthBlobGenerationParamsRequested'"},
      {"blob parameters asked after the response",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
       RequestAuthBlobGenerationParams,
       "{}",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received RequestAuthBlobGenerationParams when the current status is 'AuthBlobGenerationResponseSent'"},
      {"blob parameters asked after a failed sign-in",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED,
       RequestAuthBlobGenerationParams,
       "{}",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received RequestAuthBlobGenerationParams when the current status is 'AuthenticationFailed'"},

      {"blob",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
       AuthBlobResponse,
       R"({"auth_blob":"b10b-secret"})",
       {},
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED,
       std::nullopt},
      {"empty blob",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
       AuthBlobResponse,
       R"({"auth_blob":""})",
       {abort_line("MissingAuthBlob")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "The auth blob is empty"},
      {"blob twice",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED,
       AuthBlobResponse,
       R"({"auth_blob":"b10b-secret"})",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received AuthBlobResponse when the current status is 'AuthBlobReceived'"},
      {"blob that is no record",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
       AuthBlobResponse,
       R"({"auth_blob":"x"} trailing)",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Unable to parse AuthBlobResponse: trailing characters"},

      {"anything after an error",
       MIREL_LAUNCHER_STATUS_ERROR,
       AuthenticationRequest,
       R"({"registration_code":""})",
       {abort_line("InvalidMessage")},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Received AuthenticationRequest when the current status is 'Error'"},
  };
  // What only the client sends is refused from the launcher, in any status.
  for (auto type : {ConnectionRequest, ConnectionAbort, NotifyStreamingEvent, AuthenticationUri, AuthenticationSuccess,
                    AuthenticationFailure, AuthBlobGenerationResponse})
    cases.push_back({"client-to-launcher message",
                     MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
                     type,
                     "{}",
                     {abort_line("InvalidMessage")},
                     MIREL_LAUNCHER_STATUS_ERROR,
                     "Unrecognized message"});
  return cases;
}

// Runs each row on a channel of its own, so that a case which ends in Error cannot influence the
// next. Compared are the lines written, the status reached and the returned result.
TEST_F(LauncherChannelTest, EachIncomingMessageInEachStatusIsAnsweredAsTheTableSays) {
  for (const IncomingCase& c : incoming_cases()) {
    SCOPED_TRACE(::testing::Message() << c.name << " (" << protocol::launcher_message_type_name(c.type) << ")");
    // Each case starts with a new output. It has to be in place before channel_in, which hands
    // out.stream to the channel.
    MemoryOutput fresh;
    out = fresh;
    auto channel = channel_in(c.status);
    if (c.before) c.before(channel.get());
    // Drops anything the preparation may have written, so that the comparison below sees only the
    // answer to the message.
    out.take();

    auto handled = channel->handle_message({c.type, SecretText(c.message)});
    EXPECT_EQ(out.take(), c.lines);
    EXPECT_EQ(channel->status(), c.next);
    if (c.error) {
      // An assertion rather than an expectation, because the next line reads the error, which a
      // successful result does not have.
      ASSERT_FALSE(handled.ok());
      EXPECT_THAT(handled.error().message, StartsWith(*c.error));
    } else {
      EXPECT_TRUE(handled.ok()) << handled.error().message;
    }
  }
}

// Walks one channel through confirm, authentication request, token and blob, and pins which
// properties are announced and in which order. The order differs by message: the registration code
// is announced before the status, the token and the blob after it. Code that listens for these
// notifications can depend on that, so a changed order is a changed interface.
TEST_F(LauncherChannelTest, AcceptedValuesAreStoredAndAnnouncedInOrder) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
  // Records property notifications by name and the auth-blob-received signal together with its
  // argument. Each take() returns what came since the last one, so every step has to empty it
  // before the next is judged.
  NotifyLog seen(channel.get());

  // The quotes round OEM are escaped in the JSON, so the parsed name is Acme "OEM" with plain
  // quotes. The log line below shows them with backslashes again because the channel escapes the
  // name when it logs it.
  ASSERT_TRUE(
      channel
          ->handle_message(
              {LauncherMessageType::ConnectionConfirm,
               SecretText(
                   R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme \"OEM\"","presentation_mode":"Kiosk"})")})
          .ok());
  EXPECT_EQ(channel->presentation_mode(), protocol::PresentationMode::Kiosk);
  EXPECT_THAT(captured_log().take_lines(),
              ElementsAre("INFO Received connection confirm from OEM 'Acme \\\"OEM\\\"' with protocol version 1.0 and "
                          "presentation-mode 'kiosk'",
                          "INFO Status changed to ConnectionConfirmed"));
  // The presentation mode is stored without a notification.
  EXPECT_THAT(seen.take(), ElementsAre("status"));

  // An empty registration code is no code.
  ASSERT_TRUE(
      channel->handle_message({LauncherMessageType::AuthenticationRequest, SecretText(R"({"registration_code":""})")})
          .ok());
  EXPECT_THAT(seen.take(), ElementsAre("status"));
  // The getter reports an unset value and not an empty string, so a caller can tell "no code" by
  // testing the optional.
  EXPECT_FALSE(channel->registration_code());
  // A second authentication request is refused while the status is still AuthenticationRequested.
  // After a failed sign-in it is allowed again, which lets the same channel take a request that
  // does carry a code.
  channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED);
  seen.take();
  ASSERT_TRUE(
      channel
          ->handle_message({LauncherMessageType::AuthenticationRequest, SecretText(R"({"registration_code":"REG42"})")})
          .ok());
  EXPECT_THAT(seen.take(), ElementsAre("registration-code", "status"));
  EXPECT_EQ(channel->registration_code(), "REG42");

  channel->set_web_client_url(kWebClient);
  // The launcher has asked already, so this writes the address at once and moves the status to
  // AuthenticationUriSent, the one in which a token is accepted. The web client address is set
  // before the token arrives because the domain check needs it.
  channel->set_authentication_uri("https://quennoch.corvanes.example/signin");
  seen.take();
  ASSERT_TRUE(
      channel->handle_message({LauncherMessageType::AuthenticationToken, SecretText(token_message(kToken))}).ok());
  // The status comes first here, unlike with the registration code above.
  EXPECT_THAT(seen.take(), ElementsAre("status", "oauth-token"));
  ASSERT_TRUE(channel->oauth_token());
  EXPECT_EQ(channel->oauth_token()->as_str(), kToken);
  // The GObject property has to give the same text as the C++ getter, since signal and binding
  // code reads it by name.
  EXPECT_EQ(string_property(channel.get(), "oauth-token"), kToken);

  // Skips the sign-in result and the exchange of blob parameters. A blob is accepted only once the
  // response with the parameters has been sent.
  channel->set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  seen.take();
  ASSERT_TRUE(
      channel->handle_message({LauncherMessageType::AuthBlobResponse, SecretText(R"({"auth_blob":"b10b-secret"})")})
          .ok());
  // The blob's handlers run before the status and the blob are announced.
  EXPECT_THAT(seen.take(), ElementsAre("auth-blob-received:b10b-secret", "status", "auth-blob"));
  EXPECT_EQ(string_property(channel.get(), "auth-blob"), "b10b-secret");

  // Goes through the messages of every level. Neither the token's code nor the blob may be logged,
  // on the accepted path just as on a refusal.
  for (const std::string& message : captured_log().everything()) {
    EXPECT_THAT(message, Not(HasSubstr("s3cr3t-c0de")));
    EXPECT_THAT(message, Not(HasSubstr("b10b-secret")));
  }
}

// Every buffer that held the blob is zeros when it is released: the copy the signal's handlers
// read as well as the channel's own.
TEST_F(LauncherChannelTest, EveryCopyOfTheBlobIsWipedWhenReleased) {
  // 34 characters long. The length serves below to tell buffers that could hold the whole blob
  // from shorter ones that could not.
  const std::string blob = "b10b-known-secret-0123456789abcdef";
  // Set up before the channel exists, so that releases of secret text are recorded from the first
  // message on.
  corvanes::testing::SecretReleases releases;
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  // Keeps the address the handler was given and a copy of the text. The address is only compared
  // later and must not be read through, since the buffer behind it is gone once the message is
  // handled.
  struct Seen {
    const char* bytes = nullptr;
    std::string text;
  } seen;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs for its
  // cast. That works only while the lambda captures nothing, which is why the result travels
  // through the data pointer.
  gulong id =
      g_signal_connect(channel.get(), "auth-blob-received", G_CALLBACK(+[](GObject*, const char* b, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         s->bytes = b;
                         s->text = b;
                       }),
                       &seen);
  ASSERT_TRUE(
      channel->handle_message({LauncherMessageType::AuthBlobResponse, SecretText(R"({"auth_blob":")" + blob + R"("})")})
          .ok());
  // The handler holds a pointer to the local `seen`, which is destroyed before the channel when
  // the test returns early. Disconnecting first keeps the channel from being left with a dangling
  // pointer.
  g_signal_handler_disconnect(channel.get(), id);
  EXPECT_EQ(seen.text, blob);
  // Guards the search below: with a null address, the handler never having run, a match would
  // prove nothing.
  ASSERT_NE(seen.bytes, nullptr);
  // The signal's copy is gone once the message is handled, released as secret text.
  const auto after_message = releases.seen();
  // Looks for the release by address, which shows that the very buffer the handler read was
  // released as secret text and not some other copy of the same length.
  auto released =
      std::find_if(after_message.begin(), after_message.end(),
                   [&](const corvanes::testing::SecretReleases::Release& r) { return r.bytes == seen.bytes; });
  ASSERT_NE(released, after_message.end()) << "the signal's copy of the blob was not released as secret text";
  // At least 35 bytes: the 34 characters and the terminating NUL that the C string in the signal
  // needs. A smaller size would mean that part of the buffer was not covered by the wipe.
  EXPECT_GE(released->size, blob.size() + 1);
  EXPECT_TRUE(released->zero);

  // The channel's own copy goes with the channel; nothing that held the blob is left unwiped.
  EXPECT_EQ(string_property(channel.get(), "auth-blob"), blob);
  // The channel has to go before the releases are read a second time, otherwise its own copy would
  // not be among them.
  channel.reset();
  for (const auto& r : releases.seen()) {
    // Shorter buffers cannot hold the 34 characters and are passed over. Longer ones, such as the
    // JSON text round the blob, are held to the same rule.
    if (r.size >= blob.size()) {
      EXPECT_TRUE(r.zero) << "a buffer of " << r.size << " bytes was released unwiped";
    }
  }
}

// Checks that a refusal leaves no trace besides the status: the rejected value is neither stored
// nor announced. The token fails the domain check because its host is an IP address, the blob
// because it is empty.
TEST_F(LauncherChannelTest, RefusedOrFailedMessagesStoreNothing) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
  channel->set_web_client_url(kWebClient);
  NotifyLog seen(channel.get());
  EXPECT_FALSE(channel
                   ->handle_message({LauncherMessageType::AuthenticationToken,
                                     SecretText(token_message("https://127.0.0.1/signin?code=s3cr3t-c0de"))})
                   .ok());
  EXPECT_FALSE(channel->oauth_token());
  EXPECT_THAT(seen.take(), ElementsAre("status"));  // to Error, nothing else

  // A second channel is needed because the first has ended in Error, where the blob would be
  // refused for its status and not for being empty.
  auto blob = channel_in(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  NotifyLog blob_seen(blob.get());
  EXPECT_FALSE(blob->handle_message({LauncherMessageType::AuthBlobResponse, SecretText(R"({"auth_blob":""})")}).ok());
  EXPECT_FALSE(blob->auth_blob());
  EXPECT_THAT(blob_seen.take(), ElementsAre("status"));
}

// A confirm in ConnectionConfirmed is refused, so the channel tries to write an abort, and the
// reader of the pipe is gone. The caller then gets the write's broken-pipe error in place of
// "Received ConnectionConfirm when ...", and the status does not move to Error, because it moves
// only after the abort has been written.
TEST_F(LauncherChannelTest, AnAbortThatCannotBeWrittenIsTheErrorAndLeavesTheStatus) {
  ClosedPipe pipe;
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  // Replaces the memory stream that channel_in attached, so the writes from here on meet the
  // closed pipe.
  channel->set_output_stream(pipe.output());
  auto handled = channel->handle_message({LauncherMessageType::ConnectionConfirm, SecretText(kConfirm10)});
  ASSERT_FALSE(handled.ok());
  EXPECT_TRUE(handled.error().matches(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) << handled.error().message;
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
}

// --- senders -------------------------------------------------------------------------------------------

struct SenderCase {
  const char* name;
  // The status before the call. A sender called in a status it does not allow has to return an
  // error and leave the status alone.
  MirelLauncherStatus status;
  // The call under test. Its result is judged together with the written lines and the status,
  // since a sender may fail without having written anything.
  std::function<Result<void>(MirelLauncherChannel*)> send;
  // Empty for a sender that refuses: the check of the status or of the stored values comes before
  // any output.
  std::vector<std::string> lines;
  MirelLauncherStatus next;
  // The whole error text, compared for equality, unlike the prefix in IncomingCase.
  std::optional<std::string> error;
};

// Calls each sender on a fresh channel. It shows which senders move the status after writing, such
// as the authentication address and the sign-in result, and which leave it, such as the connection
// request and the streaming events. A refused call writes no line and keeps the status it found.
TEST_F(LauncherChannelTest, EachSenderWritesItsLineAndMovesTheStatus) {
  // Wraps an inner record in the outer message. The record has to come with its quotes already
  // escaped, since it is inserted as it stands. The doubled braces are fmt's way of writing a
  // single one, so line("AuthenticationSuccess", "{}") gives
  // launcher-process-msg:{"message_type":"AuthenticationSuccess","message":"{}"}.
  auto line = [](const char* type, const char* message) {
    return fmt::format(R"(launcher-process-msg:{{"message_type":"{}","message":"{}"}})", type, message);
  };
  // Streaming events are the senders with the finest checks: before the request, before the
  // confirm and in Error each give a different message, and from ConnectionConfirmed on they pass.
  // The blob response without parameters is refused although its status would allow a request for
  // them, so it leaves AuthenticationSuceeddded's state untouched and the page can still supply
  // them.
  const std::vector<SenderCase> cases = {
      {"connection request",
       MIREL_LAUNCHER_STATUS_NONE,
       [](auto* c) { return c->send_connection_request(); },
       {line("ConnectionRequest", R"({\"max_protocol_version\":{\"major\":1,\"minor\":0}})")},
       MIREL_LAUNCHER_STATUS_NONE,
       std::nullopt},
      {"authentication uri",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED,
       [](auto* c) { return c->send_authentication_uri("https://quennoch.corvanes.example/s"); },
       {line("AuthenticationUri", R"({\"uri\":\"https://quennoch.corvanes.example/s\"})")},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT,
       std::nullopt},
      {"sign-in succeeded",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED,
       [](auto* c) { return c->send_authentication_result(true); },
       {line("AuthenticationSuccess", "{}")},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       std::nullopt},
      {"sign-in failed",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED,
       [](auto* c) { return c->send_authentication_result(false); },
       {line("AuthenticationFailure", "{}")},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED,
       std::nullopt},
      {"sign-in result in error",
       MIREL_LAUNCHER_STATUS_ERROR,
       [](auto* c) { return c->send_authentication_result(true); },
       {},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Launcher connection is in error"},
      {"endpoint unavailable",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       [](auto* c) { return c->abort_endpoint_unavailable(); },
       {abort_line("EndpointUnavailable")},
       MIREL_LAUNCHER_STATUS_ERROR,
       std::nullopt},
      {"blob response without parameters",
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       [](auto* c) { return c->send_auth_blob_generation_response(); },
       {},
       MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED,
       "No auth blob generation parameters to send"},
      {"streaming event before the request",
       MIREL_LAUNCHER_STATUS_NONE,
       [](auto* c) { return c->notify_streaming_event(StreamingEvent::Streaming); },
       {},
       MIREL_LAUNCHER_STATUS_NONE,
       "Launcher connection is not initiated"},
      {"streaming event before the confirm",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       [](auto* c) { return c->notify_streaming_event(StreamingEvent::Streaming); },
       {},
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       "Launcher connection is not confirmed"},
      {"streaming event in error",
       MIREL_LAUNCHER_STATUS_ERROR,
       [](auto* c) { return c->notify_streaming_event(StreamingEvent::Streaming); },
       {},
       MIREL_LAUNCHER_STATUS_ERROR,
       "Launcher connection is in error"},
      {"streaming event once confirmed",
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       [](auto* c) { return c->notify_streaming_event(StreamingEvent::MyCorVaneControlClosed); },
       {line("NotifyStreamingEvent", R"({\"event\":\"MyCorVaneControlClosed\"})")},
       MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED,
       std::nullopt},
      {"streaming event after the blob",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED,
       [](auto* c) { return c->notify_streaming_event(StreamingEvent::Streaming); },
       {line("NotifyStreamingEvent", R"({\"event\":\"Streaming\"})")},
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED,
       std::nullopt},
  };
  // The same isolation as for the incoming messages: a new output and a new channel per case, the
  // output first.
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOutput fresh;
    out = fresh;
    auto channel = channel_in(c.status);
    auto sent = c.send(channel.get());
    EXPECT_EQ(out.take(), c.lines);
    EXPECT_EQ(channel->status(), c.next);
    if (c.error) {
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(sent.error().message, *c.error);
    } else {
      EXPECT_TRUE(sent.ok()) << sent.error().message;
    }
  }
}

// Pins the spelling of every reason and event listed here as it appears on the wire. The launcher
// at the other end reads these names, so renaming an enumerator must not change the text that is
// sent.
TEST_F(LauncherChannelTest, AbortsAndEventsCarryTheirWireNames) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  const std::vector<std::pair<AbortReason, const char*>> reasons = {
      {AbortReason::GenericError, "GenericError"},
      {AbortReason::InvalidMessage, "InvalidMessage"},
      {AbortReason::InvalidVersion, "InvalidVersion"},
      {AbortReason::MissingOauthToken, "MissingOauthToken"},
      {AbortReason::EndpointUnavailable, "EndpointUnavailable"},
      {AbortReason::AuthBlobGenerationParamsUnavailable, "AuthBlobGenerationParamsUnavailable"},
      {AbortReason::MissingAuthBlob, "MissingAuthBlob"},
  };
  // All reasons can go through one channel because send_connection_abort only writes. Moving to
  // Error is left to the code that refuses a message and to abort_endpoint_unavailable.
  for (auto [reason, name] : reasons) {
    ASSERT_TRUE(channel->send_connection_abort(reason).ok());
    EXPECT_THAT(out.take(), ElementsAre(abort_line(name)));
  }
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);  // sending an abort moves nothing
  const std::vector<std::pair<StreamingEvent, const char*>> events = {
      {StreamingEvent::MyCorVaneControlOpened, "MyCorVaneControlOpened"},
      {StreamingEvent::MyCorVaneControlClosed, "MyCorVaneControlClosed"},
      {StreamingEvent::CorVaneDisconnected, "CorVaneDisconnected"},
      {StreamingEvent::Streaming, "Streaming"},
  };
  for (auto [event, name] : events) {
    ASSERT_TRUE(channel->notify_streaming_event(event).ok());
    // Compares the full line with its two layers of JSON: the event's record is a string inside
    // the outer message, hence the backslashes before its quotes.
    EXPECT_THAT(
        out.take(),
        ElementsAre(fmt::format(
            R"(launcher-process-msg:{{"message_type":"NotifyStreamingEvent","message":"{{\"event\":\"{}\"}}"}})",
            name)));
  }
}

// The address is sent when two things have come together, the launcher's request and the page's
// address, in either order. Whichever comes second triggers the write, and it happens once per
// request.
TEST_F(LauncherChannelTest, TheSignInAddressGoesOutWhenBothSidesAreThere) {
  // The page first: held until the launcher asks.
  auto early = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  early->set_authentication_uri("https://quennoch.corvanes.example/first");
  early->set_authentication_uri("https://quennoch.corvanes.example/second");  // replaces the first
  // Storing the address in ConnectionConfirmed writes nothing, since the launcher has not asked
  // yet.
  EXPECT_THAT(out.take(), IsEmpty());
  ASSERT_TRUE(
      early->handle_message({LauncherMessageType::AuthenticationRequest, SecretText(R"({"registration_code":""})")})
          .ok());
  // Exactly one line, with the second address. The first was overwritten while it waited and is
  // never sent.
  EXPECT_THAT(out.take(), ElementsAre(HasSubstr(R"(\"uri\":\"https://quennoch.corvanes.example/second\")")));
  EXPECT_EQ(early->status(), MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);

  // The launcher first: written at once.
  auto late = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
  // With no address stored, the request is accepted silently and the channel waits in
  // AuthenticationRequested.
  ASSERT_TRUE(
      late->handle_message({LauncherMessageType::AuthenticationRequest, SecretText(R"({"registration_code":""})")})
          .ok());
  EXPECT_THAT(out.take(), IsEmpty());
  late->set_authentication_uri("https://quennoch.corvanes.example/late");
  EXPECT_THAT(out.take(), ElementsAre(HasSubstr(R"(\"uri\":\"https://quennoch.corvanes.example/late\")")));
  EXPECT_EQ(late->status(), MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
  // Once sent, a new address is only stored.
  late->set_authentication_uri("https://quennoch.corvanes.example/again");
  EXPECT_THAT(out.take(), IsEmpty());
}

// The counterpart of the address test for the blob parameters, with the launcher asking first. The
// opposite order, parameters stored before the request, is a row of the incoming table.
TEST_F(LauncherChannelTest, TheBlobParametersGoOutWhenBothSidesAreThere) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED);
  ASSERT_TRUE(channel->handle_message({LauncherMessageType::RequestAuthBlobGenerationParams, SecretText("{}")}).ok());
  EXPECT_THAT(out.take(), IsEmpty());
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED);
  // The values test the encoding. The quote in the modulus has to be escaped in both layers, and
  // the expiry time is the largest 64-bit value, 2^64 - 1: passed through a double it would come
  // out as 18446744073709551616, so it has to be written as an integer.
  channel->set_auth_blob_generation_params({"m\"od", "3", "corp.example", 18446744073709551615ull});
  EXPECT_THAT(
      out.take(),
      ElementsAre(
          R"(launcher-process-msg:{"message_type":"AuthBlobGenerationResponse","message":"{\"modulus\":\"m\\\"od\",\"exponent\":\"3\",\"expiry_time\":18446744073709551615,\"domain_name\":\"corp.example\"}"})"));
  // The status moves only through the write, which is also what keeps the second set below from
  // sending another response.
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT);
  // Stored again later: nothing more goes out.
  channel->set_auth_blob_generation_params({"x", "3", "corp.example", 1});
  EXPECT_THAT(out.take(), IsEmpty());
}

TEST_F(LauncherChannelTest, AWriteToALauncherThatWentAwayIsAnErrorNotASignal) {
  // Whatever the process does with SIGPIPE, the write must not raise it.
  struct sigaction plain {
  }, saved{};
  // The default action of SIGPIPE ends the process. With it in force, a write that raised the
  // signal would stop the whole test run and could not go unnoticed.
  plain.sa_handler = SIG_DFL;
  // Keeps the previous disposition in `saved`, which is put back at the end because it applies to
  // the whole process and other tests run in it.
  sigaction(SIGPIPE, &plain, &saved);

  ClosedPipe pipe;
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
  channel->set_output_stream(pipe.output());
  // The request goes into the closed pipe, and the failure has to come back as an ordinary GIO
  // error that the caller can match by domain and code.
  auto sent = channel->send_connection_request();
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().matches(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) << sent.error().message;

  // The senders that only log do so, and the status stays.
  channel->set_authentication_uri("https://quennoch.corvanes.example/s");
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
  // set_authentication_uri gives its caller no result, so the failure shows only as this warning.
  // The address was not sent, and the status above still says that the launcher is waiting for it.
  EXPECT_THAT(captured_log().take_lines(),
              Contains(StartsWith("WARN Could not send the authentication uri: Error writing to file descriptor: ")));
  // In this status the launcher has asked for the parameters, so storing them makes the channel
  // try to write the response. The log is emptied afterwards to drop the line about the status
  // change.
  channel->set_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED);
  captured_log().take();
  channel->set_auth_blob_generation_params({"m", "3", "d", 1});
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED);
  EXPECT_THAT(captured_log().take_lines(),
              Contains(StartsWith("WARN Could not send the auth blob generation response: ")));
  // On success this moves the status to Error, as the table of senders shows. When the abort
  // cannot be written it returns the error and the status stays where it was.
  EXPECT_FALSE(channel->abort_endpoint_unavailable().ok());
  EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED);

  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE raised while the signal is blocked would not end the process but wait as pending.
  // This catches that case, which the default action alone would not reveal.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &saved, nullptr);
}

// The launcher's maker as the log line names it: escaped, so that it can neither forge a line nor
// close the line's own quotes, and bounded.
TEST_F(LauncherChannelTest, TheOemNameIsLoggedEscapedAndBounded) {
  // A name of exactly the limit. The expected text for one byte more, "(513 bytes)", shows that
  // the limit is 512, so this constant and that text have to change together.
  const std::string x512(text::kOutsideTextLimit, 'x');
  const struct {
    const char* name;
    std::string oem_name;
    std::string shown;
  } cases[] = {
      {"plain", "Acme \xc3\x9c", "Acme \xc3\x9c"},
      // A name that closes the quotes would make a normal launcher's line read as a kiosk's.
      {"apostrophes", "x' with protocol version 9.9 and presentation-mode 'kiosk",
       "x\\' with protocol version 9.9 and presentation-mode \\'kiosk"},
      {"line feed",
       "Acme' with protocol version 1.0 and presentation-mode 'normal'\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged",
       "Acme\\' with protocol version 1.0 and presentation-mode \\'normal\\'\\n2024-03-05T14:07.09Z [ Native ]: "
       "[INFO] forged"},
      {"carriage return", "Acme\rforged", "Acme\\rforged"},
      {"carriage return and line feed", "Acme\r\nforged", "Acme\\r\\nforged"},
      // A literal backslash and n does not read as an escaped line feed, nor a quote as the end.
      {"backslash and n", "Acme\\nforged", "Acme\\\\nforged"},
      {"quote", "Acme\" 'x", "Acme\\\" \\'x"},
      // Nothing turns the rest of the line round or hides in it.
      {"right-to-left override", "Acme\xe2\x80\xae' with protocol version 9.9",
       "Acme\\u{202e}\\' with protocol version 9.9"},
      {"zero-width space and byte order mark", "Ac\xe2\x80\x8bme\xef\xbb\xbf", "Ac\\u{200b}me\\u{feff}"},
      // Joining marks read as themselves inside the name, not against the opening quote.
      {"decomposed letters", "Acme Re\u0301sume\u0301", "Acme Re\u0301sume\u0301"},
      {"a mark at the start", "\u20ddAcme", "\\u{20dd}Acme"},
      {"at the bound", x512, x512},
      {"over the bound", x512 + "y", x512 + "\u2026 (513 bytes)"},
      {"great length", std::string(16u << 20, 'x'), x512 + "\u2026 (16777216 bytes)"},
  };
  // Marks where this test's messages begin, so that the check at the end looks at these and not at
  // what earlier tests logged.
  const std::size_t from = captured_log().everything().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = channel_in(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
    // The confirm is built as a record and then serialised, so that line feeds, quotes and
    // backslashes in the name get valid JSON escapes and reach the channel unchanged after
    // parsing. Written by hand into a literal, some of these names would fail to parse instead.
    const protocol::ConnectionConfirm confirm{{1, 0}, c.oem_name, protocol::PresentationMode::Normal};
    ASSERT_TRUE(
        channel->handle_message({LauncherMessageType::ConnectionConfirm, SecretText(json::to_text(confirm))}).ok());
    // Compares the complete log of the message. Besides the escaping this shows that a name with a
    // line feed still gives one line, and that a name over the limit is cut to its first 512 bytes
    // followed by its full length, as in "(16777216 bytes)" for 16 << 20 characters.
    EXPECT_THAT(captured_log().take_lines(),
                ElementsAre("INFO Received connection confirm from OEM '" + c.shown +
                                "' with protocol version 1.0 and presentation-mode 'normal'",
                            "INFO Status changed to ConnectionConfirmed"));
  }
  const std::vector<std::string> messages = captured_log().everything();
  // Checks the raw messages as well as the lines taken above: a line break inside a message would
  // otherwise be seen only as one more line.
  for (std::size_t i = from; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].find_first_of("\r\n"), std::string::npos) << messages[i];
}

// Sets each status in turn and expects one log line and one notification for a change, and neither
// for setting the same value again. The second half matters to listeners, which would otherwise
// react twice to one state.
TEST_F(LauncherChannelTest, StatusChangesAreLoggedWithTheirDisplayNames) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_NONE);
  NotifyLog seen(channel.get());
  // The channel starts in None, so None has to come last: as the first entry it would be no change
  // and log nothing. The display names are part of the error texts too, as in "when the current
  // status is 'ConnectionConfirmed'".
  const std::vector<std::pair<MirelLauncherStatus, const char*>> names = {
      {MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED, "ConnectionRequested"},
      {MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED, "ConnectionConfirmed"},
      {MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED, "AuthenticationRequested"},
      {MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT, "AuthenticationUriSent"},
      {MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED, "AuthenticationTokenReceived"},
      {MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED, "AuthenticationSucceeded"},
      {MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED, "AuthenticationFailed"},
      {MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED, "AuthBlobGenerationParamsRequested"},
      {MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT, "AuthBlobGenerationResponseSent"},
      {MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED, "AuthBlobReceived"},
      {MIREL_LAUNCHER_STATUS_ERROR, "Error"},
      {MIREL_LAUNCHER_STATUS_NONE, "None"},
  };
  for (auto [status, name] : names) {
    channel->set_status(status);
    EXPECT_THAT(captured_log().take_lines(), ElementsAre(std::string("INFO Status changed to ") + name));
    EXPECT_THAT(seen.take(), ElementsAre("status"));
    channel->set_status(status);  // unchanged: nothing
    EXPECT_THAT(captured_log().take_lines(), IsEmpty());
    EXPECT_THAT(seen.take(), IsEmpty());
  }
}

// --- the token's domain ------------------------------------------------------------------------------------

struct DomainCase {
  // The address the launcher sends as its token. It is put into the message as it stands, valid or
  // not.
  const char* token;
  // None means that the page never gave its address. The token is then refused, since there is
  // nothing to compare it with.
  std::optional<const char*> web_client;
  bool accepted;
  // The warning expected with a refusal. None stands for a refusal without any warning, which is
  // checked as well. It is not looked at when the token is accepted.
  std::optional<const char*> warning;
};

// A token passes only if it is an https URL whose host is a domain name equal to the web client's.
// Every kind of refusal gives the caller the same error and the launcher the same GenericError
// abort. Only the log tells the reasons apart, so the warnings in the table are what shows which
// check failed.
TEST_F(LauncherChannelTest, TheTokenIsAcceptedOnlyOverHttpsFromTheWebClientsDomain) {
  // Hosts are compared after normalisation: letter case and port do not count, and bücher.example
  // equals xn--bcher-kva.example. Equality is exact, so a subdomain, a longer name that begins
  // with the right one, or the right name placed before an @ is refused. IP addresses are refused
  // even when both sides agree, in any notation: 0x7f.1 and 2130706433 (127 * 2^24 + 1) both mean
  // 127.0.0.1. A foreign http address gives no https warning, as the domains already differ.
  const std::vector<DomainCase> cases = {
      {"https://prod.client.corvanes.example/signin?code=1", kWebClient, true, std::nullopt},
      {"https://prod.client.corvanes.example:8443/other", "https://prod.client.corvanes.example/", true, std::nullopt},
      {"https://PROD.Client.Corvanes.Example/signin", kWebClient, true, std::nullopt},
      {"https://bücher.example/signin", "https://xn--bcher-kva.example/", true, std::nullopt},
      {"https://xn--bcher-kva.example/signin", "https://BÜCHER.example/", true, std::nullopt},
      // Only over https: the window loads the token, whose query holds the sign-in code.
      {"HTTPS://prod.client.corvanes.example/signin", kWebClient, true, std::nullopt},
      {"http://prod.client.corvanes.example/signin", kWebClient, false, "WARN Auth token URL is not an https URL"},
      {"http://prod.client.corvanes.example:443/signin", kWebClient, false, "WARN Auth token URL is not an https URL"},
      {"wss://prod.client.corvanes.example/signin", kWebClient, false, "WARN Auth token URL is not an https URL"},
      {"ftp://prod.client.corvanes.example/signin", kWebClient, false, "WARN Auth token URL is not an https URL"},
      {"http://evil.example/signin", kWebClient, false, std::nullopt},
      {"prod.client.corvanes.example/signin", kWebClient, false, "WARN Auth token URL is not a valid URL"},
      {"//prod.client.corvanes.example/signin", kWebClient, false, "WARN Auth token URL is not a valid URL"},
      {"https://evil.example/signin", kWebClient, false, std::nullopt},
      {"https://evil.prod.client.corvanes.example/signin", kWebClient, false, std::nullopt},
      {"https://prod.client.corvanes.example.evil.example/", kWebClient, false, std::nullopt},
      {"https://prod.client.corvanes.example@evil.example/", kWebClient, false, std::nullopt},
      {"https://127.0.0.1/signin", "https://127.0.0.1/", false, "WARN Auth token URL is not a valid domain"},
      {"https://127.1/signin", "https://127.0.0.1/", false, "WARN Auth token URL is not a valid domain"},
      {"https://0x7f.1/signin", "https://127.0.0.1/", false, "WARN Auth token URL is not a valid domain"},
      {"https://2130706433/signin", kWebClient, false, "WARN Auth token URL is not a valid domain"},
      {"https://[::1]/signin", "https://[::1]/", false, "WARN Auth token URL is not a valid domain"},
      {"custom://prod.client.corvanes.example/", kWebClient, false, "WARN Auth token URL is not a valid domain"},
      {"file:///tmp/signin", kWebClient, false, "WARN Auth token URL is not a valid domain"},
      {"not a url", kWebClient, false, "WARN Auth token URL is not a valid URL"},
      {"https://exa mple.com/", kWebClient, false, "WARN Auth token URL is not a valid URL"},
      {"https://prod.client.corvanes.example/", std::nullopt, false, std::nullopt},
      {"https://prod.client.corvanes.example/", "prod.client.corvanes.example", false,
       "WARN Web client URL is not a valid URL"},
      {"https://prod.client.corvanes.example/", "https://0x7f.1/", false,
       "WARN Web client domain is not a valid domain"},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.token << " against " << c.web_client.value_or("(none)"));
    auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
    // Left unset for a case without an address, so that the getter's empty state is tested and not
    // an empty string.
    if (c.web_client) channel->set_web_client_url(*c.web_client);
    out.take();
    captured_log().take();
    auto handled =
        channel->handle_message({LauncherMessageType::AuthenticationToken, SecretText(token_message(c.token))});
    // Taken before the assertions, so that the log of just this message is judged below.
    auto lines = captured_log().take_lines();
    // Stops the test on a mismatch, because the branches below read either the stored token or the
    // error, and only one of them exists.
    ASSERT_EQ(handled.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(channel->status(), MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED);
      ASSERT_TRUE(channel->oauth_token());
      // The token is stored exactly as it was sent. Normalisation serves the comparison only, so
      // upper-case letters and the port are still there.
      EXPECT_EQ(channel->oauth_token()->as_str(), c.token);
      EXPECT_THAT(out.take(), IsEmpty());
      EXPECT_THAT(lines, Not(Contains(HasSubstr("Domain from launcher"))));
    } else {
      EXPECT_EQ(handled.error().message, "Domains do not match");
      EXPECT_FALSE(channel->oauth_token());
      // Read through GObject, a refused token is a null string, which the helper reports as no
      // value.
      EXPECT_EQ(string_property(channel.get(), "oauth-token"), std::nullopt);
      EXPECT_THAT(out.take(), ElementsAre(abort_line("GenericError")));
      // Logged for every refusal in the table, also when the cause was an invalid URL or a wrong
      // scheme and not a different domain.
      EXPECT_THAT(lines, Contains("DEBUG Domain from launcher is not same as domain from webclient."));
      if (c.warning)
        EXPECT_THAT(lines, Contains(*c.warning));
      else
        EXPECT_THAT(lines, Not(Contains(StartsWith("WARN"))));
    }
  }
  // The part of the address that could carry a sign-in code must not reach the log for any case,
  // accepted or refused.
  for (const std::string& message : captured_log().everything()) EXPECT_THAT(message, Not(HasSubstr("signin?code")));
}

// The two domains are logged in the form in which they are compared, lower-case and with non-ASCII
// labels in their xn-- form: Bücher.example becomes xn--bcher-kva.example. Only the host is shown,
// so neither path nor query of the token gets into the log.
TEST_F(LauncherChannelTest, DifferentDomainsAreLoggedAsTheUrlRulesWriteThem) {
  auto channel = channel_in(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);
  channel->set_web_client_url("https://Prod.Client.corvanes.example/");
  ASSERT_FALSE(channel
                   ->handle_message({LauncherMessageType::AuthenticationToken,
                                     SecretText(token_message("https://Bücher.example/x"))})
                   .ok());
  // The order is fixed as well: both domains first, then the verdict, and the change to Error
  // last, once the message has been refused.
  EXPECT_THAT(
      captured_log().take_lines(),
      ElementsAre("DEBUG token domain = xn--bcher-kva.example",
                  "DEBUG web client domain = prod.client.corvanes.example",
                  "DEBUG Domain from launcher is not same as domain from webclient.", "INFO Status changed to Error"));
}

}  // namespace
}  // namespace corvanes::launcher::testing
