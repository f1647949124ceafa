#include "common/secret/secret_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/support/secret_releases.hpp"

namespace corvanes {
namespace {

TEST(SecretText, KeepsItsTextAndPrintsRedacted) {
  SecretText secret("hunter2");
  EXPECT_EQ(secret.as_str(), "hunter2");
  EXPECT_EQ(fmt::format("{}", secret), "<redacted>");
  EXPECT_EQ(fmt::format("password={}!", secret), "password=<redacted>!");
  std::ostringstream out;
  out << secret;
  EXPECT_EQ(out.str(), "<redacted>");
}

TEST(SecretText, LivesOnTheHeapEvenWhenShort) {
  SecretText secret("a");
  const char* bytes = secret.as_str().data();
  EXPECT_TRUE(bytes < reinterpret_cast<const char*>(&secret) ||
              bytes >= reinterpret_cast<const char*>(&secret) + sizeof(secret));
}

TEST(SecretText, CopiesMovesAndCompares) {
  SecretText a("one");
  SecretText b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a.as_str().data(), b.as_str().data());
  SecretText c = std::move(a);
  EXPECT_EQ(c.as_str(), "one");
  EXPECT_TRUE(a.empty());
  b.assign("two");
  EXPECT_FALSE(b == c);
  b = c;
  EXPECT_EQ(b.as_str(), "one");
}

TEST(SecretText, AssignFromItsOwnBytes) {
  SecretText a("abcdef");
  a.assign(a.as_str().substr(2));
  EXPECT_EQ(a.as_str(), "cdef");
}

TEST(SecretText, AppendKeepsEmbeddedNulAndGrows) {
  SecretText a;
  for (int i = 0; i < 100; ++i) a.push_back(static_cast<char>(i));
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a.as_str()[0], '\0');
  EXPECT_EQ(a.as_str()[99], 99);
}

// A view into its own bytes stays readable while the text grows: the old buffer is released
// only after the bytes are copied (the sanitizer build catches a read of the freed buffer).
TEST(SecretText, AppendOfItsOwnBytes) {
  SecretText a("abcdef");
  a.append(a.as_str());  // twice the size: grows
  EXPECT_EQ(a.as_str(), "abcdefabcdef");
  a.append(a.as_str().substr(3, 4));  // grows again
  EXPECT_EQ(a.as_str(), "abcdefabcdefdefa");

  SecretText b("xyz");
  b.reserve(6);
  b.append(b.as_str());  // fits: no growth
  EXPECT_EQ(b.as_str(), "xyzxyz");
  b.append(b.as_str().substr(5));
  EXPECT_EQ(b.as_str(), "xyzxyzz");
}

TEST(SecretText, WipeZeroesTheWholeCapacity) {
  std::string text(64, 'x');
  text.resize(3);
  const char* bytes = text.data();
  wipe(text);
  EXPECT_TRUE(text.empty());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], '\0') << i;
}

// Each way a buffer goes (destruction, clear, growth, replacement by a move, assignment from its
// own bytes) passes the hook once, after the bytes were zeroed; an empty text releases nothing
// and the removed hook sees nothing more.
TEST(SecretText, TheReleaseHookSeesEveryBufferZeroed) {
  auto releases = std::make_optional<testing::SecretReleases>();
  const struct {
    const char* name;
    void (*run)();
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"destruction", [] { SecretText a("secret"); }, {6}},
      {"clear",
       [] {
         SecretText a("secret");
         a.clear();
         a.clear();
       },
       {6}},
      {"empty",
       [] {
         SecretText a;
         SecretText b("");
       },
       {}},
      {"growth by append",
       [] {
         SecretText a("abc");
         a.append("defg");
       },
       {3, 7}},
      {"growth by push_back",
       [] {
         SecretText a("ab");
         a.push_back('c');
       },
       {2, 4}},
      {"reserve",
       [] {
         SecretText a("abc");
         a.reserve(10);
         a.reserve(4);
       },
       {3, 10}},
      {"move over a text",
       [] {
         SecretText a("one");
         SecretText b("three");
         b = std::move(a);
       },
       {5, 3}},
      {"assign from own bytes",
       [] {
         SecretText a("abcdef");
         a.assign(a.as_str().substr(2));
       },
       {6, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    releases->clear();
    c.run();
    std::vector<std::size_t> sizes;
    for (const auto& release : releases->seen()) {
      sizes.push_back(release.size);
      EXPECT_TRUE(release.zero) << "a buffer of " << release.size << " bytes was released unwiped";
    }
    EXPECT_EQ(sizes, c.sizes);
  }
  releases->clear();
  SecretText::set_release_observer(nullptr);
  { SecretText a("secret"); }
  EXPECT_TRUE(releases->seen().empty());
  releases.reset();
}

}  // namespace
}  // namespace corvanes
