// The display's records and operations, and the device channels, against the stand-in.
#include "vyx/display.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/await_result.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "vyx/client.hpp"
#include "vyx/devices.hpp"
#include "vyx/tests/test_support.hpp"
#include "vyx/webauthn.hpp"
#include "vyx/webcam.hpp"

namespace {

using corvanes::testing::last_call;
using corvanes::testing::StandinTest;

// Size and position have to agree head by head, in the same order: the same two heads swapped do
// not match under these flags.
constexpr std::uint32_t kViewerMatch = VYX_DISPLAY_LAYOUT_MATCH_SIZE | VYX_DISPLAY_LAYOUT_MATCH_POSITION;  // 3
// Lets heads pair up in whatever order they come; the tests pass it to reorder, which gives the
// pairing.
constexpr std::uint32_t kViewerReorder = kViewerMatch | VYX_DISPLAY_LAYOUT_MATCH_ANY_ORDER;                // 7

// Fixes the dpi at 96 so that the tests vary only name, rectangle and primary flag.
vyx::DisplayHead head(const char* name, vyx::Rect rect, bool primary = false) {
  return vyx::DisplayHead::new_(name, rect, primary, 96);
}

// Three rectangles that touch without overlapping: the right one starts at x 1920 where the left
// one ends, and the lower one at y 1080. No two are equal, so a rectangle alone identifies its
// head.
const vyx::Rect kLeft{0, 0, 1920, 1080};
const vyx::Rect kRight{1920, 0, 1280, 1024};
const vyx::Rect kBelow{0, 1080, 1920, 1080};

// Made after the stand-in's reset; released before its final count, with what the display holds.
class DisplayTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    client_.emplace(vyx::Client::builder().build());
    display_.emplace(client_->display());
  }
  void TearDown() override {
    display_.reset();
    client_.reset();
    StandinTest::TearDown();
  }

  const vyx::Client& client() const { return *client_; }
  const vyx::Display& display() const { return *display_; }

 private:
  // Optional, so that both can be made in SetUp and dropped in TearDown. As plain members they
  // would live until the fixture's destructor, after the base TearDown.
  std::optional<vyx::Client> client_;
  std::optional<vyx::Display> display_;
};

// ---- Heads and layouts --------------------------------------------------------------------------

TEST_F(DisplayTest, AHeadGivesBackWhatItWasMadeOf) {
  // A negative x, unequal sides and a dpi other than the helper's 96 make a swapped, unsigned or
  // defaulted field visible.
  auto primary = vyx::DisplayHead::new_("primary", vyx::Rect{-1280, 20, 1280, 720}, true, 144);
  EXPECT_EQ(primary.name(), "primary");
  EXPECT_EQ(primary.rect(), (vyx::Rect{-1280, 20, 1280, 720}));
  EXPECT_EQ(primary.dpi(), 144u);
  EXPECT_TRUE(primary.is_primary());
  // A missing name comes back as missing, not as an empty string.
  auto unnamed = vyx::DisplayHead::new_(std::nullopt, kRight, false, 96);
  EXPECT_EQ(unnamed.name(), std::nullopt);
  EXPECT_FALSE(unnamed.is_primary());

  auto layout = vyx::DisplayLayout::new_({head("left", kLeft, true), head("right", kRight)});
  ASSERT_EQ(layout.n_heads(), 2u);
  auto second = layout.head(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->name(), "right");
  EXPECT_EQ(second->rect(), kRight);
  EXPECT_TRUE(layout.head(0)->is_primary());
  // Two kinds of bad index: the first one past the end, equal to the count, and the largest
  // possible one, where an index + 1 check would wrap to 0.
  EXPECT_EQ(layout.head(2), std::nullopt) << "past the last head";
  EXPECT_EQ(layout.head(G_MAXUINT32), std::nullopt);
  // The right head ends at 1920 + 1280 = 3200, and the taller of the two, 1080 against 1024, gives
  // the height.
  EXPECT_EQ(layout.bounding_rect(), (vyx::Rect{0, 0, 3200, 1080}));
  EXPECT_EQ(vyx::DisplayLayout::new_({}).bounding_rect(), (vyx::Rect{0, 0, 0, 0}));
  EXPECT_EQ(vyx::DisplayLayout::new_({}).n_heads(), 0u);
}

TEST_F(DisplayTest, AHeadTakenFromALayoutOutlivesIt) {
  std::optional<vyx::DisplayHead> kept;
  {
    auto layout = vyx::DisplayLayout::new_({head("only", kBelow)});
    // The head is kept beyond the inner scope, so it must hold what it needs without the layout it
    // was read from.
    kept = layout.head(0);
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->rect(), kBelow);
  EXPECT_EQ(kept->name(), "only");
}

// One row gives the rectangles of both layouts and the two expected answers. An absent reorder
// means the heads cannot be paired, while an empty list is the successful pairing of two empty
// layouts.
struct MatchCase {
  const char* label;
  std::vector<vyx::Rect> layout;
  std::vector<vyx::Rect> reference;
  bool matches;                                       // with the viewer's flags, 3
  // Entry i is the index in the reference of the layout's head i. For below, left, right against
  // left, right, below the result is 2, 0, 1.
  std::optional<std::vector<std::uint32_t>> reorder;  // with the viewer's flags, 7
};

