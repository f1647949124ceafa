#pragma once

// The session's printer channel. This issue wraps the asynchronous retrieval of a printed file
// and its stop; discarding and redirection come with the printer's own wrappers.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <string_view>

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

  // Retrieves a printed file to a local file that the SDK chooses; `progress` may be empty.
  void retrieve_file(std::string_view file_name, ProgressCallback progress, Callback<File> callback) const;
  // The retrieval starts when the result is first awaited; until then the progress stream stays
  // empty, and if the result is dropped unawaited nothing is retrieved and the stream ends.
  TransferFuture<File> retrieve_file_future(std::string_view file_name) const;
  // The stopped retrieval completes with GIO's "cancelled".
  void stop_retrieve_file(std::string_view file_name) const;
};

}  // namespace vyx
