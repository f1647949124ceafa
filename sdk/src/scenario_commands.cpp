// The commands of scenario files and of the control socket: each operation's members, their
// check, and what it does through the control API.
#include <vyx/vyx.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/json/reader.hpp"
#include "internal.hpp"
#include "scenario.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {
namespace {

using corvanes::json::Member;

// ---- Member checks -------------------------------------------------------------------------

enum class Kind {
  Bool,
  Int,     // fits gint
  UInt,    // fits guint
  Int64,   // fits gint64
  UInt64,  // fits guint64
  Number,  // any number
  String,
  OptString,  // a string or null
  Strings,    // an array of strings
  // Accepts every value, null included. It is used where the plain kinds are too narrow to decide:
  // the "value" of "set" depends on the property's type, and "info" and "heads" may each be null
  // or a structure, which their operation's own check then looks into.
  Any,
  Object,
  Array,
};

// Schema and Field refer to each other: a Schema holds a vector of Field, and a Field holds a
// Schema by value. The forward declaration works because a vector may name an incomplete element
// type, as long as Field is complete before the vector's members are used.
struct Field;
struct Schema {
  Kind kind = Kind::Any;
  // An empty list means the members are not checked at all: check_value() then accepts an object
  // with whatever members it has.
  std::vector<Field> fields;              // Object
  // Null means the elements are not checked, as for the "args" of "emit". It is a pointer because
  // a Schema cannot contain itself by value; sharing it also keeps copies of a nested schema
  // cheap, and const makes that sharing harmless.
  std::shared_ptr<const Schema> element;  // Array
};
struct Field {
  std::string key;
  Schema schema;
  // Concerns presence alone. A required OptString must be written in the command, but may be
  // written as null; "path" of "folder" is such a member, so that leaving it out cannot be
  // mistaken for clearing it.
  bool required = false;
};

Schema of(Kind kind) { return Schema{kind, {}, nullptr}; }
Schema object_of(std::vector<Field> fields) {
  return Schema{Kind::Object, std::move(fields), nullptr};
}
Schema array_of(Schema element) {
  return Schema{Kind::Array, {}, std::make_shared<const Schema>(std::move(element))};
}
Field req(std::string key, Schema schema) { return Field{std::move(key), std::move(schema), true}; }
Field req(std::string key, Kind kind) { return req(std::move(key), of(kind)); }
Field opt(std::string key, Schema schema) {
  return Field{std::move(key), std::move(schema), false};
}
Field opt(std::string key, Kind kind) { return opt(std::move(key), of(kind)); }

// The texts complete the sentence "... must be ..." in check_value(), so each needs its article.
// There is no default case; the return after the switch serves values outside the enumeration.
const char *kind_text(Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return "a boolean";
    case Kind::Int:
      return "a 32-bit integer";
    case Kind::UInt:
      return "a non-negative 32-bit integer";
    case Kind::Int64:
      return "a 64-bit integer";
    case Kind::UInt64:
      return "a non-negative 64-bit integer";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::OptString:
      return "a string or null";
    case Kind::Strings:
      return "an array of strings";
    case Kind::Any:
      return "a value";
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
  }
  return "a value";
}

// Each branch compares with one bound, which is enough because a non-negative integer is held as
// U64 and a negative one as I64. With the bounds of UInt, -1 is I64 and fails -1 >= 0, while
// 4294967296 is U64 and fails against 4294967295. A number held as floating point is refused even
// when it is whole.
bool integer_in(const JsonValue &v, std::int64_t low, std::uint64_t high) {
  if (v.kind() == JsonValue::Kind::U64) return v.as_u64() <= high;
  if (v.kind() == JsonValue::Kind::I64) return v.as_i64() >= low;
  return false;
}

// Looks at the outermost value alone, except for Strings, whose items are tested here too. The
// members of an Object and the elements of an Array are left to check_value(), which knows the
// schema below them.
bool fits(const JsonValue &v, Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return v.is_bool();
    case Kind::Int:
      return integer_in(v, G_MININT32, G_MAXINT32);
    case Kind::UInt:
      return integer_in(v, 0, G_MAXUINT32);
    case Kind::Int64:
      return integer_in(v, G_MININT64, G_MAXINT64);
    case Kind::UInt64:
      return integer_in(v, 0, G_MAXUINT64);
    case Kind::Number:
      return v.is_number();
    case Kind::String:
      return v.is_string();
    case Kind::OptString:
      return v.is_string() || v.is_null();
    case Kind::Strings:
      if (!v.is_array()) return false;
      for (const auto &item : v.as_array()) {
        if (!item.is_string()) return false;
      }
      return true;
    case Kind::Any:
      return true;
    case Kind::Object:
      return v.is_object();
    case Kind::Array:
      return v.is_array();
  }
  return false;
}

// Declared ahead because check_members() and check_value() call each other: members have values,
// and those values may again be objects or arrays of objects.
std::optional<Problem> check_value(const JsonValue &v, const Schema &schema,
                                   const std::string &name);

// Walks the members in the order they were written, so the first wrong one is reported, and looks
// for missing ones only after that. `v` must already be known to be an object. `also_allowed`
// names keys that are accepted without a field, such as "op".
std::optional<Problem> check_members(const JsonValue &v, const std::vector<Field> &fields,
                                     const std::string &name,
                                     const std::set<std::string> &also_allowed = {}) {
  std::set<std::string> seen;
  for (const Member &m : v.as_object()) {
    // The key is recorded before the test of `also_allowed`, so a second "op" is refused like any
    // other repeated key. The problem points at the key of the repetition, not at the first use.
    if (!seen.insert(m.key).second) {
      return Problem{name + ": \"" + m.key + "\" is given twice", m.key_offset};
    }
    // The value of such a key is not examined here; whoever allows the key is responsible for its
    // kind.
    if (also_allowed.count(m.key)) continue;
    const Field *field = nullptr;
    for (const auto &f : fields) {
      if (f.key == m.key) field = &f;
    }
    if (!field) return Problem{name + ": unknown member \"" + m.key + "\"", m.key_offset};
    // The name grows with each level, so that a deep problem still tells its path. For a queued
    // error with a bad code it goes from "queue" to "queue": "error" and then to "queue": "error":
    // "code", to which check_value() adds "must be a 32-bit integer".
    if (auto problem = check_value(m.value, field->schema, name + ": \"" + m.key + "\"")) {
      return problem;
    }
  }
  // A missing member has no place of its own in the text, so the problem points at the object that
  // lacks it. A member given as null counts as present here; whether null is acceptable was
  // settled by its kind above.
  for (const auto &f : fields) {
    if (f.required && !seen.count(f.key)) {
      return Problem{name + ": \"" + f.key + "\" is missing", v.offset()};
    }
  }
  return std::nullopt;
}

std::optional<Problem> check_value(const JsonValue &v, const Schema &schema,
                                   const std::string &name) {
  // This has to come first: the accessors for objects and arrays used below rely on the value
  // having the kind the schema asks for.
  if (!fits(v, schema.kind)) {
    return Problem{name + " must be " + kind_text(schema.kind), v.offset()};
  }
  if (schema.kind == Kind::Object && !schema.fields.empty()) {
    return check_members(v, schema.fields, name);
  }
  if (schema.kind == Kind::Array && schema.element) {
    std::size_t index = 0;
    for (const auto &item : v.as_array()) {
      // Elements are named by their index from 0, so the second step of a progress list with a
      // wrong "done" is reported under "progress"[1]: "done". The check stops at the first bad
      // element.
      if (auto problem =
              check_value(item, *schema.element, name + "[" + std::to_string(index) + "]")) {
        return problem;
      }
      ++index;
    }
  }
  return std::nullopt;
}

// ---- Reading checked members
// ---------------------------------------------------------------------

const JsonValue *member(const JsonValue &v, const char *key) {
  // An explicit null is treated like an absent member, so the getters built on this give their
  // fallback for both. Code that must tell the two apart uses has() or JsonValue::find() instead.
  const JsonValue *found = v.find(key);
  return found && !found->is_null() ? found : nullptr;
}
// True for a member given as null as well, unlike member(). The "client-proxy" query depends on
// that difference.
bool has(const JsonValue &v, const char *key) { return v.find(key) != nullptr; }
// The cast from unsigned keeps the value as long as it is at most G_MAXINT64. The check for Int or
// Int64 has made sure of that before a command runs; a larger number would come out negative.
std::int64_t int_of(const JsonValue &v) {
  return v.kind() == JsonValue::Kind::U64 ? static_cast<std::int64_t>(v.as_u64()) : v.as_i64();
}
std::int64_t get_int(const JsonValue &v, const char *key, std::int64_t fallback) {
  const JsonValue *m = member(v, key);
  return m ? int_of(*m) : fallback;
}
// Reads the value as unsigned without looking at its kind, so it is meant for members checked as
// UInt or UInt64. Callers that cast the result to guint rely on the UInt check for the range.
std::uint64_t get_u64(const JsonValue &v, const char *key, std::uint64_t fallback) {
  const JsonValue *m = member(v, key);
  return m ? m->as_u64() : fallback;
}
// A whole number such as 1 is held as an integer even where a fraction would be welcome, so the
// integer kinds are converted here before as_f64() is left with the rest. Integers beyond 2^53 are
// rounded to the nearest double.
double get_double(const JsonValue &v, const char *key, double fallback) {
  const JsonValue *m = member(v, key);
  if (!m) return fallback;
  switch (m->kind()) {
    case JsonValue::Kind::U64:
      return static_cast<double>(m->as_u64());
    case JsonValue::Kind::I64:
      return static_cast<double>(m->as_i64());
    default:
      return m->as_f64();
  }
}
bool get_bool(const JsonValue &v, const char *key, bool fallback) {
  const JsonValue *m = member(v, key);
  return m ? m->as_bool() : fallback;
}
// Returns a copy of its own. Callers that need a C string keep the optional in a local variable,
// or use the pointer within the same full expression, because the text goes away with the copy.
std::optional<std::string> get_string(const JsonValue &v, const char *key) {
  const JsonValue *m = member(v, key);
  return m ? std::optional<std::string>(m->as_string()) : std::nullopt;
}
// An absent member, a null and an empty array all give an empty vector. The items are read as
// strings without a test, which the Strings kind has already made.
std::vector<std::string> get_strings(const JsonValue &v, const char *key) {
  std::vector<std::string> out;
  if (const JsonValue *m = member(v, key)) {
    for (const auto &item : m->as_array()) out.push_back(item.as_string());
  }
  return out;
}

// ---- Values of properties and signal arguments ------------------------------------------------

