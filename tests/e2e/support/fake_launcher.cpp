/*
 * Drives a child program over its standard input and output, with asynchronous reads feeding
 * queues that the test empties step by step. start() spawns the child and sets off two callbacks:
 * one sorts each output line into `lines` or `others`, the other marks the exit. The waiting
 * methods run the main loop until those callbacks have changed the shared State or the limit
 * passes. Callbacks hold the State weakly, so a pending one never keeps it alive.
 */
#include "tests/e2e/support/fake_launcher.hpp"

#include <deque>
#include <string>
#include <vector>

#include "common/glib/unique.hpp"
#include "protocol/launcher_protocol.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e {

// `output_ended` and `exited` are separate because the pipe can close before the process ends, or
// stay open after it when a child of the program inherited it.
struct FakeLauncher::State {
  glib::Ref<GSubprocess> process;
  glib::Ref<GOutputStream> input;
  glib::Ref<GDataInputStream> output;
  glib::Ref<GCancellable> cancellable = glib::adopt_ref(g_cancellable_new());
  std::deque<std::string> lines;
  std::vector<std::string> others;
  bool output_ended = false;
  std::optional<Error> output_error;
  bool exited = false;

  // Reads the program's output line by line for as long as the state lives.
  static void read_next(const std::shared_ptr<State>& self) {
    // Every read gets a new weak pointer on the heap, which its callback frees, whether or not the
    // State still exists.
    auto* weak = new std::weak_ptr<State>(self);
    g_data_input_stream_read_line_async(
        self->output.get(), G_PRIORITY_DEFAULT, self->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
          gsize length = 0;
          glib::Unique<GError> error;
          glib::Unique<gchar> line(
              g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, error.out()));
          auto self = weak->lock();
          if (!self) return;
          if (error) {
            // Cancelling is how the destructor stops the reading, so it ends the output without
            // being recorded as an error.
            if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
              self->output_error = Error::from_gerror(error.get());
            self->output_ended = true;
            return;
          }
          // A null line without an error is the normal end of the output.
          if (!line) {
            self->output_ended = true;
            return;
          }
          // Built with the length, so a zero byte within a line does not cut it short.
          std::string text(line.get(), length);
          if (text.starts_with(protocol::kLauncherLinePrefix))
            self->lines.push_back(std::move(text));
          else
            self->others.push_back(std::move(text));
          // Asks for the next line only after this one is stored, which keeps the lines in the
          // order they were written.
          read_next(self);
        },
        weak);
  }
};

Result<std::unique_ptr<FakeLauncher>> FakeLauncher::start(const std::vector<std::string>& argv, const EnvChanges& env,
                                                          const std::string& stderr_path) {
  auto launcher = testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), env);
  // Without this the child inherits the test's standard error.
  if (!stderr_path.empty()) g_subprocess_launcher_set_stderr_file_path(launcher.get(), stderr_path.c_str());
  std::vector<const char*> words;
  for (const auto& word : argv) words.push_back(word.c_str());
  words.push_back(nullptr);
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), words.data(), error.out()));
  if (!process) return Error::from_gerror(error.get());

  auto state = std::make_shared<State>();
  state->process = process;
  // The pipe getter lends its stream, so a reference is added here; the data stream on the next
  // line is newly made and its reference is taken over.
  state->input = glib::retain_ref(g_subprocess_get_stdin_pipe(process.get()));
  state->output = glib::adopt_ref(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process.get())));
  State::read_next(state);
  auto* weak = new std::weak_ptr<State>(state);
  g_subprocess_wait_async(
      process.get(), state->cancellable.get(),
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
        if (auto self = weak->lock()) self->exited = true;
      },
      weak);
  return std::unique_ptr<FakeLauncher>(new FakeLauncher(std::move(state)));
}

FakeLauncher::~FakeLauncher() {
  // The exit flag is read right after cancelling, before the main loop can run the cancelled
  // wait's callback and set it. The blocking wait then reaps the killed child, and the drain comes
  // last, as the cancelled callbacks have to run to free their weak pointers.
  g_cancellable_cancel(state_->cancellable.get());
  if (!state_->exited) {
    g_subprocess_force_exit(state_->process.get());
    g_subprocess_wait(state_->process.get(), nullptr, nullptr);
  }
  testing::drain();
}

Result<void> FakeLauncher::send(std::string_view type, std::string_view message) {
  // An unknown type name fails here, before any byte reaches the program.
  auto parsed = protocol::launcher_message_type_from_name(type);
  if (!parsed) return Error("no such launcher message type: " + std::string(type));
  return send_raw(protocol::launcher_line(*parsed, message).as_str());
}