TEST_F(DisplayTest, LayoutsMatchAndReorderWithTheViewersFlags) {
  // The rotation of three fixes the direction of the indices: the inverse would be 1, 2, 0,
  // whereas a swap of two is its own inverse and proves nothing. The size and position rows are
  // off by a single pixel, 1023 for 1024 and 1921 for 1920, so matching has no tolerance.
  const std::vector<MatchCase> cases = {
      {"same heads, same order", {kLeft, kRight}, {kLeft, kRight}, true, std::vector<std::uint32_t>{0, 1}},
      {"same heads, another order", {kRight, kLeft}, {kLeft, kRight}, false, std::vector<std::uint32_t>{1, 0}},
      {"three heads rotated",
       {kBelow, kLeft, kRight},
       {kLeft, kRight, kBelow},
       false,
       std::vector<std::uint32_t>{2, 0, 1}},
      {"another size", {kLeft, vyx::Rect{1920, 0, 1280, 1023}}, {kLeft, kRight}, false, std::nullopt},
      {"another position", {kLeft, vyx::Rect{1921, 0, 1280, 1024}}, {kLeft, kRight}, false, std::nullopt},
      {"one head fewer", {kLeft}, {kLeft, kRight}, false, std::nullopt},
      {"one head more", {kLeft, kRight, kBelow}, {kLeft, kRight}, false, std::nullopt},
      {"both empty", {}, {}, true, std::vector<std::uint32_t>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<vyx::DisplayHead> heads;
    // Heads are named h on one side and r on the other, so the rows that match also show that
    // names are not compared.
    for (const auto& rect : c.layout) heads.push_back(head("h", rect));
    std::vector<vyx::DisplayHead> reference_heads;
    for (const auto& rect : c.reference) reference_heads.push_back(head("r", rect));
    auto layout = vyx::DisplayLayout::new_(heads);
    auto reference = vyx::DisplayLayout::new_(reference_heads);
    EXPECT_EQ(layout.matches(reference, kViewerMatch), c.matches);
    EXPECT_EQ(layout.reorder(reference, kViewerReorder), c.reorder);
  }
}

// ---- The display -----------------------------------------------------------------------------

TEST_F(DisplayTest, WhatTheServerSendsIsAbsentBeforeItArrives) {
  // Nothing has been set on this display yet. Layout, caps and quality come back as empty
  // optionals, so a caller has to test each before reading it.
  EXPECT_FALSE(display().ready());
  EXPECT_EQ(display().layout(), std::nullopt);
  EXPECT_FALSE(display().caps().has_value());
  EXPECT_FALSE(display().quality().has_value());

  vyx_standin_display_set_caps(display().raw(), TRUE, 4096, 2160);
  auto caps = display().caps();
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->max_head_width(), 4096u);
  EXPECT_EQ(caps->max_head_height(), 2160u);

  auto layout = vyx::DisplayLayout::new_({head("primary", kLeft, true)});
  // Sets both properties in one call, as name and value pairs closed by a null pointer.
  vyx_standin_set(display().raw(), "layout", layout.raw(), "ready", TRUE, nullptr);
  EXPECT_TRUE(display().ready());
  auto current = display().layout();
  ASSERT_TRUE(current.has_value());
  // Compares by content, so it holds whether or not the display hands back the same layout object.
  EXPECT_TRUE(current->matches(layout, kViewerMatch));
}

TEST_F(DisplayTest, QualityKeepsItsModeAndAnUnknownModeGoesThroughRaw) {
  // The log shows the mode as its raw number, 1 for Sharp, followed by the range in the order
  // given.
  display().set_quality(vyx::DisplayQuality::new_(vyx::DisplayQualityMode::Sharp, 20, 80));
  EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 1 range 20..80");
  ASSERT_TRUE(display().quality().has_value());
  EXPECT_EQ(display().quality()->mode(), vyx::DisplayQualityMode::Sharp);

  // A mode the enumeration doesn't name has to survive the round trip: 9 goes out as 9, is read
  // back as unknown and still gives 9 through raw().
  display().set_quality(vyx::DisplayQuality::new_(vyx::DisplayQualityMode::from_raw(9), 1, 2));
  EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 9 range 1..2");
  auto unknown = display().quality();
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->mode().is_unknown());
  EXPECT_EQ(unknown->mode().raw(), 9);
}

TEST_F(DisplayTest, CodecListsArePassedNullTerminatedInTheirOrder) {
  // The list is not in alphabetical order, so sorting it on the way would be noticed.
  display().set_enabled_codecs({"h265", "h264", "av1"});
  EXPECT_EQ(last_call("vyx_display_set_enabled_codecs").arg("codecs"), "[h265, h264, av1]");
  display().set_enabled_codecs({});
  EXPECT_EQ(last_call("vyx_display_set_enabled_codecs").arg("codecs"), "[]") << "an array of the NULL alone";
}

TEST_F(DisplayTest, SettersReachTheDisplay) {
  // Switched on and then off, so neither check can pass on a default value alone.
  display().set_adaptive_resolution(true);
  EXPECT_TRUE(display().adaptive_resolution());
  display().set_adaptive_resolution(false);
  EXPECT_FALSE(display().adaptive_resolution());

  display().request_configuration(true);
  EXPECT_EQ(last_call("vyx_display_request_configuration").arg("high_color_accuracy"), "true");
  display().set_lossless_colorspace("yuv444");
  EXPECT_EQ(last_call("vyx_display_set_lossless_colorspace").arg("colorspace"), "yuv444");
  display().set_enable_hardware_decoder(true);
  EXPECT_EQ(last_call("vyx_display_set_enable_hardware_decoder").arg("enable"), "true");
  display().set_enable_qu(false);
  EXPECT_EQ(last_call("vyx_display_set_enable_qu").arg("enable"), "false");
  display().set_enable_yuv444(true);
  EXPECT_EQ(last_call("vyx_display_set_enable_yuv444").arg("enable"), "true");
  display().pause();
  display().resume();
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_pause"), 1u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_resume"), 1u);

  auto layout = vyx::DisplayLayout::new_({head("primary", kLeft, true)});
  display().request_layout(layout);
  // The log writes name, size, position and then a marker for the primary head, so the first
  // primary here is the head's name and the last one the flag.
  EXPECT_EQ(last_call("vyx_display_request_layout").arg("layout"), "[primary 1920x1080+0+0 primary]");

  display().set_render_config(nullptr);
  // An absent argument is told apart from text: a null config gives no value, while a config
  // without a view is logged as text.
  EXPECT_EQ(last_call("vyx_display_set_render_config").arg("config"), std::nullopt) << "NULL when absent";

  vyx_standin_set(display().raw(), "supports-reconfigure", TRUE, "protect-captures", TRUE, "screenshot-download-status",
                  VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  EXPECT_TRUE(display().supports_reconfigure());
  EXPECT_TRUE(display().protect_captures());
  EXPECT_EQ(display().screenshot_download_status(), vyx::FeatureStatus::Available);
}

TEST_F(DisplayTest, TheMapperPassesScaling) {
  auto mapper = display().mapper();
  mapper.set_scaling(true);
  // Asked of the display, not of the mapper: the mapper holds the call, the display the setting.
  EXPECT_TRUE(vyx_standin_display_get_scaling(display().raw()));
  EXPECT_EQ(last_call("vyx_display_mapper_set_scaling").arg("scaling"), "true");
  // With no mappings the call is still made, with a count of 0 and an array holding just its
  // terminator.
  auto unmapped = mapper.map({});
  EXPECT_TRUE(unmapped.ok());
  EXPECT_EQ(last_call("vyx_display_mapper_map").arg("n_mappings"), "0");
  EXPECT_EQ(last_call("vyx_display_mapper_map").arg("terminated"), "true");
}