// Converts a JSON value to a value of `type`: booleans, integers, enumerations and flags (by raw
// value), floating point, strings, GVariant (its text form), GDateTime (ISO 8601), string
// arrays; null for strings, boxed values and objects.
bool json_to_gvalue(const JsonValue &v, GType type, GValue *out, std::string *error) {
  // `out` must be zeroed on entry (G_VALUE_INIT). It is initialised before the JSON value is
  // looked at, so the caller has to unset it after a failure as well as after a success.
  g_value_init(out, type);
  GType fundamental = G_TYPE_FUNDAMENTAL(type);
  // Always returns false, so a refusal can be written as one return statement. The text is a
  // fragment beginning with "must be"; the caller puts the name of the property or the position of
  // the argument in front of it.
  auto wrong = [&](const char *expected) {
    *error = std::string("must be ") + expected + " for a value of type " + g_type_name(type);
    return false;
  };
  // The integer types: the range a value must fit and how it is stored.
  struct IntegerType {
    // Entries are matched on the fundamental type, so one entry for G_TYPE_ENUM serves each
    // registered enumeration, and one for G_TYPE_FLAGS each set of flags.
    GType fundamental;
    std::int64_t low;
    std::uint64_t high;
    const char *expected;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It may
    // be called only after the range test, since the lambdas narrow the number without looking at
    // it.
    void (*store)(GValue *, const JsonValue &);
  };
  // The bounds of glong and gulong follow the platform: 64 bits on common 64-bit Unix systems, 32
  // bits on Windows. For enumerations and flags just the width of the number is tested, not
  // whether a registered value has it.
  static const IntegerType kIntegerTypes[] = {
      {G_TYPE_INT, G_MININT32, G_MAXINT32, "a 32-bit integer",
       [](GValue *o, const JsonValue &x) { g_value_set_int(o, static_cast<gint>(int_of(x))); }},
      {G_TYPE_UINT, 0, G_MAXUINT32, "a non-negative 32-bit integer",
       [](GValue *o, const JsonValue &x) { g_value_set_uint(o, static_cast<guint>(x.as_u64())); }},
      {G_TYPE_LONG, G_MINLONG, G_MAXLONG, "an integer",
       [](GValue *o, const JsonValue &x) { g_value_set_long(o, static_cast<glong>(int_of(x))); }},
      {G_TYPE_ULONG, 0, G_MAXULONG, "a non-negative integer",
       [](GValue *o, const JsonValue &x) {
         g_value_set_ulong(o, static_cast<gulong>(x.as_u64()));
       }},
      {G_TYPE_INT64, G_MININT64, G_MAXINT64, "a 64-bit integer",
       [](GValue *o, const JsonValue &x) { g_value_set_int64(o, int_of(x)); }},
      {G_TYPE_UINT64, 0, G_MAXUINT64, "a non-negative 64-bit integer",
       [](GValue *o, const JsonValue &x) { g_value_set_uint64(o, x.as_u64()); }},
      {G_TYPE_ENUM, G_MININT32, G_MAXINT32, "an integer",
       [](GValue *o, const JsonValue &x) { g_value_set_enum(o, static_cast<gint>(int_of(x))); }},
      {G_TYPE_FLAGS, 0, G_MAXUINT32, "a non-negative integer",
       [](GValue *o, const JsonValue &x) { g_value_set_flags(o, static_cast<guint>(x.as_u64())); }},
  };
  // A match decides the outcome here, for good or ill, and the switch below never sees an integer
  // type. Null is refused for these types, because integer_in() accepts no null.
  for (const auto &integer : kIntegerTypes) {
    if (integer.fundamental != fundamental) continue;
    if (!integer_in(v, integer.low, integer.high)) return wrong(integer.expected);
    integer.store(out, v);
    return true;
  }
  switch (fundamental) {
    case G_TYPE_BOOLEAN:
      if (!v.is_bool()) return wrong("a boolean");
      g_value_set_boolean(out, v.as_bool());
      return true;
    case G_TYPE_DOUBLE:
    case G_TYPE_FLOAT: {
      if (!v.is_number()) return wrong("a number");
      // A JSON number without a fraction is held as an integer, so 5 given for a floating point
      // property has to be converted from U64. Reading it with as_f64() at once would presume the
      // wrong kind.
      double d = v.kind() == JsonValue::Kind::U64   ? static_cast<double>(v.as_u64())
                 : v.kind() == JsonValue::Kind::I64 ? static_cast<double>(v.as_i64())
                                                    : v.as_f64();
      if (fundamental == G_TYPE_DOUBLE) {
        g_value_set_double(out, d);
      } else {
        g_value_set_float(out, static_cast<float>(d));
      }
      return true;
    }
    case G_TYPE_STRING:
      // g_value_init() has already left a NULL string in the value, so there is nothing to store.
      // The variant case below relies on the same.
      if (v.is_null()) return true;
      if (!v.is_string()) return wrong("a string or null");
      g_value_set_string(out, v.as_string().c_str());
      return true;
    case G_TYPE_VARIANT: {
      if (v.is_null()) return true;
      if (!v.is_string()) return wrong("the text form of a GVariant or null");
      GError *parse_error = nullptr;
      // No type is passed, so the type comes from the text: 42 gives an int32, and uint32 42 gives
      // a uint32. With no end pointer, the whole text must be one value, and anything after it is
      // an error.
      GVariant *variant =
          g_variant_parse(nullptr, v.as_string().c_str(), nullptr, nullptr, &parse_error);
      if (!variant) {
        *error = std::string("is not a GVariant text: ") + parse_error->message;
        g_error_free(parse_error);
        return false;
      }
      // g_variant_parse() answers a full, non-floating reference.
      g_value_take_variant(out, variant);
      return true;
    }
    default:
      break;
  }
  // Reached for the types that have no case above. Null leaves the value as g_value_init() made
  // it. Types without a conversion further down accept nothing else and end at the last return.
  if (v.is_null()) return true;  // NULL boxed value or object
  if (type == G_TYPE_DATE_TIME) {
    if (!v.is_string()) return wrong("an ISO 8601 date and time or null");
    // No default time zone is passed, so GLib refuses a text that names none: it must end in Z or
    // in an offset such as +02:00. Otherwise the same text could mean different moments on
    // different machines.
    GDateTime *time = g_date_time_new_from_iso8601(v.as_string().c_str(), nullptr);
    if (!time) {
      *error = "is not an ISO 8601 date and time with a time zone";
      return false;
    }
    // The value takes over the reference, so neither the time here nor the bytes below may be
    // released by this function.
    g_value_take_boxed(out, time);
    return true;
  }
  if (type == G_TYPE_BYTES) {
    if (!v.is_string()) return wrong("a string (its bytes) or null");
    // The length comes from the string object and not from a search for the end, so a zero byte
    // inside the text is kept.
    g_value_take_boxed(out, g_bytes_new(v.as_string().data(), v.as_string().size()));
    return true;
  }
  if (type == G_TYPE_STRV) {
    if (!fits(v, Kind::Strings)) return wrong("an array of strings or null");
    // The pointers borrow the texts of `v`, and the closing null is what marks the end of a GStrv.
    // g_value_set_boxed() makes a deep copy, so neither the vector nor `v` has to outlive this
    // call.
    std::vector<const char *> items;
    for (const auto &item : v.as_array()) items.push_back(item.as_string().c_str());
    items.push_back(nullptr);
    g_value_set_boxed(out, items.data());
    return true;
  }
  return wrong("null");
}

// Not the full inverse of json_to_gvalue(): objects and most boxed values come back as a type
// name, which shows that something is set but cannot be given to "set" again. Texts, numbers,
// variants, times and string arrays keep their content.
JsonValue gvalue_to_json(const GValue *value) {
  GType type = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
      return JsonValue(g_value_get_boolean(value) != FALSE);
    case G_TYPE_INT:
      return JsonValue(static_cast<std::int64_t>(g_value_get_int(value)));
    case G_TYPE_UINT:
      return JsonValue(static_cast<std::uint64_t>(g_value_get_uint(value)));
    case G_TYPE_LONG:
      return JsonValue(static_cast<std::int64_t>(g_value_get_long(value)));
    case G_TYPE_ULONG:
      return JsonValue(static_cast<std::uint64_t>(g_value_get_ulong(value)));
    case G_TYPE_INT64:
      return JsonValue(static_cast<std::int64_t>(g_value_get_int64(value)));
    case G_TYPE_UINT64:
      return JsonValue(static_cast<std::uint64_t>(g_value_get_uint64(value)));
    case G_TYPE_ENUM:
      return JsonValue(static_cast<std::int64_t>(g_value_get_enum(value)));
    case G_TYPE_FLAGS:
      return JsonValue(static_cast<std::uint64_t>(g_value_get_flags(value)));
    case G_TYPE_DOUBLE:
      return JsonValue(g_value_get_double(value));
    case G_TYPE_FLOAT:
      return JsonValue(static_cast<double>(g_value_get_float(value)));
    case G_TYPE_STRING: {
      const char *text = g_value_get_string(value);
      return text ? JsonValue(text) : JsonValue(nullptr);
    }
    case G_TYPE_VARIANT: {
      GVariant *variant = g_value_get_variant(value);
      if (!variant) return JsonValue(nullptr);
      // TRUE asks for type annotations, so that parsing the text again gives the same type: a
      // uint32 of 5 prints as uint32 5, where a bare 5 would be read back as an int32. The printed
      // text is newly allocated and released by its owner here.
      OwnedChars text(g_variant_print(variant, TRUE));
      return JsonValue(text.get());
    }
    default:
      break;
  }
  if (type == G_TYPE_DATE_TIME) {
    auto *time = static_cast<GDateTime *>(g_value_get_boxed(value));
    if (!time) return JsonValue(nullptr);
    OwnedChars text(g_date_time_format_iso8601(time));
    return JsonValue(text.get());
  }
  if (type == G_TYPE_STRV) {
    auto *strv = static_cast<char **>(g_value_get_boxed(value));
    if (!strv) return JsonValue(nullptr);
    JsonValue::Array items;
    for (char **p = strv; *p; ++p) items.emplace_back(*p);
    return JsonValue(std::move(items));
  }
  // The name is that of the object's own class, which may be derived from the type the property
  // declares.
  if (G_VALUE_HOLDS_OBJECT(value)) {
    GObject *object = G_OBJECT(g_value_get_object(value));
    return object ? JsonValue(G_OBJECT_TYPE_NAME(object)) : JsonValue(nullptr);
  }
  if (G_VALUE_HOLDS_BOXED(value)) {
    // GBytes arrives here too, so its reply is the type name and not the bytes.
    return g_value_get_boxed(value) ? JsonValue(g_type_name(type)) : JsonValue(nullptr);
  }
  // For the types left over, the type name is given whatever the value holds, so a null pointer
  // cannot be told from a set one.
  return JsonValue(g_type_name(type));
}

// ---- The operations ------------------------------------------------------------------------

using Run = std::function<Reply(const JsonValue &)>;

// One entry of the table that make_operations() builds. The pieces are used in a fixed order:
// `fields` are checked first, then `check` if there is one, and only then may `run` be called.
struct Operation {
  std::string name;
  std::vector<Field> fields;
  // May rely on the checks: it dereferences required members and reads values by their kind
  // without testing either. What depends on the moment, such as whether an object exists now, is
  // still its own task, and it reports that as a failure reply.
  Run run;
  // A state query: answered, never part of a timeline.
  bool query = false;
  // Further check of the values (ranges, names), with their offsets.
  std::function<std::optional<Problem>(const JsonValue &, const std::string &)> check;
};

// 0 stands for an unknown name, as no registered quark is 0. check_queue() refuses such a name, so
// run_queue() can pass the result on. A name added here has to be added to the message in
// check_queue() as well.
GQuark error_domain(const std::string &name) {
  if (name == "authentication") return vyx_authentication_error_quark();
  if (name == "connection") return vyx_connection_error_quark();
  if (name == "protocol") return vyx_protocol_error_quark();
  if (name == "shared-device") return vyx_shared_device_error_quark();
  if (name == "io") return G_IO_ERROR;
  return 0;
}

// The order matters in these four lists. The commands send the position of a name, in three cases
// cast to an enumeration of the control API, so "never-complete" is sent as 2. Moving a name
// changes what a command does without any error.
const char *const kFaults[] = {"none", "other-thread", "never-complete"};
const char *const kCancelModes[] = {"complete", "ignore"};
const char *const kWebauthnKinds[] = {"registration", "pin", "selection", "pin-setup"};
const char *const kFolders[] = {"data", "locale", "sasl-config", "sasl-plugin", "download"};

