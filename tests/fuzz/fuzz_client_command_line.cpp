// The client's command line beyond the launch URI: the input is the argument words, separated by
// NUL bytes, parsed by GLib with the client's option table as its application does; the flags
// and texts are read from the options dictionary, every remaining argument is read as a launch
// URI, and the "client-options" text is split into the words handed on to the streaming viewer.
//
// Checks: when every option word carries its value after "=" (or is a flag), the flags and the
// last "client-options" text are what the words gave; the viewer's words are not empty, carry no
// white space and split the same again once joined with blanks. Help words (which print and end
// the process) are left out.

#include <gio/gio.h>
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/config/cli_args.hpp"
#include "client/src/config/launch_uri.hpp"
#include "client/src/config/option_names.hpp"
#include "client/src/window/mirel_window_streaming.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace app = corvanes::app;
namespace config = corvanes::config;

namespace {

bool ends_the_process(std::string_view word) {
  if (word.starts_with("--help") || word.starts_with("--gapplication")) return true;
  if (word.size() > 1 && word[0] == '-' && word[1] != '-') return word.find_first_of("h?") != std::string_view::npos;
  return false;
}

struct Expected {
  bool l3 = false, l4 = false, embedded_mode = false;
  std::optional<std::string> client_options;
};

// What the words give when each is "--name=value" or a flag; none for any other form.
std::optional<Expected> expected_of(const std::vector<std::string>& words) {
  Expected out;
  for (const std::string& word : words) {
    if (word == "--") break;
    if (!word.starts_with("-")) continue;  // a remaining argument
    if (!word.starts_with("--")) return std::nullopt;
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const bool flag =
        name == config::option::kL3 || name == config::option::kL4 || name == config::option::kEmbeddedMode;
    if (flag != (equals == std::string::npos)) return std::nullopt;
    if (name == config::option::kL3)
      out.l3 = true;
    else if (name == config::option::kL4)
      out.l4 = true;
    else if (name == config::option::kEmbeddedMode)
      out.embedded_mode = true;
    else if (name == config::option::kClientOptions)
      out.client_options = word.substr(equals + 1);
    else if (name != config::option::kWebClient)
      return std::nullopt;
  }
  return out;
}

struct Outcome {
  bool ran = false;
  config::CliArgs args;
  std::vector<std::string> remaining;
};

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  GVariantDict* options = g_application_command_line_get_options_dict(command_line);
  outcome->args = config::CliArgs::from_options(options);
  corvanes::glib::Unique<GVariant> remaining(g_variant_dict_lookup_value(options, config::option::kRemaining, nullptr));
  if (remaining && g_variant_is_of_type(remaining.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** strings = g_variant_get_strv(remaining.get(), &n);
    for (gsize i = 0; i < n; ++i) outcome->remaining.emplace_back(strings[i]);
    g_free(strings);
  }
  outcome->ran = true;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    g_set_printerr_handler([](const gchar*) {});
    // Each run's application connects to the session bus. With no bus named, GIO would start
    // dbus-launch at every run to look for the display's bus; the parse needs none.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", TRUE);
    return true;
  }();
  static_cast<void>(quiet);
  std::vector<std::string> words = corvanes::fuzz::command_line_words(
      data, size, "corvanesclient", [](const std::string& word) { return !ends_the_process(word); });

  auto application = corvanes::glib::Ref<GApplication>::adopt(g_application_new(
      nullptr, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
  auto entries = app::application_option_entries();
  g_application_add_main_option_entries(application.get(), entries.data());
  Outcome outcome;
  g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), &outcome);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  g_application_run(application.get(), static_cast<int>(words.size()), argv.data());
  if (!outcome.ran) return 0;

  config::LaunchValues values;
  for (const std::string& argument : outcome.remaining) config::parse_launch_uri(argument, values);

  if (auto expected = expected_of(std::vector<std::string>(words.begin() + 1, words.end()))) {
    FUZZ_CHECK(outcome.args.l3 == expected->l3 && outcome.args.l4 == expected->l4, "the logging flags");
    FUZZ_CHECK(outcome.args.embedded_mode == expected->embedded_mode, "the embedded-mode flag");
    FUZZ_CHECK(outcome.args.client_options == expected->client_options, "the client-options text");
  }
  if (outcome.args.client_options) {
    const auto viewer_words = corvanes::window::split_words(*outcome.args.client_options);
    std::string joined;
    for (const std::string& word : viewer_words) {
      FUZZ_CHECK(!word.empty(), "an empty word for the viewer");
      // GLib's white space (which leaves out the vertical tab) splits them.
      FUZZ_CHECK(word.find_first_of(" \t\n\r\f") == std::string::npos, "a word with white space: " + word);
      joined += word + " ";
    }
    FUZZ_CHECK(corvanes::window::split_words(joined) == viewer_words, "the words split differently once joined");
  }
  return 0;
}