TEST_F(DisplayTest, AMapperRefusalIsAnError) {
  // The queued error is met by the next call of the named operation, so it has to be in place
  // before map runs. The refusal comes back in the result with its domain and code unchanged.
  vyx_standin_queue_error("vyx_display_mapper_map", G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Layout not shown");
  auto result = display().mapper().map({});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().matches(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED));
}

TEST_F(DisplayTest, TheDisplayIsReadyWithCapsWhileTheClientIsConnected) {
  // A client of the test's own, beside the fixture's. Its display is taken before connecting, so
  // the handler below is there for the first change of ready.
  auto client = vyx::Client::builder().property("host", "live.test").port(443).build();
  auto display = client.display();
  std::vector<bool> ready;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast; that
  // works only without captures, so the vector travels as user data.
  g_signal_connect(display.object(), "notify::ready", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     static_cast<std::vector<bool>*>(data)->push_back(vyx_display_get_ready(VYX_DISPLAY(object)));
                   }),
                   &ready);
  ASSERT_TRUE(
      corvanes::testing::await_result(client.connect_future(std::nullopt, vyx::SessionTarget::new_("s", "t"))).ok());
  EXPECT_TRUE(display.ready());
  auto caps = display.caps();
  ASSERT_TRUE(caps.has_value()) << "announced on connection";
  EXPECT_EQ(caps->max_head_width(), 8192u);
  EXPECT_EQ(caps->max_head_height(), 8192u);

  vyx_standin_client_lose_connection(client.raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  // Read straight after the loss with no turn of the main loop, so the property has to change
  // within the call.
  EXPECT_FALSE(display.ready());
  // Exactly one notification each way; a repeated notify with the same value would add an entry
  // and fail.
  EXPECT_EQ(ready, (std::vector<bool>{true, false}));
  // The vector is a local of this test, so the handler that writes to it is removed before it
  // goes.
  g_signal_handlers_disconnect_by_data(display.object(), &ready);
}

