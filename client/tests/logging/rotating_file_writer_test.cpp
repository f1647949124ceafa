// Rotation by line count: numbering, compression, the kept number of files, lines already in
// the file, files of an earlier run under the same name, and failures along the way.

#include "client/src/logging/rotating_file_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string numbered_lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<RotatingFileWriter> open_writer(std::uint64_t max_lines) {
    auto writer = RotatingFileWriter::open(path_, max_lines, [this](const Error& error) {
      std::lock_guard hold(mutex_);
      failures_.push_back(error.message);
    });
    if (!writer) ADD_FAILURE() << writer.error().message;
    return writer ? std::move(*writer) : nullptr;
  }
  void write_lines(RotatingFileWriter& writer, int first, int last) {
    for (int i = first; i <= last; ++i) ASSERT_TRUE(writer.write(numbered_lines(i, i)).ok());
  }
  std::string rotated(int number, bool compressed = true) const {
    return path_ + "." + std::to_string(number) + (compressed ? ".gz" : "");
  }
  std::vector<std::string> failures() {
    std::lock_guard hold(mutex_);
    return failures_;
  }

  TempFolder folder_;
  std::string path_ = folder_ / "CorVanesClient_2024_03_05_14_07_09.log";
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

TEST_F(RotatingFileWriterTest, RotatesRightAfterTheLineThatReachesTheLimit) {
  auto writer = open_writer(3);
  write_lines(*writer, 1, 2);
  EXPECT_FALSE(exists(rotated(1)));
  write_lines(*writer, 3, 3);
  writer->wait_for_compression();

  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(1, 3));
  EXPECT_TRUE(gzip_test_passes(rotated(1)));
  EXPECT_FALSE(exists(rotated(1, false)));
  EXPECT_EQ(read_file(path_), "");
  EXPECT_EQ(writer->line_count(), 0u);

  write_lines(*writer, 4, 4);
  EXPECT_EQ(read_file(path_), numbered_lines(4, 4));
  EXPECT_THAT(failures(), IsEmpty());
}

// One write with several line feeds is cut at the limit; the rest opens the new file.
TEST_F(RotatingFileWriterTest, SplitsAWriteAtTheLimit) {
  auto writer = open_writer(3);
  ASSERT_TRUE(writer->write("a\nb\nc\nd\ne").ok());
  ASSERT_TRUE(writer->write("f\n").ok());
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), "a\nb\nc\n");
  EXPECT_EQ(read_file(path_), "d\nef\n");
  EXPECT_EQ(writer->line_count(), 2u);

  // Seven line feeds in one write with room for one: three rotations within the call.
  ASSERT_TRUE(writer->write("1\n2\n3\n4\n5\n6\n7\n").ok());
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(3)), "d\nef\n1\n");
  EXPECT_EQ(read_gzip(rotated(2)), "2\n3\n4\n");
  EXPECT_EQ(read_gzip(rotated(1)), "5\n6\n7\n");
  EXPECT_EQ(read_file(path_), "");
}

TEST_F(RotatingFileWriterTest, KeepsTheTenNewestRotatedFiles) {
  auto writer = open_writer(2);
  write_lines(*writer, 1, 20);  // ten rotations
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(10)), numbered_lines(1, 2));

  write_lines(*writer, 21, 23);  // the eleventh, and one line after it
  writer->wait_for_compression();
  for (int number = 1; number <= 10; ++number) {
    EXPECT_EQ(read_gzip(rotated(number)), numbered_lines(23 - 2 * number, 24 - 2 * number)) << number;
    EXPECT_TRUE(gzip_test_passes(rotated(number))) << number;
  }
  EXPECT_FALSE(exists(rotated(11)));
  EXPECT_EQ(read_file(path_), numbered_lines(23, 23));
  EXPECT_EQ(folder_names(folder_.path()).size(), 11u);  // ten rotated files and the current one
}

// A second start within the same second appends to the same file: its lines count.
TEST_F(RotatingFileWriterTest, CountsTheLinesAlreadyInTheFile) {
  write_file(path_, numbered_lines(1, 2));
  auto writer = open_writer(3);
  EXPECT_EQ(writer->line_count(), 2u);
  write_lines(*writer, 3, 3);
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(1, 3));
}

