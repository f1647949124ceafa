// GET_PLATFORM_DETAILS: the device identifier, the interface choice, the release number of a
// stand-in lsb_release, and the whole reply.

#include "client/src/actions/platform_details.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "client/src/actions/install_handlers.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::actions {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::StartsWith;

// Checks the platform details reply from its parts up to the full message. The first tests call
// the pure functions with fixed input: the device identifier, the choice of network interface, and
// the step from release text to supported protocols. The fixture then replaces the outside world,
// with a fixed interface list and a script placed first in PATH, and sends a request through the
// registered handler to a fake window. Both replacements are process-wide, so they are undone
// after each test.
TEST(DeviceId, KnownValues) {
  // The hash of six zero bytes and the stand-in host name, as UUID name bytes 6c 78 92 eb bb 9a a7 25.
  std::string input(6, '\0');
  // The hashed bytes are the six address bytes, the length of the host name as eight bytes with
  // the lowest first, then the name. default_hostname has 16 characters, hence 0x10.
  input += std::string("\x10\0\0\0\0\0\0\0", 8) + "default_hostname";
  EXPECT_EQ(siphash13_zero_keys(input), 0x25a79abbeb92786cULL);
  EXPECT_EQ(device_id({}, "default_hostname"), "c53051fe-6691-5c5e-956b-84bdd8eb6d7c");
  // A well-known example value for the DNS namespace, which checks the UUID step apart from the
  // hash.
  EXPECT_EQ(uuid_v5_dns("python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  // Stable, and the host name and address both count.
  EXPECT_EQ(device_id({1, 2, 3, 4, 5, 6}, "host"), device_id({1, 2, 3, 4, 5, 6}, "host"));
  EXPECT_NE(device_id({1, 2, 3, 4, 5, 6}, "host"), device_id({1, 2, 3, 4, 5, 6}, "host2"));
  EXPECT_NE(device_id({1, 2, 3, 4, 5, 6}, "host"), device_id({1, 2, 3, 4, 5, 7}, "host"));
}

// The first interface wins that is up, is not loopback, and has both a hardware address and at
// least one IP address. If none qualifies, the result is six zero bytes.
TEST(DeviceId, InterfaceChoice) {
  using Mac = std::array<std::uint8_t, 6>;
  const Mac a{0xa, 0, 0, 0, 0, 1}, b{0xb, 0, 0, 0, 0, 2};
  const unsigned up = IFF_UP;
  struct Row {
    std::vector<NetworkInterface> interfaces;
    Mac expected;
  };
  // In each row with two interfaces, the first differs from a usable one in a single property. The
  // loopback entry has everything else, so only its flag rules it out.
  const Row rows[] = {
      {{}, Mac{}},
      {{{"lo", up | IFF_LOOPBACK, a, 2}}, Mac{}},
      {{{"eth0", 0, a, 1}, {"eth1", up, b, 1}}, b},              // down
      {{{"eth0", up, a, 0}, {"eth1", up, b, 1}}, b},             // no IP address
      {{{"tun0", up, std::nullopt, 1}, {"eth1", up, b, 1}}, b},  // no hardware address
      {{{"eth0", up, a, 1}, {"eth1", up, b, 1}}, a},             // the system's order
  };
  for (const Row& row : rows) EXPECT_EQ(device_mac(row.interfaces), row.expected) << row.interfaces.size();
}

// The release is the trimmed text between the first colon and the next one or the end. Without a
// colon there is no value, while a colon with nothing after it gives an empty one.
TEST(ReleaseNumber, Table) {
  struct Row {
    std::string output;
    std::optional<std::string> release;
    std::vector<std::string> protocols;
  };
  const std::vector<std::string> both = {"Kelvor", "PCoIP"}, kelvor = {"Kelvor"};
  // PCoIP is added only for exactly 20.04 or 12: neither 20.04.1 nor 120 matches by prefix. In the
  // last row the invalid byte becomes the replacement character ef bf bd, so the release is no
  // longer 12.
  const Row rows[] = {
      {"Release:\t22.04\n", "22.04", kelvor},
      {"Release:\t20.04\n", "20.04", both},
      {"Release:\t12\n", "12", both},
      {"Release:\t20.04.1\n", "20.04.1", kelvor},
      {"Release:\t120\n", "120", kelvor},
      {"  Release: 12 : extra\n", "12", both},
      {"Release:", "", kelvor},
      {"no colon here\n", std::nullopt, kelvor},
      {"", std::nullopt, kelvor},
      {"Rel\xff:\t12\xff", "12\xef\xbf\xbd", kelvor},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(release_number(row.output), row.release) << row.output;
    EXPECT_EQ(supported_protocols(release_number(row.output)), row.protocols) << row.output;
  }
}

class PlatformDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_page_action_handlers();
    // Setting a lister returns the one in place before, which TearDown puts back.
    previous_lister_ = set_network_interface_lister([] {
      // Up, with an address and one IP address, so the device identifier does not depend on the
      // machine's network cards.
      return std::vector<NetworkInterface>{{"eth0", IFF_UP, std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}, 1}};
    });
    const char* path = g_getenv("PATH");
    saved_path_ = path ? path : "";
    corvanes::testing::captured_log().take();
  }
  void TearDown() override {
    set_network_interface_lister(std::move(previous_lister_));
    g_setenv("PATH", saved_path_.c_str(), TRUE);
  }
  // A stand-in lsb_release that prints `output`, first in PATH.
  void fake_lsb_release(std::string_view output) {
    std::string script = bin_ / "lsb_release";
    // The script fails unless it is called with -r. The output serves as a printf format inside
    // single quotes: callers write \\t and \\n for printf to expand, and must avoid percent signs
    // and single quotes. The stream is a temporary, so the file is closed before it is run.
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = -r ] || exit 3\nprintf '" << output << "'\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // Built from the saved PATH, so repeated calls in one test do not make it grow.
    g_setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), TRUE);
  }
  nlohmann::json ask() {
    dispatch_into(window_);
    EXPECT_EQ(window_.sent.size(), 1u);
    // Without a reply there is no last element to read.
    if (window_.sent.empty()) return nullptr;
    nlohmann::json reply = nlohmann::json::parse(window_.sent.back());
    // Emptied so that the next call can again expect exactly one message.
    window_.sent.clear();
    return reply;
  }
  // Separate from ask() because ASSERT_TRUE needs a function that returns void. If it fails,
  // nothing is sent and ask() reports that.
  static void dispatch_into(FakeWindow& window) {
    // Any payload is answered, a bare string too.
    auto message = protocol::parse_rtc_channel_message_json(
        R"({"Version":"0","Action":"GET_PLATFORM_DETAILS","ActionType":"X","Payload":"any"})");
    ASSERT_TRUE(message);
    find_action_handler("GET_PLATFORM_DETAILS")->handle(*message, window);
  }

  NetworkInterfaceLister previous_lister_;
  std::string saved_path_;
  corvanes::testing::TempFolder bin_;
  FakeWindow window_;
};

