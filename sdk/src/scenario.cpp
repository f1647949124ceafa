// Scenario files: the state a scenario gives each new authenticator and client, the process-wide
// settings it makes at once, and its timeline of commands on the SDK's clock, counted from the
// moment a client first reaches the connected status. Also the tracking of the latest client and
// authenticator that commands address, and the start-up from the environment.
#include "scenario.hpp"

#include <glib/gstdio.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/json/reader.hpp"
#include "internal.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {
namespace {

// ---- Tracking the objects that commands address ----------------------------------------------

struct Tracking {
  // Guards `constructed` and `installed`. The weak references are set and read without it, since
  // GWeakRef does its own locking.
  std::mutex mutex;
  // Holds no reference: once the object is gone, g_weak_ref_get() gives NULL. A newer object of
  // the same kind takes the slot over.
  GWeakRef client;
  GWeakRef authenticator;
  GWeakRef reconnection_provider;
  GWeakRef gateway_provider;
  // The constructed() that each hooked class had before install_hooks() replaced it, by exact
  // type.
  std::map<GType, void (*)(GObject *)> constructed;
  bool installed = false;
};

// Made on first use, so it is ready even for start_from_environment(), which runs while the
// library loads. It is never freed, which keeps the weak references at a fixed address and usable
// up to the end of the process.
Tracking &tracking() {
  static auto *t = [] {
    auto *created = new Tracking();
    g_weak_ref_init(&created->client, nullptr);
    g_weak_ref_init(&created->authenticator, nullptr);
    g_weak_ref_init(&created->reconnection_provider, nullptr);
    g_weak_ref_init(&created->gateway_provider, nullptr);
    return created;
  }();
  return *t;
}

void on_client_created(GObject *client);
void on_authenticator_created(GObject *authenticator);
void on_provider_created(GObject *provider, GWeakRef *latest);

// Runs the class's own constructed() and then notes the new object. The SDK's classes are final,
// so the object's type is the class that was hooked.
void hooked_constructed(GObject *object) {
  void (*original)(GObject *) = nullptr;
  {
    // The lock covers the lookup only. The creation handlers below run commands, and
    // command_target() takes this same non-recursive mutex through install_hooks().
    std::lock_guard lock(tracking().mutex);
    auto found = tracking().constructed.find(G_OBJECT_TYPE(object));
    if (found != tracking().constructed.end()) original = found->second;
  }
  // The class's own set-up comes first, so the scenario's commands meet an object that has been
  // through it.
  if (original) original(object);
  if (VYX_IS_CLIENT(object)) {
    on_client_created(object);
  } else if (VYX_IS_AUTHENTICATOR(object)) {
    on_authenticator_created(object);
  } else if (VYX_IS_RECONNECTION_TOKEN_PROVIDER(object)) {
    on_provider_created(object, &tracking().reconnection_provider);
  } else if (VYX_IS_GATEWAY_TOKEN_PROVIDER(object)) {
    on_provider_created(object, &tracking().gateway_provider);
  }
}

// Objects constructed before the first call are not tracked and get no set-up commands, so both
// install() and command_target() call this early. Repeated calls do nothing.
void install_hooks() {
  std::lock_guard lock(tracking().mutex);
  // A second pass would save hooked_constructed() as the class's original, and the hook would then
  // call itself without end.
  if (tracking().installed) return;
  tracking().installed = true;
  for (GType type :
       {vyx_client_get_type(), vyx_authenticator_get_type(),
        vyx_reconnection_token_provider_get_type(), vyx_gateway_token_provider_get_type()}) {
    // The class stays referenced for the life of the process.
    auto *klass = G_OBJECT_CLASS(g_type_class_ref(type));
    // The original is saved before the slot is replaced, and both happen under the lock: a hook
    // running on another thread waits in its lookup until the entry is there.
    tracking().constructed[type] = klass->constructed;
    klass->constructed = hooked_constructed;
  }
}

// ---- The scenario ---------------------------------------------------------------------------

struct TimelineEntry {
  // Milliseconds after the start of the timeline, not after the previous entry.
  std::uint64_t at_ms = 0;
  JsonValue command;
  // How warnings name the entry: its place in the file and its operation, as in timeline[2]
  // ("NAME").
  std::string name;
};

// The two command lists are kept for as long as the scenario is in place and replayed for every
// new authenticator or client. Commands that run just once, at the load, are not kept here but in
// Loaded::at_once.
struct Scenario {
  std::string name;
  std::vector<JsonValue> for_authenticator;
  std::vector<JsonValue> for_client;
  std::vector<TimelineEntry> timeline;
  // Token refresh interval given to each new token provider.
  std::optional<guint> token_rotation_ms;
  // The timeline counts from the load instead of the first connection.
  bool timeline_from_load = false;
};

// All fields are read and written with `mutex` held. It is not recursive and commands can come
// back to this state, so it must be released before any command runs. Functions ending in
// `_locked` expect the caller to hold it.
struct State {
  std::mutex mutex;
  std::optional<Scenario> scenario;
  // Generation of the scenario: a loaded scenario restarts the timeline.
  guint64 generation = 0;
  // In microseconds of the SDK's clock. Empty means the timeline has not started, which is also
  // how start_timeline() tells a first start from a later one.
  std::optional<gint64> timeline_start_us;
  // Index of the first entry not yet taken for running; it equals the timeline's size once all are
  // taken.
  std::size_t timeline_next = 0;
  // Owns one reference besides the main context's, so that the source can still be destroyed
  // later. NULL while nothing is waiting.
  GSource *timer = nullptr;
};

State &state() {
  static auto *s = new State();
  return *s;
}

// A failed command leaves only a warning: the commands after it still run, and the load still
// counts as successful.
void run_logged(const JsonValue &command, const std::string &name) {
  Reply reply = run_command(command);
  if (!reply.ok) g_warning("scenario %s: %s", name.c_str(), reply.error.c_str());
}

void run_setup(const std::vector<JsonValue> &commands, const std::string &name) {
  for (const auto &command : commands) run_logged(command, name);
}

// Returns a copy, so the commands run without the lock and stay valid if one of them replaces the
// scenario. Without a scenario the list is empty and `name` is left as it was.
std::vector<JsonValue> commands_for(bool client, std::string *name) {
  std::lock_guard lock(state().mutex);
  if (!state().scenario) return {};
  *name = state().scenario->name;
  return client ? state().scenario->for_client : state().scenario->for_authenticator;
}

void start_timeline();

gboolean start_timeline_soon(gpointer) {
  start_timeline();
  return G_SOURCE_REMOVE;
}

// The timeline starts on the main loop's next turn, once the connection's completion has reached
// its caller: a server's events come after the connection, never within it. The demo's services
// follow every status.
void on_status_changed(GObject *client, GParamSpec *, gpointer) {
  // A reconnection comes through here too, but start_timeline() does nothing once the timeline has
  // a start, so entries are not played again.
  if (vyx_client_get_status(VYX_CLIENT(client)) == VYX_CLIENT_STATUS_CONNECTED) {
    GSource *idle = g_idle_source_new();
    g_source_set_callback(idle, start_timeline_soon, nullptr, nullptr);
    g_source_attach(idle, g_main_context_default());
    // The context holds its own reference from the attach on; this drops the one from the
    // creation.
    g_source_unref(idle);
  }
  demo_follow_client_status(client);
}

void on_client_created(GObject *client) {
  // Set before the set-up commands run, because they find their object through command_target(),
  // which must already give this client.
  g_weak_ref_set(&tracking().client, client);
  // Connected ahead of the set-up commands, so a status change made by one of them is followed as
  // well.
  g_signal_connect(client, "notify::status", G_CALLBACK(on_status_changed), nullptr);
  std::string name;
  auto commands = commands_for(true, &name);
  run_setup(commands, name);
}

void on_authenticator_created(GObject *authenticator) {
  // As with a client, the new authenticator must be the latest one before its set-up commands look
  // it up.
  g_weak_ref_set(&tracking().authenticator, authenticator);
  std::string name;
  auto commands = commands_for(false, &name);
  run_setup(commands, name);
}

// `latest` is the slot in tracking() for this kind of provider. A provider gets no command list,
// only the refresh interval, and without one in the scenario it keeps its own setting.
void on_provider_created(GObject *provider, GWeakRef *latest) {
  g_weak_ref_set(latest, provider);
  std::optional<guint> rotation;
  {
    std::lock_guard lock(state().mutex);
    if (state().scenario) rotation = state().scenario->token_rotation_ms;
  }
  if (rotation) vyx_standin_token_provider_set_rotation(provider, *rotation);
}

// ---- Timeline -------------------------------------------------------------------------------

void cancel_timer_locked() {
  // Needs the state's mutex held. Destroying takes the source off the main context, so it cannot
  // fire any more; the unref then gives up the state's own reference.
  if (state().timer) {
    g_source_destroy(state().timer);
    g_source_unref(state().timer);
    state().timer = nullptr;
  }
}

gboolean on_timer(gpointer) {
  {
    // The source ends by returning G_SOURCE_REMOVE, so only the state's reference is dropped here.
    // The block closes before timeline_check(), which locks the same mutex and may set a new
    // timer.
    std::lock_guard lock(state().mutex);
    if (state().timer) {
      g_source_unref(state().timer);
      state().timer = nullptr;
    }
  }
  timeline_check();
  return G_SOURCE_REMOVE;
}

void start_timeline() {
  {
    std::lock_guard lock(state().mutex);
    // Does nothing without a scenario or when the timeline is already running, so callers need not
    // check either.
    if (!state().scenario || state().timeline_start_us) return;
    state().timeline_start_us = vyx_standin_clock_get_time();
    state().timeline_next = 0;
  }
  // Entries at 0 ms are due at once, and this call also sets the timer for the first later one.
  timeline_check();
}

// Needs the state's mutex held. The new generation tells a timeline_check() that is in the middle
// of its entries to drop the rest.
void reset_timeline_locked() {
  cancel_timer_locked();
  state().timeline_start_us.reset();
  state().timeline_next = 0;
  ++state().generation;
}

// ---- Reading a scenario -----------------------------------------------------------------------

JsonValue command_with(const char *op, const JsonValue &at,
                       std::initializer_list<std::pair<const char *, const JsonValue *>> members) {
  // Turns a plain scenario member into a command: "lockout": 3 becomes {"op": "lockout",
  // "failures": 3}. The offsets of the source values are carried over, so that a problem found by
  // check_command() still points into the scenario's text.
  JsonValue::Object out;
  out.push_back({"op", JsonValue(op), at.offset()});
  for (const auto &[key, value] : members) out.push_back({key, *value, value->offset()});
  JsonValue command(std::move(out));
  command.set_offset(at.offset());
  return command;
}

// An object's members with "op" in front.
JsonValue command_from_object(const char *op, const JsonValue &object) {
  JsonValue::Object out;
  out.push_back({"op", JsonValue(op), object.offset()});
  // Members keep their own offsets, so an error in one of them is reported where it stands in the
  // file.
  for (const auto &m : object.as_object()) out.push_back(m);
  JsonValue command(std::move(out));
  command.set_offset(object.offset());
  return command;
}

// Collects the whole scenario before anything is applied, so an error near the end of the text
// leaves the scenario in place untouched. `at_once` pairs each command with the entry name used in
// warnings.
struct Loaded {
  Scenario scenario;
  std::vector<std::pair<JsonValue, std::string>> at_once;
};

std::string located(std::string_view text, const std::string &scenario_name,
                    const std::string &entry, const Problem &problem) {
  auto position = corvanes::json::position_of(text, problem.offset);
  std::string out = "scenario " + scenario_name + ": ";
  if (!entry.empty()) out += entry + ": ";
  // The column counts from 0 in `position` and from 1 in the message, so column 4 is shown as 5.
  out += problem.text + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column + 1);
  return out;
}

