/*
 * Exercises connect() against a small GObject type registered at run time: argument delivery,
 * return values, handler lifetime and the fatal checks on handler shape. The tests build an
 * emitter and a receiver, connect a lambda, emit, then look at what the lambda recorded. Creating
 * the first emitter runs the class initialiser, which fills the namespace-level signal objects, so
 * an emitter has to exist before those are emitted. The lifetime tests move a counting object into
 * the lambda and read its counter after one side is dropped. The death test walks a table of bad
 * connections.
 */
#include "common/glib/connect.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

// An emitter with one signal per handler shape.
struct CvTestEmitter {
  GObject parent_instance;
  int count;
};
struct CvTestEmitterClass {
  GObjectClass parent_class;
};
using EmitterDef = ClassDef<CvTestEmitter, CvTestEmitterClass>;

Signal<> ping;
Signal<const char*> text;
Signal<GObject*> object_arrived;
Signal<gint, bool, double> numbers;
guint query_signal = 0;  // (gint) -> gboolean, stops at the first TRUE

// GObject accepts a type name once per process, so the registering lambda must not run again on
// later calls; the static carries the GType between them.
GType cv_test_emitter_get_type() {
  static TypeId id;
  return id.get([] {
    return EmitterDef::register_type(
        {"CvTestEmitter", G_TYPE_OBJECT, [](CvTestEmitterClass* klass) {
           GType type = G_TYPE_FROM_CLASS(klass);
           // GObject refuses to install a readable and writable property on a class without
           // accessors, so both are set before the install call. They may be empty because the
           // tests watch the notify signal and do not read the value back.
           G_OBJECT_CLASS(klass)->set_property = [](GObject*, guint, const GValue*, GParamSpec*) {};
           G_OBJECT_CLASS(klass)->get_property = [](GObject*, guint, GValue*, GParamSpec*) {};
           g_object_class_install_property(G_OBJECT_CLASS(klass), 1,
                                           g_param_spec_int("level", nullptr, nullptr, 0, 9, 0, G_PARAM_READWRITE));
           ping.declare(type, "ping");
           text.declare(type, "text");
           object_arrived.declare(type, "object-arrived");
           numbers.declare(type, "numbers");
           // Declared by hand because this signal returns a value through an accumulator, while
           // the Signal objects above are given argument types alone. The 0 means there is no
           // class handler.
           query_signal = g_signal_new("query", type, G_SIGNAL_RUN_LAST, 0, g_signal_accumulator_true_handled, nullptr,
                                       nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_INT);
         }});
  });
}

Ref<GObject> make_emitter() { return new_object(cv_test_emitter_get_type()); }
Ref<GObject> make_receiver() { return new_object(G_TYPE_OBJECT); }

// Counts how often its copies are destroyed: a capture that tells when a lambda goes.
struct Tracker {
  explicit Tracker(int* destroyed) : destroyed(destroyed) {}
  Tracker(const Tracker& other) = delete;
  // Moving hands the counter over and leaves null behind, so a lambda moved several times on its
  // way into the closure still adds one when its last holder dies.
  Tracker(Tracker&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Tracker() {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

TEST(ConnectTest, HandlersReceiveTypedArguments) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  auto payload = make_receiver();
  std::vector<std::string> seen;

  connect(emitter, "ping", receiver, [&] { seen.push_back("ping"); });
  connect(emitter, "text", receiver, [&](const char* t) { seen.push_back(std::string("text:") + t); });
  connect(emitter, "object-arrived", receiver,
          [&](GObject* o) { seen.push_back(o == payload.get() ? "object:payload" : "object:other"); });
  connect(emitter, "numbers", receiver, [&](int i, bool b, double d) {
    seen.push_back("numbers:" + std::to_string(i) + (b ? ":true:" : ":false:") + std::to_string(d));
  });
  connect(emitter, "notify::level", receiver,
          [&](GParamSpec* pspec) { seen.push_back(std::string("notify:") + pspec->name); });

  ping.emit(emitter.get());
  text.emit(emitter.get(), "hello");
  object_arrived.emit(emitter.get(), payload.get());
  numbers.emit(emitter.get(), -3, true, 1.5);
  // The 4 lies within the declared 0 to 9 and raises notify::level although the setter stores
  // nothing: GObject queues the notification itself for a property without the explicit-notify
  // flag.
  g_object_set(emitter.get(), "level", 4, nullptr);

  EXPECT_EQ(seen, (std::vector<std::string>{"ping", "text:hello", "object:payload", "numbers:-3:true:1.500000",
                                            "notify:level"}));
}

TEST(ConnectTest, HandlerMayTakeTheSenderFirst) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  GObject* sender_seen = nullptr;
  std::string text_seen;
  // The signal passes one argument and the handler takes two, so the extra leading parameter
  // receives the emitting object.
  connect(emitter, "text", receiver, [&](CvTestEmitter* sender, const char* t) {
    sender_seen = G_OBJECT(sender);
    text_seen = t;
  });
  text.emit(emitter.get(), "abc");
  EXPECT_EQ(sender_seen, emitter.get());
  EXPECT_EQ(text_seen, "abc");
}

TEST(ConnectTest, ReturnValuesReachTheEmitter) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  std::vector<int> asked;
  // One handler returns bool and the other gboolean; both must end up as the gboolean the signal
  // collects. The sign pushed into asked tells which of the two ran.
  connect(emitter, "query", receiver, [&](int n) {
    asked.push_back(n);
    return n > 10;
  });
  connect(emitter, "query", receiver, [&](int n) -> gboolean {
    asked.push_back(-n);
    return TRUE;
  });
  gboolean handled = FALSE;
  g_signal_emit(emitter.get(), query_signal, 0, 20, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(asked, (std::vector<int>{20}));  // the first handler stopped the emission
  // 5 > 10 is false, so the emission goes on to the second handler, which adds -5 and returns
  // TRUE.
  g_signal_emit(emitter.get(), query_signal, 0, 5, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(asked, (std::vector<int>{20, 5, -5}));
}

TEST(ConnectTest, ReceiverGoneSilencesAndDisconnectsTheHandler) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  int calls = 0;
  int destroyed = 0;
  gulong id = connect(emitter, "text", receiver, [&calls, tracker = Tracker(&destroyed)](const char*) { ++calls; });
  text.emit(emitter.get(), "before");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(g_signal_handler_is_connected(emitter.get(), id));

  receiver.reset();
  EXPECT_FALSE(g_signal_handler_is_connected(emitter.get(), id));
  EXPECT_EQ(destroyed, 1);
  text.emit(emitter.get(), "after");
  EXPECT_EQ(calls, 1);
}

TEST(ConnectTest, SenderGoneFirstReleasesTheHandlerAndLeavesTheReceiverIntact) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  int destroyed = 0;
  connect(emitter, "ping", receiver, [tracker = Tracker(&destroyed)] {});
  connect(emitter, "text", receiver, [tracker = Tracker(&destroyed)](const char*) {});
  emitter.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(G_OBJECT(receiver.get())->ref_count, 1u);
  receiver.reset();  // its closure watch list must not point at the freed handlers
  EXPECT_EQ(destroyed, 2);
}

