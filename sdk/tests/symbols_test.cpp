// Every function that the SDK headers declare is exported by libvyx.so.0, nothing else is, and
// this test calls each one (through CALL, which notes the name). The list of declared functions
// is read from the headers themselves, so a new declaration that is not exported, or not called
// here, fails the test. None of the calls writes to standard output.
#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tests/support/completion.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/support/standin.hpp"

namespace {

using corvanes::testing::Completion;
using vyx_test::Error;

// ---- What the headers declare -----------------------------------------------------------------

std::string without_comments_and_directives(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text.compare(i, 2, "//") == 0) {
      // `i` stops on the newline instead of behind it, so the next round copies the newline and
      // the following line stays a line of its own. Without that, a directive after a line that
      // ends in a comment would no longer start its line and would be kept.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else {
      // compare() clamps its range at the end of the text, so the two-character tests above are
      // also valid on the last character, which then falls through to this copy.
      out += text[i++];
    }
  }
  // The second pass drops each line whose first character after blanks and tabs is `#`, together
  // with the lines that a backslash carries on from it.
  std::istringstream lines(out);
  std::string line, kept;
  bool continued = false;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    bool directive = continued || (first != std::string::npos && line[first] == '#');
    // This is computed after `directive`, because `directive` needs the value left by the line
    // before. For `#define A \`, then `b \`, then `c`, the flag goes true, true, false: all three
    // lines are dropped and the line after them is kept again. A backslash at the end of an
    // ordinary line has no effect.
    continued = directive && !line.empty() && line.back() == '\\';
    if (!directive) kept += line + "\n";
  }
  // Every kept line ends in a newline here, the last one too, even if the header had none there.
  return kept;
}

// The headers of the include folders, as "vyx/vyx-client.h".
std::vector<std::string> public_headers() {
  // Each folder is read without its subfolders, and g_dir_read_name gives no fixed order. The
  // callers do not depend on one: they search the list or collect into a set.
  std::vector<std::string> headers;
  for (const char *folder : {"vyx", "vyx-standin"}) {
    std::string path = std::string(VYX_SDK_INCLUDE_DIR) + "/" + folder;
    // A folder that cannot be opened is recorded as a failure, but the loop goes on to the next
    // one, since g_dir_read_name and g_dir_close need a real GDir.
    GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
    EXPECT_NE(dir, nullptr) << path;
    if (!dir) continue;
    while (const char *name = g_dir_read_name(dir)) {
      // The name belongs to the GDir and may be overwritten by the next read, so it is copied into
      // a string here, with the folder in front to keep equal file names of the two folders apart.
      if (g_str_has_suffix(name, ".h")) headers.push_back(std::string(folder) + "/" + name);
    }
    g_dir_close(dir);
  }
  return headers;
}

// Reads each public header afresh on every call and collects the names in a set, so a function
// declared in two places counts once. The export tests and Coverage all take their list from here,
// which is why an empty or wrong result would weaken all of them at once.
std::set<std::string> declared_functions() {
  std::set<std::string> names;
  // `[^;(]` keeps the match from crossing a semicolon or an opening parenthesis, so the captured
  // word is the one right before the first `(` after VYX_API. `VYX_API char
  // *vyx_proxy_get_uri(VyxProxy *proxy);` gives `vyx_proxy_get_uri`. The class accepts newlines,
  // so a return type on a line of its own works. A macro with arguments between VYX_API and the
  // function name would be captured in place of the name.
  const std::regex declaration(R"(VYX_API\b[^;(]*?\b([A-Za-z_][A-Za-z_0-9]*)\s*\()");
  for (const auto &header : public_headers()) {
    std::ifstream in(std::string(VYX_SDK_INCLUDE_DIR) + "/" + header);
    EXPECT_TRUE(in.good()) << header;
    std::stringstream content;
    content << in.rdbuf();
    // Needed before the search: a line such as `#define VYX_API __attribute__((...))` matches the
    // pattern too and would add `__attribute__` to the set, and a declaration that is commented
    // out would count as a real one.
    std::string code = without_comments_and_directives(content.str());
    for (std::sregex_iterator it(code.begin(), code.end(), declaration), end; it != end; ++it) {
      // Group 1 is the bare name, without the return type or the parenthesis.
      names.insert((*it)[1].str());
    }
  }
  return names;
}

// Guards the other checks against passing on nothing. With no headers found, the loops over
// declared names would run zero times and report no error, so one known header and one known
// function from each of the two folders must turn up.
TEST(SymbolsTest, TheHeadersAreFoundAndDeclareTheApi) {
  auto headers = public_headers();
  EXPECT_NE(std::find(headers.begin(), headers.end(), "vyx/vyx-client.h"), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), "vyx-standin/control.h"), headers.end());
  auto names = declared_functions();
  EXPECT_TRUE(names.count("vyx_client_connect_async"));
  EXPECT_TRUE(names.count("vyx_standin_reset"));
  EXPECT_FALSE(names.count("__attribute__")) << "a macro definition was read as a declaration";
}

// ---- What was called ------------------------------------------------------------------------

std::mutex called_mutex;
// The set is a function-local static, so it is built at its first use, whatever the order in which
// globals are initialised. The reference is handed out without the lock: note_call takes the mutex
// for its insert, and Coverage reads the set after the tests have ended.
std::set<std::string> &called_names() {
  static std::set<std::string> names;
  return names;
}
// The name is stored as a copy in a set, so calling a function many times leaves one entry.
void note_call(const char *name) {
  std::lock_guard lock(called_mutex);
  called_names().insert(name);
}

// The comma expression first notes the name and then yields the function itself, so the argument
// list goes after the macro: `CALL(f)(x)` notes "f" and calls f(x). The name is noted when the
// expression is evaluated, not when the function runs. A list such as `{CALL(a), CALL(b)}`
// therefore counts both at once, and the loop over it has to make the real calls.
#define CALL(function) (note_call(#function), function)

// A global gtest environment is torn down once, after the last test, which is the first moment
// when the set of noted names is complete. A failed expectation there fails the whole run,
// although it belongs to no single test.
class Coverage : public ::testing::Environment {
 public:
  void TearDown() override {
    // The comparison is with the literal text `*`. A filter that selects all tests in some other
    // spelling also turns the check off.
    if (::testing::GTEST_FLAG(filter) != "*") return;  // a partial run calls only some
    if (!corvanes::testing::display_unavailable().empty()) {
      // The display case said why it did not run (a skip, or a failure as root).
      std::printf(
          "Not checked that every declared function was called: the calls on a display were not "
          "made.\n");
      // Without a display the names that are called just in the display parts would be listed as
      // missing, so the whole comparison is left out and the message above says so.
      return;
    }
    // The missing names are gathered into one string, so a single failure lists them all in sorted
    // order.
    std::string missing;
    for (const auto &name : declared_functions()) {
      if (!called_names().count(name)) missing += " " + name;
    }
    EXPECT_TRUE(missing.empty()) << "declared but never called:" << missing;
  }
};

// The variable exists so that the registration runs during static initialisation, before main
// starts the tests; an environment added after that would be too late. gtest owns the object and
// deletes it, so nothing here may do so.
[[maybe_unused]] auto *const coverage = ::testing::AddGlobalTestEnvironment(new Coverage);

// ---- Exports ---------------------------------------------------------------------------------

TEST(SymbolsTest, EveryDeclaredFunctionIsExportedByTheLibrary) {
  // Looks the names up at run time in the process itself, where the next test reads the symbol
  // table of the library file. This one also notices a name that is resolved from somewhere else.
  auto declared = declared_functions();
  // A lower bound that catches a pattern or a header that suddenly yields far fewer names. If more
  // than a few functions are removed from the API on purpose, this number may need to come down.
  ASSERT_GT(declared.size(), 300u);
  for (const auto &name : declared) {
    // RTLD_DEFAULT searches the program and the libraries loaded with it in the usual order, so
    // this finds the definition that an ordinary call by that name would reach.
    void *symbol = dlsym(RTLD_DEFAULT, name.c_str());
    ASSERT_NE(symbol, nullptr) << name << " is not exported";
    Dl_info info{};
    // dladdr returns 0 on failure, unlike most C calls, and `info` is usable only after a nonzero
    // result.
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    // Finding a symbol is not enough, since the test program or another library could define the
    // same name. The check looks for a part of the path, so a file name with further version
    // digits behind `libvyx.so.0` passes as well.
    EXPECT_NE(std::string(info.dli_fname).find("libvyx.so.0"), std::string::npos)
        << name << " comes from " << info.dli_fname;
  }
}

