#pragma once

// A small name server for the tests, on a loopback port, over UDP and TCP on the same port. It
// answers every question with the same response code and answer records, or in one of the ways
// a broken server does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvanes::network::testing {

// Malformed: an answer record cut short in its fixed fields. OverlongData: a TXT answer whose
// record data length claims more bytes than the message holds. Late: the answer of Answer, sent
// over UDP kLateAnswer after the question came (between a one-second time-out and the resolver's
// default of five seconds).
enum class Behaviour { Answer, ServFail, Refused, Malformed, OverlongData, Silent, Truncated, Late };

inline constexpr std::chrono::milliseconds kLateAnswer{3000};

// A name in wire form.
inline std::vector<std::uint8_t> wire_name(std::string_view dotted) {
  std::vector<std::uint8_t> out;
  while (!dotted.empty()) {
    std::size_t dot = dotted.find('.');
    std::string_view label = dotted.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  out.push_back(0);
  return out;
}

// The name of the question, as a compression pointer.
inline std::vector<std::uint8_t> question_name() { return {0xC0, 0x0C}; }

// One resource record: owner (wire form), type, class IN, TTL 60, data.
inline std::vector<std::uint8_t> record(std::vector<std::uint8_t> owner, std::uint16_t type,
                                        const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = std::move(owner);
  const std::uint8_t fixed[] = {
      static_cast<std::uint8_t>(type >> 8),        static_cast<std::uint8_t>(type),       0, 1, 0, 0, 0, 60,
      static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
  out.insert(out.end(), std::begin(fixed), std::end(fixed));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// TXT data of the given character strings.
inline std::vector<std::uint8_t> txt_data(const std::vector<std::string>& strings) {
  std::vector<std::uint8_t> out;
  for (const std::string& s : strings) {
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

class DnsResponder {
 public:
  DnsResponder(Behaviour behaviour, std::uint8_t rcode = 0, std::vector<std::vector<std::uint8_t>> answers = {})
      : behaviour_(behaviour), rcode_(rcode), answers_(std::move(answers)) {
    for (int attempt = 0; attempt < 50 && tcp_ < 0; ++attempt) open_sockets();
    if (tcp_ < 0) throw std::runtime_error("no loopback port for the name server");
    if (::pipe(stop_) != 0 || ::pipe(sync_) != 0 || ::pipe(synced_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
    for (int fd : {stop_[0], stop_[1], sync_[0], sync_[1], synced_[0], synced_[1]}) ::close(fd);
  }
  std::uint16_t port() const { return port_; }

  std::atomic<int> udp_questions{0};
  std::atomic<int> tcp_questions{0};

  // The UDP questions sent to the server before the call, each read and counted: a question the
  // resolver sent is in the socket's queue, but the serving thread may not have read it yet. -1
  // when the thread does not answer within 10 seconds.
  int udp_questions_read() {
    char byte = 0;
    if (::write(sync_[1], &byte, 1) != 1) return -1;
    pollfd done{synced_[0], POLLIN, 0};
    if (::poll(&done, 1, 10000) != 1 || ::read(synced_[0], &byte, 1) != 1) return -1;
    return udp_questions.load();
  }
  // The question section of the last question (name, type, class).
  std::vector<std::uint8_t> last_question() {
    std::lock_guard lock(mutex_);
    return last_question_;
  }

 private:
  void open_sockets() {
    if (udp_ >= 0) ::close(udp_);
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(udp_, reinterpret_cast<sockaddr*>(&address), &length);
    int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(tcp, 8) != 0) {
      ::close(tcp);
      return;
    }
    tcp_ = tcp;
    port_ = ntohs(address.sin_port);
  }

  std::vector<std::uint8_t> reply_to(const std::vector<std::uint8_t>& query, bool over_tcp) {
    std::vector<std::uint8_t> out(query);
    if (out.size() < 12) return {};
    {
      std::lock_guard lock(mutex_);
      last_question_.assign(query.begin() + 12, query.end());
    }
    out[2] = static_cast<std::uint8_t>(out[2] | 0x80);
    out[3] = static_cast<std::uint8_t>(0x80 | rcode_);
    out[8] = out[9] = out[10] = out[11] = 0;
    std::size_t count = 0;
    switch (behaviour_) {
      case Behaviour::ServFail:
        out[3] = 0x82;
        break;
      case Behaviour::Refused:
        out[3] = 0x85;
        break;
      case Behaviour::Malformed:
        count = 1;
        out.insert(out.end(), {0xC0, 0x0C, 0x00, 0x10, 0x00});  // a record cut short
        break;
      case Behaviour::OverlongData:
        count = 1;
        // TXT, class IN, TTL 60, data length 197: one character string of 196 bytes, of which
        // the message holds 3. Read past the message's end, the claimed bytes would make a
        // well-formed string, so only the length check can refuse it.
        out.insert(out.end(), {0xC0, 0x0C, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0xC5,  //
                               0xC4, 'a', 'b', 'c'});
        break;
      case Behaviour::Truncated:
        if (!over_tcp) {
          out[2] = static_cast<std::uint8_t>(out[2] | 0x02);
          break;
        }
        [[fallthrough]];
      default:
        for (const auto& answer : answers_) out.insert(out.end(), answer.begin(), answer.end());
        count = answers_.size();
    }
    out[6] = static_cast<std::uint8_t>(count >> 8);
    out[7] = static_cast<std::uint8_t>(count);
    return out;
  }

  struct LateAnswer {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> reply;
    sockaddr_storage to;
    socklen_t length;
  };

  // Sends the late answers that are due; the wait until the next one (-1: none waits).
  int send_due_answers() {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    for (auto late = late_.begin(); late != late_.end();) {
      if (late->due <= now) {
        ::sendto(udp_, late->reply.data(), late->reply.size(), 0, reinterpret_cast<sockaddr*>(&late->to), late->length);
        late = late_.erase(late);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(late->due - now).count();
      if (wait < 0 || left < wait) wait = static_cast<int>(left);
      ++late;
    }
    return wait;
  }

  void serve() {
    for (;;) {
      pollfd fds[] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}, {sync_[0], POLLIN, 0}};
      const int wait = send_due_answers();
      if (::poll(fds, 4, wait) < 0) continue;
      if (fds[2].revents) return;
      if (fds[0].revents & POLLIN) {
        std::vector<std::uint8_t> query(65536);
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(udp_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        query.resize(static_cast<std::size_t>(n));
        ++udp_questions;
        if (behaviour_ == Behaviour::Silent) continue;
        std::vector<std::uint8_t> reply = reply_to(query, false);
        if (behaviour_ == Behaviour::Late) {
          late_.push_back({std::chrono::steady_clock::now() + kLateAnswer, std::move(reply), from, length});
          continue;
        }
        ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
      if (fds[1].revents & POLLIN) {
        int client = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::uint8_t prefix[2];
        if (read_all(client, prefix, 2)) {
          std::vector<std::uint8_t> query(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
          if (read_all(client, query.data(), query.size())) {
            ++tcp_questions;
            if (behaviour_ != Behaviour::Silent) {
              std::vector<std::uint8_t> reply = reply_to(query, true);
              std::uint8_t size[2] = {static_cast<std::uint8_t>(reply.size() >> 8),
                                      static_cast<std::uint8_t>(reply.size())};
              (void)!::write(client, size, 2);
              (void)!::write(client, reply.data(), reply.size());
            }
          }
        }
        ::close(client);
      }
      // Asked to catch up: answered once no datagram waits to be read (each is read above, one a
      // round).
      int waiting = 0;
      if ((fds[3].revents & POLLIN) && ::ioctl(udp_, FIONREAD, &waiting) == 0 && waiting == 0) {
        char byte = 0;
        if (::read(sync_[0], &byte, 1) == 1) (void)!::write(synced_[1], &byte, 1);
      }
    }
  }

  static bool read_all(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::read(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  Behaviour behaviour_;
  std::uint8_t rcode_;
  std::vector<std::vector<std::uint8_t>> answers_;
  int udp_ = -1;
  int tcp_ = -1;
  int stop_[2] = {-1, -1};
  int sync_[2] = {-1, -1};
  int synced_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::uint8_t> last_question_;
  std::vector<LateAnswer> late_;  // the serving thread's own
  std::thread thread_;
};

}  // namespace corvanes::network::testing
