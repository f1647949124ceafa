// Record mapping, enumerations, unions, maps and secrets through small test records.
#include "common/json/codec.hpp"

#include <gtest/gtest.h>

namespace corvanes::json::testing {

// Read and written by wire names equal to the C++ names; Light covers names that differ.
enum class Mode { Normal, Kiosk };

// One required and one optional member, the smallest record that can tell a missing member from a
// null one.
struct Inner {
  std::string text;
  std::optional<bool> flag;
};

// Has a member of each kind the record tests need: text, bounded integer, nested record, list,
// optional, enumeration and map. The array form and the written text follow the order of its field
// list, so reordering that list changes the expected strings below.
struct Outer {
  std::string name;
  std::uint32_t count = 0;
  Inner inner;
  std::vector<std::uint16_t> ports;
  std::optional<std::string> note;
  Mode mode = Mode::Normal;
  std::map<std::string, std::string> dims;
};

// Its single member can be read under three spellings, set in its RecordTraits.
struct Aliased {
  std::string value;
};

// Pairs a plain text with a secret one, so tests can show that only the secret member is hidden
// when the record is printed.
struct Secretive {
  std::string user;
  SecretText password;
};

// Differs from Second in both key and value type, so object and array forms can each select one of
// the two.
struct First {
  std::uint16_t x = 0;
};
struct Second {
  std::string y;
};
struct Choice {
  std::variant<First, Second, std::string> value;
};
// Puts the union inside a record, which lets the tests check where a union failure is positioned
// when more text follows it.
struct Holder {
  std::string id;
  Choice choice;
};

// Declared with its wire names in one list; odd spellings stay as written, Rest has no name.
CORVANES_JSON_ENUM(Light, (Red, "RED"), (Amber, "amber_Light"), (Green, "Green"), (Rest));

struct Lamp {
  Light light = Light::Red;
};

}  // namespace corvanes::json::testing

namespace corvanes::json {
using namespace testing;

// The specializations stand in corvanes::json because an explicit specialization must be declared
// in a namespace that encloses its template; the test types become visible through the using
// directive.
template <>
struct EnumTraits<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array<std::pair<Mode, std::string_view>, 2> values{
      {{Mode::Normal, "Normal"}, {Mode::Kiosk, "Kiosk"}}};
};
template <>
struct RecordTraits<Inner> {
  // This name appears in debug output and in failures such as `expected struct Inner`.
  static constexpr std::string_view name = "Inner";
  // Each field gives the name used in debug output, then the JSON key, then the member. The two
  // names differ in case throughout, so a mix-up shows in the expected strings.
  static constexpr auto fields =
      std::make_tuple(field("text", "Text", &Inner::text), field("flag", "Flag", &Inner::flag));
};
template <>
struct RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(
      field("name", "Name", &Outer::name), field("count", "Count", &Outer::count),
      field("inner", "Inner", &Outer::inner), field("ports", "Ports", &Outer::ports),
      field("note", "Note", &Outer::note), field("mode", "Mode", &Outer::mode), field("dims", "Dims", &Outer::dims));
};
template <>
struct RecordTraits<Aliased> {
  static constexpr std::string_view name = "Aliased";
  // The names after the member are extra keys accepted on reading; writing uses only `Value`.
  static constexpr auto fields = std::make_tuple(field("value", "Value", &Aliased::value, "value", "VALUE"));
};
template <>
struct RecordTraits<Secretive> {
  static constexpr std::string_view name = "Secretive";
  static constexpr auto fields =
      std::make_tuple(field("user", "User", &Secretive::user), field("password", "Password", &Secretive::password));
};
template <>
struct RecordTraits<First> {
  static constexpr std::string_view name = "First";
  static constexpr auto fields = std::make_tuple(field("x", "X", &First::x));
};
template <>
struct RecordTraits<Second> {
  static constexpr std::string_view name = "Second";
  static constexpr auto fields = std::make_tuple(field("y", "Y", &Second::y));
};
template <>
struct UnionTraits<Choice> {
  static constexpr std::string_view name = "Choice";
  // Labels in the order of the variant's alternatives, which must stay in step. `Str` stands for
  // the plain string, as in the debug form `Str("plain")`.
  static constexpr std::array<std::string_view, 3> alternatives{"First", "Second", "Str"};
  static auto& get(Choice& c) { return c.value; }
  static const auto& get(const Choice& c) { return c.value; }
};
// The macro form of the specializations around it; inside its field list, R names the record.
CORVANES_JSON_RECORD(Lamp, "Lamp", field("light", "Light", &R::light));
template <>
struct RecordTraits<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::make_tuple(field("id", "Id", &Holder::id), field("choice", "Choice", &Holder::choice));
};

