/*
 * Gathers facts about the client and the machine into one reply. The device identifier comes from
 * a chain: device_mac picks an address, device_id hashes it together with the host name, and
 * uuid_v5_dns turns the eight hash bytes into a UUID. Nothing is stored, so the identifier stays
 * the same only while its inputs and each byte of this chain do; a change of byte order or of the
 * length prefix would give machines new identifiers. The supported protocols come from a second
 * chain that runs lsb_release and parses its output. The only shared state is the replaceable
 * interface lister.
 */
#include "client/src/actions/platform_details.hpp"

#include <glib.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "client/src/actions/handler_support.hpp"
#include "client/src/config/version.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/telemetry/endpoints_and_platform.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::actions {
namespace {

// Held in a function-local static, made on first use; it starts empty, which the handler takes as
// a request for the system's own list.
NetworkInterfaceLister& lister() {
  static NetworkInterfaceLister current;
  return current;
}

// `b` must lie between 1 and 63: a shift by 64 would be undefined. The callers use fixed amounts
// from 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round. The order of the steps and the rotation amounts are part of the algorithm, so
// no step may be swapped.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\n\r\f\v";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

}  // namespace

std::vector<NetworkInterface> list_network_interfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    // getifaddrs gives one entry per address, so an interface with an IPv4, an IPv6 and a packet
    // address appears three times and is merged here by name. The flags are those of its first
    // entry.
    auto it =
        std::find_if(out.begin(), out.end(), [&](const NetworkInterface& i) { return i.name == entry->ifa_name; });
    if (it == out.end()) it = out.insert(out.end(), NetworkInterface{entry->ifa_name, entry->ifa_flags, {}, 0});
    const sockaddr* address = entry->ifa_addr;
    // An entry may come without an address; the interface is still kept, with nothing counted.
    if (!address) continue;
    if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
      ++it->ip_addresses;
    } else if (address->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
      // Only six-byte addresses fit the identifier; other link types leave the hardware address
      // unset.
      if (link->sll_halen == 6) {
        std::array<std::uint8_t, 6> mac{};
        std::copy_n(link->sll_addr, 6, mac.begin());
        it->hardware_address = mac;
      }
    }
  }
  ::freeifaddrs(list);
  return out;
}

NetworkInterfaceLister set_network_interface_lister(NetworkInterfaceLister replacement) {
  return std::exchange(lister(), std::move(replacement));
}

std::array<std::uint8_t, 6> device_mac(const std::vector<NetworkInterface>& interfaces) {
  for (const NetworkInterface& i : interfaces) {
    // The order of the list decides between several matches, so the same machine may give another
    // address when its interfaces come up differently.
    if ((i.flags & IFF_UP) && !(i.flags & IFF_LOOPBACK) && i.ip_addresses > 0 && i.hardware_address)
      return *i.hardware_address;
  }
  return {};
}

std::string host_name_bytes() {
  // One byte more than gethostname is told of stays zero, so the text ends even when the name
  // fills the buffer.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "default_hostname";
  return std::string(buffer);  // up to the first NUL
}