// The length is deduced from the array, so a name added to a list needs no count changed
// elsewhere. The comparison is exact, including case, and -1 means not found.
template <std::size_t N>
int index_in(const char *const (&names)[N], const std::string &name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// Gives the names quoted and separated by commas, for use in messages: "complete", "ignore". The
// first one gets no comma because i is 0 there.
template <std::size_t N>
std::string listed(const char *const (&names)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    out += (i ? ", \"" : "\"") + std::string(names[i]) + "\"";
  }
  return out;
}

// A member that must be one of a list of names.
template <std::size_t N>
std::optional<Problem> check_name(const JsonValue &command, const char *key,
                                  const char *const (&names)[N], const std::string &name) {
  // An absent member passes, since whether it is required was settled by its field. Reading it as
  // a string relies on check_members() having run first.
  const JsonValue *m = member(command, key);
  if (m && index_in(names, m->as_string()) < 0) {
    return Problem{name + ": \"" + key + "\" must be one of " + listed(names), m->offset()};
  }
  return std::nullopt;
}

// Tests the name alone, so a misspelt object is reported before anything runs. Whether the object
// exists is asked again by target_of() when the command runs, as it can come and go between the
// two.
std::optional<Problem> check_target(const JsonValue &command, const char *key,
                                    const std::string &name) {
  const JsonValue *m = member(command, key);
  if (m && !is_target_name(m->as_string())) {
    return Problem{name + ": \"" + key + "\" names no SDK object: \"" + m->as_string() + "\"",
                   m->offset()};
  }
  return std::nullopt;
}

// The target named by a command, or the failure reply.
template <typename T>
T *target_of(const std::string &name, Reply *failure) {
  // The cast to T is not checked at run time, so the caller must pair the name with the right
  // type: "client" with VyxClient, for example. The callers in these commands never release the
  // returned pointer. `failure` is written only when the result is null.
  std::string error;
  GObject *object = command_target(name, &error);
  if (!object) *failure = Reply::failure(error);
  return reinterpret_cast<T *>(object);
}

Schema outcome_error_schema() {
  return object_of(
      {req("domain", Kind::String), req("code", Kind::Int), opt("message", Kind::String)});
}

// Runs after the fields have been checked, so "operation" and, within "error", "domain" are known
// to be strings. The operation and the domain come first, then the lists of names, then the
// object; the first problem ends the check.
std::optional<Problem> check_queue(const JsonValue &command, const std::string &name) {
  const JsonValue *operation = member(command, "operation");
  if (operation && !vyx_standin_is_operation(operation->as_string().c_str())) {
    return Problem{
        name + ": \"operation\" names no operation of the SDK: \"" + operation->as_string() + "\"",
        operation->offset()};
  }
  if (const JsonValue *error = member(command, "error")) {
    const JsonValue *domain = error->find("domain");
    if (domain && error_domain(domain->as_string()) == 0) {
      return Problem{
          name +
              ": \"domain\" must be one of \"authentication\", \"connection\", \"protocol\", "
              "\"shared-device\", \"io\"",
          domain->offset()};
    }
  }
  if (auto problem = check_name(command, "fault", kFaults, name)) return problem;
  if (auto problem = check_name(command, "cancel-mode", kCancelModes, name)) return problem;
  return check_target(command, "object", name);
}

// Builds one outcome from the command's members and hands it to the scheduler. What can fail while
// gathering the parts, the target and the file, is done before the outcome is created, so those
// early returns have no outcome to dispose of.
Reply run_queue(const JsonValue &command) {
  std::string operation = *get_string(command, "operation");
  gpointer object = nullptr;
  if (auto target = get_string(command, "object")) {
    Reply failure;
    object = target_of<GObject>(*target, &failure);
    if (!object) return failure;
  }
  // Bytes from a file (a screenshot's PNG) are read before anything is queued.
  OwnedBytes file_bytes;
  if (auto path = get_string(command, "bytes-file")) {
    char *contents = nullptr;
    gsize length = 0;
    GError *read_error = nullptr;
    if (!g_file_get_contents(path->c_str(), &contents, &length, &read_error)) {
      Reply r = Reply::failure("\"bytes-file\": " + std::string(read_error->message));
      g_error_free(read_error);
      return r;
    }
    // The bytes take over the buffer that g_file_get_contents() allocated, so `contents` is not
    // freed here. On failure GLib leaves it null, and only the error has to be freed.
    file_bytes.reset(g_bytes_new_take(contents, length));
  }
  VyxStandinOutcome *outcome;
  // "error" alone decides between the two kinds of outcome; the settings after this are applied to
  // either. A missing message becomes an empty text, not a null pointer.
  if (const JsonValue *error = member(command, "error")) {
    auto message = get_string(*error, "message");
    outcome = vyx_standin_outcome_new_error(error_domain(error->find("domain")->as_string()),
                                            static_cast<gint>(get_int(*error, "code", 0)),
                                            message ? message->c_str() : "");
  } else {
    outcome = vyx_standin_outcome_new_success();
  }
  if (object) vyx_standin_outcome_set_object(outcome, object);
  // The length is passed on, so the text may hold zero bytes. "bytes" and "bytes-file" do not
  // exclude each other: if both are given, the setter is called for the file's bytes second.
  if (auto text = get_string(command, "bytes")) {
    OwnedBytes bytes(g_bytes_new(text->data(), text->size()));
    vyx_standin_outcome_set_bytes(outcome, bytes.get());
  }
  if (file_bytes) vyx_standin_outcome_set_bytes(outcome, file_bytes.get());
  // The endpoints that answered a probe of several.
  if (const JsonValue *endpoints = member(command, "endpoints")) {
    // The list store takes its own reference to each endpoint, so the local one may go at the end
    // of each round. An empty array still sets an empty list, whereas without "endpoints" no list
    // is set.
    auto list = Ref<GListStore>::adopt(g_list_store_new(VYX_TYPE_PROBE_ENDPOINT));
    for (const auto &e : endpoints->as_array()) {
      auto endpoint = Ref<VyxProbeEndpoint>::adopt(
          vyx_probe_endpoint_new(get_string(e, "target-host")->c_str(),
                                 static_cast<gint>(get_int(e, "transport-type", 0))));
      g_list_store_append(list.get(), endpoint.get());
    }
    vyx_standin_outcome_set_list(outcome, G_LIST_MODEL(list.get()));
  }
  if (auto path = get_string(command, "file")) {
    // g_file_new_for_path() does no input or output, so a path that does not exist is not noticed
    // at this point.
    Ref<GFile> file = Ref<GFile>::adopt(g_file_new_for_path(path->c_str()));
    vyx_standin_outcome_set_file(outcome, file.get());
  }
  vyx_standin_outcome_set_delay(outcome, static_cast<guint>(get_u64(command, "delay-ms", 0)));
  vyx_standin_outcome_set_hold(outcome, get_bool(command, "hold", false));
  // The position is used without testing for -1, because check_queue() has already refused names
  // outside the list. The same holds for "cancel-mode" below. Left out, neither setter is called
  // and the outcome keeps what it was created with.
  if (auto fault = get_string(command, "fault")) {
    vyx_standin_outcome_set_fault(outcome, static_cast<VyxStandinFault>(index_in(kFaults, *fault)));
  }
  if (auto mode = get_string(command, "cancel-mode")) {
    vyx_standin_outcome_set_cancel_mode(
        outcome, static_cast<VyxStandinCancelMode>(index_in(kCancelModes, *mode)));
  }
  if (const JsonValue *progress = member(command, "progress")) {
    // The steps are added in the order of the array, and nothing here requires "done" to rise or
    // to stay below "total".
    for (const auto &step : progress->as_array()) {
      vyx_standin_outcome_add_progress(outcome, get_int(step, "done", 0),
                                       get_int(step, "total", 0));
    }
  }
  if (!vyx_standin_queue(operation.c_str(), outcome)) {
    return Reply::failure("the outcome of \"" + operation + "\" was refused");
  }
  return Reply().add("queued",
                     JsonValue(static_cast<std::uint64_t>(vyx_standin_queued(operation.c_str()))));
}

// Leaving out a default case lets the compiler warn when the enumeration gains a state; a value
// outside it gives "unknown".
const char *call_state_name(VyxStandinCallState state) {
  switch (state) {
    case VYX_STANDIN_CALL_PENDING:
      return "pending";
    case VYX_STANDIN_CALL_HELD:
      return "held";
    case VYX_STANDIN_CALL_COMPLETED:
      return "completed";
    case VYX_STANDIN_CALL_DROPPED:
      return "dropped";
  }
  return "unknown";
}

// Describes one call as a JSON object. The caller must hold a reference to the call while this
// runs, because the name, the error and the arguments are read from it.
JsonValue describe_call(VyxStandinCall *call) {
  JsonValue::Object out;
  // The last part is the offset of the key in a parsed text. These members are made here and come
  // from no text, so it is 0.
  auto add = [&](const char *key, JsonValue v) { out.push_back({key, std::move(v), 0}); };
  add("id", JsonValue(static_cast<std::uint64_t>(vyx_standin_call_get_id(call))));
  add("operation", JsonValue(vyx_standin_call_get_operation(call)));
  add("state", JsonValue(call_state_name(vyx_standin_call_get_state(call))));
  add("cancelled", JsonValue(vyx_standin_call_was_cancelled(call) != FALSE));
  const GError *error = vyx_standin_call_get_error(call);
  // Null means that the call has no error, while an empty string means an error without a message.
  add("error", error ? JsonValue(error->message ? error->message : "") : JsonValue(nullptr));
  JsonValue::Object arguments;
  guint n = vyx_standin_call_get_n_arguments(call);
  for (guint i = 0; i < n; ++i) {
    const char *name = vyx_standin_call_get_argument_name(call, i);
    // The API gives names by position but values by name, hence the two steps. An argument without
    // a value is listed as null, so its name still shows.
    const char *text = vyx_standin_call_get_argument(call, name);
    arguments.push_back({name, text ? JsonValue(text) : JsonValue(nullptr), 0});
  }
  add("arguments", JsonValue(std::move(arguments)));
  OwnedChars text(vyx_standin_call_to_string(call));
  add("text", JsonValue(text.get()));
  return JsonValue(std::move(out));
}

Reply run_calls(const JsonValue &command) {
  auto operation = get_string(command, "operation");
  // Points into `operation`, which has to live until calls_from() has returned. A null pointer
  // stands for no operation named.
  const char *op = operation ? operation->c_str() : nullptr;
  guint from = static_cast<guint>(get_u64(command, "from", 0));
  // Taken in one pass: a call log of any length is answered in time proportional to it.
  guint count = 0;
  std::vector<VyxStandinCall *> found = calls_from(op, from, &count);
  JsonValue::Array calls;
  calls.reserve(found.size());
  for (VyxStandinCall *call : found) {
    calls.push_back(describe_call(call));
    // One reference per call came with the vector and is given back here, after the description
    // has been made from it.
    vyx_standin_call_unref(call);
  }
  return Reply()
      .add("count", JsonValue(static_cast<std::uint64_t>(count)))
      .add("calls", JsonValue(std::move(calls)));
}

// The command's "object" and its "property": both found, or a failure naming what is missing.
struct PropertyTarget {
  // Filled by property_target() for "set", "get" and "notify". `pspec` belongs to the object's
  // class and is not released; the object pointer comes from target_of() and is not released
  // either.
  GObject *object = nullptr;
  std::string property;
  GParamSpec *pspec = nullptr;
};