Result<void> FakeLauncher::send_raw(std::string_view bytes) {
  if (!state_->input) return Error("the program's input is closed");
  glib::Unique<GError> error;
  gsize written = 0;
  // write_all carries on after short writes, so success means that all the bytes went into the
  // pipe.
  if (!g_output_stream_write_all(state_->input.get(), bytes.data(), bytes.size(), &written, nullptr, error.out()) ||
      !g_output_stream_flush(state_->input.get(), nullptr, error.out()))
    return Error::from_gerror(error.get());
  return {};
}

void FakeLauncher::close_input() {
  if (!state_->input) return;
  // The explicit close is needed because the GSubprocess holds its own reference to the stream.
  // The null afterwards makes a second call do nothing and a later send fail with a clear error.
  g_output_stream_close(state_->input.get(), nullptr, nullptr);
  state_->input = nullptr;
}

Result<std::string> FakeLauncher::next_line(std::chrono::milliseconds limit) {
  State& s = *state_;
  if (!testing::run_until([&] { return !s.lines.empty() || s.output_ended; }, limit))
    return Error("no launcher line within the step's time limit");
  // Lines already queued come before the end of the output: if the program writes two lines and
  // quits, two calls return them and the third returns the error.
  if (s.lines.empty()) return s.output_error ? *s.output_error : Error("the program's output ended");
  std::string line = std::move(s.lines.front());
  s.lines.pop_front();
  return line;
}

std::vector<std::string> FakeLauncher::other_lines() const { return state_->others; }

Result<int> FakeLauncher::wait_for_exit(std::chrono::milliseconds limit) {
  State& s = *state_;
  if (!testing::run_until([&] { return s.exited; }, limit)) return Error("the program still runs after the time limit");
  GSubprocess* process = s.process.get();
  // An exit status exists only after a normal exit; a program ended by a signal has to be told
  // apart first.
  if (!g_subprocess_get_if_exited(process))
    return Error("the program was ended by signal " + std::to_string(g_subprocess_get_term_sig(process)));
  return g_subprocess_get_exit_status(process);
}

bool FakeLauncher::running() const { return !state_->exited; }

// Asks the bus for all names, keeps the unique ones whose process id matches, then calls List on
// the object's actions and takes any reply as proof that it is served. A connection that vanishes
// between these calls gives a null reply and is skipped.
std::vector<std::string> connections_serving(GDBusConnection* bus, guint32 pid, const char* path) {
  std::vector<std::string> found;
  glib::Unique<GVariant> names(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!names) return found;
  glib::Unique<GVariantIter> iter;
  g_variant_get(names.get(), "(as)", iter.out());
  const char* name = nullptr;
  while (g_variant_iter_loop(iter.get(), "&s", &name)) {
    // Unique names begin with a colon; well-known names would only list the same connections
    // again.
    if (name[0] != ':') continue;
    glib::Unique<GVariant> owner(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    guint32 owner_pid = 0;
    if (!owner) continue;
    g_variant_get(owner.get(), "(u)", &owner_pid);
    if (owner_pid != pid) continue;
    glib::Unique<GVariant> actions(g_dbus_connection_call_sync(bus, name, path, "org.gtk.Actions", "List", nullptr,
                                                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                               nullptr, nullptr));
    if (actions) found.emplace_back(name);
  }
  return found;
}

Result<std::string> FakeLauncher::bus_name(const char* object_path, std::chrono::milliseconds limit) const {
  glib::Unique<GError> error;
  auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return Error::from_gerror(error.get());
  const std::string id = pid();
  if (id.empty()) return Error("the program has ended");
  const auto process = static_cast<guint32>(std::stoul(id));
  // Repeats the whole search until something is found, since the program may connect or export its
  // object some time after it starts. If several connections qualify, the first in the bus's order
  // is returned.
  std::vector<std::string> found;
  if (!testing::run_until([&] { return !(found = connections_serving(bus.get(), process, object_path)).empty(); },
                          limit))
    return Error(std::string("no connection of the program serves ") + object_path);
  return found.front();
}

std::string FakeLauncher::pid() const {
  // The identifier is null once the process has been reaped, and a std::string cannot be made from
  // null.
  const char* id = g_subprocess_get_identifier(state_->process.get());
  return id ? id : "";
}

}  // namespace corvanes::e2e