// Reads and checks only; no command runs and the shared state is not touched. On false, `error` is
// set and `loaded` may be partly filled, so the caller must discard it.
bool read_scenario(std::string_view text, const std::string &name, Loaded *loaded,
                   std::string *error) {
  auto parsed = corvanes::json::parse_json_value(text);
  if (!parsed.ok()) {
    *error = "scenario " + name + ": not JSON: " + parsed.error().message;
    return false;
  }
  const JsonValue &root = parsed.value();
  if (!root.is_object()) {
    *error = located(text, name, "", Problem{"the scenario must be an object", root.offset()});
    return false;
  }
  loaded->scenario.name = name;
  // Always returns false, so a caller can report and leave in one statement.
  auto fail = [&](const std::string &entry, const Problem &problem) {
    *error = located(text, name, entry, problem);
    return false;
  };
  // Adds a command after checking it; `entry` names it in errors.
  auto take = [&](std::vector<JsonValue> *into, JsonValue command, const std::string &entry) {
    if (auto problem = check_command(command, CommandPlace::Setup)) return fail(entry, *problem);
    // A null `into` marks a process-wide command: it runs once at the load instead of being kept
    // for each new object.
    if (into) {
      into->push_back(std::move(command));
    } else {
      loaded->at_once.emplace_back(std::move(command), entry);
    }
    return true;
  };
  auto array_member = [&](const corvanes::json::Member &m) -> const JsonValue::Array * {
    if (!m.value.is_array()) {
      // The error is already written when this returns null; callers only have to pass the failure
      // on.
      fail(m.key, Problem{"must be an array", m.value.offset()});
      return nullptr;
    }
    return &m.value.as_array();
  };
  auto object_entries =
      [&](const corvanes::json::Member &m,
          const std::function<bool(const JsonValue &, const std::string &)> &each) {
        const JsonValue::Array *items = array_member(m);
        if (!items) return false;
        for (std::size_t i = 0; i < items->size(); ++i) {
          // Entries count from 0, so the second user is named users[1] in errors.
          std::string entry = m.key + "[" + std::to_string(i) + "]";
          const JsonValue &item = (*items)[i];
          if (!item.is_object()) return fail(entry, Problem{"must be an object", item.offset()});
          if (!each(item, entry)) return false;
        }
        return true;
      };

  std::set<std::string> seen;
  auto &for_auth = loaded->scenario.for_authenticator;
  auto &for_client = loaded->scenario.for_client;
  for (const auto &m : root.as_object()) {
    // The member list can hold the same key twice. Refusing the second keeps one setting from
    // being applied over another.
    if (!seen.insert(m.key).second)
      return fail("", Problem{"\"" + m.key + "\" is given twice", m.key_offset});
    const std::string &key = m.key;
    const JsonValue &v = m.value;
    bool ok = true;
    if (key == "description") {
      // Checked for its type and otherwise ignored: nothing of it is kept.
      if (!v.is_string()) return fail(key, Problem{"must be a string", v.offset()});
    } else if (key == "users") {
      ok = object_entries(m, [&](const JsonValue &item, const std::string &entry) {
        return take(&for_auth, command_from_object("add-user", item), entry);
      });
    } else if (key == "lockout") {
      ok = take(&for_auth, command_with("lockout", v, {{"failures", &v}}), key);
    } else if (key == "mechanisms" || key == "session-count") {
      // These two members have the same name as their operation and both take a "count".
      ok = take(&for_auth, command_with(key.c_str(), v, {{"count", &v}}), key);
    } else if (key == "sessions") {
      ok = take(&for_auth, command_with("sessions", v, {{"sessions", &v}}), key);
    } else if (key == "certificate") {
      if (!v.is_object()) return fail(key, Problem{"must be an object", v.offset()});
      // One certificate object yields two "https-status" commands, alike except for "object": one
      // is replayed for each new client, the other for each new authenticator.
      for (const char *object : {"client", "authenticator"}) {
        JsonValue command = command_from_object("https-status", v);
        // The scenario names the certificate's PEM file "file".
        for (auto &member : command.as_object()) {
          // Only the key changes; its offset stays, so an error still points at "file" in the
          // scenario.
          if (member.key == "file") member.key = "certificate";
        }
        JsonValue target(object);
        command.as_object().push_back({"object", target, v.offset()});
        if (!take(object == std::string("client") ? &for_client : &for_auth, std::move(command),
                  key))
          return false;
      }
    } else if (key == "server-info") {
      ok = take(&for_client, command_with("server-info", v, {{"info", &v}}), key);
    } else if (key == "extension-data") {
      ok = take(&for_client, command_with("extension-data", v, {{"data", &v}}), key);
    } else if (key == "extensions") {
      ok = take(&for_client, command_with("extensions", v, {{"extensions", &v}}), key);
    } else if (key == "webauthn-available") {
      ok = take(&for_client, command_with("webauthn-available", v, {{"available", &v}}), key);
    } else if (key == "cameras") {
      ok = take(&for_client, command_with("cameras", v, {{"cameras", &v}}), key);
    } else if (key == "storage-items") {
      ok = take(&for_client, command_with("storage-items", v, {{"items", &v}}), key);
    } else if (key == "display-caps") {
      if (!v.is_object()) return fail(key, Problem{"must be an object", v.offset()});
      ok = take(&for_client, command_from_object("display-caps", v), key);
    } else if (key == "storage-folder" || key == "spool-folder") {
      ok = take(&for_client, command_with(key.c_str(), v, {{"path", &v}}), key);
    } else if (key == "collaboration-owner") {
      ok = take(&for_client, command_with("collaboration-owner", v, {{"owner", &v}}), key);
    } else if (key == "token-rotation-ms") {
      // The upper limit is inclusive: 4294967295 is taken and 4294967296 refused, which keeps the
      // cast to guint below from cutting the value.
      if (v.kind() != JsonValue::Kind::U64 || v.as_u64() > G_MAXUINT32) {
        return fail(key, Problem{"must be a non-negative 32-bit integer", v.offset()});
      }
      loaded->scenario.token_rotation_ms = static_cast<guint>(v.as_u64());
    } else if (key == "timeline-start") {
      if (!v.is_string() || (v.as_string() != "connected" && v.as_string() != "load")) {
        return fail(key, Problem{"must be \"connected\" or \"load\"", v.offset()});
      }
      loaded->scenario.timeline_from_load = v.as_string() == "load";
    } else if (key == "servers") {
      ok = object_entries(m, [&](const JsonValue &item, const std::string &entry) {
        return take(nullptr, command_from_object("endpoint", item), entry);
      });
    } else if (key == "real-probes") {
      ok = take(nullptr, command_with("real-probes", v, {{"on", &v}}), key);
    } else if (key == "folders") {
      if (!v.is_object()) return fail(key, Problem{"must be an object", v.offset()});
      for (const auto &folder : v.as_object()) {
        // The folder's name is a key in the scenario but a value in the command, so it is given
        // the key's offset for errors to point at.
        JsonValue which(folder.key);
        which.set_offset(folder.key_offset);
        if (!take(nullptr, command_with("folder", v, {{"which", &which}, {"path", &folder.value}}),
                  key + "." + folder.key)) {
          return false;
        }
      }
    } else if (key == "outcomes") {
      ok = object_entries(m, [&](const JsonValue &item, const std::string &entry) {
        if (const JsonValue *object = item.find("object")) {
          return fail(entry,
                      Problem{"an outcome of a scenario cannot name an object", object->offset()});
        }
        return take(nullptr, command_from_object("queue", item), entry);
      });
    } else if (key == "timeline") {
      ok = object_entries(m, [&](const JsonValue &item, const std::string &entry) {
        // Checked as a timeline command, not through take(), which checks for set-up: here "at-ms"
        // is allowed and queries are refused. The item is stored whole, with its "at-ms".
        if (auto problem = check_command(item, CommandPlace::Timeline))
          return fail(entry, *problem);
        const JsonValue *at = item.find("at-ms");
        if (!at) return fail(entry, Problem{"\"at-ms\" is missing", item.offset()});
        if (at->kind() != JsonValue::Kind::U64) {
          return fail(entry, Problem{"\"at-ms\" must be a non-negative integer", at->offset()});
        }
        // Reads "op" without a test for its presence, relying on check_command() having accepted
        // the item above.
        std::string label = entry + " (\"" + item.find("op")->as_string() + "\")";
        loaded->scenario.timeline.push_back(TimelineEntry{at->as_u64(), item, label});
        return true;
      });
    } else {
      return fail("", Problem{"unknown member \"" + key + "\"", m.key_offset});
    }
    if (!ok) return false;
  }
  // timeline_check() stops at the first entry that is not due, so the order by time is essential.
  // The sort is stable: entries at 500, 100 and 500 ms run as the second, first and third of the
  // file, and labels keep the file's numbering.
  std::stable_sort(
      loaded->scenario.timeline.begin(), loaded->scenario.timeline.end(),
      [](const TimelineEntry &a, const TimelineEntry &b) { return a.at_ms < b.at_ms; });
  return true;
}

