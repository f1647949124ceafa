// The main thread's hand-off: while another thread holds the lock, the main thread gives its
// line to that thread instead of waiting. Under load from many threads, and in the two races
// of the hand-off (a line handed over just as the holder lets go; a lock let go just as the
// main thread hands over), no line is lost, torn or out of order.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <thread>

#include "client/src/logging/dispatcher.hpp"
#include "client/src/logging/rotating_file_writer.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {
namespace dispatcher_handoff_test {

using namespace testing;

constexpr WallTime kMarch5 = {1709647629, 0};

std::unique_ptr<RotatingFileWriter> open_writer(const std::string& path, std::uint64_t max_lines) {
  auto writer = RotatingFileWriter::open(path, max_lines);
  if (!writer) throw std::runtime_error(writer.error().message);
  return std::move(*writer);
}

// The line the dispatcher writes for `message` at Info with the clock at kMarch5.
std::string line(std::string_view message) {
  return fmt::format("2024-03-05T14:07.09Z [ Native ]: [INFO] {}\n", message);
}

Record info(std::string_view message) { return {Level::Info, "t", "m", message}; }

// Keeps every write (its bytes and the thread that made it) and passes it on to the file;
// notes a write that begins while another one is under way.
class RecordingOutput final : public LineOutput {
 public:
  struct Write {
    std::string bytes;
    std::thread::id writer;
  };

  explicit RecordingOutput(std::unique_ptr<RotatingFileWriter> file) : file_(std::move(file)) {}

  Result<void> write(std::string_view bytes) override {
    if (busy_.exchange(true)) overlapped_ = true;
    writes_.push_back({std::string(bytes), std::this_thread::get_id()});
    auto written = file_->write(bytes);
    busy_ = false;
    return written;
  }
  void flush() noexcept override { file_->flush(); }

  // Read once the threads that log are done.
  const std::vector<Write>& writes() const { return writes_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::unique_ptr<RotatingFileWriter> file_;
  std::vector<Write> writes_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
};

// Stops the first thread that is about to let the dispatcher's lock go, once it has written its
// line: `releasing` is set when it gets there, and it goes on once `resume` is set. The hooks
// stay installed on the dispatcher, which must not outlive this.
struct PausedRelease {
  explicit PausedRelease(Dispatcher& dispatcher) {
    hooks.lock.before_release = [this] {
      if (paused.exchange(true)) return;
      releasing.set();
      resume.wait();
    };
    dispatcher.set_hooks_for_testing(&hooks);
  }
  PausedRelease(const PausedRelease&) = delete;
  PausedRelease& operator=(const PausedRelease&) = delete;

  Event releasing;
  Event resume;
  std::atomic<bool> paused{false};
  DispatcherHooks hooks;
};

// Holds every write until `gate` is set; sets `entered` at each.
class GatedOutput final : public LineOutput {
 public:
  explicit GatedOutput(std::unique_ptr<RotatingFileWriter> file) : file_(std::move(file)) {}
  Event entered;
  Event gate;
  Result<void> write(std::string_view bytes) override {
    entered.set();
    gate.wait();
    return file_->write(bytes);
  }

