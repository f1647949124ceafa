// The history rules without a display: what adding a text and writing the whole list leave.

#include "viewer/src/connection/history_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace viewer::connection {
namespace {

using Rows = std::vector<std::string>;

// Checks the two history rules on plain string vectors, with no widget involved: added() puts one
// text in front or returns nothing, and from_list() reduces a whole list to the allowed length.
// Each test walks a table of named cases, many of them with rows made here, where ("h", 3) gives
// h0, h1, h2.
Rows numbered(const char* prefix, int count) {
  Rows rows;
  for (int i = 0; i < count; ++i) rows.push_back(prefix + std::to_string(i));
  return rows;
}

struct AddCase {
  const char* name;
  Rows rows;
  std::string text;
  unsigned length;
  // Absent: nothing changes.
  std::optional<Rows> expected;
};

TEST(HistoryList, AddingFollowsTheByteMinimumTheLengthAndTheOrder) {
  const Rows ten = numbered("host", 10);
  Rows ten_with_new = {"new.example"};
  // Ten rows are the limit, so the new text pushes out the last one, host9.
  ten_with_new.insert(ten_with_new.end(), ten.begin(), ten.begin() + 9);
  // A moved text takes no extra place: host7 goes first and host9 stays.
  Rows ten_moved = {"host7"};
  for (const auto& row : ten)
    if (row != "host7") ten_moved.push_back(row);
  // Adding the text that is already first returns the same rows, not an absent result; absent
  // means that the text was refused or the length is 0.
  const AddCase cases[] = {
      {"two bytes", {}, "ab", 10, std::nullopt},
      {"three bytes", {}, "abc", 10, Rows{"abc"}},
      // Two characters, four bytes: long enough.
      {"two multi-byte characters", {}, "\xc3\xa9\xc3\xa9", 10, Rows{"\xc3\xa9\xc3\xa9"}},
      {"one multi-byte character", {}, "\xc3\xa9", 10, std::nullopt},
      {"empty", {"abc"}, "", 10, std::nullopt},
      {"ten rows and a new text", ten, "new.example", 10, ten_with_new},
      {"an existing text moves to the front", ten, "host7", 10, ten_moved},
      {"the first row again", {"abc", "def"}, "abc", 10, Rows{"abc", "def"}},
      {"nine rows and a new text", numbered("h", 9), "new", 10,
       [] {
         Rows r = {"new"};
         for (auto& x : numbered("h", 9)) r.push_back(x);
         return r;
       }()},
      {"length 0", {}, "abc", 0, std::nullopt},
      {"length 1 replaces", {"old"}, "new", 1, Rows{"new"}},
      {"same bytes only", {"Abc"}, "abc", 10, Rows{"abc", "Abc"}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = HistoryList::added(c.rows, c.text, c.length);
    // Stops here on a mismatch, since *c.expected is read below.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
      EXPECT_EQ(*result, *c.expected);
    }
  }
}

TEST(HistoryList, WritingAListSkipsEmptiesAndCountsRepeats) {
  Rows twelve = numbered("t", 12);
  // Thirteen texts: x twice, then d0 to d10. The first ten are x, x and d0 to d7; dropping the
  // repeat leaves nine, and d8 does not move up.
  Rows eleven_after_repeat = {"x", "x"};
  for (auto& row : numbered("d", 11)) eleven_after_repeat.push_back(row);
  Rows nine = {"x"};
  for (auto& row : numbered("d", 8)) nine.push_back(row);
  // One-byte texts stay: the three-byte minimum applies to adding only.
  const struct {
    const char* name;
    Rows texts;
    unsigned length;
    Rows expected;
  } cases[] = {
      {"empties between", {"", "a1x", "", "b2y"}, 10, {"a1x", "b2y"}},
      {"twelve distinct", twelve, 10, Rows(twelve.begin(), twelve.begin() + 10)},
      {"a repeat counts toward the length", eleven_after_repeat, 10, nine},
      {"empties do not count", {"", "", "a", "", "b"}, 2, {"a", "b"}},
      {"short texts are kept", {"a", "bb"}, 10, {"a", "bb"}},
      {"length 0", {"abc"}, 0, {}},
      {"nothing", {}, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HistoryList::from_list(c.texts, c.length), c.expected);
  }
  ASSERT_EQ(nine.size(), 9u);
}

}  // namespace
}  // namespace viewer::connection
