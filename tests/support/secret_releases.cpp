/*
 * Collects, in one process-wide list behind a mutex, what the release hook reports, for tests to
 * read or count. The objects hold no list of their own.
 */
#include "tests/support/secret_releases.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "common/secret/secret_text.hpp"

namespace corvanes::testing {
namespace {

// The hook takes a plain function: what it sees goes here, behind a lock, as a release may come
// on any thread.
std::mutex releases_mutex;
std::vector<SecretReleases::Release> releases_seen;

void note_release(const char* bytes, std::size_t size) {
  bool zero = true;
  // The bytes are examined during the hook call, since only their address is kept. An empty buffer
  // counts as zero.
  for (std::size_t i = 0; i < size; ++i) zero = zero && bytes[i] == '\0';
  std::lock_guard lock(releases_mutex);
  releases_seen.push_back({bytes, size, zero});
}

}  // namespace

SecretReleases::SecretReleases() {
  clear();
  SecretText::set_release_observer(&note_release);
}

SecretReleases::~SecretReleases() {
  SecretText::set_release_observer(nullptr);
  clear();
}

std::vector<SecretReleases::Release> SecretReleases::seen() const {
  std::lock_guard lock(releases_mutex);
  return releases_seen;
}

void SecretReleases::clear() {
  std::lock_guard lock(releases_mutex);
  releases_seen.clear();
}

std::size_t SecretReleases::wiped_copies_of(std::size_t size) {
  std::vector<Release> seen;
  {
    std::lock_guard lock(releases_mutex);
    // Taking the list empties it under the lock, so a second call counts only newer releases.
    seen.swap(releases_seen);
  }
  std::size_t copies = 0;
  for (const Release& release : seen) {
    EXPECT_TRUE(release.zero) << "a buffer of " << release.size << " bytes was released unwiped";
    // Sizes 16 and 4 asked about 9 give 1, though both must be zero.
    if (release.size >= size) ++copies;
  }
  return copies;
}

}  // namespace corvanes::testing
