/*
 * Plays the desktop's default browser by listening on a UNIX socket and registering a desktop
 * entry whose command gets that socket's path and the address to open. Each connection gets a
 * Reader, which appends every line it receives to the shared State, where opened() finds it. All
 * of this runs in main loop callbacks, so a test has to let the loop run before it looks. The
 * socket listens before the desktop entry is written, so an opener started through the entry finds
 * it ready.
 */
#include "tests/e2e/support/fake_browser.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include "common/glib/unique.hpp"

namespace corvanes::e2e {

struct FakeBrowser::State {
  glib::Ref<GSocketService> service;
  std::string socket_path;
  std::vector<std::string> opened;
};

namespace {

// One open connection. It holds the State strongly, so a line arriving late still has a place to
// go even when the FakeBrowser is gone.
struct Reader {
  std::shared_ptr<FakeBrowser::State> state;
  glib::Ref<GSocketConnection> connection;
  glib::Ref<GDataInputStream> input;
};

void read_line(std::unique_ptr<Reader> reader) {
  // Taken before release() empties the unique_ptr; the order in which call arguments are evaluated
  // is not fixed.
  GDataInputStream* input = reader->input.get();
  g_data_input_stream_read_line_async(
      input, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership from the raw pointer, so each way out of the callback either frees
        // the Reader or hands it to the next read.
        std::unique_ptr<Reader> reader(static_cast<Reader*>(data));
        glib::Unique<gchar> line(
            g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr));
        // Null means the end of the stream or a failed read; both drop the Reader and with it the
        // references to the connection.
        if (!line) return;
        reader->state->opened.emplace_back(line.get());
        read_line(std::move(reader));
      },
      reader.release());
}

Result<void> write_file(const std::string& path, const std::string& content) {
  glib::Unique<gchar> folder(g_path_get_dirname(path.c_str()));
  g_mkdir_with_parents(folder.get(), 0700);
  glib::Unique<GError> error;
  // A folder that could not be made shows up here as a write error, so the result of the mkdir
  // needs no check of its own.
  if (!g_file_set_contents(path.c_str(), content.c_str(), static_cast<gssize>(content.size()), error.out()))
    return Error::from_gerror(error.get());
  return {};
}

// A desktop-entry Exec argument, quoted.
std::string quoted(const std::string& text) {
  // Puts a backslash before the four characters that stay special inside double quotes: /tmp/a$b
  // becomes "/tmp/a\$b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<std::unique_ptr<FakeBrowser>> FakeBrowser::install(const std::string& opener_program, const std::string& folder,
                                                          const std::string& xdg_data_home,
                                                          const std::string& xdg_config_home,
                                                          const std::vector<std::string>& content_types) {
  auto state = std::make_shared<State>();
  state->socket_path = folder + "/fake-browser.socket";
  state->service = glib::adopt_ref(g_socket_service_new());
  auto address = glib::adopt_ref(g_unix_socket_address_new(state->socket_path.c_str()));
  glib::Unique<GError> error;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(state->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out()))
    return Error(std::string("fake browser: ") + error->message);
  g_signal_connect_data(
      state->service.get(), "incoming",
      G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto reader = std::make_unique<Reader>();
        // The handler gets a weak pointer because the State owns the service and the service owns
        // the handler's data; a strong one would form a cycle that never frees.
        reader->state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!reader->state) return gboolean(TRUE);
        // The signal only lends the connection, so the Reader needs a reference of its own to keep
        // it open after the handler returns.
        reader->connection = glib::retain_ref(connection);
        reader->input = glib::adopt_ref(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
        read_line(std::move(reader));
        return gboolean(TRUE);
      }),
      new std::weak_ptr<State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, static_cast<GConnectFlags>(0));
  g_socket_service_start(state->service.get());

  std::string mime_types = "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;";
  // Each type ends with a semicolon, the list's separator, so "application/pdf" adds
  // "application/pdf;".
  for (const auto& type : content_types) mime_types += type + ";";
  std::string entry =
      "[Desktop Entry]\nType=Application\nName=Corvanes test browser\nNoDisplay=true\n"
      "MimeType=" +
      mime_types +
      "\n"
      "Exec=" +
      quoted(opener_program) + " " + quoted(state->socket_path) + " %u\n";
  // %u in the entry stands outside the quotes because field codes are not allowed within a quoted
  // argument.
  if (auto written = write_file(xdg_data_home + "/applications/corvanes-test-browser.desktop", entry); !written)
    return written.error();
  std::string defaults =
      "[Default Applications]\n"
      "x-scheme-handler/http=corvanes-test-browser.desktop\n"
      "x-scheme-handler/https=corvanes-test-browser.desktop\n"
      "x-scheme-handler/mailto=corvanes-test-browser.desktop\n";
  for (const auto& type : content_types) defaults += type + "=corvanes-test-browser.desktop\n";
  if (auto written = write_file(xdg_config_home + "/mimeapps.list", defaults); !written) return written.error();
  return std::unique_ptr<FakeBrowser>(new FakeBrowser(std::move(state)));
}

FakeBrowser::~FakeBrowser() {
  g_socket_service_stop(state_->service.get());
  g_socket_listener_close(G_SOCKET_LISTENER(state_->service.get()));
  // Closing a UNIX socket leaves its file behind, and a later bind to the same path would fail on
  // it.
  g_unlink(state_->socket_path.c_str());
}

// Refers to the live list, which grows while the main loop runs; copy it to compare two moments.
const std::vector<std::string>& FakeBrowser::opened() const { return state_->opened; }

}  // namespace corvanes::e2e
