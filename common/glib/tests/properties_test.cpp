/*
 * Checks the property and signal declaration helpers by registering a GObject class that uses them
 * and then looking at it through GLib's own API. Class initialisation installs twelve properties,
 * whose accessors work on the instance's private struct, and declares one signal. The declaration
 * tests read ids, flags, types and defaults back from the class; the dispatch tests set and get
 * values on instances and compare them with the private fields. Property ids come from the
 * position in the install list, so that list, the id enum and the expected table must agree.
 */
#include "common/glib/properties.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

// A channel-like test class: one property of every kind the helpers build, ids 1..12.

constexpr EnumValue kStages[] = {{0, "Beta", "beta"}, {1, "Gamma", "gamma"}, {2, "Prod", "prod"}, {3, "Dev", "dev"}};
GType cv_test_stage_get_type() {
  static TypeId id;
  return id.get([] { return register_enum("CvTestStage", kStages); });
}

constexpr FlagsValue kModes[] = {{1, "CV_TEST_MODE_A", "a"}, {2, "CV_TEST_MODE_B", "b"}};
GType cv_test_modes_get_type() {
  static TypeId id;
  return id.get([] { return register_flags("CvTestModes", kModes); });
}

struct Settings {
  std::string host;
};
// Registered so that copying the boxed value takes another reference to the record instead of
// duplicating it; the property tests rely on the instance and the caller seeing one Settings.
GType cv_test_settings_get_type() {
  static TypeId id;
  return id.get([] { return register_shared_boxed<Settings>("CvTestSettings"); });
}

struct CvTestChannel {
  GObject parent_instance;
};
struct CvTestChannelClass {
  GObjectClass parent_class;
};
// Per-instance state behind the accessors. Several initial values differ from the declared
// defaults, because GObject applies a default at construction to construct properties alone:
// enabled goes from false to true and stage from 0 to 2, while count stays 0 although its declared
// default is 3.
struct ChannelPrivate {
  Ref<GInputStream> stream;
  gint status = 0;
  std::optional<std::string> label;
  bool enabled = false;
  gint count = 0;
  guint limit = 0;
  gint64 offset = 0;
  guint64 size = 0;
  double ratio = 0;
  guint modes = 0;
  Shared<Settings> settings = Shared<Settings>::make(Settings{"made by init"});
  gint stage = 0;
};
using ChannelDef = ClassDef<CvTestChannel, CvTestChannelClass, ChannelPrivate>;
using ChannelProperties = Properties<CvTestChannel>;

enum : guint {
  // Starts at 1 because GObject reserves property id 0. The rest count up in the order of the
  // install list, which carries no ids of its own; a new property goes in the same place in both.
  kStream = 1,
  kStatus,
  kLabel,
  kEnabled,
  kCount,
  kLimit,
  kOffset,
  kSize,
  kRatio,
  kModesProp,
  kSettings,
  kStage,
};

// Shared by the whole class and filled in by class initialisation; emitting needs the id that
// declare() obtains there.
Signal<const char*> text_received;

ChannelPrivate& priv(CvTestChannel* self) { return ChannelDef::priv(self); }