// The order matters: the text is read in full first, the hooks are in place before the scenario
// can meet new objects, and the timeline starts only after the process-wide commands have run.
bool install(std::string_view text, const std::string &name, std::string *error) {
  Loaded loaded;
  if (!read_scenario(text, name, &loaded, error)) return false;
  install_hooks();
  {
    std::lock_guard lock(state().mutex);
    // Done under the same lock as the replacement, so the old timer and start time never meet the
    // new timeline.
    reset_timeline_locked();
    state().scenario = std::move(loaded.scenario);
  }
  bool from_load = false;
  {
    std::lock_guard lock(state().mutex);
    // Read from the state because `loaded.scenario` has been moved from.
    from_load = state().scenario->timeline_from_load;
  }
  // Runs with the lock released and before the timeline starts, so that even an entry at 0 ms
  // finds the servers, folders and queued outcomes set. A failure here is a warning and does not
  // undo the load.
  for (const auto &[command, entry] : loaded.at_once) run_logged(command, name + ": " + entry);
  if (from_load) {
    start_timeline();
    return true;
  }
  // A client that is connected already starts the timeline now.
  auto *client = static_cast<GObject *>(g_weak_ref_get(&tracking().client));
  // The set-up commands are not replayed for a client that exists already, since they run only on
  // creation; such a client gets just the timeline.
  if (client) {
    if (vyx_client_get_status(VYX_CLIENT(client)) == VYX_CLIENT_STATUS_CONNECTED) start_timeline();
    g_object_unref(client);
  }
  return true;
}

