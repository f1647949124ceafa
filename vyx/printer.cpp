/*
 * Retrieves, stops and discards printed files by name through the SDK's printer object.
 * retrieve_file does the work with callbacks, and retrieve_file_future wraps it in a future with a
 * progress stream. The methods that take a file name check it for NUL bytes before making a C
 * string, because the SDK would otherwise act on a shortened name.
 */
#include "vyx/printer.hpp"

#include <string>

#include "vyx/text.hpp"

namespace vyx {

using File = Printer::File;

namespace {

// Adopts the returned file before the error is examined, so a reference has an owner whichever way
// the result turns out.
Result<File> finish_retrieve_file(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  File file = File::adopt(vyx_printer_retrieve_file_finish(VYX_PRINTER(source), result, &error));
  return detail::value_result(std::move(file), error, "vyx_printer_retrieve_file_finish");
}

}  // namespace

void Printer::retrieve_file(std::string_view file_name, ProgressCallback progress, Callback<File> callback) const {
  if (detail::has_nul(file_name)) return detail::fail_soon(std::move(callback), detail::nul_in_name(file_name));
  // The start lambda captures by reference and so may only run before retrieve_file returns. Both
  // SDK callbacks get the same data pointer.
  detail::start_transfer<File>(std::move(callback), std::move(progress), &finish_retrieve_file,
                               [&](GFileProgressCallback on_progress, GAsyncReadyCallback done, gpointer data) {
                                 detail::CText c_file_name(file_name);
                                 vyx_printer_retrieve_file_async(raw(), c_file_name.get(), on_progress, data, done,
                                                                 data);
                               });
}

TransferFuture<File> Printer::retrieve_file_future(std::string_view file_name) const {
  auto [sender, stream] = progress_channel();
  // The start is delayed, so the lambda owns all it needs: a printer wrapper, a copy of the name
  // and the sender. Destroying it unstarted destroys the sender too, which ends the stream. The
  // cancellable goes unused because the SDK call takes none; stop_retrieve_file stops a retrieval.
  Future<File> result =
      detail::start_future<File>([self = *this, file_name = std::string(file_name), sender = std::move(sender)](
                                     GCancellable*, Callback<File> done) mutable {
        self.retrieve_file(file_name, detail::pushing_to(std::move(sender)), std::move(done));
      });
  return TransferFuture<File>{std::move(result), std::move(stream)};
}

void Printer::stop_retrieve_file(std::string_view file_name) const {
  // Such a name names no retrieval; cut short it could name another one.
  if (detail::has_nul(file_name)) return;
  detail::CText c_file_name(file_name);
  vyx_printer_stop_retrieve_file(raw(), c_file_name.get());
}

bool Printer::discard_file(std::string_view file_name) const {
  if (detail::has_nul(file_name)) return false;
  detail::CText c_file_name(file_name);
  return vyx_printer_discard_file(raw(), c_file_name.get()) != FALSE;
}

void Printer::set_enable_printer_redirection(bool enable) const {
  vyx_printer_set_enable_printer_redirection(raw(), enable ? TRUE : FALSE);
}

}  // namespace vyx
