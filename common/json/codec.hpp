#pragma once

// Typed reading, writing and diagnostic forms over the strict reader.
//
// Every type that travels as JSON has a Codec<T> with four operations:
//   static bool read(Reader&, T&)             from the text, at the reader's cursor
//   static bool from_value(const Value&, T&)  from a buffered value (untagged unions)
//   static void write(Out&, const T&)         compact JSON (Out: std::string, SecretText, ...)
//   static void debug(std::string&, const T&) diagnostic form for log lines
// Codecs exist for texts, SecretText, truth values, integers, floats, optionals, lists, maps
// from text to a value, untyped values, and for every type that declares itself once as a
// record (RecordTraits), an enumeration (EnumTraits) or an untagged union (UnionTraits).
//
// Records read from an object (members in any order, unknown keys skipped, a repeated key
// failing with "duplicate field `K`", the first missing required key in member order failing
// with "missing field `K`", optional members missing or null holding nothing) or from an array
// with exactly one element per member in member order ("invalid length N, expected struct R
// with M elements" when short, "trailing characters" when long). Optional members are written
// as null with their key. Unions buffer the value and try their alternatives in declared order.
//
// Declaring a record:
//   struct SsoInfo { std::string state; ... };
//   template <> struct json::RecordTraits<SsoInfo> {
//     static constexpr std::string_view name = "SsoInfo";
//     static constexpr auto fields = std::make_tuple(
//         json::field("state", "SsoState", &SsoInfo::state), ...);
//   };
// A field may list further accepted keys after the member pointer (aliases).
//
// Declaring an enumeration with its wire names (at namespace scope, in its own namespace):
//   CORVANES_JSON_ENUM(PresentationMode, (Normal, "Normal"), (Kiosk, "Kiosk"));

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/text_forms.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
struct RecordTraits;
template <class T>
struct EnumTraits;
template <class T>
struct UnionTraits;

// An alternative that a union's diagnostic form prints as its bare name (no held value).
template <class T>
struct IsBareAlternative : std::false_type {};

template <class T>
concept Record = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};
template <class T>
concept Enumeration = requires {
  EnumTraits<T>::name;
  EnumTraits<T>::values;
};
template <class T>
concept Untagged = requires(T& u) {
  UnionTraits<T>::name;
  UnionTraits<T>::alternatives;
  UnionTraits<T>::get(u);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Whether a value of T carries secret text: SecretText itself, or a record, list, map, optional
// value or untagged union (any of its alternatives) with secret text somewhere inside. A reading failure met where such
// a value belongs does not quote the number or string it found there.
template <class T>
constexpr bool holds_secret();

namespace detail {
template <class T>
struct SecretHolder {
  static constexpr bool value() {
    if constexpr (std::is_same_v<T, SecretText>) {
      return true;
    } else if constexpr (Record<T>) {
      using Fields = std::decay_t<decltype(RecordTraits<T>::fields)>;
      return []<std::size_t... I>(std::index_sequence<I...>) {
        return (holds_secret<typename std::tuple_element_t<I, Fields>::member_type>() || ...);
      }
      (std::make_index_sequence<std::tuple_size_v<Fields>>{});
    } else {
      return false;
    }
  }
};
template <class T>
struct SecretHolder<std::optional<T>> {
  static constexpr bool value() { return holds_secret<T>(); }
};
template <class T>
struct SecretHolder<std::vector<T>> {
  static constexpr bool value() { return holds_secret<T>(); }
};
template <class V>
struct SecretHolder<std::map<std::string, V>> {
  static constexpr bool value() { return holds_secret<V>(); }
};
// An untagged union holds secret text when any of its alternatives does.
template <Untagged U>
struct SecretHolder<U> {
  static constexpr bool value() {
    using Variant = std::decay_t<decltype(UnionTraits<U>::get(std::declval<U&>()))>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (holds_secret<std::variant_alternative_t<I, Variant>>() || ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>{});
  }
};
}  // namespace detail

template <class T>
constexpr bool holds_secret() {
  return detail::SecretHolder<T>::value();
}

// ---- record fields

template <class T, class M, std::size_t NA>
struct Field {
  using record_type = T;
  using member_type = M;
  std::string_view name;  // member name, printed by the diagnostic form
  std::string_view key;   // JSON key, written and reported
  M T::*member;
  std::array<std::string_view, NA> aliases;

  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (auto a : aliases)
      if (k == a) return true;
    return false;
  }
};