// ---- Start-up from the environment --------------------------------------------------------------

__attribute__((constructor)) void start_from_environment() {
  // Runs as the library is loaded. A scenario file takes precedence over the demo, and the control
  // socket is opened with either or neither.
  const char *scenario = g_getenv("VYX_STANDIN_SCENARIO");
  const char *control = g_getenv("VYX_STANDIN_CONTROL");
  const char *demo = g_getenv("VYX_STANDIN_DEMO");
  // An empty value counts as unset. If the file cannot be loaded, there is a warning and the demo
  // does not step in.
  if (scenario && *scenario) {
    std::string error;
    if (!load_scenario_file(scenario, &error)) g_warning("%s", error.c_str());
  } else if (!demo || (g_strcmp0(demo, "0") != 0 && g_ascii_strcasecmp(demo, "off") != 0)) {
    // Reached when the variable is unset, and for any value but "0" and "off" in whatever letter
    // case.
    load_demo();
  }
  if (control && *control) {
    // The socket is served from the main context, so it opens at that context's first turn: the
    // program has set itself up by then (GIO may start threads for it, and some of a program's
    // set-up is allowed only while it has none).
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          // This is the idle source's own copy of the path, freed by g_free() when the source
          // goes.
          const char *path = static_cast<const char *>(data);
          std::string error;
          if (!control_socket_start(path, &error))
            g_warning("control socket %s: %s", path, error.c_str());
          return G_SOURCE_REMOVE;
        },
        g_strdup(control), g_free);
  }
}

}  // namespace

