// The control socket: JSON lines over a Unix stream socket, one command per line and one answer
// line per command, run on the main context. Only the user who runs the stand-in may connect: the
// socket lies in a folder that only that user can enter, is itself owner-only, and the peer's
// credentials are checked on every connection.
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vyx-standin/control.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal.hpp"
#include "scenario.hpp"

namespace vyx::standin {
namespace {

// The longest command line taken; a longer one is answered with an error and skipped.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kChunk = 4096;

// A peer's input as command lines: every whole line is answered as it arrives, the rest kept
// for the next read; an over-long line is answered with an error and skipped.
struct CommandLines {
  std::string buffer;
  // Skipping the rest of an over-long line.
  bool discarding = false;

  // Takes the bytes of one read; appends the answers (each with its line end) to `out`.
  void take(std::string_view bytes, std::string &out);
  // The input has ended: the last line may come without a line end.
  void end(std::string &out);
  // Command lines may carry passwords (add-user): what was read is overwritten before it goes.
  ~CommandLines() { wipe(buffer); }
};

struct Connection {
  Ref<GSocketConnection> connection;
  CommandLines lines;
  bool closing = false;
  std::string out;
  char chunk[kChunk];
};

void read_more(Connection *c);

void finish(Connection *c) {
  wipe_bytes(c->chunk, sizeof c->chunk);
  g_io_stream_close(G_IO_STREAM(c->connection.get()), nullptr, nullptr);
  delete c;
}

void on_written(GObject *source, GAsyncResult *result, gpointer data) {
  auto *c = static_cast<Connection *>(data);
  GError *error = nullptr;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
    g_warning("control socket: an answer could not be written: %s", error->message);
    g_error_free(error);
    finish(c);
    return;
  }
  c->out.clear();
  if (c->closing) {
    finish(c);
  } else {
    read_more(c);
  }
}

// Sends what was answered, then goes on reading (or closes).
void flush(Connection *c) {
  if (c->out.empty()) {
    if (c->closing) {
      finish(c);
    } else {
      read_more(c);
    }
    return;
  }
  GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(c->connection.get()));
  g_output_stream_write_all_async(output, c->out.data(), c->out.size(), G_PRIORITY_DEFAULT, nullptr,
                                  on_written, c);
}

void answer_line(std::string_view line, std::string &out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) {
    out += reply_text(Reply::failure("the command line is empty"));
  } else {
    out += run_control_line(line);
  }
  out += '\n';
}

std::string too_long_answer() {
  return reply_text(Reply::failure("the command line is longer than " + std::to_string(kMaxLine) +
                                   " bytes")) +
         "\n";
}

void CommandLines::take(std::string_view bytes, std::string &out) {
  buffer.append(bytes);
  std::size_t start = 0;
  while (true) {
    std::size_t line_end = buffer.find('\n', start);
    if (line_end == std::string::npos) break;
    if (discarding) {
      discarding = false;
    } else if (line_end - start > kMaxLine) {
      out += too_long_answer();
    } else {
      answer_line(std::string_view(buffer).substr(start, line_end - start), out);
    }
    start = line_end + 1;
  }
  wipe_bytes(buffer.data(), start);
  buffer.erase(0, start);
  if (buffer.size() > kMaxLine) {
    if (!discarding) out += too_long_answer();
    discarding = true;
    wipe(buffer);
    buffer.clear();
  } else if (discarding) {
    wipe(buffer);
    buffer.clear();
  }
}

void CommandLines::end(std::string &out) {
  if (!discarding && !buffer.empty()) answer_line(buffer, out);
  wipe(buffer);
  buffer.clear();
  discarding = false;
}

void on_read(GObject *source, GAsyncResult *result, gpointer data) {
  auto *c = static_cast<Connection *>(data);
  GError *error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    g_warning("control socket: reading failed: %s", error->message);
    g_error_free(error);
    finish(c);
    return;
  }
  if (n == 0) {
    c->lines.end(c->out);
    c->closing = true;
  } else {
    c->lines.take(std::string_view(c->chunk, static_cast<std::size_t>(n)), c->out);
  }
  flush(c);
}

void read_more(Connection *c) {
  GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(c->connection.get()));
  g_input_stream_read_async(input, c->chunk, sizeof c->chunk, G_PRIORITY_DEFAULT, nullptr, on_read,
                            c);
}

gboolean on_incoming(GSocketService *, GSocketConnection *connection, GObject *, gpointer) {
  GSocket *socket = g_socket_connection_get_socket(connection);
  GError *error = nullptr;
  GCredentials *credentials = g_socket_get_credentials(socket, &error);
  uid_t peer = static_cast<uid_t>(-1);
  if (credentials) {
    peer = g_credentials_get_unix_user(credentials, nullptr);
    g_object_unref(credentials);
  } else {
    g_warning("control socket: the peer's credentials cannot be read: %s", error->message);
    g_error_free(error);
  }
  auto *c = new Connection();
  c->connection = Ref<GSocketConnection>::take(connection);
  if (peer != getuid()) {
    g_warning("control socket: refused a connection of user %ld", static_cast<long>(peer));
    c->out =
        reply_text(Reply::failure("refused: only the user running the stand-in may control it")) +
        "\n";
    c->closing = true;
  }
  flush(c);
  return TRUE;
}