template <class T, class M, class... Alias>
constexpr Field<T, M, sizeof...(Alias)> field(std::string_view name, std::string_view key, M T::*member,
                                              Alias... aliases) {
  return {name, key, member, {std::string_view(aliases)...}};
}

// Declares the mapping of a record type inside namespace corvanes::json:
//   CORVANES_JSON_RECORD(ns::Type, "Type", field("member", "Key", &R::member), ...);
#define CORVANES_JSON_RECORD(Type, Name, ...)                    \
  template <>                                                    \
  struct RecordTraits<Type> {                                    \
    using R = Type;                                              \
    static constexpr std::string_view name = Name;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// ---- enumerations declared with their wire names

// Declares an enumeration and its wire names from one list, at namespace scope in the
// enumeration's own namespace:
//   CORVANES_JSON_ENUM(SessionProtocol, (PCoIP, "PCoIP"), (Kelvor, "KELVOR"));
// declares `enum class SessionProtocol { PCoIP, Kelvor };` (values 0, 1, ... in list order) and
// the table of wire names that its codec reads and writes; failure texts name it
// "SessionProtocol". A member listed without a name, `(Other)`, is a value with no wire name:
// no text reads as it and it is written as "". Two members may not share a wire name.
#define CORVANES_JSON_ENUM(Type, ...)                                                    \
  enum class Type { CORVANES_JSON_PP_FOR_EACH(CORVANES_JSON_ENUM_MEMBER, __VA_ARGS__) }; \
  constexpr auto corvanes_json_enum_table(Type) {                                        \
    using E = Type;                                                                      \
    constexpr auto rows = std::to_array<std::pair<E, std::string_view>>(                 \
        {CORVANES_JSON_PP_FOR_EACH(CORVANES_JSON_ENUM_ROW, __VA_ARGS__)});               \
    return ::corvanes::json::EnumTable<E, rows.size()>{#Type, rows};                     \
  }                                                                                      \
  static_assert(::corvanes::json::Enumeration<Type>)

#define CORVANES_JSON_ENUM_MEMBER(row) CORVANES_JSON_ENUM_MEMBER_I row
#define CORVANES_JSON_ENUM_MEMBER_I(Member, ...) Member,
#define CORVANES_JSON_ENUM_ROW(row) CORVANES_JSON_ENUM_ROW_I row
#define CORVANES_JSON_ENUM_ROW_I(Member, ...) __VA_OPT__({E::Member, __VA_ARGS__}, )

// CORVANES_JSON_PP_FOR_EACH(m, a, b, ...) gives m(a) m(b) ...; each of the 64 rescans that
// CORVANES_JSON_PP_EXPAND makes takes one step, so lists of up to 64 arguments are safe.
#define CORVANES_JSON_PP_PARENS ()
#define CORVANES_JSON_PP_EXPAND(...) \
  CORVANES_JSON_PP_EXPAND2(CORVANES_JSON_PP_EXPAND2(CORVANES_JSON_PP_EXPAND2(CORVANES_JSON_PP_EXPAND2(__VA_ARGS__))))
#define CORVANES_JSON_PP_EXPAND2(...) \
  CORVANES_JSON_PP_EXPAND1(CORVANES_JSON_PP_EXPAND1(CORVANES_JSON_PP_EXPAND1(CORVANES_JSON_PP_EXPAND1(__VA_ARGS__))))
#define CORVANES_JSON_PP_EXPAND1(...) \
  CORVANES_JSON_PP_EXPAND0(CORVANES_JSON_PP_EXPAND0(CORVANES_JSON_PP_EXPAND0(CORVANES_JSON_PP_EXPAND0(__VA_ARGS__))))
#define CORVANES_JSON_PP_EXPAND0(...) __VA_ARGS__
#define CORVANES_JSON_PP_FOR_EACH(m, ...) \
  __VA_OPT__(CORVANES_JSON_PP_EXPAND(CORVANES_JSON_PP_FOR_EACH_STEP(m, __VA_ARGS__)))
#define CORVANES_JSON_PP_FOR_EACH_STEP(m, first, ...) \
  m(first) __VA_OPT__(CORVANES_JSON_PP_FOR_EACH_AGAIN CORVANES_JSON_PP_PARENS(m, __VA_ARGS__))
#define CORVANES_JSON_PP_FOR_EACH_AGAIN() CORVANES_JSON_PP_FOR_EACH_STEP

// The table CORVANES_JSON_ENUM gives, found through the enumeration's namespace.
template <class E, std::size_t N>
struct EnumTable {
  std::string_view name;
  std::array<std::pair<E, std::string_view>, N> values;
};

namespace detail {
template <class E, std::size_t N>
constexpr bool distinct_wire_names(const std::array<std::pair<E, std::string_view>, N>& values) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (values[i].second == values[j].second) return false;
  return true;
}
}  // namespace detail

template <class E>
concept DeclaredEnumeration = std::is_enum_v<E> && requires(E e) {
  corvanes_json_enum_table(e);
};

template <DeclaredEnumeration E>
struct EnumTraits<E> {
  static constexpr auto table = corvanes_json_enum_table(E{});
  static constexpr std::string_view name = table.name;
  static constexpr auto values = table.values;
  static_assert(detail::distinct_wire_names(values), "two members share a wire name");
};

// ---- failure texts

std::string invalid_length_text(std::size_t found, std::string_view record, std::size_t members);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
std::string unknown_variant_text(std::string_view found, const std::string_view* names, std::size_t count);
// The same without the name found.
std::string plain_unknown_variant_text(const std::string_view* names, std::size_t count);
// The failure of a number that `expected` cannot hold, without the number.
std::string plain_number_failure_text(const Number& n, std::string_view expected);
std::string invalid_value_text(const Number& n, std::string_view expected);
std::string invalid_type_text(const Number& n, std::string_view expected);

// ---- entry points

// What a failure's text shows of the text read.
enum class FailureText {
  // The value found, as the failure texts name it: invalid type: string "x", expected ...
  quoting,
  // Nothing the text held: invalid type: string, expected ... (for texts that may hold a
  // secret, whatever the record they should have been).
  plain,
};

// Reads a whole text as one T: only whitespace may follow the value.
template <class T>
Result<T> from_text(std::string_view text, FailureText form = FailureText::quoting) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end())
    return Error(form == FailureText::plain ? r.plain_failure_text() : r.failure_text());
  return out;
}