void channel_class_init(CvTestChannelClass* klass) {
  using enum Param;
  // An entry pairs a parameter spec with a getter and, if writable, a setter. The label is
  // read-only and has no setter; status carries explicit_notify, so storing a value does not
  // announce it. The settings setter ignores null, because GObject passes the null default to a
  // construct-only property when the caller gives none, and storing it would drop the record made
  // with the instance.
  ChannelProperties::install(
      klass, {
                 {object_param("stdin-stream", G_TYPE_INPUT_STREAM, read_write),
                  [](CvTestChannel* self, GValue* v) { set_value(v, priv(self).stream); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).stream = value_object<GInputStream>(v); }},
                 {enum_param("status", cv_test_stage_get_type(), 0, read_write | explicit_notify),
                  [](CvTestChannel* self, GValue* v) { g_value_set_enum(v, priv(self).status); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).status = g_value_get_enum(v); }},
                 {string_param("label", nullptr, readable),
                  [](CvTestChannel* self, GValue* v) { set_value(v, priv(self).label); }},
                 {bool_param("enabled", true, read_write | construct),
                  [](CvTestChannel* self, GValue* v) { g_value_set_boolean(v, priv(self).enabled); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).enabled = g_value_get_boolean(v); }},
                 {int_param("count", -5, 5, 3, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_int(v, priv(self).count); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).count = g_value_get_int(v); }},
                 {uint_param("limit", 0, 100, 7, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_uint(v, priv(self).limit); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).limit = g_value_get_uint(v); }},
                 {int64_param("offset", G_MININT64, G_MAXINT64, -1, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_int64(v, priv(self).offset); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).offset = g_value_get_int64(v); }},
                 {uint64_param("size", 0, G_MAXUINT64, 4096, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_uint64(v, priv(self).size); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).size = g_value_get_uint64(v); }},
                 {double_param("ratio", 0.0, 1.0, 0.5, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_double(v, priv(self).ratio); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).ratio = g_value_get_double(v); }},
                 {flags_param("modes", cv_test_modes_get_type(), 2, read_write),
                  [](CvTestChannel* self, GValue* v) { g_value_set_flags(v, priv(self).modes); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).modes = g_value_get_flags(v); }},
                 {boxed_param("settings", cv_test_settings_get_type(), read_write | construct_only),
                  [](CvTestChannel* self, GValue* v) { set_value(v, priv(self).settings); },
                  [](CvTestChannel* self, const GValue* v) {
                    // NULL at construction when no record is handed over: keep the one init made.
                    if (auto record = value_shared<Settings>(v)) priv(self).settings = std::move(record);
                  }},
                 {enum_param("stage", cv_test_stage_get_type(), 2, read_write | construct_only),
                  [](CvTestChannel* self, GValue* v) { g_value_set_enum(v, priv(self).stage); },
                  [](CvTestChannel* self, const GValue* v) { priv(self).stage = g_value_get_enum(v); }},
             });
  text_received.declare(G_TYPE_FROM_CLASS(klass), "text-received");
}

GType cv_test_channel_get_type() {
  static TypeId id;
  return id.get([] { return ChannelDef::register_type({"CvTestChannel", G_TYPE_OBJECT, channel_class_init}); });
}

// --- declarations as GObject sees them --------------------------------------------------------

struct ExpectedProperty {
  const char* name;
  guint id;
  GType value_type;
  guint flags;  // without the static-string flags, which every property carries
};

TEST(PropertyDeclarationTest, IdsFlagsAndTypesFollowTheDeclaration) {
  const GParamFlags rw = G_PARAM_READWRITE;
  // Ids are plain numbers here, so moving an entry in both the enum and the install list still
  // fails the test.
  const std::vector<ExpectedProperty> expected = {
      {"stdin-stream", 1, G_TYPE_INPUT_STREAM, rw},
      {"status", 2, cv_test_stage_get_type(), rw | G_PARAM_EXPLICIT_NOTIFY},
      {"label", 3, G_TYPE_STRING, G_PARAM_READABLE},
      {"enabled", 4, G_TYPE_BOOLEAN, rw | G_PARAM_CONSTRUCT},
      {"count", 5, G_TYPE_INT, rw},
      {"limit", 6, G_TYPE_UINT, rw},
      {"offset", 7, G_TYPE_INT64, rw},
      {"size", 8, G_TYPE_UINT64, rw},
      {"ratio", 9, G_TYPE_DOUBLE, rw},
      {"modes", 10, cv_test_modes_get_type(), rw},
      {"settings", 11, cv_test_settings_get_type(), rw | G_PARAM_CONSTRUCT_ONLY},
      {"stage", 12, cv_test_stage_get_type(), rw | G_PARAM_CONSTRUCT_ONLY},
  };
  // Taking a class reference runs class initialisation, which installs the properties; it is given
  // back at the end of the test.
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(cv_test_channel_get_type()));
  guint n = 0;
  // The array belongs to the caller but the specs in it belong to the class, so the array alone is
  // freed.
  Unique<GParamSpec*, FreeWith<GParamSpec*, g_free>> list(g_object_class_list_properties(klass, &n));
  // Equal counts plus a match for the listed specs mean nothing is missing and nothing is extra.
  // Matching goes by name, so the order in which GLib lists them does not matter.
  ASSERT_EQ(n, expected.size());
  for (guint i = 0; i < n; ++i) {
    GParamSpec* pspec = list.get()[i];
    const ExpectedProperty* match = nullptr;
    for (const auto& e : expected)
      if (std::string(e.name) == pspec->name) match = &e;
    ASSERT_NE(match, nullptr) << pspec->name;
    SCOPED_TRACE(pspec->name);
    EXPECT_EQ(pspec->param_id, match->id);
    EXPECT_EQ(pspec->owner_type, cv_test_channel_get_type());
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(pspec), match->value_type);
    EXPECT_EQ(pspec->flags, match->flags | G_PARAM_STATIC_STRINGS);
    // Read from the field because g_param_spec_get_nick falls back to the name when there is no
    // nick, which would hide a null.
    EXPECT_EQ(pspec->_nick, nullptr);
    EXPECT_EQ(g_param_spec_get_blurb(pspec), nullptr);
    EXPECT_EQ(ChannelProperties::pspec(match->id), pspec);
  }
  g_type_class_unref(klass);
}

