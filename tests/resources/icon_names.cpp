/*
 * Collects icon names from UI markup and from C and C++ text, each with the file and line where it
 * is written. Markup goes through GLib's parser, whose three callbacks share one TemplateReader.
 * Sources go through a hand-written scanner that makes a single pass, tracking open parentheses
 * and the start of the current statement to judge each string literal by its surroundings. The
 * folder walk picks one of the two by file suffix and appends its results to a shared list.
 * Unreadable input becomes an entry in that list instead of stopping the search.
 */
#include "tests/resources/icon_names.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <utility>

#include "common/glib/unique.hpp"

namespace corvanes::testing {
namespace {

// No space, slash or colon: a name, not a text, a path or a URI.
bool looks_like_icon_name(std::string_view value) {
  static const std::regex name("[A-Za-z0-9][A-Za-z0-9_.+-]*");
  // The whole value must match, so an empty string or one that starts with a hyphen is refused.
  return std::regex_match(value.begin(), value.end(), name);
}

std::string normalised(std::string_view property) {
  std::string out(property);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool names_icon_property(std::string_view property) {
  const std::string name = normalised(property);
  // The size test keeps size() - 9 from wrapping below zero on short names. For
  // "secondary_icon_name", normalised to 19 characters, the comparison starts at 10 and finds
  // "icon-name".
  return name == "gicon" || (name.size() >= 9 && name.compare(name.size() - 9, 9, "icon-name") == 0);
}

std::string strip(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// ---- Templates

struct TemplateReader {
  std::string where;
  std::vector<IconUse> uses;
  // Inside an element whose text is an icon name: the text so far and the line it starts on.
  std::optional<std::string> text;
  int line = 0;
};

void template_start(GMarkupParseContext* context, const gchar* element, const gchar** names, const gchar** values,
                    gpointer data, GError**) {
  auto* reader = static_cast<TemplateReader*>(data);
  const char* name = nullptr;
  for (int i = 0; names[i]; ++i)
    if (g_str_equal(names[i], "name")) name = values[i];
  if (!name) return;
  const bool property = g_str_equal(element, "property") && names_icon_property(name);
  const bool menu_icon =
      g_str_equal(element, "attribute") && (g_str_equal(name, "icon") || g_str_equal(name, "verb-icon"));
  if (!property && !menu_icon) return;
  // An engaged, still empty string tells template_text to start collecting. The line is stored now
  // because the text may run over several lines.
  reader->text.emplace();
  g_markup_parse_context_get_position(context, &reader->line, nullptr);
}

void template_text(GMarkupParseContext*, const gchar* text, gsize size, gpointer data, GError**) {
  auto* reader = static_cast<TemplateReader*>(data);
  // Appends because the text of one element can arrive in several calls, for example around a
  // comment or a CDATA section.
  if (reader->text) reader->text->append(text, size);
}

void template_end(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  auto* reader = static_cast<TemplateReader*>(data);
  if (!reader->text) return;
  const std::string value = strip(*reader->text);
  // Closing the capture before the path test means a rejected value cannot leak into the next
  // element.
  reader->text.reset();
  // A menu's icon may be a file or a resource; only a themed icon has a name.
  if (value.find('/') != std::string::npos || value.find(':') != std::string::npos) return;
  reader->uses.push_back({value, reader->where + ":" + std::to_string(reader->line)});
}

// ---- Sources

struct Literal {
  std::string value;
  int line = 0;
};

// An open parenthesis: the identifier before it and the last literal written directly inside it.
struct Group {
  std::string callee;
  // Kept per parenthesis, so literals inside a nested call do not disturb the property name
  // remembered for the outer one.
  std::optional<std::string> last_literal;
};

bool takes_icon_name(const std::string& callee) {
  // rfind with position 0 is a prefix test, so longer variants such as
  // g_themed_icon_new_with_default_fallbacks match too.
  return callee.find("icon_name") != std::string::npos || callee.rfind("g_themed_icon_new", 0) == 0 ||
         callee == "g_icon_new_for_string";
}

// The statement so far assigns to a variable whose name holds "icon" (any case).
bool assigns_to_icon_variable(std::string_view statement) {
  // The lookahead refuses a second equals sign, so a comparison such as icon == "a" is not taken
  // for an assignment.
  static const std::regex assignment("[A-Za-z0-9_]*[Ii][Cc][Oo][Nn][A-Za-z0-9_]*\\s*=(?!=)");
  return std::regex_search(statement.begin(), statement.end(), assignment);
}

class SourceScanner {
 public:
  SourceScanner(std::string_view text, std::string where) : text_(text), where_(std::move(where)) {}

  // Comments and quoted runs are tested before punctuation, so a parenthesis or semicolon inside
  // them never changes the groups or the statement start. The result is moved out, so a scanner is
  // good for one scan.
  std::vector<IconUse> scan() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (starts_with("//")) {
        // Stops in front of the newline, which the last branch then counts.
        skip_to("\n", false);
      } else if (starts_with("/*")) {
        skip_to("*/", true);
      } else if (c == '\'') {
        skip_quoted('\'');
      } else if (c == '"' || starts_with("R\"")) {
        // read_literal moves pos_, so the opening position is saved first; the statement text
        // examined later must end before the literal itself.
        const std::size_t start = pos_;
        literal(read_literal(), start);
      } else if (c == '(') {
        groups_.push_back({identifier_before(pos_), std::nullopt});
        ++pos_;
      } else if (c == ')') {
        // A stray closing parenthesis is ignored, since pop_back on an empty vector is undefined.
        if (!groups_.empty()) groups_.pop_back();
        ++pos_;
      } else if (c == ';' || c == '{' || c == '}') {
        statement_start_ = pos_ + 1;
        // The depth need not be zero: in f([] { icon = "a"; }) the brace opens a statement at
        // depth 1, and the literal is at depth 1 as well. In icon = pick("a") the literal is one
        // level deeper than its statement, so it does not count as assigned.
        statement_depth_ = groups_.size();
        ++pos_;
      } else {
        if (c == '\n') ++line_;
        ++pos_;
      }
    }
    return std::move(uses_);
  }

 private:
  bool starts_with(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }

  void skip_to(std::string_view end, bool past) {
    const auto found = text_.find(end, pos_);
    const std::size_t stop = found == std::string_view::npos ? text_.size() : found + (past ? end.size() : 0);
    line_ += static_cast<int>(std::count(text_.begin() + pos_, text_.begin() + stop, '\n'));
    pos_ = stop;
  }

  // Past a quoted run that starts at pos_, its escapes included; its contents.
  std::string skip_quoted(char quote) {
    std::string value;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n') {
      // Takes the backslash together with the character after it, so an escaped quote does not end
      // the run. Escapes stay undecoded, and the backslash later makes looks_like_icon_name refuse
      // the literal.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) value += text_[pos_++];
      value += text_[pos_++];
    }
    if (pos_ < text_.size() && text_[pos_] == quote) ++pos_;
    return value;
  }