TEST_F(PlatformDetailsTest, WholeReply) {
  fake_lsb_release("Release:\\t12\\n");
  window_.proxy = protocol::ProxyType::CustomProxy;
  nlohmann::json reply = ask();
  // The request said version 0 and action type X, so neither is echoed back.
  EXPECT_EQ(reply["Version"], "1.0");
  EXPECT_EQ(reply["Action"], "GET_PLATFORM_DETAILS");
  EXPECT_EQ(reply["ActionType"], "RESPONSE");
  const nlohmann::json& details = reply["Payload"];
  EXPECT_EQ(details["Version"], "2024.8.5191");
  EXPECT_EQ(details["Platform"], "Linux");
  // The host name is the machine's real one, so the expected value is computed rather than written
  // out.
  EXPECT_EQ(details["DeviceId"], device_id({1, 2, 3, 4, 5, 6}, host_name_bytes()));
  // JSON arrays compare in order, so the sequence of the pairs counts too.
  EXPECT_EQ(details["AuthCapabilities"], nlohmann::json::parse(R"([
    {"AuthType":"QUEN_NOCH","AuthStrategy":"CREDENTIAL"},
    {"AuthType":"QUEN_NOCH","AuthStrategy":"CREDENTIAL_BROKER_PROTOCOL_V2"},
    {"AuthType":"QUEN_NOCH","AuthStrategy":"MFA"},
    {"AuthType":"SAML_QVM_AUTH_PROVIDER","AuthStrategy":"SAML"},
    {"AuthType":"SAML_QVM_AUTH_PROVIDER","AuthStrategy":"SEAMLESS"},
    {"AuthType":"UZT_AUTH_PROVIDER","AuthStrategy":"UZT"},
    {"AuthType":"LOGIN_TYPE_FIXED_AUTHBLOB","AuthStrategy":"UZT"}])"));
  EXPECT_EQ(details["PlatformSettings"],
            nlohmann::json::parse(
                R"({"ProxyType":"CustomProxy","SupportedProtocols":["Kelvor","PCoIP"],"isSupportIpv4Fallback":true})"));
  // Exactly one line is logged, and only its start is compared.
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
              ElementsAre(StartsWith("INFO Sending platform details to webclient RTCChannelMessage { version: \"0\", "
                                     "action: \"GET_PLATFORM_DETAILS\"")));
}

TEST_F(PlatformDetailsTest, ReleaseFromLsbRelease) {
  fake_lsb_release("Release:\\t22.04\\n");
  EXPECT_EQ(ask()["Payload"]["PlatformSettings"]["SupportedProtocols"], nlohmann::json({"Kelvor"}));
  fake_lsb_release("Release:\\t20.04\\n");
  EXPECT_EQ(ask()["Payload"]["PlatformSettings"]["SupportedProtocols"], nlohmann::json({"Kelvor", "PCoIP"}));
  // Text without a colon gives no release, which leaves Kelvor alone.
  fake_lsb_release("nothing useful");
  EXPECT_EQ(ask()["Payload"]["PlatformSettings"]["SupportedProtocols"], nlohmann::json({"Kelvor"}));
  // Not found at all.
  g_setenv("PATH", bin_.path().c_str(), TRUE);
  ::unlink((bin_ / "lsb_release").c_str());
  // PATH now holds only the temporary folder, so an lsb_release installed on the machine cannot
  // answer in its place. The log is emptied so that the warning comes from the next call.
  corvanes::testing::captured_log().take();
  EXPECT_EQ(ask()["Payload"]["PlatformSettings"]["SupportedProtocols"], nlohmann::json({"Kelvor"}));
  EXPECT_TRUE(corvanes::testing::captured_log().has_line("WARN Could not run lsb_release: "));
}

}  // namespace
}  // namespace corvanes::actions