 private:
  std::unique_ptr<RotatingFileWriter> file_;
};

// The main thread (this test's thread) and five others log as fast as they can into a file
// with a small line limit, so that the lock is nearly always held when the main thread logs
// and most of its lines are handed over. Every write is one whole line made under the lock;
// every thread's lines are all there, once each, in the thread's order; the files hold
// exactly the last lines written, every rotated one the limit, and pass gzip -t.
TEST(DispatcherHandOffSoak, MainThreadAndFiveOthersSmallLimitNoTornLostOrReorderedLines) {
  constexpr int kThreads = 6;  // thread 0 is the main thread
  constexpr int kLinesPerThread = 3000;
  constexpr std::uint64_t kLimit = 64;
  constexpr int kTotal = kThreads * kLinesPerThread;
  constexpr std::size_t kKept = 10 * kLimit + kTotal % kLimit;

  TempFolder folder;
  const std::string path = folder / "soak.log";
  auto recording = std::make_unique<RecordingOutput>(open_writer(path, kLimit));
  const RecordingOutput& output = *recording;
  const std::thread::id main_thread = std::this_thread::get_id();
  Dispatcher dispatcher(Level::Info, std::move(recording), Clock::system(), main_thread);

  std::latch start(kThreads);
  auto log_lines = [&dispatcher, &start](int t) {
    start.arrive_and_wait();
    for (int n = 0; n < kLinesPerThread; ++n)
      dispatcher.log({soak_level(n), "CorvanesClient", "soak", soak_message(t, n)});
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < kThreads; ++t) threads.emplace_back(log_lines, t);
  log_lines(0);
  for (auto& thread : threads) thread.join();
  dispatcher.flush();

  EXPECT_FALSE(output.overlapped()) << "a write began while another was under way";
  std::map<int, std::vector<int>> sequence;
  std::size_t handed_over = 0;  // main thread lines written by another thread
  std::vector<std::string> written;
  for (const auto& write : output.writes()) {
    ASSERT_TRUE(write.bytes.ends_with('\n')) << write.bytes;
    written.push_back(write.bytes.substr(0, write.bytes.size() - 1));
    const auto soak = read_soak_line(written.back());
    ASSERT_TRUE(soak) << write.bytes;
    sequence[soak->thread].push_back(soak->number);
    if (soak->thread == 0 && write.writer != main_thread) ++handed_over;
  }
  std::vector<int> all(kLinesPerThread);
  for (int n = 0; n < kLinesPerThread; ++n) all[n] = n;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sequence[t], all) << "thread " << t;
  EXPECT_GT(handed_over, 0u) << "the main thread never handed a line over";

  std::vector<std::string> kept;  // oldest first
  ASSERT_NO_FATAL_FAILURE(read_rotated_files(folder.path(), "soak.log", kLimit, kept));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kTotal));
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.end() - static_cast<std::ptrdiff_t>(kKept), written.end()))
      << "the kept files are not the last " << kKept << " lines written";
  EXPECT_EQ(kept.size(), kKept);
}

// The holder has written its line and is about to let the lock go when the main thread hands
// two lines over: the holder writes them, in order, before its log call returns. A holder that
// let go without looking again would leave them behind.
TEST(DispatcherHandOff, LinesHandedOverAsTheHolderIsAboutToReleaseAreWrittenByIt) {
  TempFolder folder;
  const std::string path = folder / "x.log";
  Dispatcher dispatcher(Level::Info, open_writer(path, 1000), Clock::fixed(kMarch5));
  PausedRelease held(dispatcher);

  std::thread holder([&] { dispatcher.log(info("from the holder")); });
  held.releasing.wait();
  dispatcher.log(info("first from main"));
  dispatcher.log(info("second from main"));
  // Both calls returned without the lock: the lines are the holder's to write.
  EXPECT_EQ(read_file(path), line("from the holder"));
  held.resume.set();
  holder.join();
  EXPECT_EQ(read_file(path), line("from the holder") + line("first from main") + line("second from main"));
}

// The main thread finds the lock held, and the holder lets it go before the line is handed
// over: the main thread takes the lock and writes the line itself. Handing it over to a lock
// that nobody holds any more would leave it behind.
TEST(DispatcherHandOff, ALockLetGoJustBeforeTheHandOffIsTakenByTheMainThread) {
  TempFolder folder;
  const std::string path = folder / "x.log";
  auto gated = std::make_unique<GatedOutput>(open_writer(path, 1000));
  GatedOutput& output = *gated;
  Dispatcher dispatcher(Level::Info, std::move(gated), Clock::fixed(kMarch5));
  std::thread holder;
  std::atomic<bool> raced{false};
  DispatcherHooks hooks;
  hooks.lock.before_hand_off = [&] {
    if (raced.exchange(true)) return;
    output.gate.set();
    holder.join();  // its log call has returned: the lock is free
  };
  dispatcher.set_hooks_for_testing(&hooks);

  holder = std::thread([&] { dispatcher.log(info("from the holder")); });
  output.entered.wait();
  dispatcher.log(info("from main"));
  EXPECT_TRUE(raced.load());
  EXPECT_EQ(read_file(path), line("from the holder") + line("from main"));
  output.gate.set();
  if (holder.joinable()) holder.join();
}

