// Lines per second through the client logger, against the physical limit of a flush per
// line: a plain loop that formats the same line and writes it with one write(2).
//
//   bench log_lines                   one thread
//   bench log_lines_4threads          four threads into one file
//   bench log_main_wait_p50/p99/max   what a log call costs the GTK main loop (the thread that
//                                     set the logger up and owns the default main context)
//                                     while four threads log without pause, against the same
//                                     percentile of the same call with no other thread logging
//                                     (the main thread then takes the free lock and writes its
//                                     own line: the cost of one line's write, with this
//                                     machine's own noise in its tail). The main thread never
//                                     waits for the lock: when it is held, the line goes to the
//                                     holder, which writes it. Ratio <= 1 means the call costs
//                                     no more than writing one line.
//   bench log_main_wait_p99_vs_plain  the same p99, against a plain write(2) from the main
//                                     loop while four threads write(2) to the same file
//
// Higher is better for the first two (goal: ratio >= 0.8); lower is better for the rest (goal
// for log_main_wait_p99: ratio <= 1, the main loop never blocked for longer than one line's
// write). The logger rotates at its real limit (13000 lines) and compresses on its background
// thread during the run; the plain loop does neither.

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/src/logging/utc_time_format.hpp"

namespace {

using namespace corvanes;
using Steady = std::chrono::steady_clock;

constexpr auto kLog = logging::LogTarget::client("bench::logging");
constexpr int kLinesPerThread = 200000;
constexpr int kRounds = 5;
constexpr std::string_view kWord = "connection";

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// The baseline: the same line, formatted in place and written with one write(2).
class PlainWriter {
 public:
  explicit PlainWriter(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) {
      std::perror("open");
      std::exit(1);
    }
  }
  ~PlainWriter() { ::close(fd_); }

  void run(int lines) {
    thread_local std::int64_t cached_second = -1;
    thread_local std::string cached_text;
    fmt::memory_buffer line;
    for (int i = 0; i < lines; ++i) {
      line.clear();
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_sec != cached_second) {
        cached_text = logging::format_utc({now.tv_sec, 0}, logging::kLineTimePattern).value_or("");
        cached_second = now.tv_sec;
      }
      fmt::format_to(std::back_inserter(line), "{} [ Native ]: [INFO] Line {} of the {} test, value {:.3f}\n",
                     cached_text, i, kWord, i * 0.5);
      if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
    }
  }

 private:
  int fd_;
};

void log_lines(int lines) {
  for (int i = 0; i < lines; ++i) logging::info(kLog, "Line {} of the {} test, value {:.3f}", i, kWord, i * 0.5);
}

template <class Work>
double lines_per_second(int threads, Work work) {
  auto start = Steady::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back([&] { work(kLinesPerThread); });
  for (auto& thread : running) thread.join();
  return threads * kLinesPerThread / seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print(std::string_view name, double ours, double base, std::string_view unit) {
  std::printf("bench %.*s ours=%.6g base=%.6g unit=%.*s ratio=%.3f\n", static_cast<int>(name.size()), name.data(), ours,
              base, static_cast<int>(unit.size()), unit.data(), ours / base);
  std::fflush(stdout);
}

// Durations in microseconds of `samples` calls of `call` made from a main-loop timeout on
// this thread (which owns the default main context), while `threads` other threads run
// `background` without pause.
template <class Background, class Call>
std::vector<double> main_loop_calls(int threads, int samples, Background background, Call call) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) background();
    });
  }
  struct State {
    std::vector<double> durations;
    int samples;
    Call& call;
    GMainLoop* loop;
  } state{{}, samples, call, g_main_loop_new(nullptr, FALSE)};
  g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<State*>(data);
        if (!g_main_context_is_owner(g_main_context_default())) std::abort();
        auto start = Steady::now();
        state.call();
        state.durations.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        if (static_cast<int>(state.durations.size()) < state.samples) return G_SOURCE_CONTINUE;
        g_main_loop_quit(state.loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  stop = true;
  for (auto& thread : running) thread.join();
  std::sort(state.durations.begin(), state.durations.end());
  return state.durations;
}

double percentile(const std::vector<double>& sorted, int percent) { return sorted[sorted.size() * percent / 100]; }

}  // namespace

int main() {
  char* folder = g_dir_make_tmp("log-bench-XXXXXX", nullptr);
  if (!folder) return 1;
  g_setenv("XDG_DATA_HOME", folder, TRUE);
  if (auto set_up = logging::setup_logging(logging::LogConfig{}, logging::Level::Info); !set_up) {
    std::fprintf(stderr, "setup_logging: %s\n", set_up.error().message.c_str());
    return 1;
  }
  PlainWriter plain(std::string(folder) + "/plain.log");

  std::vector<double> ours1, base1, ours4, base4;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first, so that neither always meets a warmer or busier machine.
    auto measure_plain = [&] {
      base1.push_back(lines_per_second(1, [&](int n) { plain.run(n); }));
      base4.push_back(lines_per_second(4, [&](int n) { plain.run(n); }));
    };
    auto measure_ours = [&] {
      ours1.push_back(lines_per_second(1, log_lines));
      ours4.push_back(lines_per_second(4, log_lines));
    };
    if (round % 2 == 0) {
      measure_plain();
      measure_ours();
    } else {
      measure_ours();
      measure_plain();
    }
  }
  print("log_lines", median(ours1), median(base1), "lines/s");
  print("log_lines_4threads", median(ours4), median(base4), "lines/s");

  // The GTK main loop logs one line per millisecond; four threads log without pause. This is
  // the thread that set the logger up, so the logger treats it as the main thread.
  int main_line = 0;
  auto main_log = [&main_line] { logging::info(kLog, "Main loop line {} of the {} test", main_line++, kWord); };
  auto main_plain = [&plain] { plain.run(1); };
  // As many quiet samples as busy ones, so that their tails compare.
  constexpr int kSamples = 3000;
  const auto quiet = main_loop_calls(
      0, kSamples, [] {}, main_log);
  const auto busy = main_loop_calls(
      4, kSamples, [] { log_lines(100); }, main_log);
  const auto plain_busy = main_loop_calls(
      4, kSamples, [&plain] { plain.run(100); }, main_plain);
  print("log_main_wait_p50", percentile(busy, 50), percentile(quiet, 50), "us");
  print("log_main_wait_p99", percentile(busy, 99), percentile(quiet, 99), "us");
  print("log_main_wait_max", busy.back(), quiet.back(), "us");
  print("log_main_wait_p99_vs_plain", percentile(busy, 99), percentile(plain_busy, 99), "us");

  logging::Logger::flush();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  g_free(folder);
  return 0;
}
