#pragma once

// The buffers secret texts give back, as the release hook of SecretText shows them: while a
// SecretReleases lives, every buffer a SecretText releases (on any thread) is noted with its
// address, its size and whether it was all zeros. There is one hook per process: one
// SecretReleases at a time.
//
//   corvanes::testing::SecretReleases releases;
//   client.connect("gw-secret", target, ...);
//   EXPECT_GE(releases.wiped_copies_of(std::strlen("gw-secret")), 1u);

#include <cstddef>
#include <vector>

namespace corvanes::testing {

class SecretReleases {
 public:
  struct Release {
    const char* bytes = nullptr;  // where the buffer was (released: compare it, never read it)
    std::size_t size = 0;
    bool zero = false;  // all its bytes were zero when it was released
  };

  // Sets the hook, with no release seen yet.
  SecretReleases();
  // Removes the hook.
  ~SecretReleases();
  SecretReleases(const SecretReleases&) = delete;
  SecretReleases& operator=(const SecretReleases&) = delete;

  // The releases seen since the hook was set or last cleared, in order.
  std::vector<Release> seen() const;
  // Forgets the releases seen so far.
  void clear();
  // How many of the releases seen so far were at least `size` bytes long; each release seen must
  // have been all zeros, or the test fails, naming its size. Forgets them.
  std::size_t wiped_copies_of(std::size_t size);
};

}  // namespace corvanes::testing