// A decoded PNG, RGB24; released with cairo.
struct Picture {
  // Decodes from memory: cairo pulls bytes through the callback below, and Reader is the cursor
  // that remembers how far it has come. The cursor may be a local because the stream is read
  // within the one call.
  explicit Picture(GBytes* png) {
    struct Reader {
      const guint8* data;
      gsize left;
    } reader{static_cast<const guint8*>(g_bytes_get_data(png, nullptr)), g_bytes_get_size(png)};
    surface = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* out, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // Refuses a read beyond the end of the buffer. A truncated PNG then yields a surface in
          // an error state, which the caller must check with cairo_surface_status before using the
          // picture.
          if (length > r->left) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(out, r->data, length);
          r->data += length;
          r->left -= length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // The pixels are read directly in at(), and cairo asks for a flush before that.
    cairo_surface_flush(surface);
  }
  ~Picture() { cairo_surface_destroy(surface); }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // 0xRRGGBB at (x, y).
  std::uint32_t at(int x, int y) const {
    // The stride is in bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels. Neither x nor y is checked; both must lie inside the picture.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  cairo_surface_t* surface;
};

TEST_F(DisplayTest, AScreenshotIsAPngOfEveryHeadAtTheBoundingSize) {
  // The first head covers x 0 to 320 and y 0 to 200, the second x 320 to 480 and y 40 to 160.
  // Together they span 480 by 200, leaving gaps above and below the second head.
  auto layout = vyx::DisplayLayout::new_(
      {head("primary", vyx::Rect{0, 0, 320, 200}, true), head("right", vyx::Rect{320, 40, 160, 120})});
  vyx_standin_set(display().raw(), "layout", layout.raw(), nullptr);
  auto shot = corvanes::testing::await_result(display().screenshot_future());
  ASSERT_TRUE(shot.ok());
  GBytes* png = shot.value().get();
  // The signature check below reads 8 bytes, so the length is asserted first.
  ASSERT_GE(g_bytes_get_size(png), 8u);
  EXPECT_EQ(std::memcmp(g_bytes_get_data(png, nullptr), "\x89PNG\r\n\x1a\n", 8), 0);
  Picture picture(png);
  // Stops here if decoding failed, since the size and pixels of a failed surface mean nothing.
  ASSERT_EQ(cairo_surface_status(picture.surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(picture.width(), 480);
  EXPECT_EQ(picture.height(), 200);
  EXPECT_EQ(picture.at(160, 150), 0xE03030u) << "head 0";
  EXPECT_EQ(picture.at(400, 100), 0x30C040u) << "head 1";
  // The point (400, 10) lies above the second head, whose top is at y 40.
  EXPECT_EQ(picture.at(400, 10), 0x0B2F40u) << "outside every head";
  // The very last pixel, below the second head's bottom edge at y 160, so the background reaches
  // the corner.
  EXPECT_EQ(picture.at(479, 199), 0x0B2F40u);
}

// ---- Layout negotiation ----------------------------------------------------------------------

// What the display reports, in order: "R" for "layout-received", "L" for notify::layout.
struct LayoutEvents {
  // One letter is appended for each signal, so the string records how many came as well as their
  // order.
  std::string order;
  std::optional<vyx::DisplayLayout> received;
};

// Connects both signals to one record, passed as bare user data: the record has to stay alive for
// as long as the signals can fire.
void follow(const vyx::Display& display, LayoutEvents* events) {
  g_signal_connect(display.object(), "layout-received",
                   G_CALLBACK(+[](VyxDisplay*, VyxDisplayLayout* layout, LayoutEvents* e) {
                     e->order += "R";
                     // The layout in a signal is only lent for the call, while adopt takes over a
                     // reference. One is therefore added first, which keeps the layout usable
                     // after the handler returns.
                     e->received = vyx::DisplayLayout::adopt(vyx_display_layout_ref(layout));
                   }),
                   events);
  // The swapped form passes the user data as the first argument, so the handler can take the
  // record alone and ignore the rest.
  g_signal_connect_swapped(display.object(), "notify::layout", G_CALLBACK(+[](LayoutEvents* e) { e->order += "L"; }),
                           events);
}

// Reduces a layout to its rectangles in head order, so that tests can compare geometry without
// names, dpi or the primary flag.
std::vector<vyx::Rect> rects_of(const vyx::DisplayLayout& layout) {
  std::vector<vyx::Rect> rects;
  for (std::uint32_t i = 0; i < layout.n_heads(); ++i) rects.push_back(layout.head(i)->rect());
  return rects;
}

TEST_F(DisplayTest, ARequestedLayoutComesBackHeldWithinTheCaps) {
  LayoutEvents events;
  follow(display(), &events);
  // The limits are 1920 wide and 1200 high, and have to be set before the request they apply to.
  vyx_standin_display_set_caps(display().raw(), TRUE, 1920, 1200);
  // Rows on both sides of each limit: over, at and under.
  display().request_layout(
      vyx::DisplayLayout::new_({head("primary", vyx::Rect{0, 0, 2560, 1440}, true),
                                head("a", vyx::Rect{2560, 0, 1920, 1200}), head("b", vyx::Rect{4480, 0, 1919, 1201})}));
  ASSERT_TRUE(corvanes::testing::run_until([&] { return !events.order.empty(); }));
  // The wait above ends at the first event. Draining lets the second one arrive, and would also
  // let in an unwanted third.
  corvanes::testing::drain();
  EXPECT_EQ(events.order, "RL") << "received, then the property";
  ASSERT_TRUE(events.received.has_value());
  // Each side is limited on its own: 2560 by 1440 becomes 1920 by 1200, and 1919 by 1201 loses one
  // row. Positions stay as requested, so the second head still starts at 2560 although the first
  // now ends at 1920.
  const std::vector<vyx::Rect> expected = {{0, 0, 1920, 1200}, {2560, 0, 1920, 1200}, {4480, 0, 1919, 1200}};
  EXPECT_EQ(rects_of(*events.received), expected);
  EXPECT_EQ(events.received->head(0)->name(), "primary");
  ASSERT_TRUE(display().layout().has_value());
  EXPECT_EQ(rects_of(*display().layout()), expected);
}

TEST_F(DisplayTest, AScriptedAnswerComesAfterTheServersDelayOnTheClock) {
  LayoutEvents events;
  follow(display(), &events);
  auto answer = vyx::DisplayLayout::new_({head("primary", vyx::Rect{0, 0, 1024, 768}, true)});
  vyx_standin_display_set_layout_answer(display().raw(), answer.raw());
  vyx_standin_clock_set_manual(TRUE);
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  // The delay is in milliseconds while clock_advance takes microseconds. The two steps below, 999
  // * 1000 and then 1000, reach 999 ms and exactly 1000 ms.
  vyx_standin_outcome_set_delay(outcome, 1000);
  vyx_standin_queue("vyx_standin_layout_answer", outcome);

  auto requested = vyx::DisplayLayout::new_({head("primary", kLeft, true), head("right", kRight)});
  display().request_layout(requested);
  // Lets the request get under way before the clock moves.
  corvanes::testing::drain();
  vyx_standin_clock_advance(999 * 1000);
  corvanes::testing::drain();
  EXPECT_EQ(events.order, "") << "not before the delay";
  vyx_standin_clock_advance(1000);
  // Waits for two letters, that is for the signal and the property change.
  ASSERT_TRUE(corvanes::testing::run_until([&] { return events.order.size() == 2; }));
  ASSERT_TRUE(events.received.has_value());
  // Two heads were requested and one came back, so the layout received has to be told apart from
  // the one asked for.
  EXPECT_FALSE(events.received->matches(requested, kViewerMatch)) << "the viewer's mismatch road";
  EXPECT_TRUE(events.received->matches(answer, kViewerMatch));
}

TEST_F(DisplayTest, PermutedAnswersTakeTheReorderRoad) {
  LayoutEvents events;
  follow(display(), &events);
  // The answer then has the requested heads in another order; here the last one moves to the
  // front.
  vyx_standin_display_set_permute_answers(display().raw(), TRUE);
  auto requested = vyx::DisplayLayout::new_({head("left", kLeft, true), head("right", kRight), head("below", kBelow)});
  display().request_layout(requested);
  ASSERT_TRUE(corvanes::testing::run_until([&] { return events.received.has_value(); }));
  EXPECT_EQ(rects_of(*events.received), (std::vector<vyx::Rect>{kBelow, kLeft, kRight}));
  EXPECT_FALSE(events.received->matches(requested, kViewerMatch));
  // Read against the request: the head received first, below, was requested at index 2, then left
  // at 0 and right at 1.
  EXPECT_EQ(events.received->reorder(requested, kViewerReorder), (std::vector<std::uint32_t>{2, 0, 1}));
}

TEST_F(DisplayTest, ARequestTheServerIgnoresLeavesTheLayout) {
  LayoutEvents events;
  follow(display(), &events);
  // An error queued for the answer means that no layout arrives; the request itself gives the
  // caller nothing to check.
  vyx_standin_queue_error("vyx_standin_layout_answer", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "No answer");
  display().request_layout(vyx::DisplayLayout::new_({head("primary", kLeft, true)}));
  ASSERT_TRUE(corvanes::testing::run_until([] { return vyx_standin_pending(nullptr) == 0; }));
  corvanes::testing::drain();
  EXPECT_EQ(events.order, "");
  EXPECT_EQ(display().layout(), std::nullopt);
}

// ---- Devices ---------------------------------------------------------------------------------

TEST_F(DisplayTest, DeviceChannelsReadAndWrite) {
  auto audio = client().audio();
  // Three different statuses, so a getter that read a neighbour's property would return the wrong
  // one.
  vyx_standin_set(audio.raw(), "playback-status", VYX_FEATURE_STATUS_ACTIVE, "recording-status",
                  VYX_FEATURE_STATUS_BUSY, "avsync-status", VYX_FEATURE_STATUS_ATTACHED, "playback-volume", 0.25,
                  nullptr);
  EXPECT_EQ(audio.playback_status(), vyx::FeatureStatus::Active);
  EXPECT_EQ(audio.recording_status(), vyx::FeatureStatus::Busy);
  EXPECT_EQ(audio.avsync_status(), vyx::FeatureStatus::Attached);
  EXPECT_DOUBLE_EQ(audio.playback_volume(), 0.25);
  // These values are read back by property name through the generic accessor. The two buffer times
  // differ, 200 and 300, so that a mix-up between them would show.
  audio.set_buffer_time(200);
  audio.set_avsync_buffer_time(300);
  audio.set_frame_length(20);
  audio.set_playback_channels(6);
  audio.set_microphone_enabled(true);
  audio.set_mute_playback(true);
  EXPECT_EQ(audio.property<std::uint32_t>("buffer-time"), 200u);
  EXPECT_EQ(audio.property<std::uint32_t>("avsync-buffer-time"), 300u);
  EXPECT_EQ(audio.property<std::uint32_t>("frame-length"), 20u);
  EXPECT_EQ(audio.property<std::uint32_t>("playback-channels"), 6u);
  EXPECT_TRUE(audio.property<bool>("microphone-enabled"));
  EXPECT_TRUE(audio.property<bool>("mute-playback"));

  auto keyboard = client().keyboard();
  vyx_standin_set(keyboard.raw(), "keyboard-status", VYX_FEATURE_STATUS_ACTIVE, "sas-status",
                  VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  EXPECT_EQ(keyboard.keyboard_status(), vyx::FeatureStatus::Active);
  EXPECT_EQ(keyboard.sas_status(), vyx::FeatureStatus::Available);
  keyboard.send_sas();
  EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_send_sas"), 1u);
  keyboard.set_grab_all_keys(true);
  keyboard.set_map_control_alt_end_to_sas(true);
  EXPECT_TRUE(keyboard.property<bool>("grab-all-keys"));
  EXPECT_TRUE(keyboard.property<bool>("map-control-alt-end-to-sas"));

  auto pointer = client().pointer();
  vyx_standin_set(pointer.raw(), "supports-relative-mouse", TRUE, nullptr);
  EXPECT_TRUE(pointer.supports_relative_mouse());
  pointer.set_uses_relative_position(true);
  EXPECT_TRUE(pointer.uses_relative_position());
  pointer.set_control_click_as_right_click(true);
  EXPECT_TRUE(pointer.property<bool>("control-click-as-right-click"));

  auto smartcard = client().smartcard();
  // With no reader the call is passed on but changes nothing. It still counts, which is why two
  // attach calls are expected further down.
  smartcard.attach();
  EXPECT_EQ(smartcard.status(), vyx::FeatureStatus::NotAvailable) << "no reader to attach";
  std::string statuses;
  // Connected after the attempt that had no effect, so the record starts with the change to
  // Available.
  g_signal_connect(smartcard.object(), "notify::status", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     *static_cast<std::string*>(data) +=
                         std::to_string(vyx_smartcard_get_status(VYX_SMARTCARD(object)));
                   }),
                   &statuses);
  vyx_standin_set(smartcard.raw(), "status", VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  // Both steps, Attaching and Attached, happen before attach returns: the status is checked at
  // once, without running the main loop.
  smartcard.attach();
  EXPECT_EQ(smartcard.status(), vyx::FeatureStatus::Attached);
  smartcard.detach();
  EXPECT_EQ(smartcard.status(), vyx::FeatureStatus::Available);
  EXPECT_EQ(vyx_standin_count_calls("vyx_smartcard_attach"), 2u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_smartcard_detach"), 1u);
  // Available, Attaching, Attached, Detaching, Available as raw values.
  EXPECT_EQ(statuses, std::to_string(VYX_FEATURE_STATUS_AVAILABLE) + std::to_string(VYX_FEATURE_STATUS_ATTACHING) +
                          std::to_string(VYX_FEATURE_STATUS_ATTACHED) + std::to_string(VYX_FEATURE_STATUS_DETACHING) +
                          std::to_string(VYX_FEATURE_STATUS_AVAILABLE));
  // The handler writes to a local string, so it is removed before the string goes.
  g_signal_handlers_disconnect_by_data(smartcard.object(), &statuses);

  auto timezone = client().timezone();
  timezone.set_enable_timezone_redirection(true);
  EXPECT_TRUE(timezone.property<bool>("enable-timezone-redirection"));
}

TEST_F(DisplayTest, ACameraStaysValidAfterTheListChangesUntilReleased) {
  auto webcam = client().webcam();
  // Parallel arrays with an explicit count: device 4 is called Front and device 9 has no name,
  // given as a null entry.
  const gint32 ids[] = {4, 9};
  const char* const names[] = {"Front", nullptr};
  vyx_standin_webcam_set_devices(webcam.raw(), ids, names, 2);
  ASSERT_EQ(webcam.n_devices(), 2u);
  auto front = webcam.device(0);
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(webcam.device(1)->name(), std::nullopt);
  EXPECT_EQ(webcam.device(2), std::nullopt) << "at the count";

  int updates = 0;
  g_signal_connect_swapped(webcam.object(), "device-list-updated", G_CALLBACK(+[](int* n) { ++*n; }), &updates);
  // Empties the list. The signal is emitted within this call, so the counter can be checked
  // without running the main loop.
  vyx_standin_webcam_set_devices(webcam.raw(), nullptr, nullptr, 0);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(webcam.n_devices(), 0u);
  // The device taken earlier still answers, though the webcam no longer lists it.
  EXPECT_EQ(front->id(), 4);
  EXPECT_EQ(front->name(), "Front");
  // Gives up the last reference. The live count of 0 shows that neither the emptied list nor the
  // webcam kept a device.
  front.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxWebcamDevice"), 0u);

  // The chosen id is stored without being checked against the list, which is empty at this point.
  webcam.set_device_id(9);
  EXPECT_EQ(webcam.device_id(), 9);
  webcam.set_target_bitrate(1500);
  EXPECT_EQ(webcam.property<std::uint32_t>("target-bitrate"), 1500u);
  // Nothing is attached here, yet the call still reaches the log.
  webcam.detach();
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_detach"), 1u);
  vyx_standin_set(webcam.raw(), "status", VYX_FEATURE_STATUS_ATTACHING, nullptr);
  EXPECT_EQ(webcam.status(), vyx::FeatureStatus::Attaching);
}

// Returns a list that grows with each status change. The signal connection owns it and deletes it
// when the handler goes, so a caller must not delete it and may read it only while the webcam
// object lives.
std::vector<vyx::FeatureStatus>* follow_status(const vyx::Webcam& webcam) {
  auto* statuses = new std::vector<vyx::FeatureStatus>();
  g_signal_connect_data(
      webcam.object(), "notify::status", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        static_cast<std::vector<vyx::FeatureStatus>*>(data)->push_back(
            vyx::FeatureStatus::from_raw(vyx_webcam_get_status(VYX_WEBCAM(object))));
      }),
      statuses, +[](gpointer data, GClosure*) { delete static_cast<std::vector<vyx::FeatureStatus>*>(data); },
      GConnectFlags(0));
  return statuses;
}

// Every device status of the channels that follow the connection, read through the binding.
std::vector<vyx::FeatureStatus> device_statuses(const vyx::Client& client) {
  // Six statuses in a fixed order; the expected vectors in the test below are six long to match.
  return {client.audio().playback_status(), client.audio().recording_status(), client.keyboard().keyboard_status(),
          client.keyboard().sas_status(),   client.smartcard().status(),       client.webcam().status()};
}

TEST_F(DisplayTest, DevicesBecomeAvailableWhenTheClientConnectsAndGoWithIt) {
  using S = vyx::FeatureStatus;
  const std::vector<S> absent(6, S::NotAvailable);
  const std::vector<S> available(6, S::Available);
  EXPECT_EQ(device_statuses(client()), absent) << "before any connection";
  // Connected before the client is, so that passing states on the way to Available would be
  // recorded too.
  auto* webcam_statuses = follow_status(client().webcam());
  ASSERT_TRUE(
      corvanes::testing::await_result(client().connect_future(std::nullopt, vyx::SessionTarget::new_("s", "t"))).ok());
  ASSERT_EQ(client().status(), vyx::ClientStatus::Connected);
  EXPECT_EQ(device_statuses(client()), available);
  // The single entry rules out a step through Attaching as well as a repeated notification.
  EXPECT_EQ(*webcam_statuses, (std::vector<S>{S::Available})) << "one change, no passing states";

  // An attached device stays attached while the client stays connected.
  auto smartcard = client().smartcard();
  smartcard.attach();
  EXPECT_EQ(smartcard.status(), S::Attached);

  // Losing the connection takes the smartcard from Attached straight to NotAvailable, with no
  // detach call from the test.
  vyx_standin_client_lose_connection(client().raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  EXPECT_EQ(device_statuses(client()), absent) << "attached ones too";
  smartcard.attach();
  EXPECT_EQ(smartcard.status(), S::NotAvailable) << "nothing to attach without a connection";
}

TEST_F(DisplayTest, AnAttachAnsweredAfterTheClientWentAwayLeavesTheCameraUnavailable) {
  using S = vyx::FeatureStatus;
  auto webcam = client().webcam();
  ASSERT_TRUE(
      corvanes::testing::await_result(client().connect_future(std::nullopt, vyx::SessionTarget::new_("s", "t"))).ok());
  ASSERT_EQ(webcam.status(), S::Available);
  // Holds the answer back, so that the connection can be lost between the attach call and its
  // completion.
  vyx_standin_set_hold("vyx_webcam_attach_async", TRUE);
  bool answered = false;
  // Only the arrival of the answer is recorded; whether it is a success or an error is left open
  // by this test.
  webcam.attach(nullptr, [&answered](vyx::Result<void>) { answered = true; });
  EXPECT_EQ(webcam.status(), S::Attaching);
  // The status drops at once, while the attach is still unanswered.
  vyx_standin_client_lose_connection(client().raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  EXPECT_EQ(webcam.status(), S::NotAvailable);
  auto call = last_call("vyx_webcam_attach_async");
  ASSERT_TRUE(call);
  // Lets the one held call finish, picked out by the id in its log entry. The hold itself is
  // lifted separately on the next line.
  ASSERT_TRUE(vyx_standin_release(vyx_standin_call_get_id(call.get())));
  vyx_standin_set_hold("vyx_webcam_attach_async", FALSE);
  // The callback has to have run before the last check, otherwise the status would be read before
  // the late answer could spoil it.
  ASSERT_TRUE(corvanes::testing::run_until([&answered] { return answered; }));
  EXPECT_EQ(webcam.status(), S::NotAvailable) << "not Attached by a late answer";
}

TEST_F(DisplayTest, DeviceSettersReachTheCallLog) {
  auto audio = client().audio();
  auto keyboard = client().keyboard();
  auto pointer = client().pointer();
  audio.set_buffer_time(200);
  audio.set_avsync_buffer_time(300);
  audio.set_frame_length(20);
  audio.set_playback_channels(6);
  audio.set_microphone_enabled(true);
  audio.set_mute_playback(true);
  keyboard.set_grab_all_keys(true);
  keyboard.set_map_control_alt_end_to_sas(true);
  pointer.set_uses_relative_position(true);
  // A row names the logged operation, one of its arguments and the text expected for it. Numbers
  // and booleans are logged as text too.
  struct Row {
    const char* operation;
    const char* argument;
    const char* value;
  };
  // The list type is spelled out because a range-based for cannot deduce it from nested braces.
  // Both buffer operations log an argument called buffer_time, so they are told apart by the
  // operation and by 200 against 300.
  for (const Row& row : std::initializer_list<Row>{
           {"vyx_audio_set_buffer_time", "buffer_time", "200"},
           {"vyx_audio_set_avsync_buffer_time", "buffer_time", "300"},
           {"vyx_audio_set_frame_length", "frame_length", "20"},
           {"vyx_audio_set_playback_channels", "channels", "6"},
           {"vyx_audio_set_microphone_enabled", "enabled", "true"},
           {"vyx_audio_set_mute_playback", "mute", "true"},
           {"vyx_keyboard_set_grab_all_keys", "grab", "true"},
           {"vyx_keyboard_set_map_control_alt_end_to_sas", "map", "true"},
           {"vyx_pointer_set_uses_relative_position", "relative", "true"},
       }) {
    SCOPED_TRACE(row.operation);
    auto call = last_call(row.operation);
    // Ends the test if the operation was not logged, since there would be no argument to read
    // below.
    ASSERT_TRUE(call);
    EXPECT_EQ(call.arg(row.argument), row.value);
  }
}

// ---- Frames --------------------------------------------------------------------------------

TEST_F(DisplayTest, FramesFollowTheClockWhileConnectedAndFeedTheStatistics) {
  auto stats = client().stats();
  // Lambdas, so that each use reads the current value; the waits below poll them again and again.
  const auto fps = [&stats] { return stats.property<std::uint32_t>("fps"); };
  const auto bytes = [&stats] { return vyx_stats_get_bytes_received(stats.raw()); };
  EXPECT_EQ(stats.property<std::int64_t>("time-to-first-frame"), -1) << "no frame yet";
  vyx_standin_clock_set_manual(TRUE);
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  // The connection takes 250 ms on the manual clock, and that same time is expected as the time to
  // the first frame.
  vyx_standin_outcome_set_delay(outcome, 250);
  vyx_standin_queue("vyx_client_connect_async", outcome);
  bool connected = false;
  client().connect(std::nullopt, vyx::SessionTarget::new_("s", "t"), nullptr,
                   [&connected](vyx::Result<void> result) { connected = result.ok(); });
  // Lets the connect call start before the clock moves.
  corvanes::testing::drain();
  vyx_standin_clock_advance(250 * 1000);
  ASSERT_TRUE(corvanes::testing::run_until([&connected] { return connected; }));
  EXPECT_EQ(stats.property<std::int64_t>("time-to-first-frame"), 250 * 1000) << "microseconds, known when connected";
  EXPECT_EQ(fps(), 1u) << "the first frame comes with the connection";
  // The bytes after one frame, used as the unit below: the later totals are exact multiples, so
  // every frame counts the same.
  const guint64 first = bytes();
  EXPECT_GT(first, 0u);

  // Half a second: frames 0 to 12, 40 ms apart.
  vyx_standin_clock_advance(500 * 1000);
  ASSERT_TRUE(corvanes::testing::run_until([&] { return fps() == 13u; }));
  EXPECT_EQ(bytes(), first * 13);

  // A long stretch at once: a second's worth of frames, caught up in one step.
  vyx_standin_clock_advance(G_GINT64_CONSTANT(3600) * G_USEC_PER_SEC);
  // The rate covers only the last second, 1000 / 40 = 25 frames, however many were caught up.
  ASSERT_TRUE(corvanes::testing::run_until([&] { return fps() == 25u; }));
  // 3600.5 s since the connection hold 90012 whole intervals of 40 ms; with the first frame that
  // makes 90013. The byte total counts them all, unlike the rate.
  EXPECT_EQ(bytes(), first * (1 + (G_GINT64_CONSTANT(3600) * G_USEC_PER_SEC + 500 * 1000) / (40 * 1000)));

  vyx_standin_client_lose_connection(client().raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  // The rate falls to 0 on disconnection, while the byte total stays where it was.
  EXPECT_EQ(fps(), 0u);
  const guint64 total = bytes();
  // A connected client would receive 25 frames in this second.
  vyx_standin_clock_advance(G_USEC_PER_SEC);
  corvanes::testing::drain();
  EXPECT_EQ(bytes(), total) << "no frames without a connection";
}

TEST_F(DisplayTest, AWebcamAttachesAndDetachesThroughItsStatuses) {
  using S = vyx::FeatureStatus;
  auto webcam = client().webcam();
  // Set before the status is followed, so the record below begins with Attaching.
  vyx_standin_set(webcam.raw(), "status", VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  auto* statuses = follow_status(webcam);
  ASSERT_TRUE(corvanes::testing::await_result(webcam.attach_future()).ok());
  // Goes through Detaching and back to Available before returning, so no wait is needed.
  webcam.detach();
  EXPECT_EQ(*statuses, (std::vector<S>{S::Attaching, S::Attached, S::Detaching, S::Available}));
  // Clears the list in place; the handler goes on appending to the same one.
  statuses->clear();
  webcam.detach();
  EXPECT_TRUE(statuses->empty()) << "nothing attached";
}

TEST_F(DisplayTest, AFailedAttachComesBackWithItsErrorAndTheStatusItLeft) {
  using S = vyx::FeatureStatus;
  auto webcam = client().webcam();
  vyx_standin_set(webcam.raw(), "status", VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  auto* statuses = follow_status(webcam);
  // Runs through the named error codes and a bare 17. The code has to come back unchanged both
  // from the error and from its typed kind, whether or not it has a name.
  for (gint code : std::initializer_list<gint>{VYX_SHARED_DEVICE_ERROR_RESERVED, VYX_SHARED_DEVICE_ERROR_NOT_AVAILABLE,
                                               VYX_SHARED_DEVICE_ERROR_REMOTE_IN_USE, VYX_SHARED_DEVICE_ERROR_TIMED_OUT,
                                               VYX_SHARED_DEVICE_ERROR_FAILED, 17}) {
    SCOPED_TRACE(code);
    // All rounds share one list, so it is emptied before each.
    statuses->clear();
    // Queued anew in each round, for the one attach that follows.
    vyx_standin_queue_error("vyx_webcam_attach_async", VYX_SHARED_DEVICE_ERROR, code, "Camera refused");
    auto result = corvanes::testing::await_result(webcam.attach_future());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().matches(VYX_SHARED_DEVICE_ERROR, code));
    EXPECT_EQ(result.error().kind<vyx::SharedDeviceError>()->raw(), code);
    // A failed attach returns to Available, so the next round can try again without resetting
    // anything.
    EXPECT_EQ(*statuses, (std::vector<S>{S::Attaching, S::Available}));
  }
  statuses->clear();
  // An error from another domain must leave the camera just as available as the device errors did.
  vyx_standin_queue_error("vyx_webcam_attach_async", G_IO_ERROR, G_IO_ERROR_FAILED, "No camera");
  EXPECT_FALSE(corvanes::testing::await_result(webcam.attach_future()).ok());
  EXPECT_EQ(webcam.status(), S::Available);
}

// What the security key asks, in order, as the viewer sees it.
struct KeyEvents {
  std::vector<std::string> seen;
};

// Connects the five signals to one record. It is passed as bare user data, so it has to outlive
// the connections or be disconnected first.
void follow(const vyx::Webauthn& webauthn, KeyEvents* events) {
  g_signal_connect(webauthn.object(), "pin-request",
                   G_CALLBACK(+[](VyxWebauthn*, gboolean retry, guint64 attempts, KeyEvents* e) {
                     e->seen.push_back(std::string("pin ") + (retry ? "retry " : "") + std::to_string(attempts));
                   }),
                   events);
  g_signal_connect(webauthn.object(), "credential-selection",
                   G_CALLBACK(+[](VyxWebauthn*, char** names, const char* rp, KeyEvents* e) {
                     std::string text = std::string("choose ") + rp + ":";
                     // The names end with a null entry, and a null list gives a line without
                     // names.
                     for (char** p = names; p && *p; ++p) text += std::string(" ") + *p;
                     e->seen.push_back(text);
                   }),
                   events);
  g_signal_connect(webauthn.object(), "confirm-registration",
                   G_CALLBACK(+[](VyxWebauthn*, const char* account, const char* rp, KeyEvents* e) {
                     e->seen.push_back(std::string("register ") + account + " at " + rp);
                   }),
                   events);
  g_signal_connect_swapped(webauthn.object(), "pin-setup",
                           G_CALLBACK(+[](KeyEvents* e) { e->seen.push_back("new pin"); }), events);
  g_signal_connect_swapped(webauthn.object(), "complete-request",
                           G_CALLBACK(+[](KeyEvents* e) { e->seen.push_back("complete"); }), events);
}

class WebauthnTest : public DisplayTest {
 protected:
  vyx::Webauthn key() {
    // Has to come first: the wrapper hands out the key as an optional, and the next line
    // dereferences it unchecked.
    vyx_standin_client_set_webauthn_available(client().raw(), TRUE);
    return *client().webauthn();
  }
};

TEST_F(WebauthnTest, AWrongPinCostsAnAttemptAndTheRightOneCompletes) {
  auto webauthn = key();
  KeyEvents events;
  follow(webauthn, &events);
  // Opens a request that expects the PIN 2468 and allows 3 attempts. The wrong PIN leaves 2, which
  // the second prompt reports along with the retry mark.
  vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 3);
  webauthn.set_device_pin("1111");
  webauthn.set_device_pin("2468");
  EXPECT_EQ(events.seen, (std::vector<std::string>{"pin 3", "pin retry 2", "complete"}));
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
  // Searches the whole log entry of the last call, which is the one that carried the right PIN.
  EXPECT_EQ(last_call("vyx_webauthn_set_device_pin").str().find("2468"), std::string::npos) << "never in the log";
}

TEST_F(WebauthnTest, TheLastWrongPinEndsTheRequest) {
  auto webauthn = key();
  KeyEvents events;
  follow(webauthn, &events);
  vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 2);
  webauthn.set_device_pin("1");
  // Uses up the last attempt: the count goes 2, 1, 0, and the request closes with no third prompt.
  // The complete signal therefore marks the end, not success; the outcome says which it was.
  webauthn.set_device_pin("2");
  EXPECT_EQ(events.seen, (std::vector<std::string>{"pin 2", "pin retry 1", "complete"}));
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), nullptr), VYX_STANDIN_WEBAUTHN_LOCKED);
}

TEST_F(WebauthnTest, APinSetupCompletesOnlyWithTheExpectedNewPin) {
  struct Case {
    const char* sent;  // nothing: the request is cancelled
    gint outcome;
  };
  // The right PIN, one that differs in its last digit, an empty one, and no answer at all. The
  // last three end alike, so a wrong new PIN cancels at once with no retry.
  for (const Case& c : {Case{"135790", VYX_STANDIN_WEBAUTHN_COMPLETED}, Case{"135791", VYX_STANDIN_WEBAUTHN_CANCELLED},
                        Case{"", VYX_STANDIN_WEBAUTHN_CANCELLED}, Case{nullptr, VYX_STANDIN_WEBAUTHN_CANCELLED}}) {
    SCOPED_TRACE(c.sent ? c.sent : "cancel");
    auto webauthn = key();
    KeyEvents events;
    follow(webauthn, &events);
    vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_PIN_SETUP, "rp.test", nullptr, "135790", 0);
    if (c.sent) {
      webauthn.set_device_pin(c.sent);
    } else {
      webauthn.cancel_operation();
    }
    // A second answer finds nothing open.
    webauthn.set_device_pin("135790");
    EXPECT_EQ(events.seen, (std::vector<std::string>{"new pin", "complete"}));
    EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), nullptr), c.outcome);
    EXPECT_EQ(last_call("vyx_webauthn_set_device_pin").str().find("135790"), std::string::npos) << "never in the log";
    // The next round follows the key again with a new record. Without this the old handlers would
    // go on writing to one that no longer exists.
    g_signal_handlers_disconnect_by_data(webauthn.object(), &events);
  }
}