// An empty result means that *failure has been filled and should be returned as it stands.
// "object" and "property" are dereferenced without a test, so an operation that uses this must
// require both.
std::optional<PropertyTarget> property_target(const JsonValue &command, Reply *failure) {
  PropertyTarget target;
  target.object = target_of<GObject>(*get_string(command, "object"), failure);
  if (!target.object) return std::nullopt;
  target.property = *get_string(command, "property");
  // The lookup covers properties inherited from parent classes too. It is done at run time because
  // it needs the class of the object that now exists.
  target.pspec =
      g_object_class_find_property(G_OBJECT_GET_CLASS(target.object), target.property.c_str());
  if (!target.pspec) {
    *failure = Reply::failure(std::string(G_OBJECT_TYPE_NAME(target.object)) +
                              " has no property \"" + target.property + "\"");
    return std::nullopt;
  }
  return target;
}

Reply run_set(const JsonValue &command) {
  Reply failure;
  auto target = property_target(command, &failure);
  if (!target) return failure;
  GValue value = G_VALUE_INIT;
  std::string error;
  // find() is used instead of member() because null is a value in its own right here: it clears a
  // string, a variant or an object. With member() it would give a null pointer to dereference.
  bool converted = json_to_gvalue(*command.find("value"), G_PARAM_SPEC_VALUE_TYPE(target->pspec),
                                  &value, &error);
  // A value that could not be converted never reaches the object, so a failed command leaves the
  // property unchanged. The value itself is unset either way, as the conversion has initialised
  // it.
  if (converted) vyx_standin_set_property(target->object, target->property.c_str(), &value);
  g_value_unset(&value);
  if (!converted) return Reply::failure("\"value\" of \"" + target->property + "\" " + error);
  return Reply();
}

Reply run_get(const JsonValue &command) {
  Reply failure;
  auto target = property_target(command, &failure);
  if (!target) return failure;
  // Without this test GLib would print a warning for a write-only property and leave the value at
  // its default, and the reply would show that default as if it had been read.
  if (!(target->pspec->flags & G_PARAM_READABLE))
    return Reply::failure("\"" + target->property + "\" cannot be read");
  GValue value = G_VALUE_INIT;
  // Using the property's own type means the value needs no transformation, and gvalue_to_json()
  // sees the exact enumeration, flags or boxed type.
  g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(target->pspec));
  g_object_get_property(target->object, target->property.c_str(), &value);
  Reply reply;
  reply.add("value", gvalue_to_json(&value));
  g_value_unset(&value);
  return reply;
}

// Goes through GLib's generic emission: the signal is looked up by name, each argument is
// converted to the parameter's type, and one array of values is passed. A failed argument means
// that no handler is called.
Reply run_emit(const JsonValue &command) {
  Reply failure;
  auto *object = target_of<GObject>(*get_string(command, "object"), &failure);
  if (!object) return failure;
  std::string signal = *get_string(command, "signal");
  guint signal_id = 0;
  GQuark detail = 0;
  // Also accepts a detail, as in notify::status, which it splits into the signal and the detail.
  // TRUE lets it create the quark of a detail that has not been used so far; with FALSE such a
  // name would be refused.
  if (!g_signal_parse_name(signal.c_str(), G_OBJECT_TYPE(object), &signal_id, &detail, TRUE)) {
    return Reply::failure(std::string(G_OBJECT_TYPE_NAME(object)) + " has no signal \"" + signal +
                          "\"");
  }
  GSignalQuery query;
  g_signal_query(signal_id, &query);
  JsonValue::Array none;
  const JsonValue *given = member(command, "args");
  // `args` is a reference to the command's array or to the empty `none`, which is therefore
  // declared outside the expression and lives as long as `args` is used.
  const auto &args = given ? given->as_array() : none;
  // The emission is given no length and reads as many values as the signal declares, so a shorter
  // list would make it read past the end of the vector.
  if (args.size() != query.n_params) {
    return Reply::failure("\"" + signal + "\" takes " + std::to_string(query.n_params) +
                          " arguments, " + std::to_string(args.size()) + " given");
  }
  // One more than the parameters, because the first value is the object itself: a signal with 2
  // parameters needs 3 values, and argument i is stored at i + 1. They must be zeroed before
  // g_value_init() may be used on them.
  std::vector<GValue> values(query.n_params + 1);
  for (auto &v : values) v = G_VALUE_INIT;
  g_value_init(&values[0], G_OBJECT_TYPE(object));
  // Takes a reference, so the object survives the emission even if a handler drops the last other
  // one.
  g_value_set_object(&values[0], object);
  std::string error;
  guint converted = 0;
  for (; converted < query.n_params; ++converted) {
    // GLib may mark a parameter type with this bit to say that the value need not be copied. It is
    // not part of the type, and g_value_init() needs the type without it.
    GType type = query.param_types[converted] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    // A handler may take a record, an object or a parameter as given: only texts, variants,
    // times and byte arrays may be absent.
    GType fundamental = G_TYPE_FUNDAMENTAL(type);
    bool may_be_null = fundamental == G_TYPE_STRING || fundamental == G_TYPE_VARIANT ||
                       type == G_TYPE_DATE_TIME || type == G_TYPE_STRV || type == G_TYPE_BYTES;
    // json_to_gvalue() takes null for each boxed value and object, which suits properties, so the
    // stricter rule for handlers has to be applied before it is called. A null for an integer or a
    // boolean is left to json_to_gvalue(), which refuses it.
    if (args[converted].is_null() && !may_be_null &&
        (fundamental == G_TYPE_BOXED || fundamental == G_TYPE_OBJECT ||
         fundamental == G_TYPE_POINTER || fundamental == G_TYPE_PARAM ||
         fundamental == G_TYPE_INTERFACE)) {
      g_value_init(&values[converted + 1], type);
      error = "argument " + std::to_string(converted + 1) + " of \"" + signal + "\" cannot be null";
      break;
    }
    if (!json_to_gvalue(args[converted], type, &values[converted + 1], &error)) {
      error = "argument " + std::to_string(converted + 1) + " of \"" + signal + "\" " + error;
      break;
    }
  }
  // The loop leaves early on a failure, so the count falls short. With 3 parameters and a bad
  // second one it stops at 1, and the message says argument 2 because it counts from 1.
  bool ok = converted == query.n_params;
  if (ok) {
    // A signal that returns something needs an initialised value to put it in, while for one that
    // returns nothing a null pointer is passed. What the handlers returned is dropped and not part
    // of the reply.
    GValue result = G_VALUE_INIT;
    if (query.return_type != G_TYPE_NONE)
      g_value_init(&result, query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE);
    g_signal_emitv(values.data(), signal_id, detail,
                   query.return_type != G_TYPE_NONE ? &result : nullptr);
    if (G_IS_VALUE(&result)) g_value_unset(&result);
  }
  // After a failed argument, the later values were never initialised, so each is tested before it
  // is unset.
  for (auto &v : values) {
    if (G_IS_VALUE(&v)) g_value_unset(&v);
  }
  return ok ? Reply() : Reply::failure(error);
}

Reply run_notify(const JsonValue &command) {
  Reply failure;
  auto target = property_target(command, &failure);
  if (!target) return failure;
  vyx_standin_notify(target->object, target->property.c_str());
  return Reply();
}

// Gives the caller a reference to release. Used for "server-info", whose check has applied
// software_info_schema() to the same object; members left out are read as no value.
VyxSoftwareInfo *software_info_of(const JsonValue &info) {
  auto arch = get_string(info, "arch");
  auto hostname = get_string(info, "hostname");
  auto os = get_string(info, "os");
  auto version = get_string(info, "version");
  return vyx_standin_software_info_new(c_str(arch), c_str(hostname), c_str(os), c_str(version));
}

Schema software_info_schema() {
  return object_of({opt("arch", Kind::OptString), opt("hostname", Kind::OptString),
                    opt("os", Kind::OptString), opt("version", Kind::OptString)});
}

// The fields of one entry of "extensions". Channels are nested one level deeper, and a channel
// needs a name while its counters and status default to 0 when it is applied.
Schema extension_schema() {
  return object_of(
      {req("name", Kind::String), opt("description", Kind::OptString), opt("path", Kind::OptString),
       opt("pid", Kind::OptString), opt("namespace", Kind::OptString),
       opt("channels",
           array_of(object_of({req("name", Kind::String), opt("read-bytes", Kind::UInt64),
                               opt("written-bytes", Kind::UInt64), opt("status", Kind::Int)})))});
}

// Used in two ways: as the element of the list in "collaborators", and by its fields as the
// members of "collaborator-join" itself. A change here therefore affects both commands.
Schema collaborator_schema() {
  return object_of({req("id", Kind::String), opt("text", Kind::OptString),
                    opt("action-label", Kind::OptString), opt("action-name", Kind::OptString),
                    opt("action-target", Kind::OptString)});
}

// Parses the text only to see whether it can be parsed, and drops the result. This lets a bad text
// be reported with its place before the command runs; collaborator_of() parses it again for the
// value. Absent and null both pass.
std::optional<Problem> check_variant_text(const JsonValue *text, const std::string &name) {
  if (!text || text->is_null()) return std::nullopt;
  GError *error = nullptr;
  GVariant *variant = g_variant_parse(nullptr, text->as_string().c_str(), nullptr, nullptr, &error);
  if (variant) {
    g_variant_unref(variant);
    return std::nullopt;
  }
  Problem problem{name + ": not a GVariant text: " + error->message, text->offset()};
  g_error_free(error);
  return problem;
}

// The entries share one name in the message, so it is the offset of the text that tells which of
// them is wrong.
std::optional<Problem> check_collaborators(const JsonValue *list, const std::string &name) {
  if (!list) return std::nullopt;
  for (const auto &item : list->as_array()) {
    if (auto problem = check_variant_text(item.find("action-target"), name)) return problem;
  }
  return std::nullopt;
}

// Used for entries of "collaborators" and for a "collaborator-join" command, which has the same
// members at its top level. The caller adopts the reference it returns.
VyxCollaborator *collaborator_of(const JsonValue &entry) {
  OwnedVariant target;
  if (auto text = get_string(entry, "action-target")) {
    // No error is collected because both commands that come here have had the text checked by
    // check_variant_text(). The parser gives a full reference, which the owner releases at the
    // end.
    target.reset(g_variant_parse(nullptr, text->c_str(), nullptr, nullptr, nullptr));
  }
  auto id = get_string(entry, "id");
  auto text = get_string(entry, "text");
  auto label = get_string(entry, "action-label");
  auto action = get_string(entry, "action-name");
  return vyx_standin_collaborator_new(c_str(id), c_str(text), c_str(label), c_str(action),
                                      target.get());
}

// The collaborators now shown, with `change` applied, become the new list.
Reply change_collaborators(const std::function<void(std::vector<Ref<VyxCollaborator>> &)> &change) {
  Reply failure;
  auto *collaboration = target_of<VyxCollaboration>("collaboration", &failure);
  if (!collaboration) return failure;
  std::vector<Ref<VyxCollaborator>> list;
  // A missing model is treated as an empty list. g_list_model_get_item() returns a new reference
  // for each item, which is why the items are adopted and not referenced again.
  GListModel *model = vyx_collaboration_get_model(collaboration);
  guint n = model ? g_list_model_get_n_items(model) : 0;
  for (guint i = 0; i < n; ++i) {
    list.push_back(Ref<VyxCollaborator>::adopt(
        static_cast<VyxCollaborator *>(g_list_model_get_item(model, i))));
  }
  change(list);
  // The raw pointers borrow from `list`, which keeps the collaborators alive while the setter
  // replaces the ones shown. The pointers are taken after `change` has run, since it may add or
  // remove entries.
  std::vector<VyxCollaborator *> raw;
  for (auto &c : list) raw.push_back(c.get());
  vyx_standin_collaboration_set_collaborators(collaboration, raw.data(),
                                              static_cast<guint>(raw.size()));
  return Reply().add("collaborators", JsonValue(static_cast<std::uint64_t>(raw.size())));
}

