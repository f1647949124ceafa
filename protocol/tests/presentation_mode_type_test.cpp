// The GEnum "PresentationMode" as the type system, and so both programs' "presentation-mode"
// properties, knows it.

#include <gtest/gtest.h>

#include "protocol/presentation_mode.hpp"

namespace corvanes::protocol {
namespace {

// Checks the registered enum type through GLib's own lookups by number and by nick.
TEST(PresentationModeType, RegistersOnceWithItsTwoValues) {
  const GType type = presentation_mode_get_type();
  ASSERT_TRUE(G_TYPE_IS_ENUM(type));
  EXPECT_STREQ(g_type_name(type), "PresentationMode");
  // A second call must return the same type instead of registering the name again.
  EXPECT_EQ(presentation_mode_get_type(), type);

  // Takes a reference that keeps the class, and the value entries looked up in it, alive until the
  // unref at the end.
  auto* enum_class = static_cast<GEnumClass*>(g_type_class_ref(type));
  EXPECT_EQ(enum_class->n_values, 2u);
  const struct {
    PresentationMode mode;
    gint value;
    const char* name;
    const char* nick;
  } rows[] = {{PresentationMode::Normal, 0, "Normal", "normal"}, {PresentationMode::Kiosk, 1, "Kiosk", "kiosk"}};
  for (const auto& row : rows) {
    EXPECT_EQ(static_cast<gint>(row.mode), row.value);
    const GEnumValue* value = g_enum_get_value(enum_class, row.value);
    ASSERT_NE(value, nullptr) << row.value;
    EXPECT_STREQ(value->value_name, row.name);
    EXPECT_STREQ(value->value_nick, row.nick);
    EXPECT_EQ(g_enum_get_value_by_nick(enum_class, row.nick), value);
  }
  // 2 is the first number past the last member.
  EXPECT_EQ(g_enum_get_value(enum_class, 2), nullptr);
  // Nicks are lower case, and Kiosk is a name.
  EXPECT_EQ(g_enum_get_value_by_nick(enum_class, "Kiosk"), nullptr);
  g_type_class_unref(enum_class);
}

}  // namespace
}  // namespace corvanes::protocol