// Reads T from a buffered value; false when it does not fit.
template <class T>
bool from_value(const Value& v, T& out) {
  return Codec<T>::from_value(v, out);
}

template <class T, class Out>
void write_to(Out& out, const T& v) {
  Codec<T>::write(out, v);
}

// Compact JSON text; the buffer starts at 128 bytes.
template <class T>
std::string to_text(const T& v) {
  std::string out;
  out.reserve(128);
  Codec<T>::write(out, v);
  return out;
}

// Compact JSON text of a value holding secrets: written straight into secret text, whose every
// buffer is zeroed when it grows or is released.
template <class T>
SecretText to_secret_text(const T& v) {
  SecretText out;
  out.reserve(128);
  Codec<T>::write(out, v);
  return out;
}

template <class T>
std::string debug_form(const T& v) {
  std::string out;
  Codec<T>::debug(out, v);
  return out;
}

// ---- scalar codecs

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out);
  static bool from_value(const Value& v, std::string& out);
  template <class Out>
  static void write(Out& out, const std::string& s) {
    out.push_back('"');
    append_json_string_body(out, s);
    out.push_back('"');
  }
  static void debug(std::string& out, const std::string& s) { append_debug_string(out, s); }
};

template <>
struct Codec<SecretText> {
  static bool read(Reader& r, SecretText& out);
  static bool from_value(const Value& v, SecretText& out);
  template <class Out>
  static void write(Out& out, const SecretText& s) {
    out.push_back('"');
    append_json_string_body(out, s.as_str());
    out.push_back('"');
  }
  static void debug(std::string& out, const SecretText&) { out += "<redacted>"; }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out);
  static bool from_value(const Value& v, bool& out);
  template <class Out>
  static void write(Out& out, bool b) {
    out.append(b ? std::string_view("true") : std::string_view("false"));
  }
  static void debug(std::string& out, bool b) { out += b ? "true" : "false"; }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// Converts a read number to I; on failure returns the failure text.
template <class I>
std::optional<std::string> convert_integer(const Number& n, I& out) {
  constexpr auto expected = integer_name<I>();
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return std::nullopt;
      }
      return invalid_value_text(n, expected);
    case Number::Kind::I64:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
            n.i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.i);
          return std::nullopt;
        }
      }
      return invalid_value_text(n, expected);
    case Number::Kind::F64:
      return invalid_type_text(n, expected);
  }
  return invalid_type_text(n, expected);
}

