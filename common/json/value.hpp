#pragma once

// A buffered JSON value: the tree that untagged unions are matched against and that generic
// values ("any JSON") are held in. Objects keep their members in text order, repeated keys
// included; every node remembers the byte offset where it starts in the text it was read from.
// String contents are zeroed when a node is destroyed, since buffered payloads may hold
// secrets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/text_forms.hpp"
#include "common/result.hpp"

namespace corvanes::json {

class Reader;
struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Defined below, once Member is complete.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b);
  Value(std::uint64_t u);
  Value(std::int64_t i);
  Value(int i);
  Value(double f);
  Value(std::string s);
  Value(const char* s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The last member with this key, or nullptr (also for a non-object).
  const Value* find(std::string_view key) const;

  // Byte offset of the value's first character in the text it was read from (0 when built).
  std::size_t offset() const noexcept { return offset_; }
  void set_offset(std::size_t offset) noexcept { offset_ = offset; }

  // Structural equality (member order and repeated keys count; offsets do not).
  friend bool operator==(const Value& a, const Value& b);

 private:
  void normalise();

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  std::size_t offset_ = 0;
};

struct Member {
  std::string key;
  Value value;
  std::size_t key_offset = 0;

  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(std::uint64_t u) : data_(u) {}
inline Value::Value(std::int64_t i) : data_(i) {}
inline Value::Value(int i) : data_(static_cast<std::int64_t>(i)) { normalise(); }
inline Value::Value(double f) : data_(f) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}

// Reads one value at the reader's cursor into `out` (any JSON value; nesting counts against the
// reader's limit).
bool read_value(Reader& r, Value& out);

// Reads a whole text as one untyped JSON value.
Result<Value> parse_json_value(std::string_view text);

// Compact JSON text of a value (members in their order, repeated keys kept). `Out` is anything
// with append(std::string_view) and push_back(char).
template <class Out>
void write_value(Out& out, const Value& v);
std::string to_json(const Value& v);

// Diagnostic form: Null, Bool(true), Number(1), String("x"), Array [..], Object {"k": ..}.
void append_debug_value(std::string& out, const Value& v);

// ---- template definitions

template <class Out>
void write_value(Out& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out.append("null");
      break;
    case Value::Kind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case Value::Kind::U64:
      out.append(std::to_string(v.as_u64()));
      break;
    case Value::Kind::I64:
      out.append(std::to_string(v.as_i64()));
      break;
    case Value::Kind::F64: {
      std::string text;
      append_json_float(text, v.as_f64());
      out.append(text);
      break;
    }
    case Value::Kind::String:
      out.push_back('"');
      append_json_string_body(out, v.as_string());
      out.push_back('"');
      break;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        append_json_string_body(out, m.key);
        out.append("\":");
        write_value(out, m.value);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace corvanes::json
