/*
 * Builds a TXT question, sends it through a c-ares channel and turns the reply's answer section
 * into text entries. resolve_txt_records does the whole path: it encodes the name, sets up the
 * channel, lets run_until_answered drive the sockets until on_answer has filled an Outcome, and
 * passes the copied reply to answer_entries. The channel must be destroyed before the Outcome is
 * read, since that step completes a query still pending. The stored options are shared by the
 * process, but a look-up uses the ones handed to it.
 */
#include "client/src/network/dns_txt_lookup.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "client/src/network/resolver_timing.hpp"

namespace corvanes::network {
namespace {

constexpr std::size_t kHeaderSize = 12;

DnsResolverOptions& current_options() {
  static DnsResolverOptions options;
  return options;
}

// DNS numbers are big-endian: the bytes 01 2C give 0x012C, 300. The caller makes sure that two
// bytes are there.
std::uint16_t read16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// A name of the message at `at`, as the resolver library expands it (no final dot).
Result<std::string> expand_name(std::span<const std::uint8_t> message, const std::uint8_t* at, long& length) {
  // The library allocates the name, so it is copied and freed here. length becomes the bytes the
  // encoded name takes at `at`, not the text's length: a bare compression pointer counts 2,
  // however long the name it leads to.
  char* name = nullptr;
  int status = ares_expand_name(at, message.data(), static_cast<int>(message.size()), &name, &length);
  if (status != ARES_SUCCESS) return Error(fmt::format("bad name: {}", ares_strerror(status)));
  std::string out(name);
  ares_free_string(name);
  return out;
}

// TXT data in presentation form: every character string quoted, separated by blanks.
Result<std::string> txt_presentation(std::span<const std::uint8_t> data) {
  std::string out;
  std::size_t i = 0;
  while (i < data.size()) {
    // The length byte is consumed before the check, so the subtraction cannot wrap. The bytes 03
    // 61 22 62 become "a\"b", outer quotes included, and a length of 0 becomes a pair of quotes.
    std::size_t length = data[i++];
    if (length > data.size() - i) return Error("character string runs past the record");
    if (!out.empty()) out += ' ';
    out += '"';
    for (std::size_t end = i + length; i < end; ++i) {
      std::uint8_t byte = data[i];
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte >= 0x20 && byte <= 0x7E) {
        out += static_cast<char>(byte);
      } else {
        out += fmt::format("\\{:03d}", byte);
      }
    }
    out += '"';
  }
  return out;
}

// Record data in presentation form, for the types a TXT answer may hold and, for any other,
// the generic form ("\# length hex").
Result<std::string> data_presentation(std::span<const std::uint8_t> message, std::uint16_t type, std::size_t offset,
                                      std::size_t length) {
  std::span<const std::uint8_t> data = message.subspan(offset, length);
  switch (type) {
    case ns_t_txt:
      return txt_presentation(data);
    case ns_t_cname:
    case ns_t_ns:
    case ns_t_ptr:
    case ns_t_dname: {
      long used = 0;
      // The whole message is passed because a compressed name may point back to earlier bytes. The
      // next check compares the encoded size with the record's, and the appended dot makes the
      // root name ".".
      Result<std::string> name = expand_name(message, message.data() + offset, used);
      if (!name) return name.error();
      if (static_cast<std::size_t>(used) != length) return Error("name does not fill the record");
      return *name + ".";
    }
    case ns_t_a:
    case ns_t_aaaa: {
      // inet_ntop reads 4 or 16 bytes without knowing the record's size, so the size has to match
      // first.
      if (length != (type == ns_t_a ? 4u : 16u)) return Error("address of the wrong size");
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(type == ns_t_a ? AF_INET : AF_INET6, data.data(), text, sizeof text);
      return std::string(text);
    }
    default: {
      // The two bytes 0A FF give "\# 2 0AFF"; empty data gives "\# 0" with no blank after it.
      std::string out = fmt::format("\\# {}", length);
      if (length > 0) out += ' ';
      for (std::uint8_t byte : data) out += fmt::format("{:02X}", byte);
      return out;
    }
  }
}

// Lives on the stack of resolve_txt_records and is written through a raw pointer, so it must
// outlast the channel.
struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::uint8_t> answer;
};

void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* outcome = static_cast<Outcome*>(arg);
  outcome->done = true;
  outcome->status = status;
  // abuf belongs to the library and is valid just during the callback, so the bytes are copied.
  if (status == ARES_SUCCESS && abuf && alen > 0) outcome->answer.assign(abuf, abuf + alen);
}

// Runs the channel's sockets until the query callback has run or nothing is left to wait for.
void run_until_answered(ares_channel channel, const Outcome& outcome) {
  while (!outcome.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // The set is asked for again on each round because the library opens and closes sockets as it
    // works; mask tells, per index, which directions to watch.
    int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) fds[count++] = pollfd{sockets[i], events, 0};
    }
    timeval wait{};
    timeval* left = ares_timeout(channel, nullptr, &wait);
    if (count == 0 && !left) break;
    // Rounded up: 1500 microseconds left become 2 ms. Rounding down would turn the last fraction
    // of a millisecond into a zero wait and spin the loop.
    int timeout_ms = left ? static_cast<int>(left->tv_sec * 1000 + (left->tv_usec + 999) / 1000) : -1;
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // No socket is ready, but the call lets the library act on expired time-outs, by asking
      // again or giving up.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Errors and hang-ups count as ready both ways, so the library meets the failure in its own
      // read or write.
      ares_socket_t read_fd = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t write_fd = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_process_fd(channel, read_fd, write_fd);
    }
  }
}

}  // namespace