Schema storage_item_schema() {
  return object_of({req("path", Kind::String), opt("display-name", Kind::OptString),
                    opt("type", Kind::Int), opt("size", Kind::UInt64),
                    opt("timestamp", Kind::OptString)});
}

// Like the check of variant texts, it parses and throws the result away, so that "storage-items"
// can later parse without handling a failure. An item whose timestamp is absent or null is
// skipped.
std::optional<Problem> check_timestamps(const JsonValue *items, const std::string &name) {
  if (!items) return std::nullopt;
  for (const auto &item : items->as_array()) {
    const JsonValue *stamp = member(item, "timestamp");
    if (!stamp) continue;
    GDateTime *time = g_date_time_new_from_iso8601(stamp->as_string().c_str(), nullptr);
    if (!time)
      return Problem{name + ": \"timestamp\" is not an ISO 8601 date and time with a time zone",
                     stamp->offset()};
    g_date_time_unref(time);
  }
  return std::nullopt;
}

// Whether an operation is a command of a timeline or a state query.
enum class Use { Command, Query };

// Adds an operation that acts on the SDK object named `target`: a failure reply when there is
// none, else what `act` answers for it.
template <typename T, typename Act>
Operation &on_target(std::vector<Operation> &ops, Use use, const char *target, std::string name,
                     std::vector<Field> fields, Act act) {
  // The object is looked up on each run and not when the table is built, since the table outlives
  // single objects. `target` is captured as a bare pointer, so it must be a string literal or
  // something else that lasts as long as the table.
  Run run = [target, act](const JsonValue &command) -> Reply {
    Reply failure;
    T *object = target_of<T>(target, &failure);
    if (!object) return failure;
    return act(object, command);
  };
  ops.push_back(
      Operation{std::move(name), std::move(fields), std::move(run), use == Use::Query, {}});
  // The reference is valid until the next operation is added, since the vector may then move its
  // entries. It is meant to be used at once, to assign `check` in the same statement.
  return ops.back();
}

// "provider" names one of the two token providers.
std::optional<Problem> check_provider(const JsonValue &c, const std::string &name) {
  const JsonValue *provider = member(c, "provider");
  if (provider && provider->as_string() != "reconnection-token-provider" &&
      provider->as_string() != "gateway-token-provider") {
    return Problem{
        name +
            ": \"provider\" must be \"reconnection-token-provider\" or \"gateway-token-provider\"",
        provider->offset()};
  }
  return std::nullopt;
}

// The act of a command that gives an engine its real folder and its download folder ("path",
// "download-folder"): a failure reply naming `what` folder when the engine refuses them.
template <typename T>
auto set_folders(gboolean (*set)(T *, const char *, const char *), const char *what) {
  // Returns the act for on_target(), so the printer and the file storage can share it despite
  // their different types. `what` is kept as a pointer and must be a literal. A null path is
  // passed on as such and shown as an empty text in the failure.
  return [set, what](T *object, const JsonValue &c) {
    auto path = get_string(c, "path");
    auto download = get_string(c, "download-folder");
    if (!set(object, c_str(path), c_str(download))) {
      return Reply::failure("the " + std::string(what) + " folder \"" + path.value_or("") +
                            "\" cannot be used");
    }
    return Reply();
  };
}