bool read_number(Reader& r, Number& n, std::string_view expected);
bool number_of_value(const Value& v, Number& n);
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  static bool read(Reader& r, I& out) {
    Number n;
    if (!detail::read_number(r, n, detail::integer_name<I>())) return false;
    if (auto failure = detail::convert_integer(n, out)) {
      r.custom(std::move(*failure), plain_number_failure_text(n, detail::integer_name<I>()));
      return r.fix_position();
    }
    return true;
  }
  static bool from_value(const Value& v, I& out) {
    Number n;
    return detail::number_of_value(v, n) && !detail::convert_integer(n, out);
  }
  template <class Out>
  static void write(Out& out, I v) {
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
  }
  static void debug(std::string& out, I v) { out += std::to_string(v); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out);
  static bool from_value(const Value& v, double& out);
  template <class Out>
  static void write(Out& out, double v) {
    std::string text;
    append_json_float(text, v);
    out.append(text);
  }
  static void debug(std::string& out, double v) { append_debug_float(out, v); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return read_value(r, out); }
  static bool from_value(const Value& v, Value& out) {
    out = v;
    return true;
  }
  template <class Out>
  static void write(Out& out, const Value& v) {
    write_value(out, v);
  }
  static void debug(std::string& out, const Value& v) { append_debug_value(out, v); }
};

// ---- containers

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.skip_whitespace() == 'n') {
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    T v{};
    if (!Codec<T>::read(r, v)) return false;
    out = std::move(v);
    return true;
  }
  static bool from_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Codec<T>::from_value(v, inner)) return false;
    out = std::move(inner);
    return true;
  }
  template <class Out>
  static void write(Out& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(out, *v);
    else
      out.append("null");
  }
  static void debug(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<T>::debug(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    int c = r.skip_whitespace();
    if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
    if (c != '[') return r.peek_invalid_type("a sequence", holds_secret<T>());
    out.clear();
    return r.read_container([&] {
      return r.read_elements([&] {
        T item{};
        if (!Codec<T>::read(r, item)) return false;
        out.push_back(std::move(item));
        return true;
      });
    });
  }
  static bool from_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      T t{};
      if (!Codec<T>::from_value(item, t)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  template <class Out>
  static void write(Out& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(out, item);
    }
    out.push_back(']');
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      Codec<T>::debug(out, item);
    }
    out += ']';
  }
};

// A map from text to V, read from an object; a later repeated key replaces the earlier value.
template <class V>
struct Codec<std::map<std::string, V>> {
  using Map = std::map<std::string, V>;
  static bool read(Reader& r, Map& out) {
    int c = r.skip_whitespace();
    if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
    if (c != '{') return r.peek_invalid_type("a map", holds_secret<V>());
    out.clear();
    return r.read_container([&] {
      return r.read_members([&] {
        r.eat();
        std::string key;
        V value{};
        if (!r.parse_string(key) || !r.parse_object_colon() || !Codec<V>::read(r, value)) return false;
        out.insert_or_assign(std::move(key), std::move(value));
        return true;
      });
    });
  }
  static bool from_value(const Value& v, Map& out) {
    if (!v.is_object()) return false;
    out.clear();
    for (const auto& m : v.as_object()) {
      V value{};
      if (!Codec<V>::from_value(m.value, value)) return false;
      out.insert_or_assign(m.key, std::move(value));
    }
    return true;
  }
  template <class Out>
  static void write(Out& out, const Map& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out.push_back(',');
      first = false;
      Codec<std::string>::write(out, k);
      out.push_back(':');
      Codec<V>::write(out, v);
    }
    out.push_back('}');
  }
  static void debug(std::string& out, const Map& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ", ";
      first = false;
      append_debug_string(out, k);
      out += ": ";
      Codec<V>::debug(out, v);
    }
    out += '}';
  }
};

// ---- records

