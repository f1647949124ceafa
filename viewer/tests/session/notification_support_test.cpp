// What the in-session notifications share: the progress of a transfer, the detailed action names
// of their buttons and the "Dismiss" form.

#include "viewer/src/session/notification_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/session/transfer_progress.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/notification.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::run_until;

// The ratio is held to 0..1: 12/10 gives 1.0, 5/-10 gives 0.0 and 3/0 gives 1.0. Only 0/0 yields
// -1.0, which means no bar.
TEST(TransferProgressTest, DoneOverTotalWithinZeroAndOneAndNoBarForNothingOfNothing) {
  // The largest count shows that nothing overflows. As doubles, kMax / 2 rounds to 2^62 and kMax
  // to 2^63, so their ratio is 0.5 although the integer half is rounded down.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t done, total;
    double progress;
  } cases[] = {
      {0, 0, -1.0},  // 0 / 0: not a number
      {3, 0, 1.0},   // a positive done over 0
      {-3, 0, 0.0},  {0, 10, 0.0},  {5, 10, 0.5},      {9, 10, 0.9},
      {10, 10, 1.0}, {12, 10, 1.0},  // more than announced
      {-1, 10, 0.0}, {5, -10, 0.0}, {kMax, kMax, 1.0}, {kMax / 2, kMax, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_DOUBLE_EQ(transfer_progress(c.done, c.total), c.progress);
  }
}

// Name and id back from a detailed name, as an action group parses it.
struct Parsed {
  std::string action;
  std::string name;
  guint64 id = 0;
  // The variant's type string; it stays empty when the name carries no target or does not parse.
  std::string type;
};

// Reads only the target types "(st)" and "t"; any other leaves name and id at their defaults and
// sets just the type. A name that does not parse records a failure and returns an empty Parsed, so
// the caller's own checks still run.
Parsed parse(const std::string& detailed) {
  Parsed out;
  gchar* action = nullptr;
  GVariant* target = nullptr;
  glib::Unique<GError> error;
  if (!g_action_parse_detailed_name(detailed.c_str(), &action, &target, error.out())) {
    ADD_FAILURE() << detailed << ": " << error->message;
    return out;
  }
  out.action = action;
  g_free(action);
  if (!target) return out;
  out.type = g_variant_get_type_string(target);
  if (g_variant_is_of_type(target, G_VARIANT_TYPE("(st)"))) {
    // "&s" lends the string held by the variant, so it must be copied before the variant is
    // released below.
    const gchar* name = nullptr;
    g_variant_get(target, "(&st)", &name, &out.id);
    out.name = name;
  } else if (g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64)) {
    out.id = g_variant_get_uint64(target);
  }
  g_variant_unref(target);
  return out;
}

TEST(DetailedActionNameTest, TheTargetGoesInGLibsTextFormAndReadsBackWhateverTheName) {
  // The "uint64" prefix is needed: GLib reads a bare 7 as a 32-bit integer, which would not match
  // the action's parameter type.
  EXPECT_EQ(detailed_action_name("notification.dismiss", g_variant_new_uint64(7)), "notification.dismiss(uint64 7)");
  EXPECT_EQ(detailed_action_name("notification.printer-open-print", name_and_id_target("a.pdf", 12)),
            "notification.printer-open-print(('a.pdf', uint64 12))");
  EXPECT_EQ(detailed_action_name("notification.dismiss", nullptr), "notification.dismiss");
  // Quotes, parentheses, backslashes and markup would end or change a target written by hand.
  for (const std::string name : {"a'b (c)\\d", "R&D <v2>.pdf", "\"q\" 'x', @t (1)", "", "Übersicht 報告.pdf",
                                 "x)) + notification.dismiss(uint64 1"}) {
    SCOPED_TRACE(name);
    // The largest id fails to come back if any step passes it through a signed or a narrower type.
    const std::uint64_t id = std::numeric_limits<std::uint64_t>::max();
    const Parsed parsed = parse(detailed_action_name("notification.printer-stop-print", name_and_id_target(name, id)));
    // For the last name this shows that its closing parentheses and second action stayed inside
    // the quoted string.
    EXPECT_EQ(parsed.action, "notification.printer-stop-print");
    EXPECT_EQ(parsed.type, "(st)");
    EXPECT_EQ(parsed.name, name);
    EXPECT_EQ(parsed.id, id);
  }
}

std::string text_property(gpointer object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string out = value ? value : "<none>";
  g_free(value);
  return out;
}

// The old primary action has an "(st)" target and the new one a "t", so both the name and the
// target's type must be replaced.
TEST(NotificationSetDismissableTest, HeadingTextAndDismissWithItsOwnIdTheSecondaryStays) {
  auto notification = vyx::Notification::new_();
  notification.set_primary_action(std::string_view("Stop"),
                                  std::string_view("notification.printer-stop-print(('a', uint64 1))"));
  notification.set_secondary_action(std::string_view("Other"), std::string_view("notification.other"));
  notification_set_dismissable(notification, "Print error.", "Failed to download document a.");
  EXPECT_EQ(text_property(notification.raw(), "heading-text"), "Print error.");
  EXPECT_EQ(text_property(notification.raw(), "text"), "Failed to download document a.");
  EXPECT_EQ(text_property(notification.raw(), "primary-action-label"), "Dismiss");
  EXPECT_EQ(text_property(notification.raw(), "primary-action-name"), "notification.dismiss");
  GVariant* target = nullptr;
  g_object_get(notification.raw(), "primary-action-target", &target, nullptr);
  // Fatal, because the reads below need a variant.
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(g_variant_get_type_string(target), "t");
  EXPECT_EQ(g_variant_get_uint64(target), notification.id());
  g_variant_unref(target);
  EXPECT_EQ(text_property(notification.raw(), "secondary-action-label"), "Other");
  EXPECT_EQ(text_property(notification.raw(), "secondary-action-name"), "notification.other");
}

}  // namespace
}  // namespace viewer::session