// Builds the whole table once. To add an operation, give its members in `fields`, so that mistakes
// are reported with their place, and leave to `check` what a kind cannot express. Names must be
// unique, because find_operation() stops at the first match.
std::vector<Operation> make_operations() {
  std::vector<Operation> ops;
  auto add = [&](std::string name, std::vector<Field> fields, Run run) -> Operation & {
    ops.push_back(Operation{std::move(name), std::move(fields), std::move(run), false, {}});
    return ops.back();
  };
  // Goes through `add` and then sets the flag. The flag is what keeps the operation out of
  // scenario files: check_command() refuses it everywhere but on the control socket.
  auto query = [&](std::string name, std::vector<Field> fields, Run run) -> Operation & {
    Operation &op = add(std::move(name), std::move(fields), std::move(run));
    op.query = true;
    return op;
  };

  // ---- Scheduler: outcomes, hold and release, the clock, reset
  add("reset", {}, [](const JsonValue &) {
    vyx_standin_reset();
    return Reply();
  });
  add("queue",
      {req("operation", Kind::String), opt("error", outcome_error_schema()),
       opt("object", Kind::String), opt("bytes", Kind::String), opt("bytes-file", Kind::String),
       opt("file", Kind::String),
       opt("endpoints", array_of(object_of(
                            {req("target-host", Kind::String), opt("transport-type", Kind::Int)}))),
       opt("delay-ms", Kind::UInt), opt("hold", Kind::Bool), opt("fault", Kind::String),
       opt("cancel-mode", Kind::String),
       opt("progress", array_of(object_of({req("done", Kind::Int64), req("total", Kind::Int64)})))},
      run_queue)
      .check = check_queue;
  add("hold", {opt("operation", Kind::OptString), req("hold", Kind::Bool)}, [](const JsonValue &c) {
    // The copy is kept in a local variable because the pointer passed on the next line refers to
    // its text. The same pattern recurs in the commands below wherever an optional text is handed
    // over.
    auto operation = get_string(c, "operation");
    vyx_standin_set_hold(c_str(operation), get_bool(c, "hold", true));
    return Reply();
  });
  add("release", {req("call", Kind::UInt64)}, [](const JsonValue &c) {
    guint64 id = get_u64(c, "call", 0);
    if (!release_in_place(id)) return Reply::failure("call " + std::to_string(id) + " is not held");
    return Reply();
  });
  add("release-all", {opt("operation", Kind::OptString)}, [](const JsonValue &c) {
    auto operation = get_string(c, "operation");
    guint n = release_all_in_place(c_str(operation));
    return Reply().add("released", JsonValue(static_cast<std::uint64_t>(n)));
  });
  add("emit-progress",
      {req("call", Kind::UInt64), req("done", Kind::Int64), req("total", Kind::Int64)},
      [](const JsonValue &c) {
        guint64 id = get_u64(c, "call", 0);
        if (!vyx_standin_emit_progress(id, get_int(c, "done", 0), get_int(c, "total", 0))) {
          return Reply::failure("call " + std::to_string(id) +
                                " is not a pending transfer with progress");
        }
        return Reply();
      });
  add("clear-calls", {}, [](const JsonValue &) {
    vyx_standin_clear_calls();
    return Reply();
  });
  add("clock", {req("manual", Kind::Bool)}, [](const JsonValue &c) {
    vyx_standin_clock_set_manual(get_bool(c, "manual", false));
    // Comes after the clock has been switched, so the timeline is checked against the clock as it
    // is now. "clock-advance" keeps the same order.
    timeline_check();
    return Reply();
  });
  add("clock-advance", {req("ms", Kind::UInt64)}, [](const JsonValue &c) {
    std::uint64_t ms = get_u64(c, "ms", 0);
    // Guards the multiplication by 1000 that turns milliseconds into microseconds. The largest
    // accepted value is 9223372036854775, which gives 9223372036854775000 and still fits gint64;
    // one more would overflow.
    if (ms > static_cast<std::uint64_t>(G_MAXINT64 / 1000))
      return Reply::failure("\"ms\" is too large");
    vyx_standin_clock_advance(static_cast<gint64>(ms) * 1000);
    timeline_check();
    return Reply().add("now-us",
                       JsonValue(static_cast<std::int64_t>(vyx_standin_clock_get_time())));
  });
  add("folder", {req("which", Kind::String), req("path", Kind::OptString)}, [](const JsonValue &c) {
    auto path = get_string(c, "path");
    // The position in kFolders becomes the enumeration value, so "locale" is sent as 1. The check
    // attached below guarantees that the name is in the list.
    vyx_standin_set_dir(static_cast<VyxStandinDir>(index_in(kFolders, *get_string(c, "which"))),
                        c_str(path));
    return Reply();
  }).check = [](const JsonValue &c, const std::string &name) {
    return check_name(c, "which", kFolders, name);
  };

  // ---- Objects: properties and signals
  add("set", {req("object", Kind::String), req("property", Kind::String), req("value", Kind::Any)},
      run_set)
      .check = [](const JsonValue &c, const std::string &name) {
    return check_target(c, "object", name);
  };
  add("notify", {req("object", Kind::String), req("property", Kind::String)}, run_notify).check =
      [](const JsonValue &c, const std::string &name) { return check_target(c, "object", name); };
  // "args" has no element schema because the right kinds depend on the signal, which is known only
  // with the object. run_emit() checks the number and the types instead, so such mistakes appear
  // when the command runs.
  add("emit", {req("object", Kind::String), req("signal", Kind::String), opt("args", Kind::Array)},
      run_emit)
      .check = [](const JsonValue &c, const std::string &name) {
    return check_target(c, "object", name);
  };

  // ---- Connection and sign-in
  add("endpoint", {req("host", Kind::String), req("port", Kind::UInt), req("outcome", Kind::Int)},
      [](const JsonValue &c) {
        // The host is a temporary copy; it lives until the end of the whole call expression, so
        // its pointer stays valid for the call. The later commands that use get_string() and
        // c_str() in one expression depend on the same rule.
        vyx_standin_set_endpoint_outcome(get_string(c, "host")->c_str(),
                                         static_cast<guint16>(get_u64(c, "port", 0)),
                                         static_cast<gint>(get_int(c, "outcome", -1)));
        return Reply();
      })
      .check = [](const JsonValue &c, const std::string &name) -> std::optional<Problem> {
    // The field allows 32 bits, and the command casts the port to 16. Without this limit 65616
    // would silently become 80.
    const JsonValue *port = c.find("port");
    if (port && port->as_u64() > G_MAXUINT16)
      return Problem{name + ": \"port\" must be at most 65535", port->offset()};
    return std::nullopt;
  };
  add("real-probes", {req("on", Kind::Bool)}, [](const JsonValue &c) {
    vyx_standin_set_real_probes(get_bool(c, "on", false));
    return Reply();
  });
  on_target<VyxClient>(ops, Use::Command, "client", "status", {req("status", Kind::Int)},
                       [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_set(client, "status",
                                         static_cast<gint>(get_int(c, "status", 0)), nullptr);
                         return Reply();
                       });
  on_target<VyxClient>(ops, Use::Command, "client", "lose-connection", {req("reason", Kind::Int)},
                       [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_client_lose_connection(
                             client, static_cast<gint>(get_int(c, "reason", 0)));
                         return Reply();
                       });
  on_target<VyxClient>(ops, Use::Command, "client", "server-info",
                       {req("info", Schema{Kind::Any, {}, nullptr})},
                       [](VyxClient *client, const JsonValue &c) {
                         // member() turns an explicit null into a null pointer, which is then
                         // passed on as no server information. "info" is required, so a forgotten
                         // member is an error and not a way to clear it.
                         const JsonValue *info = member(c, "info");
                         VyxSoftwareInfo *software = info ? software_info_of(*info) : nullptr;
                         vyx_standin_client_set_server_info(client, software);
                         // Releases the reference made here. There is nothing to release when null
                         // was given.
                         if (software) vyx_software_info_unref(software);
                         return Reply();
                       })
      .check = [](const JsonValue &c, const std::string &name) -> std::optional<Problem> {
    const JsonValue *info = c.find("info");
    // The field is declared as Any because no kind means an object or null. Null is let through
    // here, and anything else is checked against the schema as if it had been declared in the
    // field.
    if (info && !info->is_null())
      return check_value(*info, software_info_schema(), name + ": \"info\"");
    return std::nullopt;
  };
  on_target<VyxClient>(ops, Use::Command, "client", "extension-data",
                       {req("data", Kind::OptString)}, [](VyxClient *client, const JsonValue &c) {
                         auto data = get_string(c, "data");
                         vyx_standin_client_set_server_extension_data(client, c_str(data));
                         return Reply();
                       });
  on_target<VyxClient>(
      ops, Use::Command, "client", "extensions", {req("extensions", array_of(extension_schema()))},
      [](VyxClient *client, const JsonValue &c) {
        std::vector<VyxExtensionInfo *> infos;
        // The required member can be dereferenced directly. Each entry is built completely,
        // channels included, before the client is given the whole array in one call.
        for (const auto &e : c.find("extensions")->as_array()) {
          auto name = get_string(e, "name");
          auto description = get_string(e, "description");
          auto path = get_string(e, "path");
          auto pid = get_string(e, "pid");
          auto space = get_string(e, "namespace");
          VyxExtensionInfo *info = vyx_standin_extension_info_new(
              c_str(name), c_str(description), c_str(path), c_str(pid), c_str(space));
          if (const JsonValue *channels = member(e, "channels")) {
            for (const auto &ch : channels->as_array()) {
              vyx_standin_extension_info_add_virtual_channel(
                  info, get_string(ch, "name")->c_str(), get_u64(ch, "read-bytes", 0),
                  get_u64(ch, "written-bytes", 0), static_cast<gint>(get_int(ch, "status", 0)));
            }
          }
          infos.push_back(info);
        }
        vyx_standin_client_set_extensions_info(client, infos.data(),
                                               static_cast<guint>(infos.size()));
        // The references made in the loop are kept until the client has been given the array, and
        // are released only then.
        for (auto *info : infos) vyx_extension_info_unref(info);
        return Reply();
      });
  add("https-status",
      {opt("object", Kind::String), opt("present", Kind::Bool), opt("certificate", Kind::OptString),
       opt("flags", Kind::UInt)},
      [](const JsonValue &c) {
        auto name = get_string(c, "object");
        Reply failure;
        // The client is the default when "object" is left out. The check below admits no other
        // name than "client" and "authenticator".
        auto *object = target_of<GObject>(name ? *name : "client", &failure);
        if (!object) return failure;
        Ref<GTlsCertificate> certificate;
        if (auto path = get_string(c, "certificate")) {
          GError *error = nullptr;
          // The file is read when the command runs, so a missing or unreadable certificate gives a
          // failure reply and not a problem of the scenario's text. Without a path the reference
          // stays empty, and a null certificate is passed on.
          certificate =
              Ref<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(path->c_str(), &error));
          if (!certificate) {
            Reply r = Reply::failure("certificate \"" + *path + "\": " + error->message);
            g_error_free(error);
            return r;
          }
        }
        vyx_standin_set_https_status(object, get_bool(c, "present", true), certificate.get(),
                                     static_cast<guint>(get_u64(c, "flags", 0)));
        return Reply();
      })
      .check = [](const JsonValue &c, const std::string &name) -> std::optional<Problem> {
    const JsonValue *object = member(c, "object");
    if (object && object->as_string() != "client" && object->as_string() != "authenticator") {
      return Problem{name + ": \"object\" must be \"client\" or \"authenticator\"",
                     object->offset()};
    }
    return std::nullopt;
  };
  on_target<VyxAuthenticator>(ops, Use::Command, "authenticator", "add-user",
                              {req("username", Kind::String), req("password", Kind::String)},
                              [](VyxAuthenticator *authenticator, const JsonValue &c) {
                                vyx_standin_authenticator_add_user(
                                    authenticator, get_string(c, "username")->c_str(),
                                    get_string(c, "password")->c_str());
                                return Reply();
                              });
  on_target<VyxAuthenticator>(ops, Use::Command, "authenticator", "lockout",
                              {req("failures", Kind::UInt)},
                              [](VyxAuthenticator *authenticator, const JsonValue &c) {
                                vyx_standin_authenticator_set_lockout(
                                    authenticator, static_cast<guint>(get_u64(c, "failures", 0)));
                                return Reply();
                              });
  on_target<VyxAuthenticator>(ops, Use::Command, "authenticator", "mechanisms",
                              {req("count", Kind::Int)},
                              [](VyxAuthenticator *authenticator, const JsonValue &c) {
                                vyx_standin_authenticator_set_mechanisms(
                                    authenticator, static_cast<gint>(get_int(c, "count", -1)));
                                return Reply();
                              });
  on_target<VyxAuthenticator>(ops, Use::Command, "authenticator", "session-count",
                              {req("count", Kind::Int)},
                              [](VyxAuthenticator *authenticator, const JsonValue &c) {
                                vyx_standin_authenticator_set_session_count(
                                    authenticator, static_cast<gint>(get_int(c, "count", -1)));
                                return Reply();
                              });
  on_target<VyxAuthenticator>(
      ops, Use::Command, "authenticator", "sessions",
      {req("sessions",
           array_of(object_of({req("id", Kind::String), opt("auth-token", Kind::OptString)})))},
      [](VyxAuthenticator *authenticator, const JsonValue &c) {
        // The same pattern as for the extensions: build the targets, hand over the array in one
        // call, then release the references made here. An empty array is passed on with a count of
        // 0.
        std::vector<VyxSessionTarget *> targets;
        for (const auto &s : c.find("sessions")->as_array()) {
          auto token = get_string(s, "auth-token");
          targets.push_back(vyx_session_target_new(get_string(s, "id")->c_str(), c_str(token)));
        }
        vyx_standin_authenticator_set_session_targets(authenticator, targets.data(),
                                                      static_cast<guint>(targets.size()));
        for (auto *t : targets) vyx_session_target_unref(t);
        return Reply();
      });
  on_target<VyxClient>(ops, Use::Command, "client", "idle-warning",
                       {req("warning-ms", Kind::UInt), req("timeout-ms", Kind::UInt)},
                       [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_client_arm_idle_warning(
                             client, static_cast<guint>(get_u64(c, "warning-ms", 0)),
                             static_cast<guint>(get_u64(c, "timeout-ms", 0)));
                         return Reply();
                       });

  // ---- Channels
  on_target<VyxClient>(ops, Use::Command, "client", "channel-missing",
                       {req("channel", Kind::String), req("missing", Kind::Bool)},
                       [](VyxClient *client, const JsonValue &c) {
                         std::string channel = *get_string(c, "channel");
                         if (!vyx_standin_client_set_channel_missing(
                                 client, channel.c_str(), get_bool(c, "missing", true))) {
                           return Reply::failure("the client has no channel \"" + channel + "\"");
                         }
                         return Reply();
                       });
  on_target<VyxClient>(ops, Use::Command, "client", "refuse-custom-channel",
                       {req("name", Kind::String)}, [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_client_refuse_custom_channel(client,
                                                                  get_string(c, "name")->c_str());
                         return Reply();
                       });
  on_target<VyxClient>(ops, Use::Command, "client", "custom-channel-echo",
                       {req("echo", Kind::Bool)}, [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_client_set_custom_channel_echo(client,
                                                                    get_bool(c, "echo", false));
                         return Reply();
                       });
  on_target<VyxClient>(ops, Use::Command, "client", "webauthn-available",
                       {req("available", Kind::Bool)}, [](VyxClient *client, const JsonValue &c) {
                         vyx_standin_client_set_webauthn_available(client,
                                                                   get_bool(c, "available", true));
                         return Reply();
                       });
  on_target<VyxDisplay>(ops, Use::Command, "display", "display-caps",
                        {opt("present", Kind::Bool), opt("max-head-width", Kind::UInt),
                         opt("max-head-height", Kind::UInt)},
                        [](VyxDisplay *display, const JsonValue &c) {
                          // "present" defaults to true, so naming just the limits is enough. A
                          // limit that is left out is sent as 0.
                          vyx_standin_display_set_caps(
                              display, get_bool(c, "present", true),
                              static_cast<guint32>(get_u64(c, "max-head-width", 0)),
                              static_cast<guint32>(get_u64(c, "max-head-height", 0)));
                          return Reply();
                        });
  on_target<VyxDisplay>(ops, Use::Command, "display", "permute-layout-answers",
                        {req("permute", Kind::Bool)}, [](VyxDisplay *display, const JsonValue &c) {
                          vyx_standin_display_set_permute_answers(display,
                                                                  get_bool(c, "permute", false));
                          return Reply();
                        });
  on_target<VyxDisplay>(
      ops, Use::Command, "display", "layout-answer", {req("heads", Schema{Kind::Any, {}, nullptr})},
      [](VyxDisplay *display, const JsonValue &c) {
        const JsonValue *heads = member(c, "heads");
        // Null takes the prepared answer away. An empty array is not the same: it goes on and
        // makes a layout with no heads.
        if (!heads) {
          vyx_standin_display_set_layout_answer(display, nullptr);
          return Reply();
        }
        std::vector<VyxDisplayHead *> made;
        for (const auto &h : heads->as_array()) {
          VyxRect rect{static_cast<gint32>(get_int(h, "x", 0)),
                       static_cast<gint32>(get_int(h, "y", 0)),
                       static_cast<gint32>(get_int(h, "width", 0)),
                       static_cast<gint32>(get_int(h, "height", 0))};
          auto name = get_string(h, "name");
          // A head given without "dpi" gets 96. The rectangle is a local of this round and is
          // passed by address, so it has to exist until the call returns.
          made.push_back(vyx_display_head_new(c_str(name), &rect, get_bool(h, "primary", false),
                                              static_cast<guint32>(get_u64(h, "dpi", 96))));
        }
        VyxDisplayLayout *layout =
            vyx_display_layout_new(static_cast<guint>(made.size()), made.data());
        vyx_standin_display_set_layout_answer(display, layout);
        vyx_display_layout_unref(layout);
        // The heads are freed last, after the layout has been made from them, handed over and
        // released.
        for (auto *h : made) vyx_display_head_free(h);
        return Reply();
      })
      .check = [](const JsonValue &c, const std::string &name) -> std::optional<Problem> {
    const JsonValue *heads = c.find("heads");
    if (!heads || heads->is_null()) return std::nullopt;
    // Static, so this schema is built once, at the first check that gets here. It is separate from
    // the field because the field must also admit null.
    static const Schema schema =
        array_of(object_of({opt("name", Kind::OptString), req("x", Kind::Int), req("y", Kind::Int),
                            req("width", Kind::Int), req("height", Kind::Int),
                            opt("primary", Kind::Bool), opt("dpi", Kind::UInt)}));
    return check_value(*heads, schema, name + ": \"heads\"");
  };
  on_target<VyxDisplay>(ops, Use::Query, "display", "display-mappings", {},
                        [](VyxDisplay *display, const JsonValue &) {
                          JsonValue::Array heads;
                          guint n = vyx_standin_display_get_n_mappings(display);
                          for (guint i = 0; i < n; ++i) {
                            VyxDisplayView *view = nullptr;
                            guint32 head = 0;
                            // A mapping that cannot be read is left out, so "heads" may hold fewer
                            // entries than there are mappings. The view is asked for because the
                            // call returns both, and is not used.
                            if (vyx_standin_display_get_mapping(display, i, &view, &head))
                              heads.emplace_back(static_cast<std::uint64_t>(head));
                          }
                          return Reply()
                              .add("heads", JsonValue(std::move(heads)))
                              .add("scaling",
                                   JsonValue(vyx_standin_display_get_scaling(display) != FALSE));
                        });
  on_target<VyxClient>(ops, Use::Query, "client", "channel-registered", {req("name", Kind::String)},
                       [](VyxClient *client, const JsonValue &c) {
                         return Reply().add(
                             "registered",
                             JsonValue(vyx_standin_client_is_channel_registered(
                                           client, get_string(c, "name")->c_str()) != FALSE));
                       });
  // The client's proxy; a given password is compared, never shown.
  on_target<VyxClient>(
      ops, Use::Query, "client", "client-proxy", {opt("password", Kind::OptString)},
      [](VyxClient *client, const JsonValue &c) {
        VyxProxy *proxy = vyx_client_get_proxy(client);
        // Without a proxy the reply holds a null "proxy" and nothing else. With one there is no
        // "proxy" member, but the host, the port and the user name.
        if (!proxy) return Reply().add("proxy", JsonValue(nullptr));
        OwnedChars host(vyx_standin_proxy_dup_host(proxy));
        OwnedChars user(vyx_standin_proxy_dup_username(proxy));
        Reply reply;
        reply.add("host", host ? JsonValue(host.get()) : JsonValue(nullptr))
            .add("port", JsonValue(static_cast<std::uint64_t>(vyx_standin_proxy_get_port(proxy))))
            .add("username", user ? JsonValue(user.get()) : JsonValue(nullptr));
        // has() is used because null is a question too: it asks about the absence of a password.
        // Leaving the member out asks nothing, and the reply then lacks "password-matches".
        if (has(c, "password")) {
          auto password = get_string(c, "password");
          reply.add("password-matches",
                    JsonValue(vyx_standin_proxy_has_password(proxy, c_str(password)) != FALSE));
          // Clears this function's own copy of the password once the comparison is done. The text
          // inside the parsed command is not touched by this.
          if (password) wipe(password);
        }
        vyx_proxy_unref(proxy);
        return reply;
      });
  on_target<VyxWebcam>(
      ops, Use::Command, "webcam", "cameras",
      {req("cameras", array_of(object_of({req("id", Kind::Int), opt("name", Kind::OptString)})))},
      [](VyxWebcam *webcam, const JsonValue &c) {
        std::vector<gint32> ids;
        std::vector<std::optional<std::string>> names;
        for (const auto &cam : c.find("cameras")->as_array()) {
          ids.push_back(static_cast<gint32>(get_int(cam, "id", 0)));
          names.push_back(get_string(cam, "name"));
        }
        // The pointers are taken in a second pass, when `names` no longer grows. Growing moves the
        // strings, and a short text is commonly stored inside its string object, so earlier
        // pointers could be left dangling.
        std::vector<const char *> raw_names;
        for (const auto &n : names) raw_names.push_back(c_str(n));
        vyx_standin_webcam_set_devices(webcam, ids.data(), raw_names.data(),
                                       static_cast<guint>(ids.size()));
        return Reply();
      });
  on_target<VyxWebauthn>(ops, Use::Command, "webauthn", "webauthn-request",
                         {req("kind", Kind::String), opt("relying-party", Kind::OptString),
                          opt("credentials", Kind::Strings), opt("pin", Kind::OptString),
                          opt("attempts", Kind::UInt64)},
                         [](VyxWebauthn *webauthn, const JsonValue &c) {
                           auto party = get_string(c, "relying-party");
                           auto credentials = get_strings(c, "credentials");
                           std::vector<const char *> raw;
                           for (const auto &s : credentials) raw.push_back(s.c_str());
                           // The list is passed without a length, so the closing null has to be
                           // there even when no credentials were given.
                           raw.push_back(nullptr);
                           auto pin = get_string(c, "pin");
                           vyx_standin_webauthn_begin(
                               webauthn, index_in(kWebauthnKinds, *get_string(c, "kind")),
                               c_str(party), raw.data(), c_str(pin), get_u64(c, "attempts", 0));
                           // The PIN may be cleared only after the call, because the pointer
                           // passed to it refers to this copy.
                           if (pin) wipe(pin);
                           return Reply();
                         })
      .check = [](const JsonValue &c, const std::string &name) {
    return check_name(c, "kind", kWebauthnKinds, name);
  };
  on_target<VyxWebauthn>(
      ops, Use::Query, "webauthn", "webauthn-outcome", {},
      [](VyxWebauthn *webauthn, const JsonValue &) {
        // Starts at -1, so that a selection is reported as -1 unless the call writes one.
        gint selected = -1;
        gint outcome = vyx_standin_webauthn_get_outcome(webauthn, &selected);
        static const char *const kOutcomes[] = {"none", "completed", "cancelled", "locked"};
        // The outcome is used as an index, so it is tested against both ends of the four names
        // first; a number outside 0 to 3 gives "unknown".
        return Reply()
            .add("outcome", JsonValue(outcome >= 0 && outcome < 4 ? kOutcomes[outcome] : "unknown"))
            .add("selected", JsonValue(static_cast<std::int64_t>(selected)));
      });

  // ---- Session services
  on_target<VyxFilestorage>(
      ops, Use::Command, "filestorage", "storage-items",
      {req("items", array_of(storage_item_schema()))},
      [](VyxFilestorage *storage, const JsonValue &c) {
        std::vector<VyxFilestorageItem *> items;
        for (const auto &i : c.find("items")->as_array()) {
          // Stays empty, and is passed as null, when no timestamp was given. A text that is given
          // has been parsed once by check_timestamps(), so no failure is handled here.
          OwnedDateTime stamp;
          if (auto text = get_string(i, "timestamp"))
            stamp.reset(g_date_time_new_from_iso8601(text->c_str(), nullptr));
          auto display_name = get_string(i, "display-name");
          items.push_back(vyx_standin_filestorage_item_new(
              get_string(i, "path")->c_str(), c_str(display_name),
              static_cast<gint>(get_int(i, "type", 0)), get_u64(i, "size", 0), stamp.get()));
        }
        vyx_standin_filestorage_set_items(storage, items.data(), static_cast<guint>(items.size()));
        for (auto *item : items) g_object_unref(item);
        return Reply();
      })
      .check = [](const JsonValue &c, const std::string &name) {
    return check_timestamps(c.find("items"), name);
  };
  on_target<VyxPrinter>(ops, Use::Command, "printer", "file-printed",
                        {req("name", Kind::OptString), opt("content", Kind::String)},
                        [](VyxPrinter *printer, const JsonValue &c) {
                          auto name = get_string(c, "name");
                          OwnedBytes content;
                          // Content that is left out gives a null pointer, while an empty text
                          // gives bytes of length 0.
                          if (auto text = get_string(c, "content"))
                            content.reset(g_bytes_new(text->data(), text->size()));
                          vyx_standin_printer_print(printer, c_str(name), content.get());
                          return Reply();
                        });
  // Shared by the two folder commands, so that both accept the same members. "path" must be
  // written but may be null; "download-folder" may be left out.
  const std::vector<Field> folder_fields = {req("path", Kind::OptString),
                                            opt("download-folder", Kind::OptString)};
  on_target<VyxPrinter>(ops, Use::Command, "printer", "spool-folder", folder_fields,
                        set_folders(vyx_standin_printer_set_spool, "spool"));
  on_target<VyxFilestorage>(ops, Use::Command, "filestorage", "storage-folder", folder_fields,
                            set_folders(vyx_standin_filestorage_set_root, "storage"));
  add("transfer-pace",
      {req("of", Kind::String), req("chunk-size", Kind::UInt), req("interval-ms", Kind::UInt)},
      [](const JsonValue &c) {
        Reply failure;
        guint chunk = static_cast<guint>(get_u64(c, "chunk-size", 65536));
        guint interval = static_cast<guint>(get_u64(c, "interval-ms", 10));
        // The else branch can stand for the file storage because the check below lets only these
        // two names through. A third name would need both places changed.
        if (*get_string(c, "of") == "printer") {
          auto *printer = target_of<VyxPrinter>("printer", &failure);
          if (!printer) return failure;
          vyx_standin_printer_set_pace(printer, chunk, interval);
        } else {
          auto *storage = target_of<VyxFilestorage>("filestorage", &failure);
          if (!storage) return failure;
          vyx_standin_filestorage_set_pace(storage, chunk, interval);
        }
        return Reply();
      })
      .check = [](const JsonValue &c, const std::string &name) -> std::optional<Problem> {
    const JsonValue *of = member(c, "of");
    if (of && of->as_string() != "printer" && of->as_string() != "filestorage") {
      return Problem{name + ": \"of\" must be \"printer\" or \"filestorage\"", of->offset()};
    }
    return std::nullopt;
  };
  add("token-age", {req("provider", Kind::String), req("seconds", Kind::Int64)},
      [](const JsonValue &c) {
        Reply failure;
        // The name comes from the command, not from the table, so on_target() cannot be used.
        // check_provider() limits it to the two providers, which both accept this call.
        auto *provider = target_of<GObject>(*get_string(c, "provider"), &failure);
        if (!provider) return failure;
        vyx_standin_token_provider_set_token_age(provider, get_int(c, "seconds", 0));
        return Reply();
      })
      .check = check_provider;
  add("token-rotation", {req("provider", Kind::String), req("interval-ms", Kind::UInt)},
      [](const JsonValue &c) {
        Reply failure;
        auto *provider = target_of<GObject>(*get_string(c, "provider"), &failure);
        if (!provider) return failure;
        vyx_standin_token_provider_set_rotation(provider,
                                                static_cast<guint>(get_u64(c, "interval-ms", 0)));
        return Reply();
      })
      .check = check_provider;
  on_target<VyxNotificationStore>(
      ops, Use::Command, "notification-store", "notification",
      {opt("heading", Kind::OptString), opt("text", Kind::OptString), opt("level", Kind::Int),
       opt("persistent", Kind::Bool), opt("progress", Kind::Number),
       opt("primary-label", Kind::OptString), opt("primary-action", Kind::OptString),
       opt("secondary-label", Kind::OptString), opt("secondary-action", Kind::OptString)},
      [](VyxNotificationStore *store, const JsonValue &c) {
        auto notification = Ref<VyxNotification>::adopt(vyx_notification_new());
        auto heading = get_string(c, "heading");
        auto text = get_string(c, "text");
        vyx_notification_set_heading_text(notification.get(), c_str(heading));
        vyx_notification_set_text(notification.get(), c_str(text));
        vyx_notification_set_level(notification.get(), static_cast<gint>(get_int(c, "level", 0)));
        vyx_notification_set_persistent(notification.get(), get_bool(c, "persistent", false));
        // Progress is set only when it was given, so a notification without progress stays
        // different from one with a progress of 0. Null cannot arrive here, since the Number kind
        // refuses it.
        if (has(c, "progress"))
          vyx_notification_set_progress(notification.get(), get_double(c, "progress", 0));
        auto primary_label = get_string(c, "primary-label");
        auto primary_action = get_string(c, "primary-action");
        // One of the two parts is enough to set the action, and the part that is missing is passed
        // on as it is. With neither, the setter is not called. The secondary action follows the
        // same rule.
        if (primary_label || primary_action) {
          vyx_notification_set_primary_action(notification.get(), c_str(primary_label),
                                              c_str(primary_action));
        }
        auto secondary_label = get_string(c, "secondary-label");
        auto secondary_action = get_string(c, "secondary-action");
        if (secondary_label || secondary_action) {
          vyx_notification_set_secondary_action(notification.get(), c_str(secondary_label),
                                                c_str(secondary_action));
        }
        vyx_notification_store_add_notification(store, notification.get());
        // The id is read after the notification has been added to the store. It is the number that
        // "remove-notification" expects.
        return Reply().add(
            "id",
            JsonValue(static_cast<std::uint64_t>(vyx_notification_get_id(notification.get()))));
      });
  on_target<VyxNotificationStore>(
      ops, Use::Command, "notification-store", "remove-notification", {req("id", Kind::UInt64)},
      [](VyxNotificationStore *store, const JsonValue &c) {
        guint64 id = get_u64(c, "id", 0);
        // Looked up first so that an unknown id gives a failure reply instead of passing without
        // notice.
        if (!vyx_notification_store_lookup(store, id))
          return Reply::failure("no notification " + std::to_string(id));
        vyx_notification_store_remove_notification_by_id(store, id);
        return Reply();
      });
  add("collaborators", {req("collaborators", array_of(collaborator_schema()))},
      [](const JsonValue &c) {
        return change_collaborators([&](std::vector<Ref<VyxCollaborator>> &list) {
          // Emptying the list first makes the command a replacement of all who are shown. An empty
          // array therefore removes everybody.
          list.clear();
          for (const auto &entry : c.find("collaborators")->as_array()) {
            list.push_back(Ref<VyxCollaborator>::adopt(collaborator_of(entry)));
          }
        });
      })
      .check = [](const JsonValue &c, const std::string &name) {
    return check_collaborators(c.find("collaborators"), name);
  };
  on_target<VyxCollaboration>(ops, Use::Command, "collaboration", "collaborator-join",
                              collaborator_schema().fields,
                              [](VyxCollaboration *collaboration, const JsonValue &c) {
                                // The command itself serves as the entry, because its members are
                                // those of collaborator_schema(). The extra "op" does no harm, as
                                // collaborator_of() reads only the members it knows.
                                auto collaborator = Ref<VyxCollaborator>::adopt(collaborator_of(c));
                                vyx_standin_collaboration_join(collaboration, collaborator.get());
                                return Reply();
                              })
      .check = [](const JsonValue &c, const std::string &name) {
    return check_variant_text(c.find("action-target"), name);
  };
  on_target<VyxCollaboration>(ops, Use::Command, "collaboration", "collaborator-leave",
                              {req("id", Kind::String)},
                              [](VyxCollaboration *collaboration, const JsonValue &c) {
                                std::string id = *get_string(c, "id");
                                if (!vyx_standin_collaboration_leave(collaboration, id.c_str()))
                                  return Reply::failure("no collaborator \"" + id + "\"");
                                return Reply();
                              });
  on_target<VyxCollaboration>(
      ops, Use::Command, "collaboration", "collaboration-owner", {req("owner", Kind::Bool)},
      [](VyxCollaboration *collaboration, const JsonValue &c) {
        vyx_standin_collaboration_set_owner(collaboration, get_bool(c, "owner", true));
        return Reply();
      });
  on_target<VyxStats>(
      ops, Use::Command, "stats", "stats",
      {opt("fps", Kind::UInt), opt("latency", Kind::Int64), opt("time-to-first-frame", Kind::Int64),
       opt("bytes-received", Kind::UInt64)},
      [](VyxStats *stats, const JsonValue &c) {
        // Holds back the change notifications until the thaw below, so handlers see the new
        // figures together and not one after another. Each freeze needs its thaw, so no path
        // between them may return.
        g_object_freeze_notify(G_OBJECT(stats));
        for (const char *key : {"fps", "latency", "time-to-first-frame", "bytes-received"}) {
          const JsonValue *v = member(c, key);
          // Figures that were not given keep their value, so a command can change one of them
          // alone.
          if (!v) continue;
          GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(stats), key);
          if (!pspec) continue;
          GValue value = G_VALUE_INIT;
          std::string error;
          // The property's own type decides the conversion. If the number does not fit it, the
          // property keeps its value and the loop goes on with the next key.
          if (json_to_gvalue(*v, G_PARAM_SPEC_VALUE_TYPE(pspec), &value, &error)) {
            vyx_standin_set_property(stats, key, &value);
          }
          g_value_unset(&value);
        }
        g_object_thaw_notify(G_OBJECT(stats));
        return Reply();
      });

  // ---- Scenarios
  add("load-scenario", {req("path", Kind::String)}, [](const JsonValue &c) {
    std::string error;
    if (!load_scenario_file(get_string(c, "path")->c_str(), &error)) return Reply::failure(error);
    return Reply();
  });

  // ---- State queries
  query("ping", {}, [](const JsonValue &) { return Reply(); });
  query("calls", {opt("operation", Kind::OptString), opt("from", Kind::UInt)}, run_calls);
  query("get", {req("object", Kind::String), req("property", Kind::String)}, run_get).check =
      [](const JsonValue &c, const std::string &name) { return check_target(c, "object", name); };
  query("live", {opt("type", Kind::OptString)}, [](const JsonValue &c) {
    auto type = get_string(c, "type");
    OwnedChars text(vyx_standin_live_describe());
    return Reply()
        .add("count", JsonValue(static_cast<std::uint64_t>(vyx_standin_live_count(c_str(type)))))
        .add("describe", JsonValue(text.get()));
  });
  query("pending", {opt("operation", Kind::OptString)}, [](const JsonValue &c) {
    auto operation = get_string(c, "operation");
    return Reply()
        .add("pending",
             JsonValue(static_cast<std::uint64_t>(vyx_standin_pending(c_str(operation)))))
        .add("queued", JsonValue(static_cast<std::uint64_t>(vyx_standin_queued(c_str(operation)))));
  });
  query("clock-now", {}, [](const JsonValue &) {
    return Reply().add("now-us",
                       JsonValue(static_cast<std::int64_t>(vyx_standin_clock_get_time())));
  });
  return ops;
}

