#pragma once

// The viewer's log as a test sees it. The viewer writes every record into GLib's structured
// logging; a test installs a GLib log writer that keeps each record, viewer's or GLib's own, so
// that it can check domain, level, module path and message. (The client's tests see the client's
// own log through client/tests/support/recording_sink.hpp instead.)
//
//   auto& log = viewer::testing::viewer_log();   // writer and the viewer's logger, once
//   log.take();                                  // forget what came before
//   ... code under test ...
//   EXPECT_THAT(log.take(), Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG,
//                                              "viewer::window", "Disposing window"}));
//
// Both installations are once per process (GLib takes one writer, the viewer one logger); a test
// that needs a process without them (records before installation, a second installation) runs in
// a death-test child with the "threadsafe" style, which starts the binary afresh.

#include <glib.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::testing {

// One record as GLib's writer received it.
struct LogRecord {
  // The GLib log domain ("VYX:viewer", "GLib-GObject", ...); empty when the record had none.
  std::string domain;
  // The GLib level alone (G_LOG_LEVEL_CRITICAL, ...), without the flag bits.
  GLogLevelFlags level = G_LOG_LEVEL_DEBUG;
  // The module path field of the viewer's records; empty for records of others.
  std::string module_path;
  std::string message;

  bool operator==(const LogRecord&) const = default;
  friend void PrintTo(const LogRecord& record, std::ostream* out);
};

// "CRITICAL", "WARNING", "MESSAGE", "INFO", "DEBUG" or "ERROR".
std::string_view level_name(GLogLevelFlags level);

// Keeps every record GLib's logging is given in this process, from any thread. Records of the
// viewer's domains ("VYX:" ...) are only kept; GLib's, GTK's and others' are kept and also passed
// on to GLib's default writer, so a critical from them still stops a test as configured.
class CapturedLog {
 public:
  // The records since the last take.
  std::vector<LogRecord> take();
  // The same, only those of `domain`.
  std::vector<LogRecord> take(std::string_view domain);
  // The first record not yet taken with this domain and message, if any (it stays).
  std::optional<LogRecord> find(std::string_view domain, std::string_view message);
  // Every message received since installation, taken or not: for checks that a secret never
  // shows up anywhere.
  std::vector<std::string> everything();

  // Called by the writer.
  void add(LogRecord record);

 private:
  std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::vector<std::string> everything_;
};

// Installs the capturing GLib writer on the first call, without the viewer's logger (so records
// of the viewer's facade still go nowhere until the code under test installs it).
CapturedLog& glib_log_capture();

// The capturing writer and the viewer's logger, both installed on the first call: from then on
// every viewer record at debug level and above is kept. Code under test must not install the
// logger again.
CapturedLog& viewer_log();

}  // namespace viewer::testing