  Literal read_literal() {
    // The line is taken before anything is consumed, so a raw string over several lines is
    // reported where it starts.
    Literal literal{{}, line_};
    if (text_[pos_] == '"') {
      literal.value = skip_quoted('"');
      return literal;
    }
    // R"delimiter( ... )delimiter"
    const auto open = text_.find('(', pos_);
    if (open == std::string_view::npos) {
      pos_ = text_.size();
      return literal;
    }
    // For R"x(a)x" the delimiter is the single character between the quote and the parenthesis,
    // and the closing text is )x", which leaves a as the value.
    const std::string close = ")" + std::string(text_.substr(pos_ + 2, open - pos_ - 2)) + "\"";
    const auto end = text_.find(close, open);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    literal.value = std::string(text_.substr(open + 1, stop - open - 1));
    line_ += static_cast<int>(std::count(literal.value.begin(), literal.value.end(), '\n'));
    // Without a closing text, stop is already the end, and the minimum keeps pos_ from passing it.
    pos_ = std::min(text_.size(), stop + close.size());
    return literal;
  }

  std::string identifier_before(std::size_t at) const {
    std::size_t end = at;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text_[end - 1]))) --end;
    std::size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text_[start - 1])) || text_[start - 1] == '_'))
      --start;
    return std::string(text_.substr(start, end - start));
  }

  void literal(const Literal& literal, std::size_t start) {
    Group* group = groups_.empty() ? nullptr : &groups_.back();
    // The suffix alone has nine characters, so something must precede it.
    const bool symbolic = literal.value.size() > 9 && literal.value.ends_with("-symbolic");
    const bool argument = group && takes_icon_name(group->callee);
    // In g_object_set(w, "icon-name", "go-home", nullptr) the first literal is remembered and the
    // second is reported because of it. Unlike in templates, "gicon" does not count here.
    const bool property_value = group && group->last_literal && names_icon_property(*group->last_literal) &&
                                normalised(*group->last_literal) != "gicon";
    const bool assigned = groups_.size() == statement_depth_ && statement_start_ <= start &&
                          assigns_to_icon_variable(text_.substr(statement_start_, start - statement_start_));
    if ((symbolic || argument || property_value || assigned) && looks_like_icon_name(literal.value))
      uses_.push_back({literal.value, where_ + ":" + std::to_string(literal.line)});
    // Updated last, and for unreported literals too, because the tests above need the literal
    // before this one.
    if (group) group->last_literal = literal.value;
  }

  std::string_view text_;
  std::string where_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<Group> groups_;
  std::size_t statement_start_ = 0;
  std::size_t statement_depth_ = 0;
  std::vector<IconUse> uses_;
};