// Runs nm on the library's dynamic symbol table and compares the result with the headers in both
// directions. Kinds are not told apart, except for the absolute ones that are skipped, so an
// exported variable fails the test just as an undeclared function does.
TEST(SymbolsTest, TheLibraryExportsNothingButTheDeclaredFunctions) {
  char *output = nullptr;
  int status = 0;
  // The flags do not include a search of PATH, so VYX_NM has to be a path to the program. The
  // nullptr ends the argument list.
  const char *argv[] = {VYX_NM, "-D", "--defined-only", VYX_SDK_LIBRARY, nullptr};
  Error error;
  // The message is read only if the assertion fails, and in that case g_spawn_sync has set the
  // error; on success the pointer would be null.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &output, nullptr, &status, error.out()))
      << error.error->message;
  // g_spawn_sync succeeds as soon as the program was started and waited for. `status` is the raw
  // wait status, so this separate check is what notices a nonzero exit or a signal.
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  auto declared = declared_functions();
  std::set<std::string> exported;
  std::istringstream lines(output);
  // The stream has made its own copy of the text, so the buffer can be released before the lines
  // are read.
  g_free(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line has the form `0000000000012340 T vyx_proxy_new`: address, kind, name. Lines with
    // fewer than three fields, such as blank ones, make the extraction fail and are passed over.
    if (!(fields >> address >> kind >> name)) continue;
    if (kind == "A") continue;  // version nodes
    exported.insert(name);
    EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
  }
  // The other direction. Both loops use EXPECT, so one run reports all differences and does not
  // stop at the first.
  for (const auto &name : declared) {
    EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
  }
}

// ---- Calls ---------------------------------------------------------------------------------

class SymbolCalls : public corvanes::testing::StandinTest {
 protected:
  // The capture starts last, so anything the base class writes while it sets up is not blamed on
  // the SDK.
  void SetUp() override {
    StandinTest::SetUp();
    capture_.emplace(STDOUT_FILENO);
  }
  // gtest calls this even when SetUp ended early. The capture is an optional for that reason: if
  // it was never started, there is nothing to finish or compare, and only the base class is torn
  // down.
  void TearDown() override {
    if (capture_) {
      // The capture is finished before the comparison, so that the failure message of EXPECT_EQ
      // reaches the real standard output. gtest reports to standard output as well, so a failed
      // expectation in a test body can show up in `written` and cause a second failure here.
      std::string written = capture_->finish();
      capture_.reset();
      EXPECT_EQ(written, "") << "the SDK wrote to standard output";
    }
    StandinTest::TearDown();
  }

  // Waits for one asynchronous call and then hands its result to `finish`, which makes the
  // matching _finish call. ASSERT_TRUE leaves just this helper: on a timeout the result is not
  // touched and the test body carries on with its next line. The Completion is passed to the SDK
  // by address, so it has to live until its callback has run.
  template <typename Finish>
  void await(Completion &done, Finish finish) {
    ASSERT_TRUE(done.wait());
    finish(done.result);
  }

 private:
  std::optional<corvanes::testing::OutputCapture> capture_;
};

// The type functions are called inside the braces, so the list holds GType values. The folder
// getters further down are listed uncalled, which works because they share one signature, and are
// called in the loop.
TEST_F(SymbolCalls, EnumerationsErrorsAndGlobalFunctions) {
  for (GType type : {CALL(vyx_feature_status_get_type)(), CALL(vyx_transport_type_get_type)(),
                     CALL(vyx_transport_selection_get_type)(),
                     CALL(vyx_extensions_manager_load_policy_get_type)(),
                     CALL(vyx_notification_level_get_type)()}) {
    EXPECT_TRUE(G_TYPE_IS_ENUM(type));
  }
  EXPECT_EQ(CALL(vyx_certificate_acceptance_from_flags)(G_TLS_CERTIFICATE_NO_FLAGS),
            VYX_CERTIFICATE_ACCEPTANCE_TRUSTED);
  // Zero is the quark for "no string", so a nonzero value shows that the error domain has been
  // registered.
  for (GQuark quark :
       {CALL(vyx_connection_error_quark)(), CALL(vyx_protocol_error_quark)(),
        CALL(vyx_authentication_error_quark)(), CALL(vyx_shared_device_error_quark)()}) {
    EXPECT_NE(quark, 0u);
  }

  for (auto get : {CALL(vyx_dirs_get_data_dir), CALL(vyx_dirs_get_locale_dir),
                   CALL(vyx_dirs_get_sasl_config_dir), CALL(vyx_dirs_get_sasl_plugin_dir)}) {
    // The getter returns a new string that the caller frees.
    char *folder = get();
    EXPECT_NE(folder, nullptr);
    g_free(folder);
  }
  Error error;
  // Initialisation comes before shutdown. The two folders are plain made-up paths, and the call is
  // expected to succeed with them all the same.
  EXPECT_TRUE(CALL(vyx_sasl_init_client)("/plugins", "/config", error.out()));
  CALL(vyx_sasl_shutdown)();
  CALL(vyx_root_certificates_init)();
  EXPECT_TRUE(CALL(vyx_is_valid_kqt_alpn_versions)("Kqt10,Vyx20Basic"));
  // The log set-up writes a real file: into a folder of this test's own.
  char *logs = g_dir_make_tmp("vyx-symbols-XXXXXX", nullptr);
  // An assertion and not an expectation, since the log calls, the unlink and the rmdir below all
  // build on this folder.
  ASSERT_NE(logs, nullptr);
  EXPECT_TRUE(CALL(vyx_log_setup)("viewer", logs, "info", 1 << 20, 5, VYX_LOG_ROTATION_SUFFIX_INDEX,
                                  VYX_LOG_LEVEL_TRACE, TRUE, VYX_LOG_TIMESTAMPS_LOCAL));
  EXPECT_TRUE(CALL(vyx_log_setup_metrics)("viewer", nullptr));
  CALL(vyx_metrics_rotate_files)("viewer-metrics.csv", logs, VYX_LOG_ROTATION_SUFFIX_INDEX, 5);
  char *log_file = g_build_filename(logs, "viewer.log", nullptr);
  // These two lines are checks as much as clean-up. The unlink works only if vyx_log_setup really
  // created `viewer.log`, and rmdir works only on an empty folder, so the metrics calls must not
  // have left a file there.
  EXPECT_EQ(g_unlink(log_file), 0);
  EXPECT_EQ(g_rmdir(logs), 0);
  g_free(log_file);
  g_free(logs);
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_system_resource_monitor_get_type)()));
  VyxSystemResourceMonitor *monitor = CALL(vyx_system_resource_monitor_new)("viewer");
  CALL(vyx_system_resource_monitor_unref)(monitor);
  EXPECT_TRUE(g_type_is_a(CALL(vyx_cursor_get_type)(), G_TYPE_OBJECT));
}