// ---- Targets --------------------------------------------------------------------------------

namespace {

using ChannelGetter = gpointer (*)(VyxClient *);

// A name that commands can address and the function that fetches that channel from a client.
struct Channel {
  const char *name;
  ChannelGetter get;
};

// Gives every typed getter the one signature the table needs. Calling the getter directly avoids
// casting the function pointer itself, and calling through a pointer of the wrong type is
// undefined.
template <typename T, T *(*Get)(VyxClient *)>
gpointer channel_of(VyxClient *client) {
  return Get(client);
}

// is_target_name() and command_target() both search this table, so a new row makes a channel known
// to the two of them.
const Channel kChannels[] = {
    {"display", channel_of<VyxDisplay, vyx_client_get_display>},
    {"audio", channel_of<VyxAudio, vyx_client_get_audio>},
    {"keyboard", channel_of<VyxKeyboard, vyx_client_get_keyboard>},
    {"pointer", channel_of<VyxPointer, vyx_client_get_pointer>},
    {"webcam", channel_of<VyxWebcam, vyx_client_get_webcam>},
    {"smartcard", channel_of<VyxSmartcard, vyx_client_get_smartcard>},
    {"timezone", channel_of<VyxTimezone, vyx_client_get_timezone>},
    {"stats", channel_of<VyxStats, vyx_client_get_stats>},
    {"printer", channel_of<VyxPrinter, vyx_client_get_printer>},
    {"collaboration", channel_of<VyxCollaboration, vyx_client_get_collaboration>},
    {"webauthn", channel_of<VyxWebauthn, vyx_client_get_webauthn>},
    {"filestorage", channel_of<VyxFilestorage, vyx_client_get_filestorage>},
    {"notification-store", channel_of<VyxNotificationStore, vyx_client_get_notification_store>},
};

}  // namespace