TEST(PropertyDeclarationTest, DefaultsAreTheDeclaredOnes) {
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(cv_test_channel_get_type()));
  // The returned GValue belongs to the spec, so it is read but not unset, and the class reference
  // must outlive its use.
  auto def = [&](const char* name) {
    return g_param_spec_get_default_value(g_object_class_find_property(klass, name));
  };
  EXPECT_EQ(g_value_get_object(def("stdin-stream")), nullptr);
  EXPECT_EQ(g_value_get_enum(def("status")), 0);
  EXPECT_EQ(g_value_get_string(def("label")), nullptr);
  EXPECT_TRUE(g_value_get_boolean(def("enabled")));
  EXPECT_EQ(g_value_get_int(def("count")), 3);
  EXPECT_EQ(g_value_get_uint(def("limit")), 7u);
  EXPECT_EQ(g_value_get_int64(def("offset")), -1);
  EXPECT_EQ(g_value_get_uint64(def("size")), 4096u);
  EXPECT_DOUBLE_EQ(g_value_get_double(def("ratio")), 0.5);
  EXPECT_EQ(g_value_get_flags(def("modes")), 2u);
  EXPECT_EQ(g_value_get_boxed(def("settings")), nullptr);
  EXPECT_EQ(g_value_get_enum(def("stage")), 2);  // the declared default, not the first value
  g_type_class_unref(klass);
}

// --- dispatch to the accessors ----------------------------------------------------------------

TEST(PropertyDispatchTest, SetAndGetReachTheAccessorOfEachId) {
  auto stream = adopt_ref(g_memory_input_stream_new());
  auto channel = new_object<CvTestChannel>(cv_test_channel_get_type());
  // The arguments are variadic, so their widths must match the property types; a plain int for
  // size or offset would be read wrongly. 1 << 40 and the large negative offset need more than 32
  // bits, so a truncating accessor would be noticed.
  g_object_set(channel.get(), "stdin-stream", stream.get(), "status", 3, "count", -4, "limit", 99u, "offset",
               G_GINT64_CONSTANT(-1234567890123), "size", G_GUINT64_CONSTANT(1) << 40, "ratio", 0.25, "modes", 3u,
               "enabled", FALSE, nullptr);
  ChannelPrivate& p = priv(channel.get());
  EXPECT_EQ(p.stream, stream);
  EXPECT_EQ(p.status, 3);
  EXPECT_EQ(p.count, -4);
  EXPECT_EQ(p.limit, 99u);
  EXPECT_EQ(p.offset, -1234567890123);
  EXPECT_EQ(p.size, guint64{1} << 40);
  EXPECT_DOUBLE_EQ(p.ratio, 0.25);
  EXPECT_EQ(p.modes, 3u);
  EXPECT_FALSE(p.enabled);

  p.label = "from code";
  GInputStream* got_stream = nullptr;
  gchar* label = nullptr;
  gint count = 0;
  gint64 offset = 0;
  // g_object_get hands out a new reference and a newly allocated string, so both are taken into
  // owners below.
  g_object_get(channel.get(), "stdin-stream", &got_stream, "label", &label, "count", &count, "offset", &offset,
               nullptr);
  auto got_stream_ref = adopt_ref(got_stream);
  auto label_text = own(label);
  EXPECT_EQ(got_stream_ref, stream);
  EXPECT_EQ(label_text.view(), "from code");
  EXPECT_EQ(count, -4);
  EXPECT_EQ(offset, -1234567890123);
}

