/*
 * Checks the owning wrappers for GLib data against real objects: Ref for strong GObject
 * references, Unique for values with a matching free function, WeakRef for references that do not
 * keep the object alive. The Ref tests compare the object's reference count before and after an
 * operation and use a weak notification to see the object go. The Unique tests count frees through
 * a traits struct of their own, then repeat the idea with real GLib values. The WeakRef tests drop
 * the last strong reference and expect lock() to come back empty.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unordered_set>
#include <utility>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

// Observes when an object goes away.
struct Gone {
  // Registers its own address, so it must stay in place and outlive the object; otherwise the
  // callback would write into dead memory. A weak notification adds no reference and leaves the
  // counts under test alone.
  explicit Gone(gpointer object) { g_object_weak_ref(G_OBJECT(object), &Gone::notify, this); }
  static void notify(gpointer self, GObject*) { static_cast<Gone*>(self)->gone = true; }
  bool gone = false;
};

TEST(RefTest, AdoptTakesOverTheCallersReference) {
  auto* raw = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  Gone watch(raw);
  {
    // Adopting leaves the count at the 1 from g_object_new, so the end of the scope destroys the
    // object.
    auto ref = Ref<GObject>::adopt(raw);
    EXPECT_EQ(ref_count(raw), 1u);
  }
  EXPECT_TRUE(watch.gone);
}

TEST(RefTest, RetainAddsAReferenceOfItsOwn) {
  auto* raw = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  Gone watch(raw);
  {
    auto ref = retain_ref(raw);
    EXPECT_EQ(ref_count(raw), 2u);
  }
  EXPECT_EQ(ref_count(raw), 1u);
  g_object_unref(raw);
  EXPECT_TRUE(watch.gone);
}

TEST(RefTest, SinkClaimsAFloatingReferenceAndAddsOneOtherwise) {
  gpointer floating = g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr);
  Gone floating_watch(floating);
  {
    // Sinking turns the floating reference into an owned one without raising the count. The plain
    // object further down has none to claim, so there the count goes from 1 to 2.
    auto ref = sink_ref(static_cast<GInitiallyUnowned*>(floating));
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(ref_count(floating), 1u);
  }
  EXPECT_TRUE(floating_watch.gone);

  auto* owned = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  {
    auto ref = sink_ref(owned);
    EXPECT_EQ(ref_count(owned), 2u);
  }
  EXPECT_EQ(ref_count(owned), 1u);
  g_object_unref(owned);
}

TEST(RefTest, NewObjectOwnsExactlyOneReferenceForPlainAndFloatingObjects) {
  for (GType type : {G_TYPE_OBJECT, G_TYPE_INITIALLY_UNOWNED}) {
    SCOPED_TRACE(g_type_name(type));
    auto ref = new_object(type);
    ASSERT_TRUE(ref);
    EXPECT_FALSE(g_object_is_floating(ref.get()));
    EXPECT_EQ(ref_count(ref.get()), 1u);
    Gone watch(ref.get());
    ref.reset();
    EXPECT_TRUE(watch.gone);
  }
}

TEST(RefTest, NewObjectPassesPropertiesThrough) {
  auto action = new_object<GSimpleAction>(G_TYPE_SIMPLE_ACTION, "name", "quit", "enabled", FALSE);
  EXPECT_STREQ(g_action_get_name(G_ACTION(action.get())), "quit");
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(action.get())));
}

TEST(RefTest, CopiesAddReferencesMovesTransferAndAssignmentReleasesTheOldObject) {
  auto first = new_object(G_TYPE_OBJECT);
  auto second = new_object(G_TYPE_OBJECT);
  Gone second_watch(second.get());

  Ref<GObject> copy = first;
  EXPECT_EQ(ref_count(first.get()), 2u);
  EXPECT_EQ(copy, first);

  Ref<GObject> moved = std::move(copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(ref_count(first.get()), 2u);

  moved = moved;  // self-assignment keeps the reference
  EXPECT_EQ(ref_count(first.get()), 2u);

  // The old object of second goes with its last reference; the shared one is now held by first,
  // moved and second.
  second = first;
  EXPECT_TRUE(second_watch.gone);
  EXPECT_EQ(ref_count(first.get()), 3u);

  GObject* released = moved.release();
  EXPECT_EQ(ref_count(first.get()), 3u);
  g_object_unref(released);
  EXPECT_EQ(ref_count(first.get()), 2u);
}

TEST(RefTest, ComparesAndHashesByObject) {
  auto a = new_object(G_TYPE_OBJECT);
  auto b = new_object(G_TYPE_OBJECT);
  std::unordered_set<Ref<GObject>> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a.get());
  EXPECT_EQ(Ref<GObject>(), nullptr);
  // Which one is smaller depends on the addresses, so the test asks just that exactly one order
  // holds.
  EXPECT_TRUE((a < b) != (b < a));
}

TEST(RefTest, DowncastChecksTheTypeAndCastKeepsTheReferenceCount) {
  auto action = new_object<GSimpleAction>(G_TYPE_SIMPLE_ACTION, "name", "a");
  Ref<GObject> object = action.cast<GObject>();
  EXPECT_EQ(ref_count(action.get()), 2u);
  EXPECT_FALSE(object.downcast<GFile>(G_TYPE_FILE));
  EXPECT_EQ(object.downcast<GSimpleAction>(G_TYPE_SIMPLE_ACTION), action);
  // Casting an rvalue passes its reference on, so the count stays at 2, where the copying cast
  // above added one.
  Ref<GObject> moved = std::move(object).cast<GObject>();
  EXPECT_EQ(ref_count(action.get()), 2u);
}

// Counts what a traits struct frees.
struct Counted {
  int id;
};
// Sum of the freed ids. The first test uses 1, 10 and 100, so the sum tells which objects were
// freed: 11 means 1 and 10 but not 100.
int freed_ids = 0;
int free_calls = 0;
struct CountingFree {
  static void free(Counted* c) noexcept {
    ++free_calls;
    freed_ids += c->id;
    delete c;
  }
};

class UniqueTest : public ::testing::Test {
 protected:
  void SetUp() override { freed_ids = free_calls = 0; }
};

TEST_F(UniqueTest, FreesOnceThroughResetMoveAndDestruction) {
  {
    Unique<Counted, CountingFree> a(new Counted{1});
    Unique<Counted, CountingFree> b(new Counted{10});
    b = std::move(a);  // frees 10, takes 1
    EXPECT_EQ(free_calls, 1);
    EXPECT_EQ(freed_ids, 10);
    EXPECT_FALSE(a);
    b.reset(new Counted{100});  // frees 1
    EXPECT_EQ(freed_ids, 11);
    // Releasing bypasses CountingFree, so 100 is deleted by hand and adds nothing to the counters.
    Counted* kept = b.release();
    EXPECT_FALSE(b);
    delete kept;
  }
  EXPECT_EQ(free_calls, 2);
  EXPECT_EQ(freed_ids, 11);
}

TEST_F(UniqueTest, OutFreesTheOldValueAndHandsTheSlotToTheCallee) {
  Unique<Counted, CountingFree> value(new Counted{5});
  // The held value is freed at once, before the callee writes, so the old value is lost even if
  // nothing is stored.
  Counted** slot = value.out();
  EXPECT_EQ(freed_ids, 5);
  *slot = new Counted{7};
  EXPECT_EQ(value->id, 7);
}

TEST(UniqueGlibTest, CollectsGErrorsThroughOut) {
  Unique<GError> error;
  Unique<gchar> contents;
  // GLib expects the error slot to hold null on entry, and it sets contents to null on failure.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/corvanes/file", contents.out(), nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(contents);
}

TEST(UniqueGlibTest, HoldsStringsAndStringVectors) {
  auto text = own(g_strdup_printf("%s-%d", "a", 1));
  EXPECT_EQ(text.view(), "a-1");
  EXPECT_EQ(Unique<gchar>().view(), "");
  // Holds a whole string vector, whose strings must be freed along with the array.
  Unique<gchar*> parts(g_strsplit("x,y,z", ",", -1));
  EXPECT_EQ(g_strv_length(parts.get()), 3u);
  Unique<GString> string(g_string_new("abc"));
  g_string_append(string.get(), "def");
  EXPECT_STREQ(string->str, "abcdef");
}

TEST(UniqueGlibTest, ReleasesReferenceCountedValuesExactlyOnce) {
  int freed = 0;
  Unique<GBytes> bytes(g_bytes_new_with_free_func(
      "x", 1, [](gpointer n) { ++*static_cast<int*>(n); }, &freed));
  // Takes over the reference that g_bytes_ref added, so two owners must let go before the free
  // function runs.
  Unique<GBytes> extra(g_bytes_ref(bytes.get()));
  bytes.reset();
  EXPECT_EQ(freed, 0);
  extra = nullptr;
  EXPECT_EQ(freed, 1);
}

TEST(WeakRefTest, LocksWhileTheObjectLivesAndIsEmptyAfterwards) {
  auto object = new_object(G_TYPE_OBJECT);
  WeakRef<GObject> weak(object);
  EXPECT_EQ(weak.lock(), object);
  EXPECT_EQ(ref_count(object.get()), 1u);  // lock's reference went with its temporary
  object.reset();
  EXPECT_FALSE(weak.lock());
}

TEST(WeakRefTest, CopiesAndMovesKeepTrackingTheObject) {
  auto object = new_object(G_TYPE_OBJECT);
  WeakRef<GObject> original(object);
  WeakRef<GObject> copy = original;
  WeakRef<GObject> moved = std::move(original);
  // Empty although the object still lives: moving transfers the tracking.
  EXPECT_FALSE(original.lock());
  EXPECT_EQ(copy.lock(), object);
  EXPECT_EQ(moved.lock(), object);

  WeakRef<GObject> assigned;
  assigned = copy;
  object.reset();
  for (auto* weak : {&copy, &moved, &assigned}) EXPECT_FALSE(weak->lock());
}

TEST(WeakRefTest, OutlivesItsObjectAndCanBeRetargeted) {
  WeakRef<GObject> weak;
  {
    auto first = new_object(G_TYPE_OBJECT);
    weak.reset(first.get());
    EXPECT_EQ(weak.lock(), first);
  }
  EXPECT_FALSE(weak.lock());
  auto second = new_object(G_TYPE_OBJECT);
  weak.reset(second.get());
  EXPECT_EQ(weak.lock(), second);
}

}  // namespace
}  // namespace corvanes::glib
