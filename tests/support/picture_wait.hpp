#pragma once

// Checks of what the screen shows. A program told to show something else draws it on a later
// frame, often through an animation (a stack's crossfade, a revealer, a popover's opening): one
// picture taken right after the change races the drawing. These waits look again and again,
// iterating the main context between looks, until the picture holds what the test checks, bounded
// by the tests' scaled limit (main_loop.hpp); when it never does, the last picture is kept as a PNG
// and the failure names its file.
//
//   EXPECT_TRUE(wait_for_picture(take, [](GdkPixbuf* p) { return page_shown(p); }, png))
//       << "the waiting page never came";

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "common/glib/ref.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::testing {

// A look at the screen, a window or a widget as it is drawn now; null when none can be taken yet.
using PictureSource = std::function<glib::Ref<GdkPixbuf>()>;
// What a check asks of a picture (never given null).
using PictureCheck = std::function<bool(GdkPixbuf*)>;

// How long apart two looks of a picture that stands still are taken.
inline constexpr std::chrono::milliseconds kStillPictureGap{150};

// Whether two pictures have the same size and the same pixels.
inline bool same_pictures(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_byte_length(a) != gdk_pixbuf_get_byte_length(b))
    return false;
  return std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
}

// Whether a picture shows more than one colour: a window or an area before its first frame is
// one flat colour (black, or its background).
inline bool drawn_picture(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
  const guint8* pixels = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (std::memcmp(pixels + y * stride + x * channels, pixels, 3) != 0) return true;
  return false;
}

namespace detail {

// The failure of a picture wait: the last picture saved at `png_path`, its name in the message.
inline ::testing::AssertionResult picture_failure(GdkPixbuf* last, const std::string& png_path, const char* what) {
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << what;
  if (!last) return failure << "; no picture could be taken";
  if (png_path.empty()) return failure;
  if (!gdk_pixbuf_save(last, png_path.c_str(), "png", nullptr, nullptr))
    return failure << "; its last picture could not be kept at " << png_path;
  return failure << "; its last picture is kept in " << png_path;
}

}  // namespace detail

// Waits until the picture `take` gives holds `check`. `png_path` is where the last picture is
// kept when it never does (none kept when empty); `timeout` is scaled.
inline ::testing::AssertionResult wait_for_picture(const PictureSource& take, const PictureCheck& check,
                                                   const std::string& png_path,
                                                   std::chrono::milliseconds timeout = kWaitLimit) {
  glib::Ref<GdkPixbuf> last;
  const bool held = run_until(
      [&] {
        glib::Ref<GdkPixbuf> now = take();
        if (!now) return false;
        last = std::move(now);
        return check(last.get());
      },
      timeout);
  if (held) return ::testing::AssertionSuccess();
  return detail::picture_failure(last.get(), png_path, "the picture never showed what was checked");
}

// For a check that something is not shown (nothing drawn where nothing belongs), which a picture
// taken too early passes: waits until the picture is drawn (drawn_picture) and two looks
// kStillPictureGap apart are alike, so that every change asked for is drawn and no animation
// runs, then answers whether that picture holds `check`. The picture is kept at `png_path` when
// it does not, or when it never stands still.
inline ::testing::AssertionResult check_still_picture(const PictureSource& take, const PictureCheck& check,
                                                      const std::string& png_path,
                                                      std::chrono::milliseconds timeout = kWaitLimit) {
  glib::Ref<GdkPixbuf> last;
  gint64 last_look = 0;
  const bool still = run_until(
      [&] {
        if (last && g_get_monotonic_time() - last_look < std::chrono::microseconds(kStillPictureGap).count())
          return false;
        glib::Ref<GdkPixbuf> now = take();
        last_look = g_get_monotonic_time();
        if (!now) return false;
        const bool same = drawn_picture(now.get()) && same_pictures(last.get(), now.get());
        last = std::move(now);
        return same;
      },
      timeout);
  if (!still) return detail::picture_failure(last.get(), png_path, "the picture was never drawn and still");
  if (check(last.get())) return ::testing::AssertionSuccess();
  return detail::picture_failure(last.get(), png_path, "the still picture does not show what was checked");
}

// The same for a picture that only has to be drawn and stand still.
inline ::testing::AssertionResult wait_for_still_picture(const PictureSource& take, const std::string& png_path,
                                                         std::chrono::milliseconds timeout = kWaitLimit) {
  return check_still_picture(
      take, [](GdkPixbuf*) { return true; }, png_path, timeout);
}

}  // namespace corvanes::testing