namespace {

// Folds success and failure into one string, so a table row can expect either. The `ok: ` prefix
// keeps a debug form from being taken for a message.
template <class T>
std::string outcome(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "ok: " + debug_form(*r) : r.error().message;
}

// The keys come in nearly reversed order, Inner arrives in array form inside an object, and Note
// is absent. Extra nests an array and an object, so skipping must pass a whole value. Ports holds
// both ends of the 16-bit range.
TEST(JsonRecord, ReadsObjectFormInAnyOrderSkippingUnknownKeys) {
  auto r = from_text<Outer>(R"( {"Dims":{"k":"v"}, "Mode":"Kiosk", "Extra":{"deep":[1,{"x":null}]},
      "Ports":[443,0,65535], "Inner":["t",null], "Count":7, "Name":"n"} )");
  // Stops the test on failure, since the lines below read through the result.
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->count, 7u);
  EXPECT_EQ(r->inner.text, "t");
  EXPECT_FALSE(r->inner.flag.has_value());
  EXPECT_EQ(r->ports, (std::vector<std::uint16_t>{443, 0, 65535}));
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->mode, Mode::Kiosk);
  EXPECT_EQ(r->dims.at("k"), "v");
}

TEST(JsonRecord, ArrayFormTakesMembersInOrder) {
  EXPECT_EQ(
      outcome<Outer>(R"(["n",1,{"Text":"t"},[],"note","Normal",{}])"),
      R"(ok: Outer { name: "n", count: 1, inner: Inner { text: "t", flag: None }, ports: [], note: Some("note"), mode: Normal, dims: {} })");
  // Optional members take their place in the array too.
  EXPECT_EQ(outcome<Inner>(R"(["t"])"), "invalid length 1, expected struct Inner with 2 elements at line 1 column 5");
  // Column 2 is after the closing bracket: the length is judged once the array has been read. The
  // wording also changes to the singular `1 element`.
  EXPECT_EQ(outcome<First>("[]"), "invalid length 0, expected struct First with 1 element at line 1 column 2");
}