template <Record T>
struct Codec<T> {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Traits::fields)>>;

  static bool read(Reader& r, T& out) {
    int c = r.skip_whitespace();
    if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
    if (c != '[' && c != '{') return r.peek_invalid_type(expected(), holds_secret<T>());
    return r.read_container([&] { return c == '[' ? read_seq(r, out) : read_map(r, out); });
  }

  static bool from_value(const Value& v, T& out) {
    if (v.is_array()) {
      const auto& items = v.as_array();
      if (items.size() != N) return false;
      return [&]<std::size_t... I>(std::index_sequence<I...>) { return (field_from_value<I>(items[I], out) && ...); }
      (std::make_index_sequence<N>{});
    }
    if (!v.is_object()) return false;
    std::array<bool, N> seen{};
    for (const auto& m : v.as_object()) {
      std::size_t i = find(m.key);
      if (i == N) continue;
      if (seen[i]) return false;
      if (!dispatch(i, [&]<std::size_t I>() { return field_from_value<I>(m.value, out); })) return false;
      seen[i] = true;
    }
    return settle_missing(seen, out, nullptr);
  }

  template <class Out>
  static void write(Out& out, const T& v) {
    out.push_back('{');
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_field<I>(out, v), ...); }
    (std::make_index_sequence<N>{});
    out.push_back('}');
  }

  static void debug(std::string& out, const T& v) {
    out += Traits::name;
    if constexpr (N > 0) {
      out += " { ";
      [&]<std::size_t... I>(std::index_sequence<I...>) { (debug_field<I>(out, v), ...); }
      (std::make_index_sequence<N>{});
      out += " }";
    }
  }

 private:
  template <std::size_t I>
  static constexpr const auto& field_at() {
    return std::get<I>(Traits::fields);
  }
  template <std::size_t I>
  using member_t = typename std::decay_t<decltype(std::get<I>(Traits::fields))>::member_type;

  static std::string expected() { return "struct " + std::string(Traits::name); }

  static std::size_t find(std::string_view key) {
    std::size_t found = N;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((field_at<I>().matches(key) ? (found = I, true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
    return found;
  }

  // Calls fn.template operator()<I>() for the runtime index i.
  template <class Fn>
  static bool dispatch(std::size_t i, Fn&& fn) {
    bool result = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((I == i ? (result = fn.template operator()<I>(), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
    return result;
  }

  template <std::size_t I>
  static bool field_from_value(const Value& v, T& out) {
    return Codec<member_t<I>>::from_value(v, out.*(field_at<I>().member));
  }

  static bool read_seq(Reader& r, T& out) {
    bool first = true;
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (read_seq_field<I>(r, out, first) && ...); }
    (std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool read_seq_field(Reader& r, T& out, bool& first) {
    bool has = false;
    if (!r.has_next_element(first, has)) return false;
    if (!has) return r.custom(invalid_length_text(I, Traits::name, N));
    return Codec<member_t<I>>::read(r, out.*(field_at<I>().member));
  }

  static bool read_map(Reader& r, T& out) {
    std::array<bool, N> seen{};
    bool members_ok = r.read_members([&] {
      r.eat();
      std::string_view key;
      if (!r.parse_string_view(key)) return false;
      std::size_t i = find(key);
      if (i < N && seen[i])
        return dispatch(i, [&]<std::size_t I>() { return r.custom(duplicate_field_text(field_at<I>().key)); });
      if (!r.parse_object_colon()) return false;
      if (i == N) {
        Value ignored;
        return read_value(r, ignored);
      }
      if (!dispatch(i, [&]<std::size_t I>() { return Codec<member_t<I>>::read(r, out.*(field_at<I>().member)); }))
        return false;
      seen[i] = true;
      return true;
    });
    return members_ok && settle_missing(seen, out, &r);
  }

  // Optional members not seen hold nothing; the first required one not seen fails the record.
  static bool settle_missing(const std::array<bool, N>& seen, T& out, Reader* r) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (settle_one<I>(seen[I], out, r) && ...); }
    (std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static bool settle_one(bool seen, T& out, Reader* r) {
    if (seen) return true;
    if constexpr (IsOptional<member_t<I>>::value) {
      (out.*(field_at<I>().member)).reset();
      return true;
    } else {
      if (r) r->custom(missing_field_text(field_at<I>().key));
      return false;
    }
  }

  template <std::size_t I, class Out>
  static void write_field(Out& out, const T& v) {
    if constexpr (I > 0) out.push_back(',');
    out.push_back('"');
    append_json_string_body(out, field_at<I>().key);
    out.append("\":");
    Codec<member_t<I>>::write(out, v.*(field_at<I>().member));
  }

  template <std::size_t I>
  static void debug_field(std::string& out, const T& v) {
    if constexpr (I > 0) out += ", ";
    out += field_at<I>().name;
    out += ": ";
    Codec<member_t<I>>::debug(out, v.*(field_at<I>().member));
  }
};

// ---- enumerations by wire name

template <Enumeration E>
struct Codec<E> {
  using Traits = EnumTraits<E>;

  static bool read(Reader& r, E& out) {
    int c = r.skip_whitespace();
    if (c == '"') return read_name(r, out);
    if (c == '{') {
      // The one-member object form: {"Name": null}.
      if (!r.enter()) return false;
      r.eat();
      int k = r.skip_whitespace();
      if (k == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
      if (k != '"') return r.peek_invalid_type("variant identifier");
      if (!read_name(r, out) || !r.parse_object_colon()) return false;
      int v = r.skip_whitespace();
      if (v == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
      if (v != 'n') return r.peek_invalid_type("unit");
      r.eat();
      if (!r.parse_ident("ull")) return false;
      r.leave();
      int e = r.skip_whitespace();
      if (e == '}') {
        r.eat();
        return true;
      }
      return r.error(e == -1 ? ErrorCode::EofWhileParsingObject : ErrorCode::ExpectedSomeValue);
    }
    if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
    return r.peek_error(ErrorCode::ExpectedSomeValue);
  }

  static bool from_value(const Value& v, E& out) {
    if (v.is_string()) return lookup(v.as_string(), out);
    if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].value.is_null())
      return lookup(v.as_object()[0].key, out);
    return false;
  }

  template <class Out>
  static void write(Out& out, E v) {
    out.push_back('"');
    append_json_string_body(out, name_of(v));
    out.push_back('"');
  }
  static void debug(std::string& out, E v) { out += name_of(v); }

  static std::string_view name_of(E v) {
    for (const auto& [value, name] : Traits::values)
      if (value == v) return name;
    return {};
  }

  static bool lookup(std::string_view name, E& out) {
    for (const auto& [value, n] : Traits::values) {
      if (n == name) {
        out = value;
        return true;
      }
    }
    return false;
  }

 private:
  static bool read_name(Reader& r, E& out) {
    r.eat();
    std::string_view name;
    if (!r.parse_string_view(name)) return false;
    if (lookup(name, out)) return true;
    std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(Traits::values)>>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = Traits::values[i].second;
    r.custom(unknown_variant_text(name, names.data(), names.size()),
             plain_unknown_variant_text(names.data(), names.size()));
    return r.fix_position();
  }
};

// Reads an enumeration from its wire name alone (no JSON around it).
template <Enumeration E>
std::optional<E> enum_from_name(std::string_view name) {
  E out{};
  if (Codec<E>::lookup(name, out)) return out;
  return std::nullopt;
}
template <Enumeration E>
std::string_view enum_name(E v) {
  return Codec<E>::name_of(v);
}

// ---- untagged unions

template <Untagged U>
struct Codec<U> {
  using Traits = UnionTraits<U>;
  using Variant = std::decay_t<decltype(Traits::get(std::declval<U&>()))>;
  static constexpr std::size_t N = std::variant_size_v<Variant>;

  static bool read(Reader& r, U& out) {
    Value buffered;
    if (!read_value(r, buffered)) return false;
    if (from_value(buffered, out)) return true;
    return r.custom("data did not match any variant of untagged enum " + std::string(Traits::name));
  }

  static bool from_value(const Value& v, U& out) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (try_alternative<I>(v, out) || ...); }
    (std::make_index_sequence<N>{});
  }

  template <class Out>
  static void write(Out& out, const U& u) {
    std::visit([&](const auto& held) { Codec<std::decay_t<decltype(held)>>::write(out, held); }, Traits::get(u));
  }

  static void debug(std::string& out, const U& u) {
    const auto& held = Traits::get(u);
    out += Traits::alternatives[held.index()];
    std::visit(
        [&](const auto& value) {
          using A = std::decay_t<decltype(value)>;
          if constexpr (!IsBareAlternative<A>::value) {
            out += '(';
            Codec<A>::debug(out, value);
            out += ')';
          }
        },
        held);
  }

 private:
  template <std::size_t I>
  static bool try_alternative(const Value& v, U& out) {
    using A = std::variant_alternative_t<I, Variant>;
    A candidate{};
    if (!Codec<A>::from_value(v, candidate)) return false;
    Traits::get(out).template emplace<I>(std::move(candidate));
    return true;
  }
};

}  // namespace corvanes::json