TEST(ConnectTest, ReceiverStaysAliveWhileItsHandlerRuns) {
  auto emitter = make_emitter();
  auto receiver = make_receiver();
  // The data is a pointer to a literal stored without a destroy function, so it can still be
  // compared after the receiver is freed.
  g_object_set_data(receiver.get(), "name", const_cast<char*>("receiver"));
  GObject* raw_receiver = receiver.get();
  const char* name_after_drop = nullptr;
  // The lambda empties the test's own variable and then reads through the raw pointer. That read
  // is valid only if the running emission holds a reference to the receiver.
  connect(emitter, "ping", receiver, [&] {
    receiver.reset();  // the last reference outside the emission
    name_after_drop = static_cast<const char*>(g_object_get_data(raw_receiver, "name"));
  });
  ping.emit(emitter.get());
  EXPECT_STREQ(name_after_drop, "receiver");
  EXPECT_FALSE(receiver);
}

TEST(ConnectTest, ReceiverMayBeTheSenderItself) {
  auto emitter = make_emitter();
  int calls = 0;
  int destroyed = 0;
  // A connection that held its receiver strongly would form a cycle here: the emitter would keep
  // the handler, the handler the emitter, and destroyed would stay 0 after the reset.
  connect(emitter, "ping", emitter, [&calls, tracker = Tracker(&destroyed)] { ++calls; });
  ping.emit(emitter.get());
  emitter.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(destroyed, 1);
}

struct MismatchCase {
  const char* name;
  void (*connect_it)(GObject* emitter, GObject* receiver);
  const char* message;
};

const MismatchCase kMismatches[] = {
    {"unknown signal", [](GObject* e, GObject* r) { connect(e, "no-such-signal", r, [] {}); },
     "CvTestEmitter has no signal no-such-signal"},
    {"too many parameters", [](GObject* e, GObject* r) { connect(e, "ping", r, [](GObject*, int, int) {}); },
     "takes 3 parameters; the signal passes 0"},
    {"string signal, integer handler", [](GObject* e, GObject* r) { connect(e, "text", r, [](int) {}); },
     "Parameter 1 of the handler of CvTestEmitter::text cannot take a gchararray"},
    {"object signal, string handler",
     [](GObject* e, GObject* r) { connect(e, "object-arrived", r, [](const char*) {}); }, "cannot take a GObject"},
    {"sender not a pointer", [](GObject* e, GObject* r) { connect(e, "text", r, [](int, const char*) {}); },
     "must take the sender as a pointer"},
    {"missing return value", [](GObject* e, GObject* r) { connect(e, "query", r, [](int) {}); },
     "The handler of CvTestEmitter::query must return gboolean"},
    {"unexpected return value", [](GObject* e, GObject* r) { connect(e, "ping", r, [] { return true; }); },
     "The handler of CvTestEmitter::ping must return nothing"},
    {"receiver is not an object",
     [](GObject* e, GObject*) {
       // GObject's type check starts from the class pointer at the beginning of an instance. Eight
       // zero bytes give it a null there instead of stray memory.
       gint64 not_an_object = 0;
       connect(e, "ping", &not_an_object, [] {});
     },
     "The receiver of signal ping is not a GObject"},
};

TEST(ConnectDeathTest, HandlerShapeMismatchesAreFatal) {
  // This style starts the test binary afresh for the child, which matters when threads may already
  // be running. The abort happens in the child, so the loop goes on to the next case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const MismatchCase& mismatch : kMismatches) {
    SCOPED_TRACE(mismatch.name);
    EXPECT_DEATH(
        {
          auto emitter = make_emitter();
          auto receiver = make_receiver();
          mismatch.connect_it(emitter.get(), receiver.get());
        },
        mismatch.message);
  }
}

}  // namespace
}  // namespace corvanes::glib
