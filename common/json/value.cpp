/*
 * Builds, compares and prints untyped JSON values. parse_json_value runs read_value on a Reader,
 * which calls itself for every array element and object member, and then requires the end of the
 * text. A failing step returns false up the whole chain, while the Reader keeps the failure from
 * which the message is made. Values hold their content in one variant together with the byte
 * offset where they began, and a string held there is passed to wipe on destruction and before a
 * move assignment replaces it.
 */
#include "common/json/value.hpp"

#include "common/json/reader.hpp"
#include "common/json/text_forms.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::json {

Value::Value(Array a) : data_(std::move(a)) {}
Value::Value(Object o) : data_(std::move(o)) {}
Value::Value(const Value&) = default;
// The source keeps its string alternative after the move, so its own destructor still passes what
// is left there to wipe.
Value::Value(Value&& other) noexcept : data_(std::move(other.data_)), offset_(other.offset_) {}
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&& other) noexcept {
  // Without this check a self-move would wipe the very string it is meant to keep.
  if (this != &other) {
    if (auto* s = std::get_if<std::string>(&data_)) wipe(*s);
    data_ = std::move(other.data_);
    offset_ = other.offset_;
  }
  return *this;
}

// Only a string held directly is handled here; those inside arrays and objects are reached through
// the destructors of the nested values.
Value::~Value() {
  if (auto* s = std::get_if<std::string>(&data_)) wipe(*s);
}

// The variant compares the held type before the content, so a signed 5 and an unsigned 5 would
// differ. Turning non-negative signed numbers into unsigned ones removes that difference.
void Value::normalise() {
  if (auto* i = std::get_if<std::int64_t>(&data_); i && *i >= 0) data_ = static_cast<std::uint64_t>(*i);
}

const Value* Value::find(std::string_view key) const {
  const auto* members = std::get_if<Object>(&data_);
  if (!members) return nullptr;
  // Searches from the back so that the last of several equal keys wins. The pointer refers into
  // this value and is good only while its member list stays unchanged.
  for (auto it = members->rbegin(); it != members->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The offset is left out, so the number 1 read at offset 0 equals a 1 read at offset 5.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// Reads one value, chosen by its first byte after whitespace. Each case assigns out only once its
// value is complete, so a false return leaves out as it was.
bool read_value(Reader& r, Value& out) {
  int c = r.skip_whitespace();
  // Taken after the whitespace and before any byte is eaten, so it marks the first byte of the
  // value, including a minus sign or an opening quote.
  std::size_t start = r.index();
  switch (c) {
    case -1:
      return r.peek_error(ErrorCode::EofWhileParsingValue);
    case 'n':
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out = Value();
      break;
    case 't':
      r.eat();
      if (!r.parse_ident("rue")) return false;
      out = Value(true);
      break;
    case 'f':
      r.eat();
      if (!r.parse_ident("alse")) return false;
      out = Value(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool positive = c != '-';
      // The minus is eaten here and passed on as a flag, so parse_number starts at the digits.
      if (!positive) r.eat();
      Number n;
      if (!r.parse_number(positive, n)) return false;
      switch (n.kind) {
        case Number::Kind::U64:
          out = Value(n.u);
          break;
        case Number::Kind::I64:
          out = Value(n.i);
          break;
        case Number::Kind::F64:
          out = Value(n.f);
          break;
      }
      break;
    }
    case '"': {
      r.eat();
      std::string s;
      if (!r.parse_string(s)) return false;
      out = Value(std::move(s));
      break;
    }
    case '[': {
      Value::Array items;
      // Elements collect in a local array; if one fails, the array is dropped with those already
      // read.
      if (!r.read_container([&] {
            return r.read_elements([&] {
              Value item;
              if (!read_value(r, item)) return false;
              items.push_back(std::move(item));
              return true;
            });
          }))
        return false;
      out = Value(std::move(items));
      break;
    }
    case '{': {
      Value::Object members;
      if (!r.read_container([&] {
            return r.read_members([&] {
              Member m;
              // Must precede eat, which steps past the opening quote.
              m.key_offset = r.index();
              r.eat();
              // The order follows the text, and the first part to fail stops the rest from being
              // read.
              if (!r.parse_string(m.key) || !r.parse_object_colon() || !read_value(r, m.value)) return false;
              members.push_back(std::move(m));
              return true;
            });
          }))
        return false;
      out = Value(std::move(members));
      break;
    }
    default:
      return r.peek_error(ErrorCode::ExpectedSomeValue);
  }
  // Has to come last, because the assignments to out above also replace its offset.
  out.set_offset(start);
  return true;
}

Result<Value> parse_json_value(std::string_view text) {
  Reader r(text);
  Value v;
  // The end is checked only after a value was read, so "1 2" fails on the trailing 2, while a
  // broken value keeps its own message.
  if (!read_value(r, v) || !r.end()) return Error(r.failure_text());
  return v;
}

std::string to_json(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Recurses into arrays and objects, appending to the same string throughout. Keys get the same
// quoting and escaping as string values.
void append_debug_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "Null";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "Bool(true)" : "Bool(false)";
      break;
    case Value::Kind::U64:
      out += "Number(" + std::to_string(v.as_u64()) + ")";
      break;
    case Value::Kind::I64:
      out += "Number(" + std::to_string(v.as_i64()) + ")";
      break;
    case Value::Kind::F64:
      out += "Number(";
      append_debug_float(out, v.as_f64());
      out += ')';
      break;
    case Value::Kind::String:
      out += "String(";
      append_debug_string(out, v.as_string());
      out += ')';
      break;
    case Value::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_debug_value(out, item);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_debug_string(out, m.key);
        out += ": ";
        append_debug_value(out, m.value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace corvanes::json