// ---- Folders

bool has_suffix(const std::string& name, std::initializer_list<const char*> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](const char* s) { return g_str_has_suffix(name.c_str(), s); });
}

void collect(const std::string& source_tree, const std::string& folder, std::vector<IconUse>& uses) {
  const std::string path = source_tree + "/" + folder;
  glib::Unique<GDir> listing(g_dir_open(path.c_str(), 0, nullptr));
  if (!listing) {
    uses.push_back({"<unreadable: " + folder + ">", folder});
    return;
  }
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(listing.get())) names.emplace_back(name);
  // GLib promises no order for directory entries; sorting makes the results repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string relative = folder + "/" + name;
    const std::string full = source_tree + "/" + relative;
    if (g_file_test(full.c_str(), G_FILE_TEST_IS_DIR)) {
      collect(source_tree, relative, uses);
      continue;
    }
    const bool ui = has_suffix(name, {".ui"});
    if (!ui && !has_suffix(name, {".c", ".h", ".cpp", ".hpp"})) continue;
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(full.c_str(), &contents, &size, nullptr)) {
      uses.push_back({"<unreadable: " + relative + ">", relative});
      continue;
    }
    // The copy lets the GLib buffer be freed before scanning.
    const std::string text(contents, size);
    g_free(contents);
    auto found = ui ? icon_names_in_template(text, relative) : icon_names_in_source(text, relative);
    uses.insert(uses.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
}

}  // namespace

std::vector<IconUse> icon_names_in_template(std::string_view text, const std::string& where) {
  TemplateReader reader{where, {}, std::nullopt, 0};
  // GMarkupParser's fields run start, end, text, so the end callback comes before the text one.
  static const GMarkupParser parser = {template_start, template_end, template_text, nullptr, nullptr};
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &reader, nullptr);
  glib::Unique<GError> error;
  // end_parse runs only after a successful parse, and it catches markup that stops with elements
  // still open. Uses found before an error are kept, with the unreadable entry after them.
  const bool parsed =
      g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), error.out()) &&
      g_markup_parse_context_end_parse(context, error.out());
  g_markup_parse_context_free(context);
  if (!parsed) reader.uses.push_back({"<unreadable: " + std::string(error->message) + ">", where});
  return std::move(reader.uses);
}

std::vector<IconUse> icon_names_in_source(std::string_view text, const std::string& where) {
  return SourceScanner(text, where).scan();
}

std::vector<IconUse> icon_names_in_folders(const std::string& source_tree, const std::vector<std::string>& folders) {
  std::vector<IconUse> uses;
  for (const std::string& folder : folders) collect(source_tree, folder, uses);
  return uses;
}

}  // namespace corvanes::testing
