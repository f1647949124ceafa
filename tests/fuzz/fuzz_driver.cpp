// The stand-in for libFuzzer in g++ builds: replays a target's seed corpus, then feeds it a
// bounded, deterministic stream of mutated seeds.
//
// Every target is compiled into one program, the replay program; it runs the target it is
// named after (the file name it is run by: each fuzz_<target> in the build tree is a link to
// it). Run by any other name it lists the targets and fails.
//
//   fuzz_<target> --corpus DIR [--seconds S] [--iterations N] [--seed N] [--max-len N]
//                 [--artifact PATH]
//   fuzz_<target> FILE...          replays just these files (reproducing a saved failure)
//
// The run stops after N mutations or S seconds, whichever comes first; the same seed and
// corpus give the same inputs in the same order. When the target crashes, aborts or a
// sanitizer reports an error, the input being run is written to the artifact path (default
// ./crash-<target> in the working directory) and shown, escaped, on standard error.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/mutator.hpp"
#include "tests/fuzz/replay_targets.hpp"

// Provided by the sanitizer runtimes when one is linked in; absent otherwise.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The target being run.
int (*g_test_one_input)(const std::uint8_t* data, std::size_t size) = nullptr;

// The input being run and where to save it; read by the crash handlers.
const char* g_input = nullptr;
std::size_t g_input_size = 0;
char g_artifact[4096] = "crash-input";

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Async-signal-safe: only write(2), open(2) and close(2).
void save_current_input() {
  static volatile sig_atomic_t saved = 0;
  if (!g_input || saved) return;
  saved = 1;
  int fd = open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    write_all(fd, g_input, g_input_size);
    close(fd);
  }
  write_text(2, "\nfuzz: the failing input was saved to ");
  write_text(2, g_artifact);
  write_text(2, "; replay it with: <target> ");
  write_text(2, g_artifact);
  write_text(2, "\nfuzz: input (C escapes, first 2048 bytes): \"");
  static const char kHex[] = "0123456789abcdef";
  std::size_t shown = g_input_size < 2048 ? g_input_size : 2048;
  for (std::size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(g_input[i]);
    char buf[4];
    std::size_t n = 0;
    if (c == '"' || c == '\\') {
      buf[n++] = '\\';
      buf[n++] = static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      buf[n++] = static_cast<char>(c);
    } else {
      buf[n++] = '\\';
      buf[n++] = 'x';
      buf[n++] = kHex[c >> 4];
      buf[n++] = kHex[c & 0xF];
    }
    write_all(2, buf, n);
    // "\x12" followed by a hex digit would run on: close and reopen the literal.
    if (n == 4 && i + 1 < shown && std::strchr("0123456789abcdefABCDEF", g_input[i + 1]) && g_input[i + 1] != 0)
      write_text(2, "\" \"");
  }
  write_text(2, "\"\n");
}

void on_fatal_signal(int sig) {
  save_current_input();
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_crash_handlers() {
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  // Sanitizers end the process themselves (without a signal) after their report.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current_input);
}

void run_one(const std::string& input) {
  g_input = input.data();
  g_input_size = input.size();
  g_test_one_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_input = nullptr;
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

[[noreturn]] void usage(const char* program, const char* problem) {
  std::fprintf(stderr,
               "%s: %s\n"
               "usage: %s --corpus DIR [--seconds S] [--iterations N] [--seed N] [--max-len N] [--artifact PATH]\n"
               "       %s FILE...\n",
               program, problem, program, program);
  std::exit(2);
}

const corvanes::fuzz::ReplayTarget* target_named(std::string_view name) {
  for (const auto& target : corvanes::fuzz::replay_targets())
    if (name == target.name) return &target;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  std::string name = std::filesystem::path(program).filename().string();
  const corvanes::fuzz::ReplayTarget* target = target_named(name);
  if (!target) {
    std::fprintf(stderr,
                 "%s: runs the fuzz target it is named after; run it through the link of that name next to it:\n",
                 program);
    for (const auto& known : corvanes::fuzz::replay_targets()) std::fprintf(stderr, "  %s\n", known.name);
    return 2;
  }
  g_test_one_input = target->test_one_input;
  std::string corpus;
  double seconds = 10;
  unsigned long long iterations = 100000;
  unsigned long long seed = 1;
  std::size_t max_len = 1 << 16;
  std::string artifact = "crash-" + name;
  std::vector<std::string> files;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(program, "missing value after an option");
      return argv[++i];
    };
    char* end = nullptr;
    if (arg == "--corpus")
      corpus = value();
    else if (arg == "--seconds")
      seconds = std::strtod(value(), &end);
    else if (arg == "--iterations")
      iterations = std::strtoull(value(), &end, 10);
    else if (arg == "--seed")
      seed = std::strtoull(value(), &end, 10);
    else if (arg == "--max-len")
      max_len = std::strtoull(value(), &end, 10);
    else if (arg == "--artifact")
      artifact = value();
    else if (arg.starts_with("-"))
      usage(program, "unknown option");
    else
      files.emplace_back(arg);
    if (end && *end) usage(program, "not a number");
  }
  if (artifact.size() >= sizeof g_artifact) usage(program, "artifact path too long");
  std::memcpy(g_artifact, artifact.c_str(), artifact.size() + 1);
  install_crash_handlers();

  if (!files.empty()) {
    for (const auto& f : files) {
      std::string input;
      if (!read_file(f, input)) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, f.c_str());
        return 2;
      }
      run_one(input);
      std::printf("%s: ran %s (%zu bytes)\n", name.c_str(), f.c_str(), input.size());
    }
    return 0;
  }

  if (corpus.empty()) usage(program, "no corpus folder and no files given");
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, ec))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  if (ec || paths.empty()) {
    // A missing or empty corpus would make the run pass while testing nothing.
    std::fprintf(stderr, "%s: no seed files in %s\n", program, corpus.c_str());
    return 2;
  }
  std::sort(paths.begin(), paths.end());

  std::vector<std::string> seeds;
  for (const auto& p : paths) {
    std::string input;
    if (!read_file(p, input)) {
      std::fprintf(stderr, "%s: cannot read %s\n", program, p.c_str());
      return 2;
    }
    if (input.size() > max_len) input.resize(max_len);
    run_one(input);
    seeds.push_back(std::move(input));
  }

  corvanes::fuzz::Mutator mutator(seed, max_len);
  auto start = std::chrono::steady_clock::now();
  auto deadline =
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  unsigned long long done = 0;
  std::string last;
  for (; done < iterations; ++done) {
    if ((done & 63) == 0 && std::chrono::steady_clock::now() >= deadline) break;
    // Mostly fresh mutants of the seeds; now and then a further mutant of the last input, so
    // that changes can pile up.
    std::string input = !last.empty() && mutator.rng().one_in(4) ? mutator.mutate(last, seeds) : mutator.mutate(seeds);
    run_one(input);
    last = std::move(input);
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: replayed %zu seeds, ran %llu of %llu mutations in %.1f s (seed %llu)\n", name.c_str(), seeds.size(),
              done, iterations, elapsed, seed);
  return 0;
}
