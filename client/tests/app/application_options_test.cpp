/*
 * Checks the command-line options the application declares and what its own local handling makes
 * of them. One test compares the declared table field by field. The others go through run_locally,
 * which runs a new application on a list of words and returns the exit status, the parsed record,
 * the stage and the leftover words in a LocalRun. The parameterised cases compare that record and
 * stage with expected values, and the last two tests cover leftover words and an undeclared
 * option.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app {
namespace {

using ::testing::ElementsAre;

TEST(ApplicationOptions, FiveDeclaredOptionsAndEmbeddedModeAllHidden) {
  struct Expected {
    const char* long_name;
    GOptionArg arg;
    const char* description;
    const char* arg_description;
  };
  const Expected expected[] = {
      {"l3", G_OPTION_ARG_NONE, "Enable l3 logging for Corvanes Client", nullptr},
      {"l4", G_OPTION_ARG_NONE, "Enable l4 logging for Corvanes Client", nullptr},
      {"web-client", G_OPTION_ARG_STRING,
       "Specify presession stage to be used. The argument is either 'beta' or 'gamma'", "beta|gamma"},
      {"client-options", G_OPTION_ARG_STRING, "Specify command line options to pass to the Streaming Client", nullptr},
      {G_OPTION_REMAINING, G_OPTION_ARG_STRING_ARRAY, "",
       "URI\u2026(corvanes://username@registration-code?MFACode=mfa-code). If the uri contains a registration code, "
       "it will take precedence over registration-code"},
      {"embedded-mode", G_OPTION_ARG_NONE, "Talk to an outside launcher over standard input and output", nullptr},
  };
  auto entries = application_option_entries();
  // The extra entry is the null terminator by which GLib finds the end of the table, so six
  // expected options make a size of 7.
  ASSERT_EQ(entries.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const GOptionEntry& e = entries[i];
    SCOPED_TRACE(expected[i].long_name);
    EXPECT_STREQ(e.long_name, expected[i].long_name);
    EXPECT_EQ(e.short_name, 0);
    EXPECT_EQ(e.flags, G_OPTION_FLAG_HIDDEN);
    EXPECT_EQ(e.arg, expected[i].arg);
    EXPECT_EQ(e.arg_data, nullptr);  // packed into the options dictionary
    EXPECT_STREQ(e.description, expected[i].description);
    EXPECT_STREQ(e.arg_description, expected[i].arg_description);
  }
  EXPECT_EQ(entries.back().long_name, nullptr);
}

// Runs the application's local command-line handling only: a handler connected after the
// class's own returns 0, so the run ends before registration and start-up.
struct LocalRun {
  int status = -1;
  bool reached_end_of_local_handling = false;
  glib::Shared<config::CliArgs> cli_args;
  config::WebClientStage stage = config::WebClientStage::Prod;
  std::vector<std::string> remaining;
};

LocalRun run_locally(std::vector<std::string> words) {
  testing::use_private_environment();
  auto application = CorvanesApplication::create();
  LocalRun run;
  // GLib stops this emission at the first handler that returns zero or more. The flag is therefore
  // set only if the class's own handler returned a negative value, meaning that processing should
  // go on.
  glib::connect_after(application, "handle-local-options", application, [&run](GVariantDict* options) -> int {
    run.reached_end_of_local_handling = true;
    glib::Unique<GVariant> remaining(g_variant_dict_lookup_value(options, "", G_VARIANT_TYPE_STRING_ARRAY));
    if (remaining) {
      // Only the array is newly allocated. The strings belong to the variant, so they are copied
      // out while it is still held.
      glib::Unique<const gchar*, glib::FreeWith<const gchar*, g_free>> strv(
          g_variant_get_strv(remaining.get(), nullptr));
      for (auto* s = strv.get(); *s; ++s) run.remaining.emplace_back(*s);
    }
    return 0;
  });
  // The program name must go in before any pointer is taken, because inserting moves the strings.
  // For {"--l3"} argc is 2, and the closing null in argv is not counted.
  words.insert(words.begin(), "corvanesclient");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  run.status = g_application_run(G_APPLICATION(application.get()), static_cast<int>(words.size()), argv.data());
  run.cli_args = application->cli_args();
  run.stage = application->web_client_stage();
  EXPECT_FALSE(g_application_get_is_registered(G_APPLICATION(application.get())));
  return run;
}

struct OptionsCase {
  std::vector<std::string> words;
  std::optional<std::string> client_options;
  bool l3, l4, embedded_mode;
  config::WebClientStage stage;
};

class LocalOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(LocalOptionsTable, BecomeTheCommandLineRecordAndTheStage) {
  const OptionsCase& c = GetParam();
  LocalRun run = run_locally(c.words);
  // Stop here if handling ended early, since the record is dereferenced below.
  ASSERT_TRUE(run.reached_end_of_local_handling);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.cli_args->client_options, c.client_options);
  EXPECT_EQ(run.cli_args->l3, c.l3);
  EXPECT_EQ(run.cli_args->l4, c.l4);
  EXPECT_EQ(run.cli_args->embedded_mode, c.embedded_mode);
  EXPECT_EQ(run.stage, c.stage);
}

using S = config::WebClientStage;
// The stage is matched without regard to case, as GAMMA and Beta show. An unknown word such as
// delta gives Prod, the same as no option at all.
INSTANTIATE_TEST_SUITE_P(
    Words, LocalOptionsTable,
    ::testing::Values(
        OptionsCase{{}, std::nullopt, false, false, false, S::Prod},
        OptionsCase{{"--l3"}, std::nullopt, true, false, false, S::Prod},
        OptionsCase{{"--l4", "--client-options=--log-level debug"}, "--log-level debug", false, true, false, S::Prod},
        OptionsCase{{"--web-client=GAMMA"}, std::nullopt, false, false, false, S::Gamma},
        OptionsCase{{"--web-client", "Beta"}, std::nullopt, false, false, false, S::Beta},
        OptionsCase{{"--web-client=prod"}, std::nullopt, false, false, false, S::Prod},
        OptionsCase{{"--web-client=delta"}, std::nullopt, false, false, false, S::Prod},
        OptionsCase{{"--embedded-mode", "--l3", "--l4"}, std::nullopt, true, true, true, S::Prod}));

TEST(LocalOptions, RemainingArgumentsArePackedInOrder) {
  // Options are taken out from between the words. The bare -- ends option parsing and is dropped
  // itself, so the word after it is kept although it looks like an option.
  LocalRun run = run_locally({"word", "--l3", "corvanes://a@B", "--", "--not-an-option"});
  EXPECT_THAT(run.remaining, ElementsAre("word", "corvanes://a@B", "--not-an-option"));
}

TEST(LocalOptions, AnUndeclaredOptionEndsTheRunWithStatusOne) {
  LocalRun run = run_locally({"--no-such-option", "corvanes://a@B"});
  // GLib fails while parsing, before it emits the signal, so the handler in run_locally is not
  // reached.
  EXPECT_FALSE(run.reached_end_of_local_handling);
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace corvanes::app