TEST_F(WebauthnTest, ACredentialChoiceInsideTheListCompletesAndOutsideItCancels) {
  // Two names and a null terminator, so the valid choices are 0 and 1.
  const char* const credentials[] = {"alice", "bob", nullptr};
  struct Case {
    gint index;
    gint outcome;
    gint selected;
  };
  // Covers both ends of the list and the first index beyond each, 2 and -1. A choice outside
  // closes the request as cancelled and reports -1 as selected.
  for (const Case& c : {Case{0, VYX_STANDIN_WEBAUTHN_COMPLETED, 0}, Case{1, VYX_STANDIN_WEBAUTHN_COMPLETED, 1},
                        Case{2, VYX_STANDIN_WEBAUTHN_CANCELLED, -1}, Case{-1, VYX_STANDIN_WEBAUTHN_CANCELLED, -1}}) {
    SCOPED_TRACE(c.index);
    auto webauthn = key();
    KeyEvents events;
    follow(webauthn, &events);
    vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_SELECTION, "rp.test", credentials, nullptr, 0);
    webauthn.set_selected_credential(c.index);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"choose rp.test: alice bob", "complete"}));
    // Starts at 7, which no row expects, so the call must have written the value, including the -1
    // of a cancelled request.
    gint selected = 7;
    EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), &selected), c.outcome);
    EXPECT_EQ(selected, c.selected);
    g_signal_handlers_disconnect_by_data(webauthn.object(), &events);
  }
}