// GLib may stop the process right after an error message of the main thread (g_error): an
// Error line is never handed over but written by the main thread itself, waiting for the lock,
// and is in the file when the call returns; lines it handed over earlier come before it.
TEST(DispatcherHandOff, AnErrorLineOfTheMainThreadIsWrittenBeforeTheCallReturns) {
  TempFolder folder;
  const std::string path = folder / "x.log";
  auto recording = std::make_unique<RecordingOutput>(open_writer(path, 1000));
  const RecordingOutput& output = *recording;
  Dispatcher dispatcher(Level::Info, std::move(recording), Clock::fixed(kMarch5));
  PausedRelease held(dispatcher);
  // Let the holder go only once the main thread waits.
  held.hooks.error_waits = [&held] { held.resume.set(); };

  std::thread holder([&] { dispatcher.log(info("from the holder")); });
  held.releasing.wait();
  dispatcher.log(info("handed over"));
  dispatcher.log({Level::Error, "GLib", "m", "fatal"});
  const std::string when_returned = read_file(path);
  held.resume.set();
  holder.join();

  EXPECT_EQ(when_returned,
            line("from the holder") + line("handed over") + "2024-03-05T14:07.09Z [ Native ]: [ERROR] fatal\n");
  ASSERT_EQ(output.writes().size(), 3u);
  EXPECT_EQ(output.writes()[2].writer, std::this_thread::get_id());
}

// A main thread that logs while the holder is stuck hands over kMaxHandedLines lines without
// waiting; only with that many still unwritten does it wait for the lock. Nothing is lost.
TEST(DispatcherHandOff, TheMainThreadWaitsOnlyWhenItsHandedLinesReachTheBound) {
  TempFolder folder;
  const std::string path = folder / "x.log";
  auto gated = std::make_unique<GatedOutput>(open_writer(path, 100000));
  GatedOutput& output = *gated;
  Dispatcher dispatcher(Level::Info, std::move(gated), Clock::fixed(kMarch5));
  int logged = 0;
  int logged_when_full = -1;
  std::string file_when_full;
  DispatcherHooks hooks;
  hooks.backlog_full = [&] {
    if (logged_when_full >= 0) return;
    logged_when_full = logged;
    file_when_full = read_file(path);
    output.gate.set();
  };
  dispatcher.set_hooks_for_testing(&hooks);

  std::thread holder([&] { dispatcher.log(info("from the holder")); });
  output.entered.wait();
  for (; logged <= Dispatcher::kMaxHandedLines; ++logged) dispatcher.log(info(fmt::format("main {}", logged)));
  output.gate.set();
  holder.join();

  EXPECT_EQ(logged_when_full, Dispatcher::kMaxHandedLines);
  EXPECT_EQ(file_when_full, "");
  std::string expected = line("from the holder");
  for (int n = 0; n <= Dispatcher::kMaxHandedLines; ++n) expected += line(fmt::format("main {}", n));
  EXPECT_EQ(read_file(path), expected);
}

// The holder writes a handed-over line inside the dispatcher: something in the output that
// logs again on that thread goes to standard error, as it does for the holder's own line.
class ReenteringOutput final : public LineOutput {
 public:
  explicit ReenteringOutput(std::unique_ptr<RotatingFileWriter> file) : file_(std::move(file)) {}
  Dispatcher* dispatcher = nullptr;
  Result<void> write(std::string_view bytes) override {
    dispatcher->log({Level::Warn, "t", "m", "from inside"});
    return file_->write(bytes);
  }

 private:
  std::unique_ptr<RotatingFileWriter> file_;
};

TEST(DispatcherHandOff, ARecordLoggedFromInsideWhileWritingAHandedLineGoesToStandardError) {
  TempFolder folder;
  const std::string path = folder / "x.log";
  auto output = std::make_unique<ReenteringOutput>(open_writer(path, 1000));
  ReenteringOutput& reentering = *output;
  Dispatcher dispatcher(Level::Info, std::move(output), Clock::fixed(kMarch5));
  reentering.dispatcher = &dispatcher;
  PausedRelease held(dispatcher);

  OutputCapture captured(STDERR_FILENO);
  std::thread holder([&] { dispatcher.log(info("from the holder")); });
  held.releasing.wait();
  dispatcher.log(info("from main"));
  held.resume.set();
  holder.join();
  EXPECT_EQ(captured.finish(), "[WARN] from inside\n[WARN] from inside\n");
  EXPECT_EQ(read_file(path), line("from the holder") + line("from main"));
}

}  // namespace dispatcher_handoff_test
}  // namespace
}  // namespace corvanes::logging