TEST(PropertyDispatchTest, ConstructPropertiesArriveAtConstruction) {
  auto settings = Shared<Settings>::make(Settings{"handed over"});
  // Construct-only properties can be given here and not later. The setter replaces the first
  // record, and the equality below checks that the instance holds the same record as the caller.
  auto channel = new_object<CvTestChannel>(cv_test_channel_get_type(), "settings", settings.get(), "stage", 3);
  ChannelPrivate& p = priv(channel.get());
  EXPECT_EQ(p.settings, settings);  // replaced the record the initialiser made, no copy
  EXPECT_EQ(p.stage, 3);
  EXPECT_TRUE(p.enabled);  // construct property without a value: its default

  auto plain = new_object<CvTestChannel>(cv_test_channel_get_type());
  // The null default reached the setter and was ignored, whereas stage received its declared
  // default 2 over the field's 0.
  EXPECT_EQ(priv(plain.get()).settings->host, "made by init");
  EXPECT_EQ(priv(plain.get()).stage, 2);
}

TEST(PropertyDispatchTest, BoxedPropertySharesTheRecordWithTheInstance) {
  auto channel = new_object<CvTestChannel>(cv_test_channel_get_type());
  Settings* got = nullptr;
  g_object_get(channel.get(), "settings", &got, nullptr);
  auto held = Shared<Settings>::adopt(got);
  held->host = "changed through the property";
  EXPECT_EQ(priv(channel.get()).settings->host, "changed through the property");
}

TEST(PropertyDispatchTest, ExplicitNotifyOnlyWhenTheClassAnnounces) {
  auto channel = new_object<CvTestChannel>(cv_test_channel_get_type());
  int status_notifications = 0;
  int count_notifications = 0;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast; the counter travels as user data, the last argument.
  g_signal_connect(channel.get(), "notify::status", G_CALLBACK(+[](GObject*, GParamSpec*, int* n) { ++*n; }),
                   &status_notifications);
  g_signal_connect(channel.get(), "notify::count", G_CALLBACK(+[](GObject*, GParamSpec*, int* n) { ++*n; }),
                   &count_notifications);
  // Both properties are set, but for status GObject leaves the announcement to the class, so its
  // counter stays 0 until notify() is called.
  g_object_set(channel.get(), "status", 1, "count", 1, nullptr);
  EXPECT_EQ(status_notifications, 0);
  EXPECT_EQ(count_notifications, 1);
  ChannelProperties::notify(channel.get(), kStatus);
  EXPECT_EQ(status_notifications, 1);
}

// --- signals ----------------------------------------------------------------------------------

TEST(SignalDeclarationTest, OneStringArgumentNoReturnRunLast) {
  guint id = g_signal_lookup("text-received", cv_test_channel_get_type());
  ASSERT_NE(id, 0u);
  EXPECT_EQ(id, text_received.id());
  GSignalQuery query;
  g_signal_query(id, &query);
  EXPECT_EQ(query.itype, cv_test_channel_get_type());
  EXPECT_EQ(query.signal_flags, G_SIGNAL_RUN_LAST);
  EXPECT_EQ(query.return_type, G_TYPE_NONE);
  ASSERT_EQ(query.n_params, 1u);
  // The type may carry the static-scope bit, which tells GLib that the string outlives the
  // emission and need not be copied. It is masked off before the comparison.
  EXPECT_EQ(query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_STRING);
}

TEST(SignalDeclarationTest, EmitDeliversTheArgument) {
  auto channel = new_object<CvTestChannel>(cv_test_channel_get_type());
  std::vector<std::string> received;
  g_signal_connect(
      channel.get(), "text-received",
      G_CALLBACK(+[](CvTestChannel*, const char* text, std::vector<std::string>* out) { out->emplace_back(text); }),
      &received);
  std::string blob = "blob-1";
  text_received.emit(channel.get(), blob.c_str());
  text_received.emit(channel.get(), "blob-2");
  EXPECT_EQ(received, (std::vector<std::string>{"blob-1", "blob-2"}));
}

// --- declaration faults -----------------------------------------------------------------------

struct CvTestFaulty {
  GObject parent_instance;
};
struct CvTestFaultyClass {
  GObjectClass parent_class;
};

// The spec is read-write but its entry has a getter alone, so installation must abort. The target
// is GObject's own class, hence GObject in the message; this happens in the child process and
// leaves the parent's class untouched.
TEST(PropertyDeclarationDeathTest, AccessorsMustMatchTheFlags) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* klass = static_cast<GObjectClass*>(g_type_class_ref(G_TYPE_OBJECT));
        Properties<CvTestFaulty>::install(
            klass, {{string_param("name", nullptr, Param::read_write), [](CvTestFaulty*, GValue*) {}}});
      },
      "Writable property name of GObject has no setter");
}

}  // namespace
}  // namespace corvanes::glib
