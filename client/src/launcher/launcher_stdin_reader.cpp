#include "client/src/launcher/launcher_stdin_reader.hpp"

#include <optional>
#include <string>
#include <utility>

#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/rt/future.hpp"
#include "protocol/launcher_protocol.hpp"

namespace corvanes::launcher {
namespace {

using protocol::LauncherMessageType;

constexpr auto kLog = logging::LogTarget::client("client::launcher_channel");

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Unicode white space as trimming knows it: the separators and the controls among them.
bool is_unicode_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// The known members of a message whose record carries nothing secret, in the record's diagnostic
// form (its texts escaped and bounded as outside text); none for every other message, and for a
// message that does not read as its record. Members the record does not read never show.
std::optional<std::string> known_members(const protocol::LauncherInterface& envelope) {
  switch (envelope.message_type) {
    case LauncherMessageType::ConnectionConfirm: {
      auto confirm = protocol::parse_connection_confirm_json(envelope.message.as_str());
      if (!confirm) return std::nullopt;
      return json::debug_form(*confirm);
    }
    case LauncherMessageType::AuthenticationRequest: {
      auto request = protocol::parse_authentication_request_json(envelope.message.as_str());
      if (!request) return std::nullopt;
      return json::debug_form(*request);
    }
    default:
      return std::nullopt;
  }
}

// One line of the stream, without its line feed; none at the end of the input.
rt::Future<std::optional<SecretText>> read_line(glib::Ref<GDataInputStream> stream, GCancellable* cancellable) {
  return rt::with_cancellable(
      cancellable, rt::Future<std::optional<SecretText>>(
                       [stream](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
                         g_data_input_stream_read_line_async(stream.get(), G_PRIORITY_DEFAULT, c, done, data);
                       },
                       [stream](GAsyncResult* result, GError** error) -> std::optional<SecretText> {
                         gsize length = 0;
                         char* bytes = g_data_input_stream_read_line_finish(stream.get(), result, &length, error);
                         if (!bytes) return std::nullopt;
                         std::optional<SecretText> line(SecretText(std::string_view(bytes, length)));
                         wipe(bytes, length);
                         g_free(bytes);
                         return line;
                       }));
}

enum class LineOutcome { go_on, stop };

// One line: logged, and when it is a launcher message, parsed and handed to the channel.
// `failure` gets the handler's error.
LineOutcome handle_line(MirelLauncherChannel* channel, std::string_view raw, std::optional<Error>& failure) {
  std::string_view line = trim_launcher_line(raw);
  logging::debug(kLog, "Launcher message: {}", launcher_line_for_log(line));
  if (!line.starts_with(protocol::kLauncherLinePrefix)) return LineOutcome::go_on;
  std::string_view json = line.substr(protocol::kLauncherLinePrefix.size());
  // Bytes that are not UTF-8 are no JSON text.
  auto envelope = g_utf8_validate_len(json.data(), json.size(), nullptr)
                      ? protocol::parse_launcher_interface_json(json)
                      : Result<protocol::LauncherInterface>(Error("invalid UTF-8"));
  if (!envelope) {
    logging::warn(kLog, "Unable to parse message from launcher process");
    return LineOutcome::go_on;
  }
  if (auto handled = channel->handle_message(*envelope); !handled) {
    failure = handled.error();
    return LineOutcome::stop;
  }
  return LineOutcome::go_on;
}

// The channel's errors quote nothing the launcher sent (what a text outside them holds is escaped
// where it enters them), and the others are the system's: escaped once, not again here.
void fail(const Error& error) { logging::warn(kLog, "Launcher process communication failed: {}", error.message); }

}  // namespace

std::string_view trim_launcher_line(std::string_view line) {
  const bool utf8 = g_utf8_validate_len(line.data(), line.size(), nullptr);
  while (!line.empty()) {
    if (is_ascii_space(line.front())) {
      line.remove_prefix(1);
    } else if (utf8 && static_cast<unsigned char>(line.front()) >= 0x80 &&
               is_unicode_space(g_utf8_get_char(line.data()))) {
      const char* next = g_utf8_next_char(line.data());
      line.remove_prefix(static_cast<std::size_t>(next - line.data()));
    } else {
      break;
    }
  }
  while (!line.empty()) {
    if (is_ascii_space(line.back())) {
      line.remove_suffix(1);
    } else if (utf8 && static_cast<unsigned char>(line.back()) >= 0x80) {
      const char* last = g_utf8_find_prev_char(line.data(), line.data() + line.size());
      if (!last || !is_unicode_space(g_utf8_get_char(last))) break;
      line.remove_suffix(static_cast<std::size_t>(line.data() + line.size() - last));
    } else {
      break;
    }
  }
  return line;
}

std::string launcher_line_for_log(std::string_view trimmed) {
  if (!trimmed.starts_with(protocol::kLauncherLinePrefix)) return fmt::format("<{} bytes>", trimmed.size());
  std::string_view json = trimmed.substr(protocol::kLauncherLinePrefix.size());
  auto envelope = g_utf8_validate_len(json.data(), json.size(), nullptr)
                      ? protocol::parse_launcher_interface_json(json)
                      : Result<protocol::LauncherInterface>(Error("invalid UTF-8"));
  if (!envelope) return fmt::format("{}<redacted>", protocol::kLauncherLinePrefix);
  const std::optional<std::string> known = known_members(*envelope);
  return fmt::format("{}{{\"message_type\":\"{}\",\"message\":{}}}", protocol::kLauncherLinePrefix,
                     protocol::launcher_message_type_name(envelope->message_type),
                     known ? *known : std::string("<redacted>"));
}

rt::Task<> launcher_stdin_reader_task(glib::WeakRef<MirelLauncherChannel> weak, glib::Ref<GCancellable> cancellable,
                                      std::function<void(ReaderEnd)> finished) {
  glib::Ref<GDataInputStream> stream;
  {
    auto channel = weak.lock();
    if (!channel) co_return;
    auto input = channel->stdin_stream();
    if (!input) {
      fail(Error("Could not get the stdin stream"));
      if (finished) finished(ReaderEnd::failed);
      co_return;
    }
    stream = glib::adopt_ref(g_data_input_stream_new(input.get()));
    // The input stays open with the channel that owns it when the reading stops.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(stream.get()), FALSE);
    if (auto sent = channel->send_connection_request(); !sent) {
      fail(sent.error());
      if (finished) finished(ReaderEnd::failed);
      co_return;
    }
    channel->set_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
  }

  ReaderEnd end = ReaderEnd::failed;
  for (;;) {
    auto line = co_await read_line(stream, cancellable.get());
    auto channel = weak.lock();
    if (!channel || g_cancellable_is_cancelled(cancellable.get())) co_return;
    if (!line) {
      fail(line.error());
      break;
    }
    if (!*line) {  // the launcher closed its end
      end = ReaderEnd::input_ended;
      break;
    }
    std::optional<Error> failure;
    if (handle_line(channel.get(), (*line)->as_str(), failure) == LineOutcome::stop) {
      fail(*failure);
      break;
    }
  }
  if (finished) finished(end);
}

}  // namespace corvanes::launcher