TEST_F(SymbolCalls, ProxiesTargetsUrisAndFiles) {
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_proxy_get_type)()));
  VyxProxy *proxy = CALL(vyx_proxy_new)(VYX_PROXY_TYPE_HTTP, "p", 3128, "u", "pw");
  VyxProxy *parsed = CALL(vyx_proxy_parse)("https://p.example:8443");
  EXPECT_EQ(CALL(vyx_proxy_parse_proxy_type)("socks5"), VYX_PROXY_TYPE_SOCKSV5);
  // Ref and unref cancel out, so the proxy still holds its first reference when the URI is read
  // and is released for good by the last unref. The same pattern is used for targets, layouts and
  // extension infos: a call after the pair would touch freed memory if ref did not count.
  EXPECT_EQ(CALL(vyx_proxy_ref)(proxy), proxy);
  CALL(vyx_proxy_unref)(proxy);
  EXPECT_EQ(CALL(vyx_proxy_get_proxy_type)(parsed), VYX_PROXY_TYPE_HTTPS);
  char *uri = CALL(vyx_proxy_get_uri)(proxy);
  EXPECT_STREQ(uri, "http://p:3128");
  g_free(uri);
  // Called without CALL because the name was noted above; the set needs each name once.
  vyx_proxy_unref(parsed);
  vyx_proxy_unref(proxy);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_session_target_get_type)()));
  VyxSessionTarget *target = CALL(vyx_session_target_new)("s", "t");
  EXPECT_EQ(CALL(vyx_session_target_ref)(target), target);
  EXPECT_STREQ(CALL(vyx_session_target_get_session_id)(target), "s");
  CALL(vyx_session_target_unref)(target);
  vyx_session_target_unref(target);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_connection_url_get_type)()));
  // One URL that fills every field: `u:p@` gives user and password, `h:1` host and port, `/x` the
  // path, the query the transport, the web port 2 and the two tokens, and the fragment `s` the
  // session id. Each part has a different value, so a getter that returns the wrong field is
  // noticed.
  VyxConnectionUrl *url = CALL(vyx_connection_url_parse)(
      "https://u:p@h:1/x?transport=websocket&webport=2&authtoken=a&gatewaytoken=g#s");
  // The getters are asked on the copy, so they also show that the copy carries every field over.
  // Both objects are freed on their own. The strings are not freed, unlike the proxy URI, because
  // they belong to the object.
  VyxConnectionUrl *copy = CALL(vyx_connection_url_copy)(url);
  EXPECT_STREQ(CALL(vyx_connection_url_get_host)(copy), "h");
  EXPECT_STREQ(CALL(vyx_connection_url_get_path)(copy), "/x");
  EXPECT_STREQ(CALL(vyx_connection_url_get_transport)(copy), "websocket");
  EXPECT_STREQ(CALL(vyx_connection_url_get_username)(copy), "u");
  EXPECT_STREQ(CALL(vyx_connection_url_get_password)(copy), "p");
  EXPECT_STREQ(CALL(vyx_connection_url_get_session_id)(copy), "s");
  EXPECT_STREQ(CALL(vyx_connection_url_get_auth_token)(copy), "a");
  EXPECT_STREQ(CALL(vyx_connection_url_get_gateway_token)(copy), "g");
  EXPECT_EQ(CALL(vyx_connection_url_get_port)(copy), 1u);
  EXPECT_EQ(CALL(vyx_connection_url_get_web_port)(copy), 2u);
  CALL(vyx_connection_url_free)(copy);
  vyx_connection_url_free(url);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_connection_file_get_type)()));
  char *folder = g_dir_make_tmp("vyx-symbols-XXXXXX", nullptr);
  char *path = g_build_filename(folder, "c.vyx", nullptr);
  GFile *file = g_file_new_for_path(path);
  VyxConnectionFile *connection = CALL(vyx_connection_file_new)();
  // The values are set, written to the file and loaded back into the same object, and the getters
  // run after that. The folder is the test's own, so no real connection file is touched.
  CALL(vyx_connection_file_set_string)(connection, "connect", "host", "h");
  CALL(vyx_connection_file_set_int)(connection, "connect", "port", 1);
  Error error;
  EXPECT_TRUE(CALL(vyx_connection_file_save)(connection, file, error.out()));
  EXPECT_TRUE(CALL(vyx_connection_file_load)(connection, file, error.out()));
  gboolean found = FALSE;
  char *host = CALL(vyx_connection_file_get_string)(connection, "connect", "host", &found);
  g_free(host);
  EXPECT_EQ(CALL(vyx_connection_file_get_int)(connection, "connect", "port", &found), 1);
  // This key was never set, and the getter answers FALSE for it. `found` is the separate output
  // that lets a caller tell a missing key from a stored false.
  EXPECT_FALSE(CALL(vyx_connection_file_get_boolean)(connection, "options", "fullscreen", &found));
  CALL(vyx_connection_file_unref)(connection);
  // The file goes first because rmdir refuses a folder that is not empty.
  g_remove(path);
  g_rmdir(folder);
  g_object_unref(file);
  g_free(path);
  g_free(folder);
}

TEST_F(SymbolCalls, ClientAuthenticatorAndProbes) {
  auto *client = VYX_CLIENT(g_object_new(CALL(vyx_client_get_type)(), nullptr));
  VyxSessionTarget *target = vyx_session_target_new("s", "t");
  // All three are locals of the whole test, since the SDK keeps their addresses until the
  // callbacks have run. `endpoints` is used much further down.
  Completion connected, probed, endpoints;
  // The argument list on the next line belongs to this expression. Connect and probe are both
  // started before either is awaited, so two operations of different kinds are under way together.
  CALL(vyx_client_connect_async)
  (client, nullptr, target, nullptr, Completion::callback, &connected);
  CALL(vyx_client_probe_server_async)
  ("h", 1, VYX_TRANSPORT_TYPE_QUIC, 1000, nullptr, Completion::callback, &probed);
  await(connected,
        [&](GAsyncResult *r) { EXPECT_TRUE(CALL(vyx_client_connect_finish)(client, r, nullptr)); });
  await(probed,
        [&](GAsyncResult *r) { EXPECT_TRUE(CALL(vyx_client_probe_server_finish)(r, nullptr)); });
  // Comes after the connect has been finished, so there is a connection to end; the status and
  // reason below describe this very call.
  CALL(vyx_client_disconnect)(client);
  EXPECT_EQ(CALL(vyx_client_get_status)(client), VYX_CLIENT_STATUS_DISCONNECTED);
  EXPECT_EQ(CALL(vyx_client_get_disconnection_reason)(client),
            VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER);
  EXPECT_EQ(CALL(vyx_client_get_transport)(client), VYX_TRANSPORT_TYPE_WEBSOCKET);
  // The strings belong to the caller and are released at once. Their values are not checked, and
  // g_free accepts null, so a field that is not set is fine here.
  for (auto get :
       {CALL(vyx_client_get_host), CALL(vyx_client_get_session_id),
        CALL(vyx_client_get_download_folder), CALL(vyx_client_get_server_extension_data)}) {
    g_free(get(client));
  }
  EXPECT_EQ(CALL(vyx_client_get_port)(client), 0u);
  EXPECT_EQ(CALL(vyx_client_get_web_port)(client), 0u);
  CALL(vyx_client_set_extension_data)(client, "x");
  EXPECT_EQ(CALL(vyx_client_get_server_info)(client), nullptr);
  // The proxy and, on the next line, the array come with a reference for the caller, which is
  // dropped here. Neither value is stored in a variable.
  vyx_proxy_unref(CALL(vyx_client_get_proxy)(client));
  g_ptr_array_unref(CALL(vyx_client_get_extensions_info)(client));
  EXPECT_FALSE(CALL(vyx_client_get_https_status)(client, nullptr, nullptr));
  VyxChannelName *name = vyx_channel_name_new_from_string("a::b");
  GBytes *bytes = g_bytes_new_static("x", 1);
  // The channel is registered before the message is sent on it. The bytes wrap a string literal
  // without copying it, which is valid because a literal lives as long as the program.
  EXPECT_TRUE(CALL(vyx_client_register_custom_channel)(client, name, nullptr));
  EXPECT_TRUE(CALL(vyx_client_send_custom_channel_message)(client, name, bytes, nullptr));
  g_bytes_unref(bytes);
  vyx_channel_name_unref(name);
  CALL(vyx_client_reset_idle_timeout)(client);
  CALL(vyx_client_set_enable_enhanced_avsync)(client, TRUE);
  // The client owns these sub-objects and the getters lend them out, so none of the pointers is
  // released. The loop form used for the strings is not possible here because each getter has a
  // different return type.
  EXPECT_NE(CALL(vyx_client_get_audio)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_collaboration)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_display)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_filestorage)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_keyboard)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_notification_store)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_pointer)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_printer)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_smartcard)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_stats)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_timezone)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_webauthn)(client), nullptr);
  EXPECT_NE(CALL(vyx_client_get_webcam)(client), nullptr);
  Error error;
  // A null certificate has no fingerprint: the result is null, and the error that may come with it
  // is taken up by `error`.
  EXPECT_EQ(CALL(vyx_certificate_fingerprint)(nullptr, error.out()), nullptr);

  auto *authenticator =
      VYX_AUTHENTICATOR(g_object_new(CALL(vyx_authenticator_get_type)(), nullptr));
  // Again both operations are started first and awaited afterwards, in the order in which they
  // were started.
  Completion auth_connected, authenticated;
  CALL(vyx_authenticator_connect_async)
  (authenticator, nullptr, Completion::callback, &auth_connected);
  CALL(vyx_authenticator_authenticate_async)
  (authenticator, "u", "p", nullptr, Completion::callback, &authenticated);
  await(auth_connected, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_authenticator_connect_finish)(authenticator, r, nullptr));
  });
  await(authenticated, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_authenticator_authenticate_finish)(authenticator, r, nullptr));
  });
  EXPECT_FALSE(CALL(vyx_authenticator_requires_interaction)(authenticator));
  EXPECT_FALSE(CALL(vyx_authenticator_get_completed)(authenticator));
  // No session targets were given to this authenticator, so the count is 0, and both index 0 and
  // the lookup of "s" give null. An index beyond the end is thus an answer the caller can test for
  // and not an error.
  EXPECT_EQ(CALL(vyx_authenticator_get_n_session_targets)(authenticator), 0u);
  EXPECT_EQ(CALL(vyx_authenticator_get_session_target)(authenticator, 0), nullptr);
  EXPECT_EQ(CALL(vyx_authenticator_get_session_target_by_id)(authenticator, "s"), nullptr);
  EXPECT_FALSE(CALL(vyx_authenticator_get_https_status)(authenticator, nullptr, nullptr));

  EXPECT_TRUE(g_type_is_a(CALL(vyx_probe_endpoint_get_type)(), G_TYPE_OBJECT));
  VyxProbeEndpoint *endpoint = CALL(vyx_probe_endpoint_new)("h:1", VYX_TRANSPORT_TYPE_QUIC);
  g_free(CALL(vyx_probe_endpoint_get_target_host)(endpoint));
  EXPECT_EQ(CALL(vyx_probe_endpoint_get_transport_type)(endpoint), VYX_TRANSPORT_TYPE_QUIC);
  // The function takes an array of endpoints and a count; the address of the single pointer serves
  // as an array of one. One endpoint in gives a list of one out.
  CALL(vyx_probe_endpoints_async)(&endpoint, 1, 5000, nullptr, Completion::callback, &endpoints);
  await(endpoints, [&](GAsyncResult *r) {
    // The finish call hands over the list, so it is released here, inside the callback that
    // received it.
    GListModel *list = CALL(vyx_probe_endpoints_finish)(r, nullptr);
    EXPECT_EQ(g_list_model_get_n_items(list), 1u);
    g_object_unref(list);
  });
  g_object_unref(endpoint);
  g_object_unref(authenticator);
  vyx_session_target_unref(target);
  g_object_unref(client);
}