const std::vector<Operation> &operations() {
  // Built at the first use and never deleted, so the table is still there for code that runs while
  // the program ends. C++ guarantees that a local static is initialised once, even when several
  // threads arrive together.
  static const auto *ops = new std::vector<Operation>(make_operations());
  return *ops;
}

// The pointer stays valid for the whole run, because the table is not changed after it has been
// built. Null means that the name is unknown.
const Operation *find_operation(const std::string &name) {
  for (const auto &op : operations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace

// The check that has to precede run_command(). It goes from the outside in: the object, "op" and
// its kind, the operation, whether it is allowed at this place, the members, and finally the
// operation's own check. The first problem is returned.
std::optional<Problem> check_command(const JsonValue &command, CommandPlace place) {
  if (!command.is_object()) return Problem{"a command must be an object", command.offset()};
  const JsonValue *op_value = command.find("op");
  if (!op_value) return Problem{"a command needs \"op\"", command.offset()};
  if (!op_value->is_string()) return Problem{"\"op\" must be a string", op_value->offset()};
  const std::string &name = op_value->as_string();
  const Operation *op = find_operation(name);
  if (!op) return Problem{"unknown operation \"" + name + "\"", op_value->offset()};
  if (op->query && place != CommandPlace::Socket) {
    return Problem{"\"" + name + "\" is a query, answered only on the control socket",
                   op_value->offset()};
  }
  std::set<std::string> also{"op"};
  // Only a command on a timeline has a time, so "at-ms" counts as an unknown member on the control
  // socket. Its value is not checked here, because keys in this set are skipped.
  if (place == CommandPlace::Timeline) also.insert("at-ms");
  if (auto problem = check_members(command, op->fields, "\"" + name + "\"", also)) return problem;
  // Must follow the check of the members: the operation's own check reads strings, arrays and
  // numbers by their kind without testing them again.
  if (op->check) return op->check(command, "\"" + name + "\"");
  return std::nullopt;
}

// The command must have passed check_command(). Neither "op" nor the operation is tested for null
// here, and the operation reads its members on the same understanding.
Reply run_command(const JsonValue &command) {
  const Operation *op = find_operation(command.find("op")->as_string());
  return op->run(command);
}

// Writes "ok" first, then "error" for a failure, then the members the command added. A queued
// outcome that is the only one waiting gives {"ok":true,"queued":1}.
std::string reply_text(const Reply &reply) {
  JsonValue::Object out;
  out.push_back({"ok", JsonValue(reply.ok), 0});
  if (!reply.ok) out.push_back({"error", JsonValue(reply.error), 0});
  for (const auto &m : reply.members) out.push_back(m);
  return corvanes::json::to_json(JsonValue(std::move(out)));
}

namespace {

// The text of the number that starts at `offset` of `line`, as it was written.
std::string number_text(std::string_view line, std::size_t offset) {
  // The characters a JSON number can consist of. The scan stops at the first other one, so in
  // {"pin":1234} it takes 1234 and ends at the brace. The text is copied rather than printed from
  // the number, so 1.50 stays 1.50 and long rows of digits lose nothing.
  constexpr std::string_view kNumberCharacters = "+-.0123456789eE";
  std::size_t end = offset;
  while (end < line.size() && kNumberCharacters.find(line[end]) != std::string_view::npos) ++end;
  return std::string(line.substr(offset, end - offset));
}

// A value that `schema` takes as a string, or as strings, takes a number as the text it was
// written with in `line`: vyx-standin-ctl sends a KEY=VALUE value that reads as a number as one
// (pin=1234), and a PIN or a name may well be all digits.
void take_numbers_as_text(JsonValue &v, const Schema &schema, std::string_view line) {
  // Follows the schema and the value down together and changes a number only where a text is
  // expected, so "attempts" stays a number while "pin" next to it becomes a text. It reports
  // nothing: what does not match the schema is left as it is for check_command().
  switch (schema.kind) {
    case Kind::String:
    case Kind::OptString:
      if (v.is_number()) {
        // The offset is needed twice: to find the digits in the line, and to give the new value
        // the place of the old one. Without it, a later problem with this value would point at the
        // wrong column.
        const std::size_t offset = v.offset();
        v = JsonValue(number_text(line, offset));
        v.set_offset(offset);
      }
      break;
    case Kind::Strings:
      if (v.is_array()) {
        // The elements of Strings have no schema of their own, so a plain String is made for them.
        // A list such as [12, "ab"] becomes "12" and "ab".
        for (auto &item : v.as_array()) take_numbers_as_text(item, of(Kind::String), line);
      }
      break;
    case Kind::Object:
      if (v.is_object()) {
        for (auto &m : v.as_object()) {
          // A member that no field knows is not touched and will be refused by the check. A field
          // with an empty schema below it simply has nothing to convert.
          for (const auto &field : schema.fields) {
            if (field.key == m.key) take_numbers_as_text(m.value, field.schema, line);
          }
        }
      }
      break;
    case Kind::Array:
      if (v.is_array() && schema.element) {
        for (auto &item : v.as_array()) take_numbers_as_text(item, *schema.element, line);
      }
      break;
    // The numeric kinds keep their numbers, and Any is left alone because its schema does not say
    // what is inside: the "value" of "set" given as 5 remains a number.
    default:
      break;
  }
}

}  // namespace

// Takes one line of the control socket through parsing, conversion, check and run, and always
// answers with a reply text. Each step depends on the one before it, and a failure in one keeps
// the later ones from running.
std::string run_control_line(std::string_view line) {
  auto parsed = corvanes::json::parse_json_value(line);
  if (!parsed.ok())
    return reply_text(Reply::failure("the command is not JSON: " + parsed.error().message));
  const JsonValue *op_value = parsed.value().find("op");
  // An absent "op", one that is not a string and an unknown name all skip the conversion. They are
  // not reported here, because check_command() meets them again and words the problem.
  if (const Operation *op =
          op_value && op_value->is_string() ? find_operation(op_value->as_string()) : nullptr) {
    // Has to happen before the check, which would refuse a number where a text is required.
    // Wrapping the fields in an object schema lets the whole command be treated like any nested
    // object.
    take_numbers_as_text(parsed.value(), object_of(op->fields), line);
  }
  if (auto problem = check_command(parsed.value(), CommandPlace::Socket)) {
    // The offset of the problem counts from the start of the line. The column derived from it
    // starts at 0, and 1 is added for the reader, so a problem at the first character is reported
    // at column 1.
    auto position = corvanes::json::position_of(line, problem->offset);
    return reply_text(
        Reply::failure(problem->text + " at column " + std::to_string(position.column + 1)));
  }
  return reply_text(run_command(parsed.value()));
}

}  // namespace vyx::standin
