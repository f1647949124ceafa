// The words a client hands over on a descriptor, read from a real pipe in this process: once they
// are taken, whole or cut off inside a word, the descriptor they came on is closed.

#include "viewer/src/app/private_arguments.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "protocol/private_arguments.hpp"

namespace viewer::app {
namespace {
namespace private_arguments_test {

// Whether `descriptor` still names the file of `before`. Closed, it names nothing (EBADF), or,
// should another thread have opened a file meanwhile, another file.
bool still_names(int descriptor, const struct stat& before) {
  errno = 0;
  if (::fcntl(descriptor, F_GETFD) == -1) {
    EXPECT_EQ(errno, EBADF);
    return false;
  }
  struct stat now {};
  return ::fstat(descriptor, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
}

TEST(PrivateArguments, TheDescriptorIsClosedOnceItsWordsAreTaken) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string handed;
    std::vector<std::string> taken;  // the words put back; empty: an error, the vector unchanged
    const char* error;
  } cases[] = {
      {"whole words", "-v\0--fullscreen\0"s, {"-v", "--fullscreen"}, nullptr},
      {"the last word cut off", "-v\0--fullscr"s, {}, "The handed-over arguments end inside a word (descriptor "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], c.handed.data(), c.handed.size()), static_cast<ssize_t>(c.handed.size()));
    ASSERT_EQ(::close(ends[1]), 0);
    const int descriptor = ends[0];
    struct stat pipe_file {};
    ASSERT_EQ(::fstat(descriptor, &pipe_file), 0);

    const std::vector<std::string> given = {"vyxclient", corvanes::protocol::private_arguments_word(descriptor),
                                            "--after"};
    std::vector<std::string> arguments = given;
    auto taken = take_private_arguments(arguments);
    const bool closed = !still_names(descriptor, pipe_file);
    if (!closed) ::close(descriptor);
    EXPECT_TRUE(closed) << "descriptor " << descriptor << " is still open";

    if (c.error) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message, c.error + std::to_string(descriptor) + ")");
      EXPECT_EQ(arguments, given);
    } else {
      ASSERT_TRUE(taken) << taken.error().message;
      std::vector<std::string> expected = {"vyxclient"};
      expected.insert(expected.end(), c.taken.begin(), c.taken.end());
      expected.push_back("--after");
      EXPECT_EQ(arguments, expected);
    }
  }
}

}  // namespace private_arguments_test
}  // namespace
}  // namespace viewer::app
