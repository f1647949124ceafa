#pragma once

// The reader of the launcher's lines: it opens the conversation with a ConnectionRequest, then
// hands every "launcher-process-msg:" line of the launcher to the channel's state machine.

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string_view>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::launcher {

struct MirelLauncherChannel;
enum class ReaderEnd;

// `line` without white space at either end (ASCII white space, and Unicode white space when the
// line is UTF-8).
std::string_view trim_launcher_line(std::string_view line);

// The line as the debug log shows it, never the line itself: the prefix and the envelope's
// message type, with the message as the known members of its record (ConnectionConfirm and
// AuthenticationRequest, which carry nothing secret) in the record's diagnostic form, whose texts
// are escaped and bounded as outside text; "<redacted>" in place of the message of every other
// message type and of a message that does not read as its record, and in place of all that
// follows the prefix when the envelope does not read. Of a line without the exact prefix (a
// token may follow a misspelt one) only its length is shown, as "<N bytes>".
std::string launcher_line_for_log(std::string_view trimmed);

// Reads the channel's "stdin-stream" line by line until its end or the first failure, on the
// thread-default main context. Holds the channel weakly and stops quietly once it has gone or
// `cancellable` is cancelled. `finished` runs when the reading stops for any other reason,
// with that reason.
rt::Task<> launcher_stdin_reader_task(glib::WeakRef<MirelLauncherChannel> channel, glib::Ref<GCancellable> cancellable,
                                      std::function<void(ReaderEnd)> finished);

}  // namespace corvanes::launcher
