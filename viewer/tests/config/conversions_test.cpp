// The text conversions shared by the command line, files and URIs.
#include "viewer/src/config/conversions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace viewer::config {
namespace {

using vyx::CertificateValidationPolicy;
using vyx::RendererType;
using vyx::TransportSelection;

// Every code point with the White_Space property, as UTF-8.
const char* const kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

TEST(Conversions, EveryUnicodeWhiteSpaceIsTrimmedFromEachPart) {
  for (const char* space : kWhiteSpace) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << g_utf8_get_char(space));
    const std::string s(space);
    EXPECT_EQ(normalize_comma_list(s + "a" + s + "," + s + s + "b" + s), "a,b");
    EXPECT_EQ(normalize_comma_list(s), "");
  }
}

TEST(Conversions, CharactersOutsideWhiteSpaceStay) {
  // Format and joiner characters that look like space but are not White_Space.
  for (const char* other : {"\u200B", "\u180E", "\u2060", "\uFEFF", "x"}) {
    SCOPED_TRACE(other);
    const std::string s(other);
    EXPECT_EQ(normalize_comma_list(s + "a" + s), s + "a" + s);
  }
  // Inner white space stays; empty parts stay.
  EXPECT_EQ(normalize_comma_list("  ns::a b ,\u00A0, c"), "ns::a b,,c");
  EXPECT_EQ(normalize_comma_list(","), ",");
  EXPECT_EQ(normalize_comma_list(""), "");
  // Text that is not UTF-8 is kept as it is.
  EXPECT_EQ(normalize_comma_list(" \xff "), " \xff ");
}

TEST(Conversions, WordsAreLowerCasedInFullUnicode) {
  // Capitals outside ASCII lower-case too: "QUİC" has U+0130, whose lower case is "i̇", not
  // "i", so it is not "quic"; Cyrillic capitals stay what they are.
  EXPECT_EQ(parse_transport_selection("QuIc"), TransportSelection(TransportSelection::Quic));
  EXPECT_EQ(parse_transport_selection("WEBSOCKET"), TransportSelection(TransportSelection::Websocket));
  EXPECT_EQ(parse_transport_selection("QU\u0130C"), std::nullopt);
  EXPECT_EQ(parse_transport_selection("\u0421TRICT"), std::nullopt);
  // Fullwidth capitals lower-case to fullwidth letters, not ASCII.
  EXPECT_EQ(parse_renderer_type("\uFF27\uFF2C\uFF38"), std::nullopt);
  EXPECT_EQ(parse_renderer_type("GLX"), RendererType(RendererType::Glx));
  EXPECT_EQ(parse_certificate_validation_policy("ASK-USER"),
            CertificateValidationPolicy(CertificateValidationPolicy::AskUser));
}

TEST(Conversions, TheWordTables) {
  struct Row {
    const char* text;
    std::optional<std::int32_t> transport, policy, renderer;
  };
  const Row rows[] = {
      {"quic", 2, {}, {}},
      {"websocket", 1, {}, {}},
      {"auto", {}, {}, {}},
      {" quic", {}, {}, {}},
      {"strict", {}, 0, {}},
      {"accept-untrusted", {}, 1, {}},
      {"acceptuntrusted", {}, 1, {}},
      {"accept_untrusted", {}, {}, {}},
      {"ask-user", {}, 2, {}},
      {"askuser", {}, 2, {}},
      {"hw", {}, {}, 1},
      {"hardware", {}, {}, 1},
      {"sw", {}, {}, 2},
      {"Software", {}, {}, 2},
      {"glx", {}, {}, 3},
      {"", {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto t = parse_transport_selection(row.text);
    auto p = parse_certificate_validation_policy(row.text);
    auto r = parse_renderer_type(row.text);
    EXPECT_EQ(t ? std::optional(t->raw()) : std::nullopt, row.transport);
    EXPECT_EQ(p ? std::optional(p->raw()) : std::nullopt, row.policy);
    EXPECT_EQ(r ? std::optional(r->raw()) : std::nullopt, row.renderer);
  }
  // The load policy is compared exactly.
  EXPECT_EQ(parse_extensions_load_policy("all")->raw(), 1);
  EXPECT_EQ(parse_extensions_load_policy("only-signed")->raw(), 0);
  EXPECT_FALSE(parse_extensions_load_policy("All"));
  EXPECT_FALSE(parse_extensions_load_policy("onlysigned"));
}

TEST(Conversions, AlpnListsGoThroughTheSdk) {
  EXPECT_EQ(parse_kqt_alpn_versions(" Kqt10 ,\u3000Kqt02Draft"), "Kqt10,Kqt02Draft");
  EXPECT_EQ(parse_kqt_alpn_versions("Kqt10,Kqt10"), std::nullopt);
  EXPECT_EQ(parse_kqt_alpn_versions("Kqt10,,Kqt02Draft"), std::nullopt);
  EXPECT_EQ(parse_kqt_alpn_versions("kqt10"), std::nullopt);
  EXPECT_EQ(parse_kqt_alpn_versions(""), std::nullopt);
}

TEST(Conversions, ProxyTextsGoThroughTheSdk) {
  EXPECT_EQ(parse_proxy("none")->proxy_type(), vyx::ProxyType::None);
  EXPECT_EQ(parse_proxy("SYSTEM")->proxy_type(), vyx::ProxyType::System);
  auto http = parse_proxy("http://proxy.corvanes.example:1234");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->uri(), "http://proxy.corvanes.example:1234");
  EXPECT_FALSE(parse_proxy("ftp://proxy.corvanes.example:21"));
  EXPECT_FALSE(parse_proxy("proxy.corvanes.example"));
}

TEST(Conversions, EveryTrailingSlashGoes) {
  EXPECT_EQ(trim_trailing_slashes("/a/b///"), "/a/b");
  EXPECT_EQ(trim_trailing_slashes("/"), "");
  EXPECT_EQ(trim_trailing_slashes("//"), "");
  EXPECT_EQ(trim_trailing_slashes("/a/b"), "/a/b");
  EXPECT_EQ(trim_trailing_slashes("a/ "), "a/ ");
}

}  // namespace
}  // namespace viewer::config
