// Translated texts with values, over a test catalogue of language "xx" compiled into the build
// tree (VYX_TEST_LOCALE_DIR).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <pango/pango.h>

#include <clocale>
#include <string>
#include <vector>

#include "viewer/src/base/translated_text.hpp"
#include "viewer/tests/dialogs/session_dialog_test.hpp"

namespace viewer {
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

}  // namespace
}  // namespace viewer