// The folder must be the user's own, a real folder, and closed to everyone else.
bool check_folder(const std::string &folder, std::string *error) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    *error = "the folder " + folder + " cannot be made: " + g_strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    *error = "the folder " + folder + " cannot be read: " + g_strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    *error = "the folder " + folder +
             " must be a folder of your own that no one else can enter (mode 700)";
    return false;
  }
  return true;
}

// Whether a program listens on the socket at `path`: it takes a connection, or would once its
// queue has room. A socket that refuses the connection is left over by a program that ended.
enum class Listener { Answers, Stale, Gone, Unknown };

Listener listener_at(const std::string &path, int *error_number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error_number = errno;
    return Listener::Unknown;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result = 0;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  *error_number = result == 0 ? 0 : errno;
  close(fd);
  if (result == 0 || *error_number == EAGAIN || *error_number == EINPROGRESS)
    return Listener::Answers;
  if (*error_number == ECONNREFUSED) return Listener::Stale;
  if (*error_number == ENOENT) return Listener::Gone;
  return Listener::Unknown;
}

// The socket this process made, removed when the process ends (or the library is unloaded) if it
// is still the one made: plain storage, as it is read while the program's statics go.
struct Made {
  char path[sizeof(sockaddr_un{}.sun_path)] = {};
  dev_t device = 0;
  ino_t inode = 0;
  pid_t process = 0;
};
Made made;

__attribute__((destructor)) void remove_made_socket() {
  // A child forked without a new program ends with the parent's copy: the socket is not its own.
  if (made.path[0] == '\0' || made.process != getpid()) return;
  struct stat st {};
  if (lstat(made.path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == made.device &&
      st.st_ino == made.inode) {
    unlink(made.path);
  }
  made.path[0] = '\0';
}

}  // namespace

bool control_socket_start(const char *path, std::string *error) {
  static GSocketService *service = nullptr;
  if (service) {
    *error = "the control socket is listening already";
    return false;
  }
  std::string socket_path = path ? path : "";
  if (socket_path.empty() || socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    *error = "the socket path must be given and shorter than " +
             std::to_string(sizeof(sockaddr_un{}.sun_path)) + " bytes";
    return false;
  }
  OwnedChars folder(g_path_get_dirname(socket_path.c_str()));
  if (!check_folder(folder.get(), error)) return false;

  struct stat st {};
  if (lstat(socket_path.c_str(), &st) == 0) {
    // A socket of our own left by a program that ended is replaced; one that another program
    // still listens on, or anything else, stays.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
      *error = "something other than an old socket of yours is at " + socket_path;
      return false;
    }
    int error_number = 0;
    switch (listener_at(socket_path, &error_number)) {
      case Listener::Answers:
        *error = "another program listens on it; this one runs without a control socket";
        return false;
      case Listener::Unknown:
        *error = std::string("it cannot be told whether another program listens on it (") +
                 g_strerror(error_number) + "); this one runs without a control socket";
        return false;
      case Listener::Stale:
        g_unlink(socket_path.c_str());
        break;
      case Listener::Gone:
        break;
    }
  }

  GError *gerror = nullptr;
  auto socket = Ref<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &gerror));
  auto address = Ref<GSocketAddress>::adopt(g_unix_socket_address_new(socket_path.c_str()));
  bool ok = socket && g_socket_bind(socket.get(), address.get(), FALSE, &gerror) &&
            g_chmod(socket_path.c_str(), 0600) == 0 && g_socket_listen(socket.get(), &gerror);
  if (ok) {
    service = g_socket_service_new();
    ok = g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket.get(), nullptr, &gerror);
  }
  if (!ok) {
    *error = gerror ? gerror->message : g_strerror(errno);
    if (gerror) g_error_free(gerror);
    if (service) {
      g_object_unref(service);
      service = nullptr;
    }
    return false;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
  if (lstat(socket_path.c_str(), &st) == 0) {
    std::memcpy(made.path, socket_path.c_str(), socket_path.size() + 1);
    made.device = st.st_dev;
    made.inode = st.st_ino;
    made.process = getpid();
  }
  return true;
}

}  // namespace vyx::standin

char *vyx_standin_control_run_input(const char *data, gsize length) {
  g_return_val_if_fail(data != nullptr || length == 0, nullptr);
  using vyx::standin::CommandLines;
  CommandLines lines;
  std::string out;
  // In reads of the socket's size, as a peer's input arrives.
  for (gsize at = 0; at < length; at += vyx::standin::kChunk)
    lines.take(std::string_view(data + at, std::min<gsize>(vyx::standin::kChunk, length - at)),
               out);
  lines.end(out);
  return g_strndup(out.data(), out.size());
}
