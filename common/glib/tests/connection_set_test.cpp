// The per-object connection set over real GObjects: what it holds strongly or weakly, what it
// disconnects and unbinds on release, and which handlers it answers for.

#include "common/glib/connection_set.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

Ref<GSimpleAction> make_action(const char* name) {
  return Ref<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
}

// g_simple_action_set_enabled notifies only on a change of value, so flipping it gives exactly one
// notify::enabled per call.
void toggle(GSimpleAction* action) { g_simple_action_set_enabled(action, !g_action_get_enabled(G_ACTION(action))); }

TEST(ConnectionSetTest, ReleaseDisconnectsEveryHandlerAndTheObjectsAreHeldAsChosen) {
  for (auto hold : {ConnectionSet::Hold::strong, ConnectionSet::Hold::weak}) {
    SCOPED_TRACE(hold == ConnectionSet::Hold::strong ? "strong" : "weak");
    auto receiver = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    auto action = make_action("a");
    // Watches the action without a reference, so it shows whether the set keeps the action alive.
    WeakRef<GSimpleAction> weak_action(action.get());
    int calls = 0;
    ConnectionSet set(hold);
    const gulong id = set.connect(action.get(), "notify::enabled", receiver.get(), [&calls](GParamSpec*) { ++calls; });
    set.add_handler(action.get(), 0);  // no connection: ignored
    EXPECT_EQ(set.handler_count(), 1u);
    // holds() goes by the pair of sender and id: the receiver with the right id and the sender
    // with a neighbouring id both miss.
    EXPECT_TRUE(set.holds(action.get(), id));
    EXPECT_FALSE(set.holds(receiver.get(), id));
    EXPECT_FALSE(set.holds(action.get(), id + 1));
    toggle(action.get());
    EXPECT_EQ(calls, 1);

    // Resetting action empties the wrapper, so the address is kept for the holds() query in the
    // strong case. In the weak case the object is gone and raw stays unused.
    GSimpleAction* raw = action.get();
    action.reset();
    // Held strongly, the object lives on with the set; weakly, it went, and its handler with it.
    EXPECT_EQ(static_cast<bool>(weak_action.lock()), hold == ConnectionSet::Hold::strong);
    if (hold == ConnectionSet::Hold::strong) {
      EXPECT_TRUE(set.holds(raw, id));
      set.release();
      EXPECT_FALSE(weak_action.lock());  // the set's reference went with the release
    } else {
      set.release();  // nothing left to disconnect
    }
    EXPECT_EQ(set.handler_count(), 0u);
    EXPECT_EQ(calls, 1);
  }
}

TEST(ConnectionSetTest, ReleasedHandlersRunNoMoreAndTheObjectsStay) {
  auto receiver = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto action = make_action("a");
  int calls = 0;
  // Held weakly, so the reference count of 1 at the end belongs to the test alone and shows that
  // connecting and releasing left nothing behind.
  ConnectionSet set(ConnectionSet::Hold::weak);
  const gulong id = set.connect(action.get(), "notify::enabled", receiver.get(), [&calls](GParamSpec*) { ++calls; });
  set.release();
  EXPECT_FALSE(g_signal_handler_is_connected(action.get(), id));
  EXPECT_FALSE(set.holds(action.get(), id));
  toggle(action.get());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(G_OBJECT(action.get())->ref_count, 1u);
}

TEST(ConnectionSetTest, BindingsAreUnboundOnReleaseUnlessGLibReleasedThemFirst) {
  auto source = make_action("source");
  auto target = make_action("target");
  auto gone_source = make_action("gone");
  ConnectionSet set(ConnectionSet::Hold::strong);
  // A default binding copies from source to target on later changes and does not synchronise at
  // creation, so the target stays enabled until the source is switched off below.
  set.add_binding(g_object_bind_property(source.get(), "enabled", target.get(), "enabled", G_BINDING_DEFAULT));
  set.add_binding(g_object_bind_property(gone_source.get(), "enabled", target.get(), "enabled", G_BINDING_DEFAULT));
  // A null binding is skipped, which leaves the count at 2.
  set.add_binding(nullptr);
  EXPECT_EQ(set.binding_count(), 2u);
  gone_source.reset();  // GLib releases that binding itself

  g_simple_action_set_enabled(source.get(), FALSE);
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(target.get())));
  set.release();
  EXPECT_EQ(set.binding_count(), 0u);
  // With the binding still in place the target would follow back to TRUE; staying FALSE shows it
  // was unbound.
  g_simple_action_set_enabled(source.get(), TRUE);
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(target.get())));
}

TEST(ConnectionSetTest, AMovedInSetReplacesTheOldOneReleased) {
  auto receiver = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto first = make_action("first");
  auto second = make_action("second");
  int calls = 0;
  ConnectionSet current(ConnectionSet::Hold::strong);
  current.connect(first.get(), "notify::enabled", receiver.get(), [&calls](GParamSpec*) { ++calls; });
  ConnectionSet fresh(ConnectionSet::Hold::strong);
  const gulong id =
      fresh.connect(second.get(), "notify::enabled", receiver.get(), [&calls](GParamSpec*) { calls += 10; });
  // Assignment must release what current held before taking over the new connections. The handlers
  // add 1 and 10, so a total of 10 means the first is disconnected and the second ran once; 11
  // would mean both ran.
  current = std::move(fresh);
  EXPECT_EQ(fresh.handler_count(), 0u);
  EXPECT_TRUE(current.holds(second.get(), id));
  toggle(first.get());
  toggle(second.get());
  EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace corvanes::glib
