#include "client/src/sso/sso_pipe_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvanes::sso {
namespace {

using namespace std::string_view_literals;

struct KnownDigest {
  std::string_view state;
  std::string_view sha256;
};

// SHA-256 test vectors, a state with non-ASCII characters (hashed as UTF-8) and one with a
// NUL byte inside (hashed whole, not up to the NUL).
TEST(SsoPipePath, IsTmpFollowedByTheLowerCaseSha256OfTheStateBytes) {
  const KnownDigest cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"\u00e9\u20ac", "f0165711145fd4315008feb1f589eb75f63fb382417be0782a1c1cab418bc0c4"},
      {"a\0b"sv, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& [state, sha256] : cases) {
    std::string path = sso_pipe_path(state);
    EXPECT_EQ(path, "/tmp/" + std::string(sha256)) << "state of " << state.size() << " bytes";
    EXPECT_EQ(path.size(), 5u + 64u);
  }
}

}  // namespace
}  // namespace corvanes::sso
