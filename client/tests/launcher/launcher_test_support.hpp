#pragma once

// What the launcher tests share: where a channel's lines go (memory, a pipe nobody reads any
// more), a record of the channel's notifications and signal, and the lines and records as the
// launcher sees them.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/json/codec.hpp"
#include "protocol/launcher_protocol.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::launcher::testing {

using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::split_lines;

// The ConnectionAbort line with `reason`, without its line feed.
inline std::string abort_line(std::string_view reason) {
  return "launcher-process-msg:{\"message_type\":\"ConnectionAbort\",\"message\":\"{\\\"reason\\\":\\\"" +
         std::string(reason) + "\\\"}\"}";
}

// The AuthenticationToken record carrying `token`.
inline std::string token_message(std::string_view token) {
  return json::to_text(protocol::AuthenticationToken{SecretText(token)});
}

// A launcher line with `type` and the record text `message`, with its line feed.
inline std::string wire_line(protocol::LauncherMessageType type, std::string_view message) {
  return std::string(protocol::launcher_line(type, message).as_str());
}

// A growing stream in memory; take() answers the lines written since the last take.
struct MemoryOutput {
  glib::Ref<GOutputStream> stream = glib::adopt_ref(g_memory_output_stream_new_resizable());
  std::size_t taken = 0;

  std::string all() const {
    auto* memory = G_MEMORY_OUTPUT_STREAM(stream.get());
    return std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                       g_memory_output_stream_get_data_size(memory));
  }
  std::vector<std::string> take() {
    std::string text = all();
    std::string fresh = text.substr(taken);
    taken = text.size();
    EXPECT_TRUE(fresh.empty() || fresh.back() == '\n') << "a line without its line feed: " << fresh;
    return split_lines(fresh);
  }
};

// A pipe whose reading end is closed: every write to it fails.
class ClosedPipe {
 public:
  ClosedPipe() {
    int fds[2];
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    close(fds[0]);
    write_fd_ = fds[1];
  }
  ~ClosedPipe() {
    if (!output_ && write_fd_ >= 0) close(write_fd_);
  }
  ClosedPipe(const ClosedPipe&) = delete;
  ClosedPipe& operator=(const ClosedPipe&) = delete;

  glib::Ref<GOutputStream> output() {
    if (!output_) output_ = glib::adopt_ref(g_unix_output_stream_new(write_fd_, TRUE));
    return output_;
  }

 private:
  int write_fd_ = -1;
  glib::Ref<GOutputStream> output_;
};

// A pipe the test writes into as the launcher; the channel reads the other end.
class LauncherPipe {
 public:
  LauncherPipe() {
    int fds[2];
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    input_ = glib::adopt_ref(g_unix_input_stream_new(fds[0], TRUE));
    write_fd_ = fds[1];
  }
  ~LauncherPipe() { close_writing(); }
  LauncherPipe(const LauncherPipe&) = delete;
  LauncherPipe& operator=(const LauncherPipe&) = delete;

  glib::Ref<GInputStream> input() const { return input_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "writing to the channel's input failed";
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(protocol::LauncherMessageType type, std::string_view message) { write(wire_line(type, message)); }
  void close_writing() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }

 private:
  glib::Ref<GInputStream> input_;
  int write_fd_ = -1;
};

// The names of the channel's property notifications and its blob signal ("auth-blob-received:"
// and the blob), in the order they came.
class NotifyLog {
 public:
  explicit NotifyLog(launcher::MirelLauncherChannel* channel) : channel_(channel) {
    ids_.push_back(g_signal_connect(channel, "notify", G_CALLBACK(+[](GObject*, GParamSpec* pspec, gpointer self) {
                                      static_cast<NotifyLog*>(self)->seen_.emplace_back(g_param_spec_get_name(pspec));
                                    }),
                                    this));
    ids_.push_back(
        g_signal_connect(channel, "auth-blob-received", G_CALLBACK(+[](GObject*, const char* blob, gpointer self) {
                           static_cast<NotifyLog*>(self)->seen_.push_back(std::string("auth-blob-received:") + blob);
                         }),
                         this));
  }
  ~NotifyLog() {
    for (gulong id : ids_) g_signal_handler_disconnect(channel_, id);
  }
  NotifyLog(const NotifyLog&) = delete;
  NotifyLog& operator=(const NotifyLog&) = delete;

  std::vector<std::string> take() { return std::exchange(seen_, {}); }

 private:
  launcher::MirelLauncherChannel* channel_;
  std::vector<gulong> ids_;
  std::vector<std::string> seen_;
};

// A string property's value; none for NULL.
inline std::optional<std::string> string_property(gpointer object, const char* name) {
  glib::Unique<gchar> value;
  g_object_get(object, name, value.out(), nullptr);
  if (!value) return std::nullopt;
  return std::string(value.view());
}

}  // namespace corvanes::launcher::testing