bool is_target_name(std::string_view name) {
  // These four are not channels and are handled by name in command_target(); the two functions
  // must accept the same names.
  if (name == "client" || name == "authenticator" || name == "reconnection-token-provider" ||
      name == "gateway-token-provider") {
    return true;
  }
  for (const auto &channel : kChannels) {
    if (name == channel.name) return true;
  }
  return false;
}

// The pointer returned is borrowed: the caller must not unref it or keep it beyond the command.
GObject *command_target(const std::string &name, std::string *error) {
  // Starts the tracking even when no scenario was ever loaded, though only objects created from
  // here on are found.
  install_hooks();
  // "client" is left out on purpose of this choice: channel names need the client as well, so it
  // is looked up below for both.
  GWeakRef *latest = name == "authenticator"                 ? &tracking().authenticator
                     : name == "reconnection-token-provider" ? &tracking().reconnection_provider
                     : name == "gateway-token-provider"      ? &tracking().gateway_provider
                                                             : nullptr;
  if (latest) {
    auto *object = static_cast<GObject *>(g_weak_ref_get(latest));
    if (!object) {
      *error = "no " + name + " exists";
      return nullptr;
    }
    // Its owner keeps it alive while the command runs on the main context.
    g_object_unref(object);
    return object;
  }
  auto *client = static_cast<GObject *>(g_weak_ref_get(&tracking().client));
  // Comes before the name is looked up in the table, so with no client even an unknown name gets
  // this answer.
  if (!client) {
    *error = "no client exists";
    return nullptr;
  }
  g_object_unref(client);
  if (name == "client") return client;
  for (const auto &channel : kChannels) {
    if (name == channel.name) {
      auto *object = static_cast<GObject *>(channel.get(VYX_CLIENT(client)));
      if (!object) *error = "the client has no " + name + " channel";
      return object;
    }
  }
  *error = "no SDK object is called \"" + name + "\"";
  return nullptr;
}

