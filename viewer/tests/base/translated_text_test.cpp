// Translated texts with values, over a test catalogue of language "xx" compiled into the build
// tree (VYX_TEST_LOCALE_DIR).

#include "viewer/src/base/translated_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <pango/pango.h>

#include <clocale>
#include <string>
#include <vector>

#include "viewer/src/base/server_text.hpp"

namespace viewer::base {
namespace {

class TranslatedText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first lookup: the catalogue's language, a locale in which the language list is
    // read, and the folder of the test catalogue.
    g_setenv("LANGUAGE", "xx", TRUE);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
    ASSERT_NE(bindtextdomain(kViewerTextDomain, VYX_TEST_LOCALE_DIR), nullptr);
    ASSERT_NE(bind_textdomain_codeset(kViewerTextDomain, "UTF-8"), nullptr);
    ASSERT_STREQ(translate("Streaming metrics"), "Mesures du flux") << "the test catalogue is not in use";
  }
};

struct Case {
  const char* english;
  std::vector<std::string> values;
  const char* expected;
};

TEST_F(TranslatedText, ValuesGoIntoTheTranslationInOrder) {
  const Case cases[] = {
      // No value.
      {"Streaming metrics", {}, "Mesures du flux"},
      // One value, taken as it is.
      {"Print document {} is ready.", {"scan.pdf"}, "Le document scan.pdf est prêt."},
      {"Print document {} is ready.", {""}, "Le document  est prêt."},
      {"Print document {} is ready.", {"R&D <v2>.pdf"}, "Le document R&D <v2>.pdf est prêt."},
      // Three values, at the translation's places, in order.
      {"{} of {} files from {}", {"2", "10", "host"}, "2 fichiers sur 10, depuis host"},
      // A value that holds "{}" is not a place for the next value.
      {"{} of {} files from {}", {"{}", "{}{}", "x"}, "{} fichiers sur {}{}, depuis x"},
      // Adjacent places.
      {"{}{}", {"a", "b"}, "[a|b]"},
      // A surplus "{}" of the translation: what follows the first surplus one is dropped.
      {"Copied {}", {"a.txt"}, "Copié a.txt vers "},
      {"{}{}", {"a"}, "[a|"},
      {"{} of {} files from {}", {}, ""},
      // A translation with fewer "{}" than values: the English text.
      {"Moved {} to {}", {"a.txt", "Documents"}, "Moved a.txt to Documents"},
      {"Print document {} is ready.", {"a", "b"}, "Print document a is ready."},
      // No translation: the English text, with its values.
      {"Not translated: {} and {}", {"one", "two"}, "Not translated: one and two"},
      {"Not translated", {}, "Not translated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(translated_text_with(c.english, c.values), c.expected);
  }
}

TEST_F(TranslatedText, ValuesOfAnyFormattableType) {
  EXPECT_EQ(translated_text("{} of {} files from {}", 2, 10u, std::string("host")), "2 fichiers sur 10, depuis host");
  EXPECT_EQ(translated_text("Streaming metrics"), "Mesures du flux");
}

struct Markup {
  std::string text;
  std::string bold;
};

// The text of `markup` as Pango shows it and the part of it in bold; fails when Pango refuses it.
Markup parse(const std::string& markup) {
  PangoAttrList* attributes = nullptr;
  char* text = nullptr;
  GError* error = nullptr;
  if (!pango_parse_markup(markup.c_str(), -1, 0, &attributes, &text, nullptr, &error)) {
    ADD_FAILURE() << "Pango refuses \"" << markup << "\": " << error->message;
    g_error_free(error);
    return {};
  }
  Markup result{text, {}};
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  do {
    auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
    if (weight && weight->value >= PANGO_WEIGHT_BOLD) {
      int start = 0, end = 0;
      pango_attr_iterator_range(it, &start, &end);
      end = std::min<int>(end, static_cast<int>(result.text.size()));
      result.bold += result.text.substr(start, end - start);
    }
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  pango_attr_list_unref(attributes);
  g_free(text);
  return result;
}

TEST_F(TranslatedText, TheMarkupFormEscapesValuesAndKeepsTheMessagesMarkup) {
  const std::string name = "R&D <v2>.pdf";
  const std::string markup = translated_markup("Delete <b>{}</b> from the remote storage?", name);
  EXPECT_EQ(markup, "Supprimer <b>R&amp;D &lt;v2&gt;.pdf</b> du stockage distant ?");
  const Markup shown = parse(markup);
  EXPECT_EQ(shown.text, "Supprimer R&D <v2>.pdf du stockage distant ?");
  EXPECT_EQ(shown.bold, name);

  // Values that would be markup, quotes and an apostrophe all show literally.
  for (const std::string value : {"<b>bold</b>", "\"quoted\" & 'single'", "a</b><i>", "&amp;", ""}) {
    SCOPED_TRACE(value);
    const Markup each = parse(translated_markup("Delete <b>{}</b> from the remote storage?", value));
    EXPECT_EQ(each.bold, value);
    EXPECT_EQ(each.text, "Supprimer " + value + " du stockage distant ?");
  }

  // The plain form gives the same value unescaped, which Pango would refuse as markup.
  EXPECT_EQ(translated_text("Delete <b>{}</b> from the remote storage?", name),
            "Supprimer <b>R&D <v2>.pdf</b> du stockage distant ?");
  // The fallback to English escapes too.
  EXPECT_EQ(translated_markup("Moved {} to {}", "a&b", "<c>"), "Moved a&amp;b to &lt;c&gt;");
}

// ---- Texts from the server

// Valid UTF-8 as the server text's repair; markup that Pango reads back as that repaired text;
// and the collaborator's form, which keeps markup that parses and shows the rest as plain text.
TEST(ServerText, EveryServerTextBecomesValidUtf8AndEscapedMarkupShowsIt) {
  struct Row {
    std::string input;
    std::string valid;    // valid_text
    std::string escaped;  // markup_escaped
  };
  const std::string fffd = "\xef\xbf\xbd";
  const std::vector<Row> rows = {
      {"", "", ""},
      {"scan.pdf", "scan.pdf", "scan.pdf"},
      {"R&D <v2>.pdf", "R&D <v2>.pdf", "R&amp;D &lt;v2&gt;.pdf"},
      {"caf\xe9.pdf", "caf" + fffd + ".pdf", "caf" + fffd + ".pdf"},
      {"caf\xc3\xa9.pdf", "caf\xc3\xa9.pdf", "caf\xc3\xa9.pdf"},
      // A lone continuation byte, a cut-off sequence at the end, an overlong "/", a surrogate.
      {"a\x80"
       "b",
       "a" + fffd + "b", "a" + fffd + "b"},
      {"end\xe2\x82", "end" + fffd + fffd, "end" + fffd + fffd},
      {"\xc0\xafx", fffd + fffd + "x", fffd + fffd + "x"},
      {"\xed\xa0\x80", fffd + fffd + fffd, fffd + fffd + fffd},
      // A NUL byte inside the text is no end of it.
      {std::string("a\0b", 3), "a" + fffd + "b", "a" + fffd + "b"},
      // Bad bytes next to markup characters.
      {"<\xff&>", "<" + fffd + "&>", "&lt;" + fffd + "&amp;&gt;"},
      // Control characters and a carriage return keep their place as references.
      {"a\x01\r\nb\tc", "a\x01\r\nb\tc", "a&#x1;&#13;\nb\tc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.input));
    EXPECT_EQ(valid_text(row.input), row.valid);
    EXPECT_TRUE(g_utf8_validate(row.valid.data(), static_cast<gssize>(row.valid.size()), nullptr));
    const std::string escaped = markup_escaped(row.input);
    EXPECT_EQ(escaped, row.escaped);
    // Pango reads the escaped text back as the repaired one, byte for byte.
    char* text = nullptr;
    GError* error = nullptr;
    ASSERT_TRUE(pango_parse_markup(escaped.c_str(), -1, 0, nullptr, &text, nullptr, &error))
        << (error ? error->message : "");
    EXPECT_EQ(std::string(text), row.valid);
    g_free(text);
  }

  struct Shown {
    std::string input;
    std::string label;  // markup_or_plain
  };
  const std::vector<Shown> shown = {
      {"<b>Ann</b> (owner)", "<b>Ann</b> (owner)"},
      {"Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<b>Ann", "&lt;b&gt;Ann"},
      {"<span foreground=", "&lt;span foreground="},
      {"<span foreground=\"red\">x</span>", "<span foreground=\"red\">x</span>"},
      {"<blink>x</blink>", "&lt;blink&gt;x&lt;/blink&gt;"},
      {"<b>caf\xe9</b>", "&lt;b&gt;caf" + fffd + "&lt;/b&gt;"},
      {"", ""},
  };
  for (const Shown& row : shown) {
    SCOPED_TRACE(::testing::PrintToString(row.input));
    EXPECT_EQ(markup_or_plain(row.input), row.label);
  }
}

// Values from the server with bytes that are not UTF-8 give markup that Pango reads.
TEST_F(TranslatedText, TheMarkupFormRepairsValuesThatAreNotUtf8) {
  const std::string markup = translated_markup("Print document {} is ready.", std::string("caf\xe9 & co.pdf"));
  EXPECT_EQ(parse(markup).text, "Le document caf\xef\xbf\xbd & co.pdf est pr\xc3\xaat.");
}

}  // namespace
}  // namespace viewer::base