TEST_F(SymbolCalls, ChannelsAndDescriptions) {
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_channel_name_get_type)()));
  VyxChannelName *name = CALL(vyx_channel_name_new_from_string)("a::b");
  EXPECT_STREQ(CALL(vyx_channel_name_get_representation)(name), "a::b");
  CALL(vyx_channel_name_unref)(name);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_extension_info_get_type)()));
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_virtual_channel_info_get_type)()));
  VyxExtensionInfo *info = vyx_standin_extension_info_new("n", "d", "/p", "1", "ns");
  vyx_standin_extension_info_add_virtual_channel(info, "c", 1, 2,
                                                 VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED);
  EXPECT_EQ(CALL(vyx_extension_info_ref)(info), info);
  CALL(vyx_extension_info_unref)(info);
  EXPECT_STREQ(CALL(vyx_extension_info_get_name)(info), "n");
  EXPECT_STREQ(CALL(vyx_extension_info_get_description)(info), "d");
  EXPECT_STREQ(CALL(vyx_extension_info_get_path)(info), "/p");
  EXPECT_STREQ(CALL(vyx_extension_info_get_pid)(info), "1");
  EXPECT_STREQ(CALL(vyx_extension_info_get_virtual_channel_namespace)(info), "ns");
  EXPECT_EQ(CALL(vyx_extension_info_get_n_virtual_channel_info)(info), 1u);
  // This returns a reference of its own, which is dropped separately from `info` below. The byte
  // counts 1 and 2 differ so that read and written cannot be swapped unseen.
  VyxVirtualChannelInfo *channel = CALL(vyx_extension_info_get_virtual_channel_info)(info, 0);
  EXPECT_STREQ(CALL(vyx_virtual_channel_info_get_name)(channel), "c");
  EXPECT_EQ(CALL(vyx_virtual_channel_info_get_read_bytes)(channel), 1u);
  EXPECT_EQ(CALL(vyx_virtual_channel_info_get_written_bytes)(channel), 2u);
  EXPECT_EQ(CALL(vyx_virtual_channel_info_get_status)(channel),
            VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED);
  CALL(vyx_virtual_channel_info_unref)(channel);
  vyx_extension_info_unref(info);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_software_info_get_type)()));
  VyxSoftwareInfo *software = vyx_standin_software_info_new("a", "h", "o", "v");
  // The four getters share a signature and return strings that the caller frees, in contrast to
  // the extension info getters above.
  for (auto get : {CALL(vyx_software_info_get_arch), CALL(vyx_software_info_get_hostname),
                   CALL(vyx_software_info_get_os), CALL(vyx_software_info_get_version)}) {
    char *text = get(software);
    EXPECT_NE(text, nullptr);
    g_free(text);
  }
  CALL(vyx_software_info_unref)(software);
}

TEST_F(SymbolCalls, DisplayAndItsRecords) {
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_rect_get_type)()));
  VyxRect *rect = CALL(vyx_rect_new)(0, 0, 640, 480);
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_head_get_type)()));
  VyxDisplayHead *head = CALL(vyx_display_head_new)("primary", rect, TRUE, 96);
  // The rectangle is freed while the head lives on, and the width 640 is read back later, so the
  // head must hold its own copy of the rectangle.
  CALL(vyx_rect_free)(rect);
  VyxDisplayHead *head_copy = CALL(vyx_display_head_copy)(head);
  g_free(CALL(vyx_display_head_get_name)(head_copy));
  // A structure on the stack that the two calls for rectangles fill in; nothing has to be freed
  // for it.
  VyxRect read{};
  CALL(vyx_display_head_get_rect)(head_copy, &read);
  EXPECT_EQ(read.width, 640);
  EXPECT_EQ(CALL(vyx_display_head_get_dpi)(head_copy), 96u);
  EXPECT_TRUE(CALL(vyx_display_head_is_primary)(head_copy));
  CALL(vyx_display_head_free)(head_copy);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_layout_get_type)()));
  // An array of one head, passed by address. The head is freed on the next line, so the layout has
  // to keep a copy and may not rely on the caller's pointer.
  VyxDisplayLayout *layout = CALL(vyx_display_layout_new)(1, &head);
  vyx_display_head_free(head);
  EXPECT_EQ(CALL(vyx_display_layout_ref)(layout), layout);
  CALL(vyx_display_layout_unref)(layout);
  EXPECT_EQ(CALL(vyx_display_layout_get_n_heads)(layout), 1u);
  EXPECT_NE(CALL(vyx_display_layout_get_head)(layout, 0), nullptr);
  CALL(vyx_display_layout_get_bounding_rect)(layout, &read);
  // A layout is compared with itself here, and reordered against itself below, so both calls must
  // succeed. `order` needs room for one entry per head, and its length goes in as the last
  // argument.
  EXPECT_TRUE(CALL(vyx_display_layout_matches)(layout, layout, 3));
  guint32 order[1] = {};
  EXPECT_TRUE(CALL(vyx_display_layout_reorder)(layout, layout, 7, order, 1));

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_caps_get_type)()));
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_quality_get_type)()));
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_mapping_get_type)()));
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_mapper_get_type)()));
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_render_config_get_type)()));

  // This display is created on its own and not taken from a client, which is why it is not ready
  // and has no layout yet.
  auto *display = VYX_DISPLAY(g_object_new(CALL(vyx_display_get_type)(), nullptr));
  EXPECT_FALSE(CALL(vyx_display_get_ready)(display));
  EXPECT_EQ(CALL(vyx_display_get_layout)(display), nullptr);
  // The capabilities have to be put in through the control API first; the getters below then read
  // back the 4096 by 4096 given here.
  vyx_standin_display_set_caps(display, TRUE, 4096, 4096);
  VyxDisplayCaps *caps = CALL(vyx_display_get_caps)(display);
  EXPECT_EQ(CALL(vyx_display_caps_get_max_head_width)(caps), 4096u);
  EXPECT_EQ(CALL(vyx_display_caps_get_max_head_height)(caps), 4096u);
  CALL(vyx_display_caps_free)(caps);
  VyxDisplayQuality *quality = CALL(vyx_display_quality_new)(VYX_DISPLAY_QUALITY_MODE_SMOOTH, 1, 2);
  CALL(vyx_display_set_quality)(display, quality);
  // The quality is freed right after it was set and then fetched again, so the display must have
  // kept its own copy. The fetched one is the caller's and is freed too.
  CALL(vyx_display_quality_free)(quality);
  quality = CALL(vyx_display_get_quality)(display);
  EXPECT_EQ(CALL(vyx_display_quality_get_mode)(quality), VYX_DISPLAY_QUALITY_MODE_SMOOTH);
  vyx_display_quality_free(quality);
  CALL(vyx_display_set_adaptive_resolution)(display, TRUE);
  EXPECT_TRUE(CALL(vyx_display_get_adaptive_resolution)(display));
  CALL(vyx_display_request_layout)(display, layout);
  CALL(vyx_display_request_configuration)(display, TRUE);
  EXPECT_FALSE(CALL(vyx_display_get_supports_reconfigure)(display));
  EXPECT_FALSE(CALL(vyx_display_get_protect_captures)(display));
  CALL(vyx_display_pause)(display);
  CALL(vyx_display_resume)(display);
  CALL(vyx_display_set_enable_hardware_decoder)(display, TRUE);
  CALL(vyx_display_set_enable_qu)(display, TRUE);
  CALL(vyx_display_set_enable_yuv444)(display, TRUE);
  // The codec names form an array that ends in nullptr, so this is an empty list and not a null
  // pointer.
  const char *codecs[] = {nullptr};
  CALL(vyx_display_set_enabled_codecs)(display, codecs);
  CALL(vyx_display_set_lossless_colorspace)(display, "srgb");
  VyxRenderConfig *config = CALL(vyx_render_config_new)(nullptr, VYX_RENDERER_TYPE_AUTO, 14, 0);
  CALL(vyx_display_set_render_config)(display, config);
  // Releases the caller's reference as soon as the configuration is set; from here on the display
  // has to rely on its own.
  CALL(vyx_render_config_unref)(config);
  EXPECT_EQ(CALL(vyx_display_get_screenshot_download_status)(display),
            VYX_FEATURE_STATUS_NOT_AVAILABLE);
  Completion shot;
  CALL(vyx_display_get_screenshot_async)(display, nullptr, Completion::callback, &shot);
  await(shot, [&](GAsyncResult *r) {
    // The finish call gives the image as bytes that the caller owns. The unref is reached even if
    // the expectation fails, and g_bytes_unref accepts null.
    GBytes *png = CALL(vyx_display_get_screenshot_finish)(display, r, nullptr);
    EXPECT_NE(png, nullptr);
    g_bytes_unref(png);
  });

  VyxDisplayMapper *mapper = CALL(vyx_display_get_mapper)(display);
  VyxDisplayMapping *mapping = CALL(vyx_display_mapping_new)(nullptr, 0);
  // Passed with both a closing nullptr and a count of 1; the count covers the mappings without the
  // closing entry.
  VyxDisplayMapping *mappings[] = {mapping, nullptr};
  EXPECT_TRUE(CALL(vyx_display_mapper_map)(mapper, mappings, 1, nullptr));
  CALL(vyx_display_mapping_free)(mapping);
  Error error;
  // Mapping all with null must fail, where mapping the single entry above succeeded.
  EXPECT_FALSE(CALL(vyx_display_mapper_map_all)(mapper, nullptr, error.out()));
  CALL(vyx_display_mapper_set_scaling)(mapper, TRUE);
  CALL(vyx_display_mapper_unref)(mapper);
  vyx_display_layout_unref(layout);
  g_object_unref(display);
}