std::uint64_t siphash13_zero_keys(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  // The part made of whole 8-byte words: for 17 bytes this is 16, which leaves one byte for the
  // last word.
  const std::size_t full = bytes.size() / 8 * 8;
  auto word_at = [&](std::size_t at, std::size_t count) {
    std::uint64_t m = 0;
    // Words are put together lowest byte first, whatever the machine's own byte order. The cast to
    // unsigned keeps bytes from 0x80 up from spreading their sign.
    for (std::size_t i = 0; i < count; ++i) m |= std::uint64_t(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return m;
  };
  for (std::size_t at = 0; at < full; at += 8) {
    std::uint64_t m = word_at(at, 8);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word holds the 0 to 7 left-over bytes and, in its top byte, the length modulo 256. It
  // is mixed in even when no bytes are left over, as for empty input.
  std::uint64_t last = word_at(full, bytes.size() - full) | (std::uint64_t(bytes.size() & 0xff) << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string uuid_v5_dns(std::string_view name) {
  static constexpr std::uint8_t kDnsNamespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  glib::Unique<GChecksum> sha1(g_checksum_new(G_CHECKSUM_SHA1));
  g_checksum_update(sha1.get(), kDnsNamespace, sizeof kDnsNamespace);
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(name.data()), static_cast<gssize>(name.size()));
  std::uint8_t digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(sha1.get(), digest, &length);
  // The high four bits become the version, 5, so 0xa7 turns into 0x57; the line below sets the top
  // two bits to the variant, so 0xc4 turns into 0x84. Only the first 16 of the 20 digest bytes are
  // used.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", digest[i]);
  }
  return out;
}

std::string device_id(const std::array<std::uint8_t, 6>& mac, std::string_view host_name) {
  std::string input(reinterpret_cast<const char*>(mac.data()), mac.size());
  std::uint64_t length = host_name.size();
  // The length goes in as eight bytes, lowest first, ahead of the name. A three-letter host name
  // makes 6 + 8 + 3 = 17 bytes to hash.
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  input.append(host_name);
  std::uint64_t hash = siphash13_zero_keys(input);
  std::string name;
  for (int i = 0; i < 8; ++i) name.push_back(static_cast<char>((hash >> (8 * i)) & 0xff));
  return uuid_v5_dns(name);
}

std::optional<std::string> release_number(std::string_view output) {
  // The output may hold any bytes; invalid ones are replaced so that the result is valid UTF-8.
  glib::Unique<gchar> valid(g_utf8_make_valid(output.data(), static_cast<gssize>(output.size())));
  std::string_view text = trim(valid.get());
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  // Without a second colon find gives npos and substr takes all the rest: "Release:\t20.04\n"
  // gives "20.04".
  return std::string(trim(rest.substr(0, rest.find(':'))));
}

std::vector<std::string> supported_protocols(const std::optional<std::string>& release) {
  if (release && (*release == "20.04" || *release == "12")) return {"Kelvor", "PCoIP"};
  return {"Kelvor"};
}

std::optional<std::string> run_lsb_release() {
  const char* argv[] = {"lsb_release", "-r", nullptr};
  gchar* out = nullptr;
  GError* raw_error = nullptr;
  // No exit status is asked for, so a command that starts but ends with an error still yields
  // whatever it printed.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                    nullptr, &raw_error)) {
    glib::Unique<GError> error(raw_error);
    logging::warn(kHandlerLog, "Could not run lsb_release: {}", error ? error->message : "");
    return std::nullopt;
  }
  glib::Unique<gchar> owned(out);
  return std::string(owned ? owned.get() : "");
}

void PlatformDetailsHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  logging::info(kHandlerLog, "Sending platform details to webclient {}",
                protocol::fmt_debug_rtc_channel_message(message));
  protocol::PlatformDetailsResponse details;
  details.version = std::string(config::kProgramVersion);
  details.platform = "Linux";
  details.platform_version = telemetry::platform_version();
  // The lister is asked on each request, so a replacement takes effect with the next one.
  std::vector<NetworkInterface> interfaces = lister() ? lister()() : list_network_interfaces();
  details.device_id = device_id(device_mac(interfaces), host_name_bytes());
  using protocol::AuthStrategy;
  using protocol::AuthType;
  details.auth_capabilities = {
      {AuthType::QuenNoch, AuthStrategy::Credential},
      {AuthType::QuenNoch, AuthStrategy::CredentialBrokerProtocolV2},
      {AuthType::QuenNoch, AuthStrategy::Mfa},
      {AuthType::SamlQvmAuthProvider, AuthStrategy::Saml},
      {AuthType::SamlQvmAuthProvider, AuthStrategy::Seamless},
      {AuthType::UztAuthProvider, AuthStrategy::Uzt},
      {AuthType::LoginTypeFixedAuthblob, AuthStrategy::Uzt},
  };
  details.platform_settings.proxy_type = window.proxy_type();
  std::optional<std::string> output = run_lsb_release();
  details.platform_settings.supported_protocols = supported_protocols(output ? release_number(*output) : std::nullopt);
  details.platform_settings.is_support_ipv4_fallback = true;
  send_reply(window, message.action, protocol::Payload{std::move(details)});
}

}  // namespace corvanes::actions
