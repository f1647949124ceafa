// config::display_quality through real settings (in memory): the stored mode with its
// range in the stored order, applied to a stand-in client's display and read back from the
// stand-in's call log.

#include "viewer/src/config/display_quality.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::config {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::last_call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using viewer::testing::LogRecord;

// Writes a quality mode and two ranges into the settings, calls display_quality(), and checks the
// record it returns, both directly and as a display receives it. The fixture opens the settings
// objects and notes how many records are alive; applied() hands a fresh record to a new client and
// returns the logged argument as text. A derived fixture checks the schema set for the one test
// that stores a mode the SDK does not know, and that test compares the log with the warning
// defined here.
const LogRecord kUnknownMode{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::settings_utils",
                             "Unknown quality mode, using smooth range"};

class DisplayQualityTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    // A skip in the base SetUp() returns from that function only, so it has to be checked here
    // before anything is opened.
    if (IsSkipped()) return;
    connection_ = glib::open_settings(config::kStateConnectionSchema);
    quality_ = glib::open_settings(config::kQualitySchema);
    // EveryRecordIsFreed compares with this baseline instead of zero, so records alive before the
    // test do not matter.
    quality_before_ = vyx_standin_live_count("VyxDisplayQuality");
  }
  void TearDown() override {
    connection_.reset();
    quality_.reset();
    SessionDialogTest::TearDown();
  }

  void set_mode(int mode) { ASSERT_TRUE(g_settings_set_enum(connection_.get(), "quality", mode)); }
  void set_range(const char* key, guint32 first, guint32 second) {
    ASSERT_TRUE(g_settings_set(quality_.get(), key, "(uu)", first, second));
  }

  // The record as the SDK receives it: applied to a client's display, read from the call log.
  std::string applied() {
    auto client = new_client();
    {
      // The inner block destroys the record before the log is read.
      auto record = display_quality();
      client.display().set_quality(record);
    }
    return last_call("vyx_display_set_quality").arg("quality").value_or("<no call>");
  }

  glib::Ref<GSettings> connection_;
  glib::Ref<GSettings> quality_;
  guint quality_before_ = 0;
};

TEST_F(DisplayQualityTest, SharpModeTakesTheSharpRangeInItsStoredOrder) {
  make_warnings_fatal();
  set_mode(1);
  // Descending on purpose: 90 and 40 must arrive as 90..40, neither sorted nor swapped, while 1..2
  // would show that the wrong range was picked.
  set_range("sharp-range", 90, 40);
  set_range("smooth-range", 1, 2);
  {
    auto record = display_quality();
    EXPECT_EQ(record.mode(), vyx::DisplayQualityMode::Sharp);
    EXPECT_EQ(record.mode().raw(), 1);
  }
  EXPECT_EQ(applied(), "mode 1 range 90..40");
  EXPECT_THAT(log().take("VYX:viewer"), IsEmpty());
}

TEST_F(DisplayQualityTest, SmoothModeTakesTheSmoothRange) {
  make_warnings_fatal();
  set_mode(0);
  set_range("smooth-range", 12, 34);
  set_range("sharp-range", 56, 78);
  EXPECT_EQ(display_quality().mode(), vyx::DisplayQualityMode::Smooth);
  EXPECT_EQ(applied(), "mode 0 range 12..34");
  EXPECT_THAT(log().take("VYX:viewer"), IsEmpty());
}

TEST_F(DisplayQualityTest, TheSchemaDefaultsGiveTheSmoothModeAndItsDefaultRange) {
  EXPECT_EQ(applied(), "mode 0 range 30..70");
}

TEST_F(DisplayQualityTest, EveryCallReadsTheSettingsAnew) {
  set_mode(1);
  set_range("sharp-range", 70, 100);
  EXPECT_EQ(applied(), "mode 1 range 70..100");
  // The largest guint32 must come out as 4294967295, so the value may be neither clamped nor
  // turned into a signed number.
  set_range("sharp-range", 0, G_MAXUINT32);
  EXPECT_EQ(applied(), "mode 1 range 0..4294967295");
  set_mode(0);
  set_range("smooth-range", 5, 5);
  EXPECT_EQ(applied(), "mode 0 range 5..5");
}

TEST_F(DisplayQualityTest, EveryRecordIsFreed) {
  set_mode(1);
  for (int i = 0; i < 3; ++i) (void)display_quality();
  {
    auto record = display_quality();
    EXPECT_EQ(vyx_standin_live_count("VyxDisplayQuality"), quality_before_ + 1);
    auto moved = std::move(record);
    // A move hands the one record over: a copy would make this baseline + 2, and a second free at
    // the end of the block would take the count below the baseline.
    EXPECT_EQ(vyx_standin_live_count("VyxDisplayQuality"), quality_before_ + 1);
  }
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayQuality"), quality_before_);
}

// Runs only with the test-only schema set, whose "quality" has one value more ("lossless", 2):
// its CTest entry sets VYX_EXPECT_TEST_SCHEMAS, and then the set must be in use.
class DisplayQualityTestSchemas : public DisplayQualityTest {
 protected:
  void SetUp() override {
    DisplayQualityTest::SetUp();
    if (IsSkipped()) return;
    glib::Unique<GSettingsSchema> schema;
    g_object_get(connection_.get(), "settings-schema", schema.out(), nullptr);
    glib::Unique<GSettingsSchemaKey> key(g_settings_schema_get_key(schema.get(), "quality"));
    // g_variant_new_string() returns a floating reference; sinking it gives the wrapper a
    // reference of its own to release, as the range check takes none.
    glib::Unique<GVariant> lossless(g_variant_ref_sink(g_variant_new_string("lossless")));
    // An enumerated key accepts just the names its schema lists, so "lossless" passes only with
    // the extra value present.
    const bool test_set = g_settings_schema_key_range_check(key.get(), lossless.get());
    if (!test_set) {
      // With the variable set, a wrong schema set fails the run instead of hiding as a skip.
      if (g_getenv("VYX_EXPECT_TEST_SCHEMAS")) FAIL() << "the test-only schema set is not in use";
      GTEST_SKIP() << "needs the test-only schema set (GSETTINGS_SCHEMA_DIR)";
    }
  }
};

TEST_F(DisplayQualityTestSchemas, AnUnknownModeIsPassedOnWithTheSmoothRangeAfterAWarningPerCall) {
  ASSERT_TRUE(g_settings_set_string(connection_.get(), "quality", "lossless"));
  ASSERT_EQ(g_settings_get_enum(connection_.get(), "quality"), 2);
  set_range("smooth-range", 21, 11);
  set_range("sharp-range", 99, 98);

  {
    auto record = display_quality();
    EXPECT_TRUE(record.mode().is_unknown());
    EXPECT_EQ(record.mode().raw(), 2);
  }
  EXPECT_THAT(log().take("VYX:viewer"), ElementsAre(kUnknownMode));

  EXPECT_EQ(applied(), "mode 2 range 21..11");
  // Exactly one record again: applied() makes one display_quality() call, and the take() above has
  // already removed the earlier warning.
  EXPECT_THAT(log().take("VYX:viewer"), ElementsAre(kUnknownMode));

  // A second call warns again, and a known mode afterwards does not.
  EXPECT_EQ(applied(), "mode 2 range 21..11");
  EXPECT_THAT(log().take("VYX:viewer"), ElementsAre(kUnknownMode));
  set_mode(1);
  EXPECT_EQ(applied(), "mode 1 range 99..98");
  EXPECT_THAT(log().take("VYX:viewer"), IsEmpty());
}

}  // namespace
}  // namespace viewer::config
