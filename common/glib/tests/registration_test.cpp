/*
 * Checks the registration helpers against the real GObject type system: classes with private C++
 * data, one-time registration through TypeId, enums, flags and boxed types over Shared records.
 * The get_type functions keep a function-local TypeId and register through the callback given to
 * get, so a type exists from the first request until the process ends. Constructors and
 * destructors bump namespace-level counters that the fixtures clear in SetUp, and tests compare
 * them with the objects they made in an inner scope. Registrations that must abort run as
 * threadsafe death tests, in a fresh child process, so the names they take stay free in the
 * parent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

// --- a class with private C++ data, and a subclass with its own -------------------------------

int base_constructed = 0;
int base_destroyed = 0;
int child_constructed = 0;
int child_destroyed = 0;
// Written by the instance_init of CvTestBase and not cleared by SetUp, so it holds the verdict of
// the latest instance made.
bool private_ready_in_instance_init = false;

// The parent instance must come first, so that a pointer to the object is also a pointer to its
// parent. The C++ data lives in BasePrivate, because GObject allocates this struct as raw memory
// and runs no constructors on it.
struct CvTestBase {
  GObject parent_instance;
};
// Begins with the parent's class struct, since GObject copies the parent class into the front of a
// new class before its class_init runs.
struct CvTestBaseClass {
  GObjectClass parent_class;
};
// Zeroed memory would not do for this struct: label needs a real constructor and destructor, and
// the counters show how often each ran.
struct BasePrivate {
  BasePrivate() { ++base_constructed; }
  ~BasePrivate() { ++base_destroyed; }
  std::string label = "initial";
  // Stricter than the 8 bytes a pointer needs on 64-bit platforms, so the modulo 16 check on this
  // address can catch a misplaced private struct.
  alignas(16) unsigned char aligned[16]{};
};
using BaseDef = ClassDef<CvTestBase, CvTestBaseClass, BasePrivate>;

// The static TypeId keeps the GType between calls, and the lambda runs on the first one. The
// instance_init reads label while the object is still being built, so the flag becomes true only
// if BasePrivate was constructed before it.
GType cv_test_base_get_type() {
  static TypeId id;
  return id.get([] {
    return BaseDef::register_type({
        .name = "CvTestBase",
        .parent = G_TYPE_OBJECT,
        .instance_init =
            [](CvTestBase* self) { private_ready_in_instance_init = BaseDef::priv(self).label == "initial"; },
    });
  });
}

struct CvTestChild {
  CvTestBase parent_instance;
};
struct CvTestChildClass {
  CvTestBaseClass parent_class;
};
struct ChildPrivate {
  ChildPrivate() { ++child_constructed; }
  ~ChildPrivate() { ++child_destroyed; }
  int value = 42;
};
using ChildDef = ClassDef<CvTestChild, CvTestChildClass, ChildPrivate>;

// Asking for the parent type here registers CvTestBase first when needed, so tests may request the
// child before the base, in whatever order they run.
GType cv_test_child_get_type() {
  static TypeId id;
  return id.get([] { return ChildDef::register_type({"CvTestChild", cv_test_base_get_type()}); });
}

class PrivateDataTest : public ::testing::Test {
 protected:
  void SetUp() override { base_constructed = base_destroyed = child_constructed = child_destroyed = 0; }
};

TEST_F(PrivateDataTest, RegistersAStaticTypeWithTheGivenParent) {
  GType type = cv_test_base_get_type();
  EXPECT_STREQ(g_type_name(type), "CvTestBase");
  EXPECT_EQ(g_type_parent(type), G_TYPE_OBJECT);
  EXPECT_EQ(g_type_parent(cv_test_child_get_type()), type);
  EXPECT_FALSE(G_TYPE_IS_ABSTRACT(type));
  EXPECT_EQ(g_type_get_plugin(type), nullptr);  // static
  EXPECT_EQ(g_type_from_name("CvTestBase"), type);
}

TEST_F(PrivateDataTest, ConstructsAndDestroysThePrivateStructOncePerInstance) {
  {
    // Growing the vector moves or copies Ref handles, not objects, so three loop rounds must give
    // exactly three constructions.
    std::vector<Ref<CvTestBase>> objects;
    for (int i = 0; i < 3; ++i) objects.push_back(new_object<CvTestBase>(cv_test_base_get_type()));
    EXPECT_EQ(base_constructed, 3);
    EXPECT_EQ(base_destroyed, 0);
    EXPECT_TRUE(private_ready_in_instance_init);
    BaseDef::priv(objects[0].get()).label = "changed";
    // Instance 0 was changed to "changed"; instance 1 must still read "initial", or the two would
    // share their data.
    EXPECT_EQ(BaseDef::priv(objects[1].get()).label, "initial");
  }
  EXPECT_EQ(base_destroyed, 3);
}

TEST_F(PrivateDataTest, SubclassInstancesCarryBothPrivateStructs) {
  {
    // One child object runs the instance setup of both classes in its ancestry, so each private
    // struct is constructed once.
    auto child = new_object<CvTestChild>(cv_test_child_get_type());
    EXPECT_EQ(base_constructed, 1);
    EXPECT_EQ(child_constructed, 1);
    BaseDef::priv(child.get()).label = "base part";
    EXPECT_EQ(ChildDef::priv(child.get()).value, 42);
    EXPECT_EQ(BaseDef::priv(child.get()).label, "base part");
    // Compared as void pointers because the types are unrelated. Equal addresses would mean that
    // writing label overwrote value.
    EXPECT_NE(static_cast<void*>(&BaseDef::priv(child.get())), static_cast<void*>(&ChildDef::priv(child.get())));
    auto address = reinterpret_cast<std::uintptr_t>(BaseDef::priv(child.get()).aligned);
    EXPECT_EQ(address % 16, 0u);
  }
  EXPECT_EQ(base_destroyed, 1);
  EXPECT_EQ(child_destroyed, 1);
}

TEST_F(PrivateDataTest, FinalizeChainsUpToTheParentClass) {
  // GObject's own finalize clears the object data; its destroy notify proves the chain.
  bool data_released = false;
  {
    auto child = new_object(cv_test_child_get_type());
    // The notify writes through the pointer it is given, so data_released is declared outside the
    // block that drops the child.
    g_object_set_data_full(child.get(), "probe", &data_released,
                           [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  }
  EXPECT_TRUE(data_released);
}

TEST(PrivateDataDeathTest, PrivateOfAnotherTypeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test from its start, so this line registers CvTestBase there as
  // well before priv is asked about a foreign instance.
  cv_test_base_get_type();
  EXPECT_DEATH(
      {
        auto other = new_object(G_TYPE_OBJECT);
        (void)BaseDef::priv(other.get());
      },
      "Private data of CvTestBase requested for an instance of GObject");
}

struct CvTestBadFinalize {
  GObject parent_instance;
};
struct CvTestBadFinalizeClass {
  GObjectClass parent_class;
};
struct BadFinalizePrivate {};
using BadFinalizeDef = ClassDef<CvTestBadFinalize, CvTestBadFinalizeClass, BadFinalizePrivate>;

// Registering does not run the class initialiser; GObject does that when the class is first
// referenced, so g_type_class_ref is needed to reach the abort. The replacement finalize does
// nothing and does not chain up, so accepting it would leave private data undestroyed.
TEST(PrivateDataDeathTest, ClassInitReplacingFinalizeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GType type =
            BadFinalizeDef::register_type({"CvTestBadFinalize", G_TYPE_OBJECT, [](CvTestBadFinalizeClass* klass) {
                                             G_OBJECT_CLASS(klass)->finalize = [](GObject*) {};
                                           }});
        g_type_class_ref(type);
      },
      "The class initialiser of CvTestBadFinalize replaced finalize");
}

// --- one-time registration ------------------------------------------------------------------

std::atomic<int> racing_registrations{0};

struct CvTestRacer {
  GObject parent_instance;
};
struct CvTestRacerClass {
  GObjectClass parent_class;
};
using RacerDef = ClassDef<CvTestRacer, CvTestRacerClass>;

GType cv_test_racer_get_type() {
  static TypeId id;
  return id.get([] {
    // Atomic because, if the callback did run twice, the two runs would come from different
    // threads.
    ++racing_registrations;
    return RacerDef::register_type({"CvTestRacer", G_TYPE_OBJECT});
  });
}

// The 8 threads count themselves in ready and spin until it reads 8, so their first calls overlap
// as closely as possible. Each thread writes only its own slot of seen, and join orders those
// writes before the reads, so the array needs no lock.
TEST(TypeIdTest, ConcurrentFirstCallsRegisterOnceAndAgree) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::array<GType, kThreads> seen{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. The other captures are
    // references, valid because the threads are joined before these locals die.
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[i] = cv_test_racer_get_type();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(racing_registrations.load(), 1);
  for (GType type : seen) EXPECT_EQ(type, seen[0]);
  EXPECT_EQ(cv_test_racer_get_type(), seen[0]);
  EXPECT_EQ(racing_registrations.load(), 1);
}

// --- clashes ----------------------------------------------------------------------------------

struct CvTestClash {
  GObject parent_instance;
};
struct CvTestClashClass {
  GObjectClass parent_class;
};
using ClashDef = ClassDef<CvTestClash, CvTestClashClass>;

struct ClashRecord {
  int value = 0;
};

// The function pointer takes only lambdas without captures; kind names the case in a failure
// trace.
struct ClashCase {
  const char* kind;
  GType (*register_second)(const char* name);
};

constexpr EnumValue kClashEnum[] = {{0, "CLASH_A", "a"}};
constexpr FlagsValue kClashFlags[] = {{1, "CLASH_F", "f"}};

// Classes, enums, flags and boxed types share one table of names in GLib, so a name taken by one
// kind blocks the others too.
const ClashCase kClashCases[] = {
    {"class",
     [](const char* n) {
       return ClashDef::register_type({n, G_TYPE_OBJECT});
     }},
    {"enum", [](const char* n) { return register_enum(n, kClashEnum); }},
    {"flags", [](const char* n) { return register_flags(n, kClashFlags); }},
    {"boxed", [](const char* n) { return register_shared_boxed<ClashRecord>(n); }},
};

// StrEq compares the child's whole error output, so a GLib warning printed before the message
// would fail the test too. The helper therefore has to notice the taken name before GLib complains
// about it.
TEST(RegistrationDeathTest, ATakenNameStopsWithTheExactMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const ClashCase& clash : kClashCases) {
    SCOPED_TRACE(clash.kind);
    // Taken by an own registration of another kind, and by a GLib type.
    EXPECT_EXIT(
        {
          register_enum("CvTestTaken", kClashEnum);
          clash.register_second("CvTestTaken");
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::StrEq("Type CvTestTaken has already been registered\n"));
    EXPECT_EXIT(clash.register_second("GObject"), ::testing::KilledBySignal(SIGABRT),
                ::testing::StrEq("Type GObject has already been registered\n"));
  }
}

TEST(RegistrationDeathTest, ANameWithANulByteIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using namespace std::string_view_literals;
  // The sv literal keeps its full length of 10 characters, NUL included. As a plain C string it
  // would end after "CvTest" and the check would have nothing to find.
  EXPECT_DEATH(register_enum("CvTest\0Nul"sv, kClashEnum), "Type name contains a NUL byte");
}

TEST(RegistrationDeathTest, ARefusedRegistrationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An instance struct smaller than its parent's is refused by GLib.
  struct Tiny {
    char c;
  };
  // Starts with the full parent class struct, so the instance size is the one thing left for GLib
  // to refuse.
  struct TinyClass {
    GObjectClass parent_class;
  };
  EXPECT_DEATH(
      {
        g_log_set_always_fatal(G_LOG_LEVEL_ERROR);  // let GLib's own critical through
        (ClassDef<Tiny, TinyClass>::register_type({"CvTestTiny", G_TYPE_OBJECT}));
      },
      "Type CvTestTiny could not be registered");
}

// --- enums and flags --------------------------------------------------------------------------

constexpr EnumValue kTestStates[] = {
    {0, "CV_TEST_STATE_NONE", "none"},
    {6, "CV_TEST_STATE_SUCEEDDED", "succeeded"},
    {11, "CV_TEST_STATE_ERROR", "error"},
};

GType cv_test_state_get_type() {
  static TypeId id;
  return id.get([] { return register_enum("CvTestState", kTestStates); });
}

TEST(EnumTest, RegistersEveryValueWithItsNameAndNick) {
  GType type = cv_test_state_get_type();
  ASSERT_TRUE(G_TYPE_IS_ENUM(type));
  EXPECT_STREQ(g_type_name(type), "CvTestState");
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
  EXPECT_EQ(klass->n_values, 3u);
  for (const EnumValue& expected : kTestStates) {
    SCOPED_TRACE(expected.name);
    GEnumValue* by_value = g_enum_get_value(klass, expected.value);
    ASSERT_NE(by_value, nullptr);
    EXPECT_STREQ(by_value->value_name, expected.name);
    EXPECT_STREQ(by_value->value_nick, expected.nick);
    // Compares pointers, not contents: looking up by value, by nick and by name must reach the
    // same entry.
    EXPECT_EQ(g_enum_get_value_by_nick(klass, expected.nick), by_value);
    EXPECT_EQ(g_enum_get_value_by_name(klass, expected.name), by_value);
  }
  // The table spells this name SUCEEDDED and registration keeps it as given, so the usual spelling
  // finds nothing.
  EXPECT_EQ(g_enum_get_value_by_name(klass, "CV_TEST_STATE_SUCCEEDED"), nullptr);
  // The registered values are 0, 6 and 11; 1 falls in a gap and must not resolve to a neighbour.
  EXPECT_EQ(g_enum_get_value(klass, 1), nullptr);
  g_type_class_unref(klass);
}

constexpr FlagsValue kTestFlags[] = {{1, "CV_TEST_FLAG_READ", "read"}, {4, "CV_TEST_FLAG_WRITE", "write"}};

TEST(EnumTest, RegistersFlags) {
  static TypeId id;
  GType type = id.get([] { return register_flags("CvTestFlags", kTestFlags); });
  ASSERT_TRUE(G_TYPE_IS_FLAGS(type));
  auto* klass = static_cast<GFlagsClass*>(g_type_class_ref(type));
  EXPECT_EQ(klass->n_values, 2u);
  // The mask is the OR of the registered values: 1 | 4 = 5.
  EXPECT_EQ(klass->mask, 5u);
  EXPECT_STREQ(g_flags_get_first_value(klass, 4)->value_nick, "write");
  g_type_class_unref(klass);
}

// --- shared boxed records ---------------------------------------------------------------------

int records_destroyed = 0;

// Carries no reference count of its own, so counting is left to Shared; the destructor shows when
// the last holder let go.
struct TestRecord {
  explicit TestRecord(std::string initial) : uri(std::move(initial)) {}
  ~TestRecord() { ++records_destroyed; }
  std::string uri;
};

GType cv_test_record_get_type() {
  static TypeId id;
  return id.get([] { return register_shared_boxed<TestRecord>("CvTestRecord"); });
}

class SharedRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { records_destroyed = 0; }
};

TEST_F(SharedRecordTest, BoxedCopyIsTheSameRecordAndChangesAreSeenByEveryHolder) {
  auto record = Shared<TestRecord>::make("pkcs11:first");
  // The boxed copy gives back the same address and adds a reference instead of duplicating the
  // record. The raw pointer therefore owns one reference, which g_boxed_free pays back below.
  auto* copied = static_cast<TestRecord*>(g_boxed_copy(cv_test_record_get_type(), record.get()));
  EXPECT_EQ(copied, record.get());

  GValue first = G_VALUE_INIT;
  g_value_init(&first, cv_test_record_get_type());
  set_value(&first, record);
  GValue second = G_VALUE_INIT;
  g_value_init(&second, cv_test_record_get_type());
  g_value_copy(&first, &second);

  value_shared<TestRecord>(&second)->uri = "pkcs11:changed";
  EXPECT_EQ(record->uri, "pkcs11:changed");
  EXPECT_EQ(static_cast<TestRecord*>(g_value_get_boxed(&first))->uri, "pkcs11:changed");
  EXPECT_EQ(copied->uri, "pkcs11:changed");

  // Three holders leave here: the raw copy and the two values. The handle named record still holds
  // the last reference, so nothing is destroyed until its reset.
  g_boxed_free(cv_test_record_get_type(), copied);
  g_value_unset(&first);
  g_value_unset(&second);
  EXPECT_EQ(records_destroyed, 0);
  record.reset();
  EXPECT_EQ(records_destroyed, 1);
}

TEST_F(SharedRecordTest, FreedExactlyOnceWhicheverHolderGoesLast) {
  {
    auto record = Shared<TestRecord>::make("a");
    Shared<TestRecord> copy = record;
    // Two holders exist before this line and two after it: the move passes the reference on and
    // leaves record empty.
    Shared<TestRecord> moved = std::move(record);
    EXPECT_FALSE(record);
    EXPECT_EQ(copy, moved);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, cv_test_record_get_type());
    // g_value_take_boxed takes over a reference without adding one. The temporary Shared makes
    // that reference and release hands it over; without release, both the temporary and the value
    // would drop the same one.
    g_value_take_boxed(&value, Shared<TestRecord>(copy).release());
    copy.reset();
    moved.reset();
    EXPECT_EQ(records_destroyed, 0);
    g_value_unset(&value);
    EXPECT_EQ(records_destroyed, 1);
  }
  // Checked again after the block, because the emptied handles are destroyed there and must not
  // free the record a second time.
  EXPECT_EQ(records_destroyed, 1);
}

TEST_F(SharedRecordTest, AdoptAndRetainMatchTheBoxedOwnership) {
  auto record = Shared<TestRecord>::make("x");
  auto* dup = static_cast<TestRecord*>(g_boxed_copy(cv_test_record_get_type(), record.get()));
  {
    auto adopted = Shared<TestRecord>::adopt(dup);  // takes over the boxed copy's reference
    // Adds a reference to a borrowed pointer. At the closing brace adopted and retained give up
    // one each, which leaves the one that record has held from the start.
    auto retained = Shared<TestRecord>::retain(record.get());
    EXPECT_EQ(adopted, record);
  }
  EXPECT_EQ(records_destroyed, 0);
  record.reset();
  EXPECT_EQ(records_destroyed, 1);
}

}  // namespace
}  // namespace corvanes::glib
