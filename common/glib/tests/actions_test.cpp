/*
 * Checks what add_actions() makes of a table of entries: the actions in the group, the values
 * their handlers receive, and the cases where a handler must stay silent. Handlers append a line
 * per call to one shared journal, so the tests that read it clear it first and then compare its
 * whole content, order included. kEntries hands the receiver itself to its handlers, while
 * kTargetEntries hands over a value that a callable builds from the receiver. The death test feeds
 * in entries that must end the process.
 */
#include "common/glib/actions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace actions_test {
namespace {

// What the handlers saw, each call as one line naming the receiver ("a" or "b").
std::vector<std::string> journal;

std::string receiver_name(GObject* receiver) {
  const auto* name = static_cast<const char*>(g_object_get_data(receiver, "name"));
  return name ? name : "?";
}

// The name is attached without a copy or a destroy function, so it must outlive the receiver; the
// tests pass string literals.
Ref<GObject> make_receiver(const char* name) {
  Ref<GObject> receiver = new_object(G_TYPE_OBJECT);
  g_object_set_data(receiver.get(), "name", const_cast<char*>(name));
  return receiver;
}

std::string printed(GVariant* value) {
  if (!value) return "(none)";
  // TRUE asks for type annotations, which GLib prints only where the text would be ambiguous: an
  // int32 gives "3", a uint32 gives "uint32 1".
  Unique<gchar> text(g_variant_print(value, TRUE));
  return text.get();
}

void on_reset(GObject* self, GVariant* parameter) {
  journal.push_back(receiver_name(self) + " reset " + printed(parameter));
}
void on_open(GObject* self, GVariant* parameter) {
  journal.push_back(receiver_name(self) + " open " + printed(parameter));
}
// Takes a change of "volume" only up to 10.
void on_volume(GObject* self, GSimpleAction* action, GVariant* value) {
  journal.push_back(receiver_name(self) + " volume " + printed(value));
  // Leaving the state alone is the refusal: once a change-state handler is connected,
  // GSimpleAction stores nothing by itself.
  if (g_variant_get_int32(value) <= 10) g_simple_action_set_state(action, value);
}
void on_playback(GObject* self, GSimpleAction* action, GVariant* value) {
  journal.push_back(receiver_name(self) + " playback " + printed(value));
  g_simple_action_set_state(action, value);
}

// Covers plain, parameterised and stateful actions; "muted" has a state but no handler, so it
// shows GSimpleAction's defaults.
constexpr ActionEntry<GObject*> kEntries[] = {
    {"reset", on_reset},
    {.name = "open", .activate = on_open, .parameter_type = "(st)"},
    {.name = "volume", .parameter_type = "i", .state = "int32 3", .change_state = on_volume},
    {.name = "playback", .state = "true", .change_state = on_playback},
    {.name = "muted", .state = "false"},
};

constexpr auto kNames = action_names(kEntries);
// Checked at compile time: the names keep the table's order, from "reset" to "muted".
static_assert(kNames.size() == 5);
static_assert(kNames[0][0] == 'r' && kNames[4][0] == 'm');

struct Fixture {
  Ref<GSimpleActionGroup> group = adopt_ref(g_simple_action_group_new());
  Ref<GObject> receiver = make_receiver("a");
  GActionGroup* actions() const { return G_ACTION_GROUP(group.get()); }
  GActionMap* map() const { return G_ACTION_MAP(group.get()); }
  std::string state(const char* name) const {
    // A stateless action gives null, which printed() turns into "(none)"; otherwise the returned
    // reference belongs to the caller.
    Unique<GVariant> value(g_action_group_get_action_state(actions(), name));
    return printed(value.get());
  }
};

TEST(ActionTableTest, EachEntryBecomesAnActionOfItsTypeAndState) {
  Fixture f;
  add_actions(f.map(), f.receiver.get(), kEntries);

  struct Expected {
    const char* name;
    const char* parameter_type;  // nullptr: none
    const char* state;           // as printed; "(none)" for a stateless action
  };
  const Expected expected[] = {
      {"reset", nullptr, "(none)"},  {"open", "(st)", "(none)"},  {"volume", "i", "3"},
      {"playback", nullptr, "true"}, {"muted", nullptr, "false"},
  };
  // Must hold before the loop, which indexes kNames by positions in `expected`.
  ASSERT_EQ(std::size(expected), kNames.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(kNames[i], e.name);
    ASSERT_TRUE(g_action_group_has_action(f.actions(), e.name));
    EXPECT_TRUE(g_action_group_get_action_enabled(f.actions(), e.name));
    const GVariantType* type = g_action_group_get_action_parameter_type(f.actions(), e.name);
    if (e.parameter_type) {
      ASSERT_NE(type, nullptr);
      EXPECT_TRUE(g_variant_type_equal(type, G_VARIANT_TYPE(e.parameter_type)));
    } else {
      EXPECT_EQ(type, nullptr);
    }
    EXPECT_EQ(f.state(e.name), e.state);
  }
  // Counting the listed names catches a surplus action, which the loop over expected names would
  // miss.
  Unique<gchar*> listed(g_action_group_list_actions(f.actions()));
  EXPECT_EQ(g_strv_length(listed.get()), std::size(expected));
}

// Fills two groups from one table with different receivers; the "a" or "b" that opens each journal
// line tells whether a call went to its own group's receiver.
TEST(ActionTableTest, ActivationAndStateChangesReachTheReceiver) {
  Fixture f;
  auto other = make_receiver("b");
  Ref<GSimpleActionGroup> other_group = adopt_ref(g_simple_action_group_new());
  add_actions(f.map(), f.receiver.get(), kEntries);
  add_actions(G_ACTION_MAP(other_group.get()), other.get(), kEntries);
  journal.clear();

  g_action_group_activate_action(f.actions(), "reset", nullptr);
  // The explicit guint64 matters: "t" reads a 64-bit value from the varargs, where a plain 7 would
  // pass an int.
  g_action_group_activate_action(f.actions(), "open", g_variant_new("(st)", "docs", guint64{7}));
  g_action_group_activate_action(G_ACTION_GROUP(other_group.get()), "reset", nullptr);
  // The handler decides: 11 is refused, 9 taken.
  g_action_group_change_action_state(f.actions(), "volume", g_variant_new_int32(11));
  EXPECT_EQ(f.state("volume"), "3");
  g_action_group_change_action_state(f.actions(), "volume", g_variant_new_int32(9));
  EXPECT_EQ(f.state("volume"), "9");
  // Without an activate handler a boolean state toggles through the change-state handler...
  g_action_group_activate_action(f.actions(), "playback", nullptr);
  EXPECT_EQ(f.state("playback"), "false");
  // ...and without either handler it simply toggles.
  g_action_group_activate_action(f.actions(), "muted", nullptr);
  EXPECT_EQ(f.state("muted"), "true");

  // "muted" leaves no line because it has no handler, and "playback" logs the requested state,
  // false, not the true it had before.
  const std::vector<std::string> want = {"a reset (none)", "a open ('docs', uint64 7)", "b reset (none)", "a volume 11",
                                         "a volume 9",     "a playback false"};
  EXPECT_EQ(journal, want);
}

// Tries a string where "(st)" is declared, no parameter where one is needed, and an int32 where
// none is expected.
TEST(ActionTableTest, AParameterOfAnotherTypeNeverReachesTheHandler) {
  Fixture f;
  add_actions(f.map(), f.receiver.get(), kEntries);
  journal.clear();
  GAction* open = g_action_map_lookup_action(f.map(), "open");
  GAction* reset = g_action_map_lookup_action(f.map(), "reset");
  // Emitted directly: g_action_activate itself refuses a wrong parameter with a critical.
  g_signal_emit_by_name(open, "activate", g_variant_new_string("docs"));
  g_signal_emit_by_name(open, "activate", nullptr);
  g_signal_emit_by_name(reset, "activate", g_variant_new_int32(1));
  // The streamed front() is evaluated only when the check fails, so an empty journal is not read.
  EXPECT_TRUE(journal.empty()) << journal.front();
  // A matching tuple, even with an empty text and a zero, gets through, so the silence before it
  // comes from the type and not from emitting the signal directly.
  g_signal_emit_by_name(open, "activate", g_variant_new("(st)", "", guint64{0}));
  EXPECT_EQ(journal, std::vector<std::string>{"a open ('', uint64 0)"});
}

TEST(ActionTableTest, AReceiverThatIsGoneIsNotCalled) {
  Fixture f;
  add_actions(f.map(), f.receiver.get(), kEntries);
  journal.clear();
  // The calls below stay unheard only if the actions hold no strong reference to the receiver.
  f.receiver.reset();
  g_action_group_activate_action(f.actions(), "reset", nullptr);
  g_action_group_change_action_state(f.actions(), "volume", g_variant_new_int32(5));
  EXPECT_TRUE(journal.empty());
  // The actions stay, without their handlers: GSimpleAction's own behaviour.
  EXPECT_TRUE(g_action_group_has_action(f.actions(), "reset"));
  // on_volume would have taken 5 as well; the empty journal shows that the action stored it
  // without the handler.
  EXPECT_EQ(f.state("volume"), "5");
}

// A target made of the receiver: its name and a count the receiver holds, none while it holds none.
struct Target {
  std::string name;
  int count;
};

void on_count(Target target, GVariant*) { journal.push_back(target.name + " count " + std::to_string(target.count)); }
void on_level(Target target, GSimpleAction* action, GVariant* value) {
  journal.push_back(target.name + " level " + printed(value) + " at count " + std::to_string(target.count));
  g_simple_action_set_state(action, value);
}

constexpr ActionEntry<Target> kTargetEntries[] = {
    {"count", on_count},
    {.name = "level", .state = "uint32 1", .change_state = on_level},
};

TEST(ActionTableTest, HandlersGetTheTargetMadeOfTheReceiverAndNothingWithoutOne) {
  Fixture f;
  int count = 0;
  // `count` is captured by reference, so raising it later changes the callable's answer without
  // adding the actions again.
  add_actions(f.map(), f.receiver.get(), kTargetEntries, [&count](GObject* receiver) -> std::optional<Target> {
    if (count == 0) return std::nullopt;
    return Target{receiver_name(receiver), count};
  });
  journal.clear();

  g_action_group_activate_action(f.actions(), "count", nullptr);
  g_action_group_change_action_state(f.actions(), "level", g_variant_new_uint32(2));
  EXPECT_TRUE(journal.empty());
  // Unlike with a receiver that is gone, the requested 2 is not stored: the action leaves the
  // change to its connected handler, and on_level is not called without a target.
  EXPECT_EQ(f.state("level"), "uint32 1");

  count = 4;
  g_action_group_activate_action(f.actions(), "count", nullptr);
  g_action_group_change_action_state(f.actions(), "level", g_variant_new_uint32(2));
  const std::vector<std::string> want = {"a count 4", "a level uint32 2 at count 4"};
  EXPECT_EQ(journal, want);
  EXPECT_EQ(f.state("level"), "uint32 2");
}

TEST(ActionTableDeathTest, TextsThatDoNotParseAreFatal) {
  // This style runs the test binary afresh for each child instead of continuing from a bare fork,
  // which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    ActionEntry<GObject*> entry;
    const char* message;
  };
  // The messages are matched as regular expressions, hence the escaped parenthesis. The entries
  // fail on an unclosed tuple type, a truncated boolean, and a name with a space and an
  // exclamation mark.
  const Case cases[] = {
      {{.name = "bad-type", .parameter_type = "(s"}, "action bad-type: invalid parameter type \\(s"},
      {{.name = "bad-state", .state = "tru"}, "action bad-state: invalid state tru"},
      {{.name = "bad name!"}, "invalid action name bad name!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The fixture is built inside the statement, so only the child process creates the group and
    // dies with it.
    EXPECT_DEATH(
        {
          Fixture f;
          const ActionEntry<GObject*> entries[] = {c.entry};
          add_actions(f.map(), f.receiver.get(), entries);
        },
        c.message);
  }
}

}  // namespace
}  // namespace actions_test
}  // namespace corvanes::glib