void set_dns_resolver_options(DnsResolverOptions options) { current_options() = std::move(options); }

DnsResolverOptions dns_resolver_options() { return current_options(); }

Result<std::vector<std::string>> answer_entries(std::span<const std::uint8_t> message) {
  if (message.size() < kHeaderSize) return Error("message shorter than its header");
  // The counts of questions and answer records sit at bytes 4 and 6 of the header; the later
  // sections are not read.
  std::size_t questions = read16(message.data() + 4);
  std::size_t answers = read16(message.data() + 6);
  std::size_t at = kHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    long used = 0;
    Result<std::string> name = expand_name(message, message.data() + at, used);
    if (!name) return name.error();
    at += static_cast<std::size_t>(used);
    if (message.size() - at < 4) return Error("question cut short");
    at += 4;
  }
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < answers; ++i) {
    if (at >= message.size()) return Error("answer section cut short");
    long used = 0;
    Result<std::string> owner = expand_name(message, message.data() + at, used);
    if (!owner) return owner.error();
    at += static_cast<std::size_t>(used);
    // Type 2, class 2, time to live 4 and data length 2 make 10 bytes, with the length at offset
    // 8.
    if (message.size() - at < 10) return Error("record cut short");
    std::uint16_t type = read16(message.data() + at);
    std::size_t length = read16(message.data() + at + 8);
    at += 10;
    if (message.size() - at < length) return Error("record data cut short");
    Result<std::string> data = data_presentation(message, type, at, length);
    if (!data) return data.error();
    at += length;
    std::string entry = *owner + " ";
    for (char c : *data) {
      // The data "a" "b" of example.com gives the entry: example.com a b. A quote inside the data
      // is dropped too, while the backslash that escaped it stays.
      if (c != '"') entry += c;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<std::string>> resolve_txt_records(std::string_view domain, const DnsResolverOptions& options) {
  static std::once_flag library;
  std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  if (domain.empty()) return Error("empty name");
  // c_str() would end at the NUL and ask for a different, shorter name.
  if (domain.find('\0') != std::string_view::npos) return Error("name holds a NUL byte");

  // The question: the name, TXT, IN, recursion desired.
  unsigned char* query = nullptr;
  int query_length = 0;
  std::string name(domain);
  int status = ares_create_query(name.c_str(), ns_c_in, ns_t_txt, 0, 1, &query, &query_length, 0);
  if (status != ARES_SUCCESS) return Error(fmt::format("invalid name: {}", ares_strerror(status)));
  std::vector<std::uint8_t> question(query, query + query_length);
  ares_free_string(query);
  // Header, name of at most 255 bytes, type and class.
  if (question.size() - kHeaderSize - 4 > 255) {
    // For comparison, example.com encodes to 13 bytes, so its question has 12 + 13 + 4 = 29.
    return Error("name longer than 255 bytes");
  }

  ares_options settings{};
  int mask = 0;
  if (options.resolv_conf_path) {
    settings.resolvconf_path = const_cast<char*>(options.resolv_conf_path->c_str());
    mask |= ARES_OPT_RESOLVCONF;
  }
  if (options.server_port) {
    settings.udp_port = *options.server_port;
    settings.tcp_port = *options.server_port;
    mask |= ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT;
  }
  // The system resolver's time-out and attempts, not the resolver library's own defaults (which
  // wait up to 75 seconds for a name server that never answers).
  const ResolverTiming timing = resolver_timing_of(options.resolv_conf_path.value_or(kSystemResolvConf));
  // An explicit option replaces its own value alone: with timeout_ms at 200 and tries empty, the
  // attempts still come from the configuration.
  settings.timeout = options.timeout_ms.value_or(timing.timeout_ms);
  settings.tries = options.tries.value_or(timing.attempts);
  mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  ares_channel channel = nullptr;
  status = ares_init_options(&channel, &settings, mask);
  if (status != ARES_SUCCESS) {
    if (channel) ares_destroy(channel);
    return Error(fmt::format("resolver not created: {}", ares_strerror(status)));
  }
  Outcome outcome;
  ares_send(channel, question.data(), static_cast<int>(question.size()), on_answer, &outcome);
  run_until_answered(channel, outcome);
  ares_destroy(channel);  // runs the callback with ARES_EDESTRUCTION if still pending
  // Must come after ares_destroy: when the loop ended early, status still holds its initial
  // ARES_SUCCESS until the pending callback has run.
  if (outcome.status != ARES_SUCCESS) return Error(fmt::format("no answer: {}", ares_strerror(outcome.status)));
  return answer_entries(outcome.answer);
}

}  // namespace corvanes::network
