#pragma once

// Applies a command line to a connection configuration the way the viewer's application does: the
// viewer's main options on a plain application, its "command-line" handler applying the parsed
// dictionary. No test framework, so the fuzz targets use it too.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/config/option_table.hpp"

namespace viewer::config::testing {

// `words` is the whole command line, the program's name first. False when the parser refused the
// words (the handler never ran).
inline bool apply_command_line_words(ConnectionConfig& config, std::vector<std::string> words) {
  auto app = corvanes::glib::Ref<GApplication>::adopt(g_application_new(
      nullptr, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
  add_main_options(app.get());
  struct State {
    ConnectionConfig* config;
    bool ran = false;
  } state{&config};
  g_signal_connect(app.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                     auto* s = static_cast<State*>(data);
                     s->config->apply_command_line(command_line);
                     s->ran = true;
                     return 0;
                   }),
                   &state);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  g_application_run(app.get(), static_cast<int>(words.size()), argv.data());
  return state.ran;
}

}  // namespace viewer::config::testing