TEST_F(RotatingFileWriterTest, AFileAlreadyPastTheLimitRotatesAtTheNextLineFeed) {
  write_file(path_, numbered_lines(1, 5) + "partial ");
  auto writer = open_writer(3);
  ASSERT_TRUE(writer->write("end\nnext\n").ok());
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(1, 5) + "partial end\n");
  EXPECT_EQ(read_file(path_), "next\n");
}

// Rotated files of an earlier run under this name move up with the others; one left
// uncompressed is compressed now; other files in the folder are not touched.
TEST_F(RotatingFileWriterTest, TakesOverTheRotatedFilesBesideIt) {
  {
    auto earlier = open_writer(1);
    ASSERT_TRUE(earlier->write("old 2\nold 1\n").ok());
  }
  write_file(rotated(3, false), "old 3\n");
  const std::vector<std::string> others = {path_ + ".bak", path_ + ".01.gz", path_ + ".x.gz",
                                           folder_ / "CorVanesClient_2024_03_05_14_07_10.log.1.gz"};
  for (const auto& other : others) write_file(other, "other\n");

  auto writer = open_writer(1);
  ASSERT_TRUE(writer->write("new\n").ok());
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), "new\n");
  EXPECT_EQ(read_gzip(rotated(2)), "old 1\n");
  EXPECT_EQ(read_gzip(rotated(3)), "old 2\n");
  EXPECT_EQ(read_gzip(rotated(4)), "old 3\n");
  EXPECT_FALSE(exists(rotated(4, false)));
  for (const auto& other : others) EXPECT_EQ(read_file(other), "other\n") << other;
}

TEST_F(RotatingFileWriterTest, OpeningFailsInAMissingFolder) {
  auto writer = RotatingFileWriter::open(folder_ / "missing/x.log", 10);
  ASSERT_FALSE(writer.ok());
  EXPECT_THAT(writer.error().message, HasSubstr(folder_ / "missing/x.log"));
}

// A rotation that cannot move the file reports it; the lines go on into the current file and
// the next line feed tries again.
TEST_F(RotatingFileWriterTest, AFailedRotationIsTriedAgainAtTheNextLine) {
  auto writer = open_writer(2);
  std::filesystem::create_directories(rotated(1, false) + "/blocker");
  write_lines(*writer, 1, 1);
  auto failed = writer->write(numbered_lines(2, 2));
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message, HasSubstr("Unable to move"));
  // Still in the way: every line of the write lands in the current file.
  EXPECT_FALSE(writer->write(numbered_lines(3, 5)).ok());
  EXPECT_EQ(read_file(path_), numbered_lines(1, 5));
  EXPECT_TRUE(exists(rotated(1, false) + "/blocker"));

  std::filesystem::remove_all(rotated(1, false));
  write_lines(*writer, 6, 6);
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(1, 6));
  EXPECT_EQ(read_file(path_), "");
}

// A rotated file that cannot be compressed stays as it is, is reported, and is compressed at
// the next rotation.
TEST_F(RotatingFileWriterTest, AFailedCompressionIsTriedAgainAtTheNextRotation) {
  auto writer = open_writer(1);
  std::filesystem::create_directories(rotated(1) + "/blocker");
  write_lines(*writer, 1, 1);
  writer->wait_for_compression();
  EXPECT_EQ(read_file(rotated(1, false)), numbered_lines(1, 1));
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_THAT(failures()[0], HasSubstr(rotated(1)));

  std::filesystem::remove_all(rotated(1));
  write_lines(*writer, 2, 2);
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(2)), numbered_lines(1, 1));
  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(2, 2));
  EXPECT_FALSE(exists(rotated(2, false)));
  EXPECT_FALSE(exists(rotated(1, false)));
}

// ---- links and other things planted at the log's names ----------------------------------

enum class Planted { LinkToFile, LinkToDevFull, LinkToFolder, DanglingLink, Fifo, HardLink };
enum class At { CurrentName, RotatedName, CompressedName };