// Needs the test display: without one it is skipped for an ordinary user and fails as root (where
// the suite runs in CI, with a display of its own), saying why.
class GtkSymbolCalls : public SymbolCalls {
 protected:
  // The display check has to come first. If it ends the set-up, the capture has not been started,
  // its message is not swallowed, and TearDown finds an empty optional.
  void SetUp() override {
    CORVANES_REQUIRE_DISPLAY();
    SymbolCalls::SetUp();
  }
};

TEST_F(GtkSymbolCalls, GtkViewsAndTheCaptureProtector) {
  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_display_view_get_type)()));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  VyxDisplayView *view = CALL(vyx_gtk_display_view_new)(window);
  // The calls below need a working view, so the test stops here if there is none.
  ASSERT_NE(view, nullptr);
  VyxRenderWindow *render = CALL(vyx_gtk_render_window_new)(window);
  // Attach comes before detach, so that there is something to take off the window again.
  CALL(vyx_gtk_capture_protector_attach)(window);
  CALL(vyx_gtk_capture_protector_detach)(window);
  // The objects built on the window are released before it is destroyed.
  CALL(vyx_render_window_unref)(render);
  CALL(vyx_display_view_unref)(view);
  gtk_widget_destroy(window);
  // Destroying a widget can leave work queued in the main loop. It is run here, while the output
  // capture is still on and before another test uses the loop.
  corvanes::testing::drain();
}

TEST_F(SymbolCalls, DevicesAndChannels) {
  // Each device object in this test is created without a client, so there is no session behind it
  // and the features report that they are not available. The setters return nothing to check; it
  // is enough that they can be called in this state.
  auto *audio = VYX_AUDIO(g_object_new(CALL(vyx_audio_get_type)(), nullptr));
  EXPECT_EQ(CALL(vyx_audio_get_playback_status)(audio), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  EXPECT_EQ(CALL(vyx_audio_get_recording_status)(audio), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  CALL(vyx_audio_set_buffer_time)(audio, 1);
  CALL(vyx_audio_set_avsync_buffer_time)(audio, 1);
  CALL(vyx_audio_set_frame_length)(audio, 1);
  CALL(vyx_audio_set_playback_channels)(audio, 2);
  CALL(vyx_audio_set_microphone_enabled)(audio, TRUE);
  CALL(vyx_audio_set_mute_playback)(audio, TRUE);
  g_object_unref(audio);

  auto *keyboard = VYX_KEYBOARD(g_object_new(CALL(vyx_keyboard_get_type)(), nullptr));
  EXPECT_EQ(CALL(vyx_keyboard_get_keyboard_status)(keyboard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  EXPECT_EQ(CALL(vyx_keyboard_get_sas_status)(keyboard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  CALL(vyx_keyboard_send_sas)(keyboard);
  CALL(vyx_keyboard_set_grab_all_keys)(keyboard, TRUE);
  CALL(vyx_keyboard_set_map_control_alt_end_to_sas)(keyboard, TRUE);
  g_object_unref(keyboard);

  auto *pointer = VYX_POINTER(g_object_new(CALL(vyx_pointer_get_type)(), nullptr));
  EXPECT_FALSE(CALL(vyx_pointer_get_supports_relative_mouse)(pointer));
  CALL(vyx_pointer_set_uses_relative_position)(pointer, TRUE);
  // The setter takes effect even without a session, although relative mouse support is reported as
  // missing two lines above.
  EXPECT_TRUE(CALL(vyx_pointer_get_uses_relative_position)(pointer));
  g_object_unref(pointer);

  EXPECT_TRUE(G_TYPE_IS_BOXED(CALL(vyx_webcam_device_get_type)()));
  auto *webcam = VYX_WEBCAM(g_object_new(CALL(vyx_webcam_get_type)(), nullptr));
  // Two parallel arrays: the device at index i has ids[i] and names[i], and the count of 1 is
  // valid for both.
  const gint32 ids[] = {1};
  const char *names[] = {"Cam"};
  vyx_standin_webcam_set_devices(webcam, ids, names, 1);
  EXPECT_EQ(CALL(vyx_webcam_get_n_devices)(webcam), 1u);
  VyxWebcamDevice *device = CALL(vyx_webcam_get_device)(webcam, 0);
  // The device from the getter is only borrowed. This ref and the unref below form a pair, and the
  // one unref releases the reference taken here.
  EXPECT_EQ(CALL(vyx_webcam_device_ref)(device), device);
  EXPECT_EQ(CALL(vyx_webcam_device_get_id)(device), 1);
  g_free(CALL(vyx_webcam_device_get_name)(device));
  CALL(vyx_webcam_device_unref)(device);
  // Uses the id 1 that the single device was given above.
  CALL(vyx_webcam_set_device_id)(webcam, 1);
  EXPECT_EQ(CALL(vyx_webcam_get_device_id)(webcam), 1);
  CALL(vyx_webcam_set_target_bitrate)(webcam, 1000);
  EXPECT_EQ(CALL(vyx_webcam_get_status)(webcam), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  Completion attached;
  CALL(vyx_webcam_attach_async)(webcam, nullptr, Completion::callback, &attached);
  // The attach is finished before the detach, so the detach does not run into a pending operation.
  await(attached,
        [&](GAsyncResult *r) { EXPECT_TRUE(CALL(vyx_webcam_attach_finish)(webcam, r, nullptr)); });
  CALL(vyx_webcam_detach)(webcam);
  g_object_unref(webcam);

  auto *smartcard = VYX_SMARTCARD(g_object_new(CALL(vyx_smartcard_get_type)(), nullptr));
  CALL(vyx_smartcard_attach)(smartcard);
  CALL(vyx_smartcard_detach)(smartcard);
  EXPECT_EQ(CALL(vyx_smartcard_get_status)(smartcard), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  g_object_unref(smartcard);

  auto *tz = VYX_TIMEZONE(g_object_new(CALL(vyx_timezone_get_type)(), nullptr));
  CALL(vyx_timezone_set_enable_timezone_redirection)(tz, TRUE);
  g_object_unref(tz);

  auto *webauthn = VYX_WEBAUTHN(g_object_new(CALL(vyx_webauthn_get_type)(), nullptr));
  // No registration or sign-in has been started on this object, so the calls have no operation to
  // act on and must cope with that.
  CALL(vyx_webauthn_set_device_pin)(webauthn, "1234");
  CALL(vyx_webauthn_set_selected_credential)(webauthn, 0);
  CALL(vyx_webauthn_confirm_registration)(webauthn);
  CALL(vyx_webauthn_cancel_operation)(webauthn);
  g_object_unref(webauthn);

  auto *stats = VYX_STATS(g_object_new(CALL(vyx_stats_get_type)(), nullptr));
  EXPECT_EQ(CALL(vyx_stats_get_bytes_received)(stats), 0u);
  g_object_unref(stats);
}

TEST_F(SymbolCalls, StorageAndPrinting) {
  EXPECT_TRUE(g_type_is_a(CALL(vyx_filestorage_item_get_type)(), G_TYPE_OBJECT));
  VyxFilestorageItem *item = vyx_standin_filestorage_item_new(
      "d/f.txt", "f.txt", VYX_FILESTORAGE_ITEM_TYPE_FILE, 1, nullptr);
  g_free(CALL(vyx_filestorage_item_get_path)(item));
  g_free(CALL(vyx_filestorage_item_get_display_name)(item));
  EXPECT_EQ(CALL(vyx_filestorage_item_get_item_type)(item), VYX_FILESTORAGE_ITEM_TYPE_FILE);

  auto *storage = VYX_FILESTORAGE(g_object_new(CALL(vyx_filestorage_get_type)(), nullptr));
  // Five operations on one storage object are started before the first is awaited, so they are
  // pending side by side. Each has its own Completion, which keeps their results apart.
  Completion created, deleted, moved, uploaded, downloaded;
  CALL(vyx_filestorage_create_folder_async)(storage, "new", Completion::callback, &created);
  CALL(vyx_filestorage_delete_async)(storage, item, Completion::callback, &deleted);
  CALL(vyx_filestorage_move_async)(storage, item, "g.txt", Completion::callback, &moved);
  // Creating a GFile does no input or output, so the path need not exist.
  GFile *file = g_file_new_for_path("/tmp/u.txt");
  GFile *files[] = {file, nullptr};
  // The returned number identifies the transfer and is what vyx_filestorage_stop_upload takes
  // below; a download is stopped by its path instead.
  guint32 id = CALL(vyx_filestorage_upload_async)(storage, files, 1, "", nullptr, nullptr, nullptr,
                                                  Completion::callback, &uploaded);
  // The caller's reference is dropped while the upload is still under way, so the operation has to
  // hold the file itself for as long as it needs it.
  g_object_unref(file);
  CALL(vyx_filestorage_download_async)
  (storage, item, nullptr, nullptr, Completion::callback, &downloaded);
  await(created, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_filestorage_create_folder_finish)(storage, r, nullptr));
  });
  await(deleted, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_filestorage_delete_finish)(storage, r, nullptr));
  });
  await(moved, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_filestorage_move_finish)(storage, r, nullptr));
  });
  await(uploaded, [&](GAsyncResult *r) {
    EXPECT_TRUE(CALL(vyx_filestorage_upload_finish)(storage, r, nullptr));
  });
  await(downloaded, [&](GAsyncResult *r) {
    GFile *local = CALL(vyx_filestorage_download_finish)(storage, r, nullptr);
    // A download that succeeds without a local file is accepted here, so the null check is needed:
    // g_object_unref does not take null.
    if (local) g_object_unref(local);
  });
  // The upload has already been finished, so this stops a transfer that has ended. The same holds
  // for the download on the next line.
  CALL(vyx_filestorage_stop_upload)(storage, id);
  CALL(vyx_filestorage_stop_download)(storage, "d/f.txt");
  CALL(vyx_filestorage_list_folder)(storage, "d");
  CALL(vyx_filestorage_list_refresh)(storage);
  EXPECT_NE(CALL(vyx_filestorage_get_model)(storage), nullptr);
  // No items were given to this storage, so its list is empty after the listing, and the phase
  // below is nevertheless the one for a finished listing.
  EXPECT_EQ(CALL(vyx_filestorage_get_n_items)(storage), 0u);
  g_free(CALL(vyx_filestorage_get_path)(storage));
  EXPECT_EQ(CALL(vyx_filestorage_get_phase)(storage), VYX_FILESTORAGE_PHASE_LISTED);
  EXPECT_EQ(CALL(vyx_filestorage_get_status)(storage), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  g_object_unref(storage);
  g_object_unref(item);

  auto *printer = VYX_PRINTER(g_object_new(CALL(vyx_printer_get_type)(), nullptr));
  EXPECT_TRUE(CALL(vyx_printer_discard_file)(printer, "job"));
  Completion retrieved;
  CALL(vyx_printer_retrieve_file_async)
  (printer, "job", nullptr, nullptr, Completion::callback, &retrieved);
  await(retrieved, [&](GAsyncResult *r) {
    GFile *local = CALL(vyx_printer_retrieve_file_finish)(printer, r, nullptr);
    if (local) g_object_unref(local);
  });
  CALL(vyx_printer_stop_retrieve_file)(printer, "job");
  CALL(vyx_printer_set_enable_printer_redirection)(printer, TRUE);
  g_object_unref(printer);
}

