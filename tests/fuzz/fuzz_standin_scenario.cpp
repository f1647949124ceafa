// Scenario files of the SDK stand-in (VYX_STANDIN_SCENARIO, or a test's scenario): the input is
// the file's content, loaded through the stand-in's loader, which checks every entry before it
// applies any.
//
// Checks: a refused scenario comes with an error text in UTF-8; a loaded one can be forgotten
// again. The file lies in memory (/dev/shm) where the system has it.

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_target.hpp"
#include "vyx-standin/control.h"
#include "vyx/vyx.h"

namespace {

GLogWriterOutput quiet_scenario_log(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

// The file of this process, removed at exit.
struct ScenarioFile {
  std::string path;
  ScenarioFile() {
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : g_get_tmp_dir();
    path = folder + "/fuzz_standin_scenario." + std::to_string(getpid()) + ".json";
    g_log_set_writer_func(quiet_scenario_log, nullptr, nullptr);
  }
  ~ScenarioFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScenarioFile file;
  FILE* out = std::fopen(file.path.c_str(), "wb");
  FUZZ_CHECK(out != nullptr, "the scenario file cannot be opened");
  const bool written = std::fwrite(data, 1, size, out) == size;
  FUZZ_CHECK(std::fclose(out) == 0 && written, "the scenario file cannot be written");

  GError* error = nullptr;
  if (!vyx_standin_load_scenario(file.path.c_str(), &error)) {
    FUZZ_CHECK(error != nullptr, "a refused scenario without an error");
    const std::string message = error->message;
    g_error_free(error);
    FUZZ_CHECK(!message.empty(), "a refused scenario with an empty error");
    FUZZ_CHECK(g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr),
               "an error that is not UTF-8");
  } else {
    FUZZ_CHECK(error == nullptr, "a loaded scenario with an error");
  }
  FUZZ_CHECK(vyx_standin_load_scenario(nullptr, nullptr), "the scenario cannot be forgotten");
  vyx_standin_reset();
  return 0;
}
