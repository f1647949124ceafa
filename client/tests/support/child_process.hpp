#pragma once

// A real corvanesclient process started by a test, its output collected without blocking the
// test's main loop.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::app::testing {

struct ChildResult {
  bool done = false;
  bool exited = false;  // ended by itself rather than by a signal
  int status = -1;
  std::string out;
  std::string err;
};

// Environment changes for the child: a value sets the variable, none removes it.
using corvanes::testing::EnvChanges;

// Starts corvanesclient with `words` after the program name. `on_exit` runs from the main loop
// once the process has ended and its output is read.
inline std::shared_ptr<ChildResult> spawn_client(const std::vector<std::string>& words, const EnvChanges& env = {},
                                                 std::function<void()> on_exit = {}) {
  auto result = std::make_shared<ChildResult>();
  auto launcher = corvanes::testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), env);
  std::vector<const char*> argv{CORVANESCLIENT_PATH};
  for (const auto& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
  if (!process) {
    ADD_FAILURE() << "could not start corvanesclient: " << error->message;
    result->done = true;
    if (on_exit) on_exit();
    return result;
  }
  struct Pending {
    std::shared_ptr<ChildResult> result;
    std::function<void()> on_exit;
  };
  g_subprocess_communicate_utf8_async(
      process.get(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        auto* process = G_SUBPROCESS(source);
        glib::Unique<gchar> out, err;
        glib::Unique<GError> error;
        if (!g_subprocess_communicate_utf8_finish(process, async, out.out(), err.out(), error.out()))
          ADD_FAILURE() << "reading corvanesclient's output failed: " << error->message;
        ChildResult& r = *pending->result;
        r.out = std::string(out.view());
        r.err = std::string(err.view());
        r.exited = g_subprocess_get_if_exited(process);
        r.status = r.exited ? g_subprocess_get_exit_status(process) : -1;
        r.done = true;
        if (pending->on_exit) pending->on_exit();
      },
      new Pending{result, std::move(on_exit)});
  return result;
}

}  // namespace corvanes::app::testing