// Columns count the bytes consumed when reading stopped. A wrong scalar is passed first, so
// `{"Name":1}` gives 9, while a wrong container is not entered, so `{"Count":[1]}` gives 9 as
// well. A missing field is reported after the closing brace, by the first required one in field
// order. A repeated key fails right after the key, before its value: column 18 in the second row.
TEST(JsonRecord, FailureTable) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"Name":"n"})", "missing field `Count` at line 1 column 12"},
      {R"({"Name":"n","Name":"m"})", "duplicate field `Name` at line 1 column 18"},
      {R"({"Name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"Count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"Count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"Count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"({"Count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {R"({"Count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
      {R"({"Count":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {R"({"Count":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"Count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
      {R"({"Count":[1]})", "invalid type: sequence, expected u32 at line 1 column 9"},
      {R"({"Ports":[1,65536]})", "invalid value: integer `65536`, expected u16 at line 1 column 17"},
      {R"({"Ports":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"Mode":"kiosk"})", "unknown variant `kiosk`, expected `Normal` or `Kiosk` at line 1 column 15"},
      {R"({"Mode":1})", "expected value at line 1 column 9"},
      {R"({"Dims":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"Name":"n","Count":1,"Inner":{"Flag":true}})", "missing field `Text` at line 1 column 43"},
      {R"(1)", "invalid type: integer `1`, expected struct Outer at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
      {R"(["n",1])", "invalid length 2, expected struct Outer with 7 elements at line 1 column 7"},
      {R"({"Name":"n",})", "trailing comma at line 1 column 13"},
      {R"({"Name":)", "EOF while parsing a value at line 1 column 8"},
      // A failure before a syntax error later in the text is the one reported.
      {R"({"Name":1,"Count":})", "invalid type: integer `1`, expected a string at line 1 column 9"},
  };
  // Rows share the loop, so the input is printed to identify the one that failed.
  for (const auto& c : cases) EXPECT_EQ(outcome<Outer>(c.text), c.error) << "input: " << c.text;

  // The surplus element is an error of the array's end: the comma is eaten, the cursor stands at
  // offset 10, and the unread `3` is counted as column 11.
  EXPECT_EQ(outcome<Inner>(R"(["t",true,3])"), "trailing characters at line 1 column 11");
  // The record itself ends at column 12; the failure comes from the check that only whitespace
  // follows the top-level value.
  EXPECT_EQ(outcome<Inner>(R"({"Text":"t"} x)"), "trailing characters at line 1 column 14");
  EXPECT_EQ(outcome<Inner>("{\"Text\":\"t\"}\r\n"), R"(ok: Inner { text: "t", flag: None })");
  // A null still counts as having seen the key, so a second Flag is a duplicate even though the
  // first left the member empty.
  EXPECT_EQ(outcome<Inner>(R"({"Text":"t","Flag":null,"Flag":true})"), "duplicate field `Flag` at line 1 column 30");
  // Text is not converted to a boolean, even when it spells one.
  EXPECT_EQ(outcome<Inner>(R"({"Text":"t","Flag":"true"})"),
            "invalid type: string \"true\", expected a boolean at line 1 column 25");
}

// Missing and null give the same result, but false is a held value and must not collapse into
// None.
TEST(JsonRecord, OptionalMembersMissingOrNullHoldNothing) {
  EXPECT_EQ(outcome<Inner>(R"({"Text":"t"})"), R"(ok: Inner { text: "t", flag: None })");
  EXPECT_EQ(outcome<Inner>(R"({"Flag":null,"Text":"t"})"), R"(ok: Inner { text: "t", flag: None })");
  EXPECT_EQ(outcome<Inner>(R"({"Flag":false,"Text":"t"})"), R"(ok: Inner { text: "t", flag: Some(false) })");
}

TEST(JsonRecord, KeysMatchExactly) {
  EXPECT_EQ(outcome<First>(R"({"x":1})"), "missing field `X` at line 1 column 7");
  EXPECT_EQ(outcome<First>(R"({"\u0058":1})"), "ok: First { x: 1 }");
  EXPECT_EQ(outcome<First>(R"({"X ":1})"), "missing field `X` at line 1 column 8");
}

TEST(JsonRecord, AliasesReadAsTheirField) {
  EXPECT_EQ(outcome<Aliased>(R"({"value":"a"})"), R"(ok: Aliased { value: "a" })");
  EXPECT_EQ(outcome<Aliased>(R"({"VALUE":"a"})"), R"(ok: Aliased { value: "a" })");
  // Two spellings of one field count as a repeat. The message gives the main key, not the alias
  // met in the text, and column 20 is the end of `"VALUE"`.
  EXPECT_EQ(outcome<Aliased>(R"({"Value":"x","VALUE":"y"})"), "duplicate field `Value` at line 1 column 20");
  EXPECT_EQ(to_text(Aliased{"v"}), R"({"Value":"v"})");
}

TEST(JsonRecord, WritesCompactInMemberOrder) {
  Outer o;
  // The quotation mark and the line feed need escapes in JSON; the apostrophe and the slash are
  // written as they are.
  o.name = "n\"'/\n";
  o.count = 7;
  o.inner.text = "t";
  o.ports = {1, 65535};
  o.mode = Mode::Kiosk;
  // Inserted as b then a, but std::map iterates in key order, so the text has a first.
  o.dims = {{"b", "2"}, {"a", "1"}};
  std::string text = to_text(o);
  EXPECT_EQ(
      text,
      R"({"Name":"n\"'/\n","Count":7,"Inner":{"Text":"t","Flag":null},"Ports":[1,65535],"Note":null,"Mode":"Kiosk","Dims":{"a":"1","b":"2"}})");
  EXPECT_EQ(
      debug_form(o),
      R"(Outer { name: "n\"'/\n", count: 7, inner: Inner { text: "t", flag: None }, ports: [1, 65535], note: None, mode: Kiosk, dims: {"a": "1", "b": "2"} })");
  auto back = from_text<Outer>(text);
  ASSERT_TRUE(back.ok());
  // Outer has no equality operator, so the round trip is compared through the written text.
  EXPECT_EQ(to_text(*back), text);
}

// Besides the plain string, an object with the wire name as its only key and null as its value is
// accepted. Names must match exactly, including case and spaces. The from_value calls repeat these
// rules on an already parsed value, where failure is only a false return without message or
// position.
TEST(JsonEnum, ReadsByWireNameOrOneMemberObject) {
  EXPECT_EQ(outcome<Mode>(R"("Kiosk")"), "ok: Kiosk");
  EXPECT_EQ(outcome<Mode>(R"({"Kiosk":null})"), "ok: Kiosk");
  EXPECT_EQ(outcome<Mode>(R"( { "Normal" : null } )"), "ok: Normal");
  EXPECT_EQ(outcome<Mode>(R"({"Kiosk":1})"), "invalid type: integer `1`, expected unit at line 1 column 10");
  // Column 13 is the end of the null: a second member is refused at the comma, whatever it
  // contains.
  EXPECT_EQ(outcome<Mode>(R"({"Kiosk":null,"Normal":null})"), "expected value at line 1 column 13");
  EXPECT_EQ(outcome<Mode>(R"({})"), "expected value at line 1 column 2");
  EXPECT_EQ(outcome<Mode>(R"(" Kiosk")"), "unknown variant ` Kiosk`, expected `Normal` or `Kiosk` at line 1 column 8");
  // A bare null is no enumeration value; null has a meaning only inside the one-member object.
  EXPECT_EQ(outcome<Mode>("null"), "expected value at line 1 column 1");
  Mode m;
  EXPECT_TRUE(from_value(*parse_json_value(R"({"Normal":null})"), m));
  EXPECT_EQ(m, Mode::Normal);
  EXPECT_FALSE(from_value(*parse_json_value(R"({"Normal":1})"), m));
  EXPECT_FALSE(from_value(*parse_json_value(R"({"Normal":null,"Kiosk":null})"), m));
  EXPECT_FALSE(from_value(*parse_json_value(R"("normal")"), m));
  EXPECT_EQ(to_text(Mode::Kiosk), R"("Kiosk")");
  EXPECT_EQ(enum_from_name<Mode>("Normal"), Mode::Normal);
  EXPECT_EQ(enum_from_name<Mode>("normal"), std::nullopt);
}

TEST(JsonEnum, DeclaredWithItsNamesInOneList) {
  // The list order sets the numeric values from 0 without gaps, and the member without a wire name
  // takes a number like the others.
  static_assert(static_cast<int>(Light::Red) == 0 && static_cast<int>(Light::Amber) == 1 &&
                static_cast<int>(Light::Green) == 2 && static_cast<int>(Light::Rest) == 3);
  static_assert(std::is_same_v<std::underlying_type_t<Light>, int>);
  EXPECT_EQ(EnumTraits<Light>::name, "Light");
  EXPECT_EQ(to_text(Lamp{Light::Amber}), R"({"Light":"amber_Light"})");
  EXPECT_EQ(outcome<Lamp>(R"({"Light":"amber_Light"})"), "ok: Lamp { light: amber_Light }");
  EXPECT_EQ(outcome<Lamp>(R"({"Light":{"RED":null}})"), "ok: Lamp { light: RED }");
  // The C++ name Amber is not accepted, since only the wire name `amber_Light` reads as that
  // member. Debug output uses the wire name too. With three names the message says `expected one
  // of`, where Mode's two are joined by `or`.
  EXPECT_EQ(outcome<Lamp>(R"({"Light":"Amber"})"),
            "unknown variant `Amber`, expected one of `RED`, `amber_Light`, `Green` at line 1 column 16");
  // The member without a name: no text reads as it, it is written as the empty text.
  EXPECT_EQ(outcome<Light>(R"("Rest")"),
            "unknown variant `Rest`, expected one of `RED`, `amber_Light`, `Green` at line 1 column 6");
  EXPECT_EQ(outcome<Light>(R"("")"),
            "unknown variant ``, expected one of `RED`, `amber_Light`, `Green` at line 1 column 2");
  EXPECT_EQ(to_text(Light::Rest), R"("")");
  EXPECT_EQ(enum_name(Light::Rest), "");
  EXPECT_EQ(enum_from_name<Light>("Green"), Light::Green);

  // Two members share the wire name X, so a text X could not tell them apart. The check must
  // reject this table and accept the one declared for Light, both at compile time.
  constexpr std::array<std::pair<Light, std::string_view>, 2> shared{{{Light::Red, "X"}, {Light::Green, "X"}}};
  static_assert(!detail::distinct_wire_names(shared));
  static_assert(detail::distinct_wire_names(EnumTraits<Light>::values));
}

// The first alternative that reads wins. With both X and Y present, First is chosen and Y is
// skipped as unknown; if X is a string or 70000, above the 16-bit limit of 65535, First fails and
// Second is tried. The one-element arrays are told apart by value type alone. A repeated X fails
// First, and Second lacks its Y, so nothing matches. Broken syntax such as `{"X":[}` is reported
// as itself and not as a mismatch.
TEST(JsonUnion, TriesAlternativesInDeclaredOrder) {
  struct {
    const char* text;
    // The mismatch column is where reading of the enclosing object stopped. For
    // `{"Id":"a","Choice":{}}` the outer brace is consumed, giving 22. With ` ,"Z":1` after the
    // union only the space is passed, from 21 to 22, and the comma stays unread.
    const char* result;
  } cases[] = {
      {R"({"Id":"a","Choice":{"X":5}})", R"(ok: Holder { id: "a", choice: First(First { x: 5 }) })"},
      {R"({"Id":"a","Choice":{"X":5,"Y":"s"}})", R"(ok: Holder { id: "a", choice: First(First { x: 5 }) })"},
      {R"({"Id":"a","Choice":{"X":"5","Y":"s"}})", R"(ok: Holder { id: "a", choice: Second(Second { y: "s" }) })"},
      {R"({"Id":"a","Choice":{"X":70000,"Y":"s"}})", R"(ok: Holder { id: "a", choice: Second(Second { y: "s" }) })"},
      {R"({"Id":"a","Choice":"plain"})", R"(ok: Holder { id: "a", choice: Str("plain") })"},
      {R"({"Id":"a","Choice":[7]})", R"(ok: Holder { id: "a", choice: First(First { x: 7 }) })"},
      {R"({"Id":"a","Choice":["s"]})", R"(ok: Holder { id: "a", choice: Second(Second { y: "s" }) })"},
      {R"({"Id":"a","Choice":{"X":5,"X":6}})",
       "data did not match any variant of untagged enum Choice at line 1 column 33"},
      {R"({"Id":"a","Choice":{}})", "data did not match any variant of untagged enum Choice at line 1 column 22"},
      {R"({"Id":"a","Choice":{} ,"Z":1})",
       "data did not match any variant of untagged enum Choice at line 1 column 22"},
      {R"({"Id":"a","Choice":null})", "data did not match any variant of untagged enum Choice at line 1 column 24"},
      {R"({"Id":"a","Choice":{"X":[}})", "expected value at line 1 column 26"},
      {R"({"Choice":"s"})", "missing field `Id` at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Holder>(c.text), c.result) << "input: " << c.text;
  Holder h{"i", Choice{Second{"q"}}};
  // The alternative is written bare, with no label, so reading it back depends on the declared
  // order again.
  EXPECT_EQ(to_text(h), R"({"Id":"i","Choice":{"Y":"q"}})");
  h.choice.value = std::string("w");
  EXPECT_EQ(to_text(h), R"({"Id":"i","Choice":"w"})");
}

// A map accepts a repeated key and keeps the last value, whereas a record treats a repeated field
// as a failure.
TEST(JsonMap, LaterRepeatedKeyWins) {
  auto r = from_text<std::map<std::string, std::string>>(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->at("a"), "3");
  EXPECT_EQ(r->size(), 2u);
  using Map = std::map<std::string, std::string>;
  // Column 0 because the bracket is only looked at and nothing has been consumed.
  EXPECT_EQ(outcome<Map>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(JsonSecret, ReadsWritesAndNeverPrints) {
  auto r = from_text<Secretive>(R"({"User":"u","Password":"p\u00e4ss"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->password.as_str(), "p\xc3\xa4ss");
  EXPECT_EQ(debug_form(*r), R"(Secretive { user: "u", password: <redacted> })");
  SecretText text = to_secret_text(*r);
  // The secret is present in the written JSON, with the letter as raw UTF-8 instead of an escape.
  // Only the debug form hides it, so the output of to_text must be handled as a secret as well.
  EXPECT_EQ(text.as_str(), "{\"User\":\"u\",\"Password\":\"p\xc3\xa4ss\"}");
  EXPECT_EQ(text.as_str(), to_text(*r));
}

// A number where a secret text belongs (a code sent as a number) fails without its digits; the
// same number for a plain text is quoted, and the positions are the same.
TEST(JsonSecret, AFailureNeverQuotesTheNumberMeantForASecret) {
  // The column still shows how long the number was: nine digits from offset 23 end at 32, and the
  // minus sign makes it 33. A boolean is still named, and User, a plain text in the same record,
  // keeps its number quoted.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"User":"u","Password":918273645})",
       "invalid type: integer `<redacted>`, expected a string at line 1 column 32"},
      {R"({"User":"u","Password":-918273645})",
       "invalid type: integer `<redacted>`, expected a string at line 1 column 33"},
      {R"({"User":"u","Password":9182.73645})",
       "invalid type: floating point `<redacted>`, expected a string at line 1 column 33"},
      {R"({"User":"u","Password":true})", "invalid type: boolean `true`, expected a string at line 1 column 27"},
      {R"({"User":918273645,"Password":"p"})",
       "invalid type: integer `918273645`, expected a string at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Secretive>(c.text);
    // Ends the test if the text was read after all, because the next line needs an error to look
    // at.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

// A record that holds a secret, met as a string or a number (a record sent twice encoded, its
// text as a JSON string), fails without quoting it, also inside a list, a map or an optional
// value; a record without a secret still quotes what it found.
TEST(JsonSecret, AFailureNeverQuotesTheValueFoundForARecordHoldingASecret) {
  // The property is found through list and optional wrappers, so a failure on the outer value can
  // be concealed before any record is reached.
  EXPECT_TRUE(holds_secret<Secretive>());
  EXPECT_TRUE(holds_secret<std::vector<std::optional<Secretive>>>());
  EXPECT_FALSE(holds_secret<Outer>());
  struct {
    // Holds the finished result, not the input, because each row reads a different type and a loop
    // variable could not carry that type. The first row ends at column 42, as each escaped
    // quotation mark counts as two bytes of the text.
    std::string outcome;
    const char* error;
  } cases[] = {
      {outcome<Secretive>(R"("{\"User\":\"u\",\"Password\":\"s3cr3t\"}")"),
       "invalid type: string \"<redacted>\", expected struct Secretive at line 1 column 42"},
      {outcome<Secretive>(R"(918273645)"),
       "invalid type: integer `<redacted>`, expected struct Secretive at line 1 column 9"},
      {outcome<Secretive>(R"(true)"), "invalid type: boolean `true`, expected struct Secretive at line 1 column 4"},
      {outcome<std::vector<Secretive>>(R"("s3cr3t")"),
       "invalid type: string \"<redacted>\", expected a sequence at line 1 column 8"},
      {outcome<std::vector<Secretive>>(R"(["s3cr3t"])"),
       "invalid type: string \"<redacted>\", expected struct Secretive at line 1 column 9"},
      {outcome<std::map<std::string, Secretive>>(R"("s3cr3t")"),
       "invalid type: string \"<redacted>\", expected a map at line 1 column 8"},
      {outcome<std::optional<Secretive>>(R"("s3cr3t")"),
       "invalid type: string \"<redacted>\", expected struct Secretive at line 1 column 8"},
      // Where no secret belongs, the value is quoted.
      {outcome<Inner>(R"("t")"), "invalid type: string \"t\", expected struct Inner at line 1 column 3"},
      {outcome<std::vector<Inner>>(R"("t")"), "invalid type: string \"t\", expected a sequence at line 1 column 3"},
      {outcome<Inner>(R"(918273645)"), "invalid type: integer `918273645`, expected struct Inner at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.outcome, c.error);
}

// -0 is classified as a float, so it is written back as -0.0 and does not keep its spelling. The
// debug form names the kind of each generic value, which the forms of the typed records do not.
TEST(JsonValueMember, HoldsAnyJsonAndIsRequired) {
  // A generic value member: present with any value (null included) or the record fails.
  auto v = from_text<std::vector<Value>>(R"([{"a":[1,2]},null,"s",-0])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_text(*v), R"([{"a":[1,2]},null,"s",-0.0])");
  EXPECT_EQ(debug_form(*v), R"([Object {"a": Array [Number(1), Number(2)]}, Null, String("s"), Number(-0.0)])");
}

}  // namespace
}  // namespace corvanes::json
