#pragma once

// The session's printer channel: printer redirection, the announcement of printed documents
// ("file-printed"), and the retrieval or discarding of a printed file by its name.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <string_view>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "vyx/async.hpp"
#include "vyx/progress.hpp"
#include "vyx/transfer.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Printer : public ObjectWrapper<VyxPrinter> {
 public:
  using File = corvanes::glib::Ref<GFile>;

  explicit Printer(corvanes::glib::Ref<VyxPrinter> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_printer_get_type(); }

  // Retrieves a printed file to a local file that the SDK chooses; `progress` may be empty. A
  // name that holds a NUL byte fails with GIO's "invalid filename" without reaching the SDK (it
  // would see only the part before the NUL); discarding it answers false, stopping it does
  // nothing.
  void retrieve_file(std::string_view file_name, ProgressCallback progress, Callback<File> callback) const;
  // The retrieval starts when the result is first awaited; until then the progress stream stays
  // empty, and if the result is dropped unawaited nothing is retrieved and the stream ends.
  TransferFuture<File> retrieve_file_future(std::string_view file_name) const;
  // The stopped retrieval completes with GIO's "cancelled".
  void stop_retrieve_file(std::string_view file_name) const;
  // False when the printer holds no file of that name.
  bool discard_file(std::string_view file_name) const;
  void set_enable_printer_redirection(bool enable) const;

  // Calls `handler(std::string_view file_name)` for every "file-printed" while `receiver` (a
  // GObject) lives; a NULL name reads as "". Returns the handler id.
  template <class Receiver, class F>
  gulong on_file_printed(const Receiver& receiver, F handler) const {
    return corvanes::glib::connect(
        raw(), "file-printed", receiver,
        [handler = std::move(handler)](const char* name) mutable { handler(std::string_view(name ? name : "")); });
  }
};

}  // namespace vyx
