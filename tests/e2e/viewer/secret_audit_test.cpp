// The secret audit itself: it finds a planted secret in each written form and each place, rotated
// logs included, and a viewer run at the most verbose log level passes it.
#include "tests/e2e/support/secret_audit.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::e2e::viewer {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

std::string gzip(const std::string& text) {
  auto compressor = glib::adopt_ref(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
  auto sink = glib::adopt_ref(g_memory_output_stream_new_resizable());
  auto stream = glib::adopt_ref(g_converter_output_stream_new(sink.get(), G_CONVERTER(compressor.get())));
  gsize written = 0;
  g_output_stream_write_all(stream.get(), text.data(), text.size(), &written, nullptr, nullptr);
  g_output_stream_close(stream.get(), nullptr, nullptr);
  auto* memory = G_MEMORY_OUTPUT_STREAM(sink.get());
  return std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                     g_memory_output_stream_get_data_size(memory));
}

TEST(SecretAudit, EveryWrittenFormDiffersFromTheRawValueAndIsFoundWherePlanted) {
  const std::string secret = KnownSecrets::password;
  const struct {
    const char* form;
    std::string text;
  } planted[] = {
      {"raw", "user " + secret + " end"},
      {"JSON-escaped", R"({"password":"Pa\"ss\\w0rd ü&x=1+2'"})"},
      {"JSON-escaped ASCII", R"({"password":"Pa\"ss\\w0rd \u00fc&x=1+2'"})"},
      {"percent-encoded", "password=Pa%22ss%5Cw0rd%20%C3%BC%26x%3D1%2B2%27"},
      {"form-encoded", "password=Pa%22ss%5Cw0rd+%C3%BC%26x%3D1%2B2'"},
  };
  for (const auto& p : planted) {
    const auto hits = find_secrets({{"a place", p.text}}, {{"password", secret}});
    EXPECT_THAT(hits, Contains(Field(&SecretHit::place, "a place"))) << p.form;
  }
  // Every known secret has forms that differ from it, so the audit reads more than the raw text.
  for (const auto& known : known_secrets()) EXPECT_GE(written_forms(known.value).size(), 4u) << known.name;
  // Texts near a secret are no hit; an empty secret proves nothing and is one.
  EXPECT_TRUE(find_secrets({{"a place", "Pa\"ss\\w0rd"}}, {{"password", secret}}).empty());
  EXPECT_EQ(find_secrets({{"a place", "anything"}}, {{"nothing", ""}}).size(), 1u);
}

TEST(SecretAudit, RotatedLogsAreReadDecompressedAndABrokenOneIsReported) {
  corvanes::testing::TempFolder folder;
  std::ofstream(folder / "viewer.log") << "clean\n";
  std::ofstream(folder / "viewer.1.log.gz", std::ios::binary) << gzip("token " + KnownSecrets::auth_token + "\n");
  std::ofstream(folder / "viewer.2.log.gz", std::ios::binary) << std::string("\x1f\x8b not gzip at all", 18);
  std::vector<std::string> unreadable;
  const auto places = log_folder_places(folder.path(), &unreadable);
  ASSERT_EQ(places.size(), 3u);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_THAT(unreadable[0], HasSubstr("viewer.2.log.gz"));
  const auto hits = find_secrets(places, known_secrets());
  ASSERT_EQ(hits.size(), 1u) << describe(hits);
  EXPECT_EQ(hits[0].secret, "authentication token");
  EXPECT_EQ(hits[0].place, "the log file viewer.1.log.gz");
}

class SecretAuditRoad : public ViewerRoadTest {};

// The most verbose viewer, given every known secret it takes on its command line, leaves none of
// them behind; a leak planted in its own output is found.
TEST_F(SecretAuditRoad, AViewerGivenTheSecretsLeavesNoneAndAPlantedLeakIsFound) {
  glib::Unique<gchar> proxy_password(g_uri_escape_string(KnownSecrets::proxy_password.c_str(), nullptr, FALSE));
  RoadOptions options;
  options.args = {"--extension-data", KnownSecrets::extension_data, "--proxy",
                  std::string("http://proxy-user:") + proxy_password.get() + "@127.0.0.1:9",
                  connection_uri("127.0.0.1", 9, "desk-1", KnownSecrets::auth_token)};
  // No session answers: the connection stays pending until the viewer is stopped.
  options.scenario = nlohmann::json{{"outcomes", {{{"operation", "vyx_client_connect_async"}, {"hold", true}}}}};
  options.child_marker = false;
  auto viewer = start_viewer("audit", std::move(options));
  ASSERT_TRUE(viewer->log_has("Starting up application"));
  ASSERT_TRUE(viewer->log_has("Connecting"));
  EXPECT_TRUE(viewer->screenshot("connecting"));
  viewer->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(viewer->harness().wait_for_exit(kRoadWait), 0);
  // The log was written at the most verbose level.
  EXPECT_THAT(viewer->log_text(), HasSubstr(" DEBUG "));
  expect_no_secret({viewer.get()});

  auto places = viewer->audit_places();
  places.push_back({"a planted line", std::string("{\"token\":\"auth t0ken \\\"a\\\"\\\\b \xc3\xa9/+=\"}")});
  const auto hits = find_secrets(places, known_secrets());
  ASSERT_EQ(hits.size(), 1u) << describe(hits);
  EXPECT_EQ(hits[0].place, "a planted line");
}

}  // namespace
}  // namespace corvanes::e2e::viewer