TEST_F(WebauthnTest, RegistrationIsConfirmedOrCancelled) {
  auto webauthn = key();
  KeyEvents events;
  follow(webauthn, &events);
  const char* const account[] = {"alice", nullptr};
  vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_REGISTRATION, "rp.test", account, nullptr, 0);
  webauthn.confirm_registration();
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
  // The same key can take a new request once the last one has ended; both are recorded in one
  // list.
  vyx_standin_webauthn_begin(webauthn.raw(), VYX_STANDIN_WEBAUTHN_REGISTRATION, "rp.test", account, nullptr, 0);
  webauthn.cancel_operation();
  // Repeated on purpose: the expected events hold one complete for this request, not two.
  webauthn.cancel_operation();
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn.raw(), nullptr), VYX_STANDIN_WEBAUTHN_CANCELLED);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"register alice at rp.test", "complete", "register alice at rp.test",
                                                   "complete"}))
      << "a second cancel finds nothing open";
}

TEST_F(DisplayTest, SecurityKeyAnswersReachTheSdk) {
  // The optional stays empty-handed unless the key is marked available, hence the assertion before
  // the dereference.
  vyx_standin_client_set_webauthn_available(client().raw(), TRUE);
  auto available = client().webauthn();
  ASSERT_TRUE(available.has_value());
  const vyx::Webauthn& webauthn = *available;
  // No request has been opened, so this checks only that the answers are passed on and logged, not
  // what they lead to.
  webauthn.set_selected_credential(2);
  EXPECT_EQ(last_call("vyx_webauthn_set_selected_credential").arg("index"), "2");
  webauthn.confirm_registration();
  webauthn.cancel_operation();
  EXPECT_EQ(vyx_standin_count_calls("vyx_webauthn_confirm_registration"), 1u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_webauthn_cancel_operation"), 1u);
}

}  // namespace
