// The built-in demo: what the stand-in plays when no scenario is given, so that a person can try
// the viewer without a server. Any host answers; the demo fixture's user signs in and is offered
// two sessions that show the drawn desktop; the storage and print-spool folders live under the
// user's cache folder. Everything the server reports about itself says it is a demonstration.
#include <vyx/vyx.h>

#include <glib/gstdio.h>

#include <string>

#include "internal.hpp"
#include "scenario.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {
namespace {

// The demo fixture's sign-in: a published demonstration account of the built-in demo, which
// reaches nothing but the stand-in's own drawn desktop. It is not a secret of any real system.
constexpr char kDemoFixtureUser[] = "demo";
constexpr char kDemoFixturePassword[] = "demo";

constexpr char kDemoHost[] = "demonstration (no real server)";
constexpr char kDemoOs[] = "Demonstration desktop of the SDK stand-in";
constexpr char kDemoVersion[] = "demo";

// A folder of the demo under "<cache>/vyx-standin/", made owner-only when missing.
std::string demo_folder(const char *name) {
  OwnedChars path(g_build_filename(g_get_user_cache_dir(), "vyx-standin", name, nullptr));
  if (g_mkdir_with_parents(path.get(), 0700) != 0) {
    g_warning("demo folder %s cannot be made: %s", path.get(), g_strerror(errno));
  }
  return path.get();
}

JsonValue object(std::initializer_list<std::pair<const char *, JsonValue>> members) {
  JsonValue::Object out;
  for (const auto &[key, value] : members) out.push_back({key, value, 0});
  return JsonValue(std::move(out));
}

}  // namespace

void load_demo() {
  std::string storage = demo_folder("storage");
  std::string spool = demo_folder("spool");
  JsonValue scenario = object({
      {"description", JsonValue("Built-in demonstration: no real server is reached")},
      {"users", JsonValue(JsonValue::Array{object({{"username", JsonValue(kDemoFixtureUser)},
                                                   {"password", JsonValue(kDemoFixturePassword)}})})},
      {"sessions", JsonValue(JsonValue::Array{object({{"id", JsonValue("demo-desktop-1")}}),
                                              object({{"id", JsonValue("demo-desktop-2")}})})},
      {"server-info", object({{"arch", JsonValue("demo")},
                              {"hostname", JsonValue(kDemoHost)},
                              {"os", JsonValue(kDemoOs)},
                              {"version", JsonValue(kDemoVersion)}})},
      {"extensions",
       JsonValue(JsonValue::Array{object({{"name", JsonValue("demonstration")},
                                          {"description", JsonValue("This desktop is a demonstration of the "
                                                                    "SDK stand-in, not a remote computer")},
                                          {"path", JsonValue(nullptr)},
                                          {"pid", JsonValue(nullptr)},
                                          {"namespace", JsonValue(nullptr)}})})},
      {"storage-folder", JsonValue(storage)},
      {"spool-folder", JsonValue(spool)},
      {"cameras", JsonValue(JsonValue::Array{object({{"id", JsonValue(0)}, {"name", JsonValue("Demonstration camera")}})})},
  });
  std::string error;
  if (!load_scenario_text(corvanes::json::to_json(scenario), "(built-in demo)", &error)) {
    g_warning("%s", error.c_str());
  }
}

}  // namespace vyx::standin