// ---- Scenarios ------------------------------------------------------------------------------

bool load_scenario_text(std::string_view text, const std::string &name, std::string *error) {
  return install(text, name, error);
}

bool load_scenario_file(const char *path, std::string *error) {
  char *contents = nullptr;
  gsize length = 0;
  GError *read_error = nullptr;
  if (!g_file_get_contents(path, &contents, &length, &read_error)) {
    *error = std::string("scenario ") + path + ": " + read_error->message;
    g_error_free(read_error);
    return false;
  }
  // The path also serves as the scenario's name in messages. The length is passed on, as the text
  // is a view and not read up to a terminator.
  bool ok = install(std::string_view(contents, length), path, error);
  // A scenario holds the passwords of its users.
  wipe_bytes(contents, length);
  g_free(contents);
  return ok;
}

bool demo_playing() {
  std::lock_guard lock(state().mutex);
  // The demo is told apart only by the name its scenario was loaded under.
  return state().scenario && state().scenario->name == kDemoScenarioName;
}

void clear_scenario() {
  std::lock_guard lock(state().mutex);
  // Also stops a timeline that is under way: the new generation makes timeline_check() leave out
  // entries it has already collected.
  reset_timeline_locked();
  state().scenario.reset();
}

// Works in two steps: under the lock it collects the due entries and sets the timer for the next
// one, then it runs the collected commands without the lock, since a command may load a scenario
// or bring control back here.
void timeline_check() {
  // Holds copies, which stay valid when a command replaces the scenario they came from.
  std::vector<TimelineEntry> due;
  {
    std::lock_guard lock(state().mutex);
    if (!state().scenario || !state().timeline_start_us) return;
    // Calls come from the timer, from a start and from clock changes, so an older timer may still
    // be waiting; dropping it keeps at most one.
    cancel_timer_locked();
    const auto &timeline = state().scenario->timeline;
    // The clock gives microseconds. Started at 2000000 and now at 2450000, 450 ms have passed:
    // entries at 100 and 450 are due, and one at 500 waits 50 ms.
    gint64 elapsed_ms = (vyx_standin_clock_get_time() - *state().timeline_start_us) / 1000;
    while (state().timeline_next < timeline.size() &&
           static_cast<gint64>(timeline[state().timeline_next].at_ms) <= elapsed_ms) {
      // The index moves on before the command runs, so a nested check does not take the same entry
      // again.
      due.push_back(timeline[state().timeline_next++]);
    }
    if (state().timeline_next < timeline.size()) {
      // On the real clock the next entry falls due by itself; a manual clock moves only through
      // "clock-advance", which checks again.
      gint64 wait_ms = static_cast<gint64>(timeline[state().timeline_next].at_ms) - elapsed_ms;
      state().timer =
          g_timeout_source_new(static_cast<guint>(std::clamp<gint64>(wait_ms, 1, G_MAXINT32)));
      g_source_set_callback(state().timer, on_timer, nullptr, nullptr);
      g_source_set_name(state().timer, "vyx-standin timeline");
      g_source_attach(state().timer, g_main_context_default());
    }
  }
  guint64 generation;
  {
    std::lock_guard lock(state().mutex);
    generation = state().generation;
  }
  for (const auto &entry : due) {
    {
      // A command may load another scenario, which ends this timeline.
      std::lock_guard lock(state().mutex);
      // Clearing the scenario changes the generation as well, so the remaining collected entries
      // are dropped in that case too.
      if (state().generation != generation) return;
    }
    run_logged(entry.command, "timeline " + entry.name);
  }
}

}  // namespace vyx::standin

// ---- Control API ----------------------------------------------------------------------------

gboolean vyx_standin_load_scenario(const char *path, GError **error) {
  using namespace vyx::standin;
  // NULL asks for no scenario at all and always succeeds.
  if (!path) {
    clear_scenario();
    return TRUE;
  }
  std::string text;
  if (!load_scenario_file(path, &text)) {
    // Every failure gets this one code, an unreadable file included; the text tells them apart.
    // The literal form is needed because paths and JSON text may contain percent signs.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, text.c_str());
    return FALSE;
  }
  return TRUE;
}

// The reply is a copy the caller frees with g_free(). A failed command still gives reply text;
// NULL comes back only for a NULL line.
char *vyx_standin_control_run(const char *line) {
  g_return_val_if_fail(line != nullptr, nullptr);
  return g_strdup(vyx::standin::run_control_line(line).c_str());
}