TEST_F(SymbolCalls, NotificationsCollaborationTokensAndMetrics) {
  EXPECT_TRUE(g_type_is_a(CALL(vyx_notification_get_type)(), G_TYPE_OBJECT));
  VyxNotification *notification = CALL(vyx_notification_new)();
  // Read before anything is set: the id is assigned when the notification is made, and 0 is not
  // used for it.
  EXPECT_NE(CALL(vyx_notification_get_id)(notification), 0u);
  CALL(vyx_notification_set_heading_text)(notification, "h");
  CALL(vyx_notification_set_text)(notification, "t");
  CALL(vyx_notification_set_level)(notification, VYX_NOTIFICATION_LEVEL_WARNING);
  CALL(vyx_notification_set_persistent)(notification, TRUE);
  CALL(vyx_notification_set_progress)(notification, 0.5);
  // 0.5 has an exact binary form, so the value must come back without rounding.
  EXPECT_DOUBLE_EQ(CALL(vyx_notification_get_progress)(notification), 0.5);
  CALL(vyx_notification_set_primary_action)(notification, "Open", "app.open");
  // Null for both texts is accepted, for a notification without a second button.
  CALL(vyx_notification_set_secondary_action)(notification, nullptr, nullptr);
  auto *store =
      VYX_NOTIFICATION_STORE(g_object_new(CALL(vyx_notification_store_get_type)(), nullptr));
  CALL(vyx_notification_store_add_notification)(store, notification);
  // The lookup gives back the very same object, and it is borrowed: there is no unref for it.
  EXPECT_EQ(CALL(vyx_notification_store_lookup)(store, vyx_notification_get_id(notification)),
            notification);
  // Removing the notification drops the store's hold on it, while the reference from
  // vyx_notification_new stays valid until the end of this block. The two calls below then meet a
  // store that no longer holds it.
  CALL(vyx_notification_store_remove_notification)(store, notification);
  CALL(vyx_notification_store_remove_notification_by_id)(store, 1);
  CALL(vyx_notification_store_clear_all)(store);
  EXPECT_NE(CALL(vyx_notification_store_get_model)(store), nullptr);
  g_object_unref(store);
  g_object_unref(notification);

  EXPECT_TRUE(g_type_is_a(CALL(vyx_collaborator_get_type)(), G_TYPE_OBJECT));
  auto *collaboration =
      VYX_COLLABORATION(g_object_new(CALL(vyx_collaboration_get_type)(), nullptr));
  EXPECT_NE(CALL(vyx_collaboration_get_model)(collaboration), nullptr);
  EXPECT_FALSE(CALL(vyx_collaboration_is_owner)(collaboration));
  CALL(vyx_collaboration_disconnect_collaborator)(collaboration, "c");
  CALL(vyx_collaboration_disconnect_all_collaborators)(collaboration);
  g_object_unref(collaboration);

  EXPECT_TRUE(g_type_is_a(CALL(vyx_reconnection_token_provider_get_type)(), G_TYPE_OBJECT));
  VyxReconnectionTokenProvider *reconnection = CALL(vyx_reconnection_token_provider_new)();
  CALL(vyx_reconnection_token_provider_set_client)(reconnection, "t", nullptr);
  EXPECT_EQ(CALL(vyx_reconnection_token_provider_get_token_age)(reconnection), 0);
  g_object_unref(reconnection);
  EXPECT_TRUE(g_type_is_a(CALL(vyx_gateway_token_provider_get_type)(), G_TYPE_OBJECT));
  VyxGatewayTokenProvider *gateway =
      CALL(vyx_gateway_token_provider_new)("h", 1, nullptr, "s", "g");
  g_free(CALL(vyx_gateway_token_provider_get_token)(gateway));
  EXPECT_EQ(CALL(vyx_gateway_token_provider_get_token_age)(gateway), 0);
  g_object_unref(gateway);

  // The base type is abstract and cannot be created, so it is the four derived types that are
  // instantiated further down.
  EXPECT_TRUE(G_TYPE_IS_ABSTRACT(CALL(vyx_metric_reporter_get_type)()));
  for (GType type :
       {CALL(vyx_metric_console_reporter_get_type)(), CALL(vyx_metric_log_reporter_get_type)(),
        CALL(vyx_metric_json_log_reporter_get_type)(),
        CALL(vyx_metric_carbon_reporter_get_type)()}) {
    EXPECT_TRUE(g_type_is_a(type, VYX_TYPE_METRIC_REPORTER));
  }
  EXPECT_TRUE(g_type_is_a(CALL(vyx_metric_registry_get_type)(), G_TYPE_OBJECT));
  VyxMetricRegistry *registry = CALL(vyx_metric_registry_get_default)();
  // The new reporter goes straight into the registry and is not released here, so the registry
  // takes it over.
  CALL(vyx_metric_registry_register_reporter)(registry, CALL(vyx_metric_console_reporter_new)());
  CALL(vyx_metric_registry_register_reporter)
  (registry, CALL(vyx_metric_log_reporter_new)("m", "/l"));
  CALL(vyx_metric_registry_register_reporter)
  (registry,
   CALL(vyx_metric_json_log_reporter_new)("m", "/l", "a", 1, 1, VYX_LOG_ROTATION_SUFFIX_INDEX));
  CALL(vyx_metric_registry_register_reporter)
  (registry, CALL(vyx_metric_carbon_reporter_new)("p", "h", 2003));
  // The default registry is shared by the whole process. It is dropped here because four reporters
  // were added to it, and ControlApi expects a default registry with none.
  CALL(vyx_metric_registry_set_default)(nullptr);
}

