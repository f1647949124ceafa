#pragma once

// The typed form of an SDK enumeration: a closed list of known members, each with a fixed raw
// value (0, 1, 2, ... in declaration order), plus `Unknown`, which keeps any other raw value so
// that it goes back to the SDK unchanged.
//
//   auto reason = vyx::DisconnectionReason::from_raw(13);
//   reason == vyx::DisconnectionReason::Unknown;        // true
//   reason.raw();                                        // 13
//   reason.to_string();                                  // "DisconnectionReason::Unknown"
//   switch (reason.value()) { case vyx::DisconnectionReason::Normal: ... }
//
// Enumerations with a text form print "<Enumeration>::<Member>"; an unknown value prints
// "<Enumeration>::Unknown" without its raw value.

#include <fmt/format.h>
#include <glib-object.h>

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace vyx {

// Common base of every enumeration, for the concepts below.
struct EnumerationBase {};

template <class Derived, class Traits>
class Enumeration : public EnumerationBase {
 public:
  // The known members in raw-value order, then Unknown.
  using Value = typename Traits::Value;
  static constexpr std::int32_t kKnownCount = static_cast<std::int32_t>(Traits::Unknown);
  static constexpr bool kHasText = Traits::has_text;

  // The first member.
  constexpr Enumeration() noexcept = default;
  // A known member; Value::Unknown stands for the first raw value past the known ones.
  constexpr Enumeration(Value value) noexcept  // NOLINT: implicit, members convert
      : raw_(static_cast<std::int32_t>(value)) {}

  // The member with this raw value, or Unknown keeping it.
  static constexpr Derived from_raw(std::int32_t raw) noexcept {
    Derived result;
    static_cast<Enumeration&>(result).raw_ = raw;
    return result;
  }

  // The raw value for the SDK: a known member's own, or the one an Unknown keeps.
  constexpr std::int32_t raw() const noexcept { return raw_; }
  constexpr Value value() const noexcept { return is_known(raw_) ? static_cast<Value>(raw_) : Traits::Unknown; }
  constexpr bool is_unknown() const noexcept { return !is_known(raw_); }

  static constexpr std::string_view type_name() noexcept { return Traits::name; }
  // The member's name, "Unknown" for an unknown value.
  constexpr std::string_view member_name() const noexcept {
    return is_known(raw_) ? Traits::members[raw_] : std::string_view("Unknown");
  }
  // "<Enumeration>::<Member>".
  std::string to_string() const requires(Traits::has_text) {
    std::string text;
    text.reserve(Traits::name.size() + 2 + member_name().size());
    text.append(Traits::name).append("::").append(member_name());
    return text;
  }

  // The SDK's GEnum type, for the enumerations that have one.
  static GType gtype() noexcept requires requires { Traits::gtype(); }
  { return Traits::gtype(); }

  // The error domain, for the enumerations of error codes.
  static GQuark domain() noexcept requires requires { Traits::domain(); }
  { return Traits::domain(); }

  // Same raw value.
  friend constexpr bool operator==(const Enumeration& a, const Enumeration& b) noexcept { return a.raw_ == b.raw_; }
  // Same member: any unknown value equals Unknown.
  friend constexpr bool operator==(const Enumeration& a, Value member) noexcept { return a.value() == member; }

 private:
  static constexpr bool is_known(std::int32_t raw) noexcept { return raw >= 0 && raw < kKnownCount; }

  std::int32_t raw_ = 0;
};

template <class E>
concept AnyEnumeration = std::derived_from<E, EnumerationBase>;

template <class E>
concept TextEnumeration = AnyEnumeration<E> && E::kHasText;

template <class E>
concept GEnumEnumeration = AnyEnumeration<E> && requires {
  { E::gtype() } -> std::same_as<GType>;
};

template <TextEnumeration E>
std::ostream& operator<<(std::ostream& out, const E& value) {
  return out << value.to_string();
}

// Test diagnostics for every enumeration: "<Enumeration>::<Member> (<raw>)".
template <AnyEnumeration E>
void PrintTo(const E& value, std::ostream* out) {
  *out << E::type_name() << "::" << value.member_name() << " (" << value.raw() << ")";
}

}  // namespace vyx

template <vyx::TextEnumeration E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const E& value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};

// Declares the traits of an enumeration from an X-macro of its members:
//   #define VYX_FOO_MEMBERS(X) X(First) X(Second)
//   VYX_ENUMERATION_TRAITS(Foo, true, VYX_FOO_MEMBERS, /* extra members of the traits */)
#define VYX_ENUMERATION_ENUMERATOR(member) member,
#define VYX_ENUMERATION_NAME(member) std::string_view(#member),
#define VYX_ENUMERATION_TRAITS(Name, text_form, MEMBERS, ...)                      \
  struct Name##Traits {                                                            \
    enum Value : std::int32_t { MEMBERS(VYX_ENUMERATION_ENUMERATOR) Unknown };     \
    static constexpr std::string_view name = #Name;                                \
    static constexpr std::string_view members[] = {MEMBERS(VYX_ENUMERATION_NAME)}; \
    static constexpr bool has_text = text_form;                                    \
    __VA_ARGS__                                                                    \
  }

// The class of an enumeration whose traits are Name##Traits; its members are reachable as
// Name::Member (constants rather than a using-enum declaration, which GCC 12 cannot
// instantiate in templates).
#define VYX_ENUMERATION_CONSTANT(member) static constexpr Value member = Traits::member;
#define VYX_ENUMERATION_MEMBERS(Name, MEMBERS) \
  using Traits = Name##Traits;                 \
  MEMBERS(VYX_ENUMERATION_CONSTANT)            \
  static constexpr Value Unknown = Traits::Unknown;
#define VYX_ENUMERATION_CLASS(Name, MEMBERS)                   \
  class Name : public ::vyx::Enumeration<Name, Name##Traits> { \
   public:                                                     \
    using Enumeration::Enumeration;                            \
    VYX_ENUMERATION_MEMBERS(Name, MEMBERS)                     \
  }