struct PlantedCase {
  const char* name;
  Planted what;
  At where;
};

class PlantedAtALogName : public RotatingFileWriterTest, public ::testing::WithParamInterface<PlantedCase> {
 protected:
  // Puts the planted thing at `path`; the link targets live outside the log folder.
  void plant(const std::string& path) {
    switch (GetParam().what) {
      case Planted::LinkToFile:
        write_file(outside_ / "victim", "not a log\n");
        ASSERT_EQ(::symlink((outside_ / "victim").c_str(), path.c_str()), 0);
        break;
      case Planted::LinkToDevFull:
        ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
        break;
      case Planted::LinkToFolder:
        std::filesystem::create_directories(outside_ / "folder");
        ASSERT_EQ(::symlink((outside_ / "folder").c_str(), path.c_str()), 0);
        break;
      case Planted::DanglingLink:
        ASSERT_EQ(::symlink((outside_ / "nothing").c_str(), path.c_str()), 0);
        break;
      case Planted::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Planted::HardLink:
        // A second name of a file elsewhere (the temporary folders share one file system).
        write_file(outside_ / "victim", "not a log\n");
        ASSERT_EQ(::link((outside_ / "victim").c_str(), path.c_str()), 0);
        break;
    }
  }
  // Whatever the links point at is as it was.
  void expect_targets_unchanged() {
    switch (GetParam().what) {
      case Planted::LinkToFile:
      case Planted::HardLink:
        EXPECT_EQ(read_file(outside_ / "victim"), "not a log\n");
        break;
      case Planted::LinkToFolder:
        EXPECT_THAT(folder_names(outside_ / "folder"), IsEmpty());
        break;
      default:
        break;
    }
    if (GetParam().what != Planted::LinkToFile && GetParam().what != Planted::LinkToFolder &&
        GetParam().what != Planted::HardLink) {
      EXPECT_THAT(folder_names(outside_.path()), IsEmpty());
    }
  }

  TempFolder outside_;
};