// The control API, each function once.
TEST_F(SymbolCalls, ControlApi) {
  EXPECT_TRUE(CALL(vyx_standin_is_operation)("vyx_webcam_attach_async"));
  // An outcome that is never queued still belongs to the caller, who frees it. `outcome` below is
  // queued and not freed, because the queue takes it over.
  VyxStandinOutcome *spare = CALL(vyx_standin_outcome_new_success)();
  CALL(vyx_standin_outcome_free)(spare);
  VyxStandinOutcome *outcome =
      CALL(vyx_standin_outcome_new_error)(G_IO_ERROR, G_IO_ERROR_FAILED, "x");
  auto *webcam = VYX_WEBCAM(g_object_new(VYX_TYPE_WEBCAM, nullptr));
  CALL(vyx_standin_outcome_set_object)(outcome, webcam);
  CALL(vyx_standin_outcome_set_delay)(outcome, 0);
  // Hold keeps the call pending until it is released by hand, which gives the checks below a
  // pending call to look at, whatever the delay.
  CALL(vyx_standin_outcome_set_hold)(outcome, TRUE);
  CALL(vyx_standin_outcome_set_fault)(outcome, VYX_STANDIN_FAULT_NONE);
  CALL(vyx_standin_outcome_set_cancel_mode)(outcome, VYX_STANDIN_CANCEL_COMPLETE);
  CALL(vyx_standin_outcome_add_progress)(outcome, 1, 2);
  EXPECT_TRUE(CALL(vyx_standin_queue)("vyx_webcam_attach_async", outcome));
  VyxStandinOutcome *valued = vyx_standin_outcome_new_success();
  GBytes *bytes = g_bytes_new_static("x", 1);
  GFile *file = g_file_new_for_path("/tmp/x");
  GListStore *list = g_list_store_new(G_TYPE_OBJECT);
  CALL(vyx_standin_outcome_set_bytes)(valued, bytes);
  CALL(vyx_standin_outcome_set_file)(valued, file);
  CALL(vyx_standin_outcome_set_list)(valued, G_LIST_MODEL(list));
  // The outcome is freed before the list, the file and the bytes, so it must hold references of
  // its own and may not release the caller's.
  vyx_standin_outcome_free(valued);
  g_object_unref(list);
  g_object_unref(file);
  g_bytes_unref(bytes);
  EXPECT_TRUE(CALL(vyx_standin_queue_error)("vyx_client_probe_server_async", G_IO_ERROR, 0, "y"));
  // Null means all operations: one outcome is queued for the webcam attach and one for the probe,
  // which makes 2.
  EXPECT_EQ(CALL(vyx_standin_queued)(nullptr), 2u);

  CALL(vyx_standin_set_hold)("vyx_client_probe_server_async", TRUE);
  Completion attached;
  // This call uses up the queued error outcome and, because of its hold, stays pending, hence the
  // count of 1 below. The hold set for the probe above concerns another operation.
  vyx_webcam_attach_async(webcam, nullptr, Completion::callback, &attached);
  VyxStandinCall *call = CALL(vyx_standin_get_last_call)("vyx_webcam_attach_async");
  guint64 id = CALL(vyx_standin_call_get_id)(call);
  EXPECT_EQ(CALL(vyx_standin_pending)(nullptr), 1u);
  // The attach call takes no progress callback, so there is nobody to report to and the answer is
  // false.
  EXPECT_FALSE(CALL(vyx_standin_emit_progress)(id, 1, 2));
  // The first release finds the held call and lets it complete; after it nothing is pending, so
  // vyx_standin_release_all reports 0.
  EXPECT_TRUE(CALL(vyx_standin_release)(id));
  EXPECT_EQ(CALL(vyx_standin_release_all)(nullptr), 0u);
  ASSERT_TRUE(attached.wait());
  EXPECT_EQ(CALL(vyx_standin_count_calls)("vyx_webcam_attach_async"), 1u);
  // `first`, `found` and `call` all stand for the one recorded call, but each lookup gives a
  // reference of its own. The ref and unref below cancel out, so exactly three unrefs are left to
  // do at the end.
  VyxStandinCall *first = CALL(vyx_standin_get_call)(nullptr, 0);
  VyxStandinCall *found = CALL(vyx_standin_lookup_call)(id);
  EXPECT_EQ(CALL(vyx_standin_call_ref)(found), call);
  CALL(vyx_standin_call_unref)(found);
  EXPECT_STREQ(CALL(vyx_standin_call_get_operation)(call), "vyx_webcam_attach_async");
  EXPECT_EQ(CALL(vyx_standin_call_get_object)(call), webcam);
  EXPECT_TRUE(CALL(vyx_standin_call_is_async)(call));
  EXPECT_EQ(CALL(vyx_standin_call_get_state)(call), VYX_STANDIN_CALL_COMPLETED);
  EXPECT_FALSE(CALL(vyx_standin_call_was_cancelled)(call));
  // The queued outcome was an error, so the call counts as completed and carries an error at the
  // same time.
  EXPECT_NE(CALL(vyx_standin_call_get_error)(call), nullptr);
  EXPECT_EQ(CALL(vyx_standin_call_get_n_arguments)(call), 2u);
  EXPECT_STREQ(CALL(vyx_standin_call_get_argument_name)(call, 0), "device_id");
  EXPECT_TRUE(CALL(vyx_standin_call_has_argument)(call, "device_id"));
  // No device was chosen on this webcam, so the id is recorded as 0, in text form. It is a number
  // and not an object, so the pointer getter for the same argument gives null.
  EXPECT_STREQ(CALL(vyx_standin_call_get_argument)(call, "device_id"), "0");
  EXPECT_EQ(CALL(vyx_standin_call_get_argument_pointer)(call, "device_id"), nullptr);
  g_free(CALL(vyx_standin_call_to_string)(call));
  vyx_standin_call_unref(found);
  vyx_standin_call_unref(first);
  vyx_standin_call_unref(call);
  CALL(vyx_standin_clear_calls)();

  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  CALL(vyx_standin_emit)(client, "idle-warning-notification", static_cast<GDateTime *>(nullptr));
  // A list of property names and values that must end in nullptr, as with g_object_set.
  CALL(vyx_standin_set)(client, "status", 3, nullptr);
  GValue value = G_VALUE_INIT;
  // A GValue has to be given its type before a value can be stored, and is unset after use so that
  // it can release what it holds.
  g_value_init(&value, G_TYPE_INT);
  g_value_set_int(&value, 5);
  CALL(vyx_standin_set_property)(client, "status", &value);
  g_value_unset(&value);
  CALL(vyx_standin_notify)(client, "status");
  auto *authenticator = VYX_AUTHENTICATOR(g_object_new(VYX_TYPE_AUTHENTICATOR, nullptr));
  CALL(vyx_standin_authenticator_set_session_targets)(authenticator, nullptr, 0);
  CALL(vyx_standin_set_https_status)(authenticator, FALSE, nullptr, 0);
  VyxSoftwareInfo *software =
      CALL(vyx_standin_software_info_new)(nullptr, nullptr, nullptr, nullptr);
  CALL(vyx_standin_client_set_server_info)(client, software);
  vyx_software_info_unref(software);
  VyxExtensionInfo *info = CALL(vyx_standin_extension_info_new)("n", "d", "p", nullptr, nullptr);
  CALL(vyx_standin_extension_info_add_virtual_channel)
  (info, "c", 0, 0, VYX_VIRTUAL_CHANNEL_STATUS_WAITING);
  CALL(vyx_standin_client_set_extensions_info)(client, &info, 1);
  vyx_extension_info_unref(info);
  CALL(vyx_standin_client_set_webauthn_available)(client, FALSE);
  // The channel name is unknown, so the call reports false and does not quietly accept it.
  EXPECT_FALSE(CALL(vyx_standin_client_set_channel_missing)(client, "no such channel", TRUE));
  EXPECT_FALSE(CALL(vyx_standin_client_is_channel_registered)(client, "a::b"));
  CALL(vyx_standin_authenticator_add_user)(authenticator, "u", "p");
  CALL(vyx_standin_authenticator_set_lockout)(authenticator, 0);
  CALL(vyx_standin_authenticator_set_mechanisms)(authenticator, -1);
  CALL(vyx_standin_authenticator_set_session_count)(authenticator, -1);
  CALL(vyx_standin_set_endpoint_outcome)("h", 1, -1);
  CALL(vyx_standin_set_real_probes)(FALSE);
  CALL(vyx_standin_client_lose_connection)(client, 4);
  CALL(vyx_standin_client_set_server_extension_data)(client, nullptr);
  CALL(vyx_standin_client_refuse_custom_channel)(client, "a::b");
  CALL(vyx_standin_client_set_custom_channel_echo)(client, FALSE);
  CALL(vyx_standin_client_arm_idle_warning)(client, 1000000, 2000000);
  // Called plainly here, between the client settings above and the display calls below; the call
  // at the end of the test notes the name.
  vyx_standin_reset();
  VyxDisplay *display = vyx_client_get_display(client);
  CALL(vyx_standin_display_set_caps)(display, FALSE, 0, 0);
  CALL(vyx_standin_display_set_layout_answer)(display, nullptr);
  CALL(vyx_standin_display_set_permute_answers)(display, FALSE);
  // Nothing was mapped on this display, so the count is 0 and asking for index 0 gives false. The
  // null outputs show that they are optional.
  EXPECT_EQ(CALL(vyx_standin_display_get_n_mappings)(display), 0u);
  EXPECT_FALSE(CALL(vyx_standin_display_get_mapping)(display, 0, nullptr, nullptr));
  EXPECT_FALSE(CALL(vyx_standin_display_get_scaling)(display));
  EXPECT_EQ(CALL(vyx_standin_display_view_get_widget)(nullptr), nullptr);
  // Creating a window needs a display, so this part is left out without one. The name is then
  // never noted, which is one reason why Coverage skips its comparison in that case.
  if (corvanes::testing::display_unavailable().empty()) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    EXPECT_FALSE(CALL(vyx_standin_is_capture_protected)(window));
    gtk_widget_destroy(window);
  }
  CALL(vyx_standin_webcam_set_devices)(webcam, nullptr, nullptr, 0);
  {
    VyxWebauthn *webauthn = VYX_WEBAUTHN(g_object_new(VYX_TYPE_WEBAUTHN, nullptr));
    CALL(vyx_standin_webauthn_begin)(webauthn, 0, "rp", nullptr, nullptr, 0);
    EXPECT_EQ(CALL(vyx_standin_webauthn_get_outcome)(webauthn, nullptr), 0);
    g_object_unref(webauthn);
  }
  VyxFilestorageItem *item =
      CALL(vyx_standin_filestorage_item_new)("p", "p", VYX_FILESTORAGE_ITEM_TYPE_FILE, 0, nullptr);
  // A pointer to one item serves as an array of one. The item is released right after the call, so
  // the storage has to hold its own reference.
  CALL(vyx_standin_filestorage_set_items)(vyx_client_get_filestorage(client), &item, 1);
  g_object_unref(item);
  VyxCollaborator *collaborator =
      CALL(vyx_standin_collaborator_new)("c", "t", nullptr, nullptr, nullptr);
  CALL(vyx_standin_collaboration_set_collaborators)
  (vyx_client_get_collaboration(client), &collaborator, 1);
  g_object_unref(collaborator);
  {
    VyxCollaboration *collaboration = vyx_client_get_collaboration(client);
    VyxCollaborator *joining = vyx_standin_collaborator_new("d", "t", nullptr, nullptr, nullptr);
    // The collaborator with id "d" must join first: the leave below looks it up by that id and
    // returns true because it is there.
    CALL(vyx_standin_collaboration_join)(collaboration, joining);
    g_object_unref(joining);
    EXPECT_TRUE(CALL(vyx_standin_collaboration_leave)(collaboration, "d"));
    CALL(vyx_standin_collaboration_set_owner)(collaboration, TRUE);
    VyxFilestorage *storage = vyx_client_get_filestorage(client);
    // The folder does not exist, so the call must return false, and it has to cope with null as
    // the place for the error.
    EXPECT_FALSE(CALL(vyx_standin_filestorage_set_root)(storage, "/nonexistent/vyx-root", nullptr));
    CALL(vyx_standin_filestorage_set_pace)(storage, 1, 0);
    VyxPrinter *printer = vyx_client_get_printer(client);
    EXPECT_TRUE(CALL(vyx_standin_printer_set_spool)(printer, nullptr, nullptr));
    CALL(vyx_standin_printer_print)(printer, nullptr, nullptr);
    CALL(vyx_standin_printer_set_pace)(printer, 1, 0);
    VyxGatewayTokenProvider *gateway = vyx_gateway_token_provider_new("h", 1, nullptr, "s", "g");
    CALL(vyx_standin_token_provider_set_rotation)(gateway, 0);
    // The age is set and not measured, so even a negative value comes back unchanged.
    CALL(vyx_standin_token_provider_set_token_age)(gateway, -5);
    EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), -5);
    g_object_unref(gateway);
  }
  VyxMetricRegistry *registry = vyx_metric_registry_get_default();
  // Holds because the metrics test dropped the default registry after filling it; it is dropped
  // again below to leave the next test a new one.
  EXPECT_EQ(CALL(vyx_standin_metric_registry_get_n_reporters)(registry), 0u);
  vyx_metric_registry_set_default(nullptr);
  CALL(vyx_standin_set_dir)(VYX_STANDIN_DIR_LOCALE, "/locale");
  // The client, the webcam and the authenticator are still alive, so the count cannot be 0. It is
  // a lower bound because sub-objects may be counted too.
  EXPECT_GE(CALL(vyx_standin_live_count)(nullptr), 1u);
  g_free(CALL(vyx_standin_live_describe)());
  {
    VyxProxy *proxy = vyx_proxy_new(VYX_PROXY_TYPE_HTTP, "h", 3128, "u", "pw");
    EXPECT_TRUE(CALL(vyx_standin_proxy_has_password)(proxy, "pw"));
    // The comparison covers the whole password: "pw2" starts with "pw" and is still refused.
    EXPECT_FALSE(vyx_standin_proxy_has_password(proxy, "pw2"));
    g_free(CALL(vyx_standin_proxy_dup_host)(proxy));
    g_free(CALL(vyx_standin_proxy_dup_username)(proxy));
    EXPECT_EQ(CALL(vyx_standin_proxy_get_port)(proxy), 3128);
    vyx_proxy_unref(proxy);
  }
  // The clock is switched to manual before it is read. With a running clock, time could pass
  // between the two readings and the exact difference of 1 would not hold.
  CALL(vyx_standin_clock_set_manual)(TRUE);
  gint64 now = CALL(vyx_standin_clock_get_time)();
  CALL(vyx_standin_clock_advance)(1);
  EXPECT_EQ(vyx_standin_clock_get_time(), now + 1);
  {
    char *reply = CALL(vyx_standin_control_run)("{\"op\":\"ping\"}");
    EXPECT_STREQ(reply, "{\"ok\":true}");
    g_free(reply);
    // Two lines, the second without a line end; the NUL is inside the second one.
    const char input[] = "{\"op\":\"ping\"}\n{\"op\":\"ping\"}\0";
    // Each command has 13 characters, so the array holds 13 + 1 + 13 characters, the written NUL
    // and the one the compiler adds: 29 in all. Taking off 1 passes 28 and keeps the written NUL,
    // which a length from strlen would lose. It is character 14 of the second line, the column
    // named in the error.
    reply = CALL(vyx_standin_control_run_input)(input, sizeof input - 1);
    // One bad line does not stop the input: each line gets its own reply, each ended by a newline,
    // whereas vyx_standin_control_run returns its single reply without one.
    EXPECT_STREQ(reply,
                 "{\"ok\":true}\n{\"ok\":false,\"error\":\"the command is not JSON: trailing "
                 "characters at line 1 column 14\"}\n");
    g_free(reply);
    GError *error = nullptr;
    EXPECT_FALSE(CALL(vyx_standin_load_scenario)("/nonexistent/scenario.json", &error));
    g_clear_error(&error);
    // A null path is accepted and succeeds, in contrast to a path that does not exist.
    EXPECT_TRUE(vyx_standin_load_scenario(nullptr, nullptr));
  }
  CALL(vyx_standin_reset)();
  g_object_unref(authenticator);
  g_object_unref(client);
  g_object_unref(webcam);
}

}  // namespace