// At the log's own name: the writer does not open it (nor read it, nor wait on it) and says
// why; the same goes for the next open, so nothing is ever written through it.
TEST_P(PlantedAtALogName, NothingIsWrittenThroughItAndNothingWaits) {
  const At where = GetParam().where;
  const std::string planted = where == At::CurrentName   ? path_
                              : where == At::RotatedName ? rotated(1, false)
                                                         : rotated(1);
  plant(planted);
  if (HasFatalFailure()) return;

  if (where == At::CurrentName) {
    auto writer = RotatingFileWriter::open(path_, 1);
    ASSERT_FALSE(writer.ok());
    EXPECT_THAT(writer.error().message, HasSubstr("Unable to open log file " + path_ + ": "));
    const char* reason = GetParam().what == Planted::Fifo       ? "not a regular file"
                         : GetParam().what == Planted::HardLink ? "it has other hard links"
                                                                : "it is a symbolic link";
    EXPECT_EQ(writer.error().message, "Unable to open log file " + path_ + ": " + reason);
    expect_targets_unchanged();
    return;
  }

  // At a rotated name: the rotation puts its own regular files there.
  auto writer = open_writer(1);
  ASSERT_TRUE(writer);
  write_lines(*writer, 1, 2);
  writer->wait_for_compression();
  EXPECT_THAT(failures(), IsEmpty());
  EXPECT_EQ(read_gzip(rotated(1)), numbered_lines(2, 2));
  EXPECT_EQ(read_gzip(rotated(2)), numbered_lines(1, 1));
  EXPECT_EQ(folder_names(folder_.path()), (std::vector<std::string>{"CorVanesClient_2024_03_05_14_07_09.log",
                                                                    "CorVanesClient_2024_03_05_14_07_09.log.1.gz",
                                                                    "CorVanesClient_2024_03_05_14_07_09.log.2.gz"}));
  for (const std::string& name : folder_names(folder_.path())) {
    struct stat info {};
    ASSERT_EQ(::lstat((folder_ / name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
  }
  expect_targets_unchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedAtALogName,
    ::testing::Values(PlantedCase{"LinkToFileAtCurrent", Planted::LinkToFile, At::CurrentName},
                      PlantedCase{"LinkToDevFullAtCurrent", Planted::LinkToDevFull, At::CurrentName},
                      PlantedCase{"LinkToFolderAtCurrent", Planted::LinkToFolder, At::CurrentName},
                      PlantedCase{"DanglingLinkAtCurrent", Planted::DanglingLink, At::CurrentName},
                      PlantedCase{"FifoAtCurrent", Planted::Fifo, At::CurrentName},
                      PlantedCase{"HardLinkAtCurrent", Planted::HardLink, At::CurrentName},
                      PlantedCase{"LinkToFileAtRotated", Planted::LinkToFile, At::RotatedName},
                      PlantedCase{"LinkToDevFullAtRotated", Planted::LinkToDevFull, At::RotatedName},
                      PlantedCase{"LinkToFolderAtRotated", Planted::LinkToFolder, At::RotatedName},
                      PlantedCase{"LinkToFileAtCompressed", Planted::LinkToFile, At::CompressedName},
                      PlantedCase{"LinkToDevFullAtCompressed", Planted::LinkToDevFull, At::CompressedName},
                      PlantedCase{"LinkToFolderAtCompressed", Planted::LinkToFolder, At::CompressedName},
                      PlantedCase{"DanglingLinkAtCompressed", Planted::DanglingLink, At::CompressedName},
                      PlantedCase{"FifoAtCompressed", Planted::Fifo, At::CompressedName}),
    [](const auto& info) { return std::string(info.param.name); });

// A rotated file of an earlier run under this name that is a link is not the writer's: it is
// neither compressed (its target read into the log) nor moved.
TEST_F(RotatingFileWriterTest, ALinkAtAnEarlierRotatedNameIsNotTakenOver) {
  TempFolder outside;
  write_file(outside / "secret", "private\n");
  ASSERT_EQ(::symlink((outside / "secret").c_str(), rotated(1, false).c_str()), 0);
  auto writer = open_writer(5);
  writer->wait_for_compression();
  EXPECT_FALSE(exists(rotated(1)));
  EXPECT_EQ(read_file(outside / "secret"), "private\n");
  EXPECT_THAT(failures(), IsEmpty());
}

// Rotated files of an earlier run under this name that were left uncompressed (the run was
// killed before its compression finished) are compressed as soon as the writer opens, not
// only at its first rotation; one that also has a partial compressed form is whole.
TEST_F(RotatingFileWriterTest, CompressesTheLeftUncompressedRotatedFilesAtOnce) {
  write_file(rotated(1, false), "one\n");
  write_file(rotated(2, false), "two\n");
  write_file(rotated(2), "partial");
  auto writer = open_writer(5);
  writer->wait_for_compression();
  EXPECT_EQ(read_gzip(rotated(1)), "one\n");
  EXPECT_EQ(read_gzip(rotated(2)), "two\n");
  EXPECT_FALSE(exists(rotated(1, false)));
  EXPECT_FALSE(exists(rotated(2, false)));
  EXPECT_THAT(failures(), IsEmpty());
}

// The compressed file keeps the time of the file it was made from.
TEST_F(RotatingFileWriterTest, TheCompressedFileKeepsTheModificationTime) {
  write_file(rotated(1, false), "one\n");
  set_mtime(rotated(1, false), {1709647629, 123'456'789});
  auto writer = open_writer(5);
  writer->wait_for_compression();
  struct stat info {};
  ASSERT_EQ(::stat(rotated(1).c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1709647629);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
}

TEST_F(RotatingFileWriterTest, CreatesTheFileWithTheDefaultPermissions) {
  ScopedUmask mask(027);
  auto writer = open_writer(5);
  write_lines(*writer, 1, 5);
  writer->wait_for_compression();
  EXPECT_EQ(mode_of(path_), 0640u);
  EXPECT_EQ(mode_of(rotated(1)), 0640u);
}

}  // namespace
}  // namespace corvanes::logging
