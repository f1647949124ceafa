/*
 * Runs the SDK's file storage operations and delivers their outcome through a callback or a
 * future. A callback form gives start_async or start_transfer a finish function and a lambda that
 * makes the SDK call; the finish function later turns the GAsyncResult into a Result. The future
 * forms keep their own arguments and go through the callback form once awaited, except
 * upload_future, which starts at once to learn the id. Paths and names given as text are checked
 * for a NUL byte before they become C strings.
 */
#include "vyx/filestorage.hpp"

#include <vector>

#include "vyx/text.hpp"

namespace vyx {

using File = Filestorage::File;

namespace {

Result<void> finish_create_folder(GObject* source, GAsyncResult* result) {
  // The slot must start as NULL: GLib functions write to it only on failure, and void_result
  // decides the outcome from it alone.
  GError* error = nullptr;
  vyx_filestorage_create_folder_finish(VYX_FILESTORAGE(source), result, &error);
  return detail::void_result(error);
}

Result<void> finish_delete(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_filestorage_delete_finish(VYX_FILESTORAGE(source), result, &error);
  return detail::void_result(error);
}

Result<void> finish_move(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_filestorage_move_finish(VYX_FILESTORAGE(source), result, &error);
  return detail::void_result(error);
}

// The SDK's boolean is ignored in favour of its error slot.
Result<void> finish_upload(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  vyx_filestorage_upload_finish(VYX_FILESTORAGE(source), result, &error);
  return detail::void_result(error);
}

Result<File> finish_download(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  // The returned pointer is adopted before the error is examined, so a file that came back has an
  // owner on both paths. A NULL from a failed download just gives an empty Ref.
  File file = File::adopt(vyx_filestorage_download_finish(VYX_FILESTORAGE(source), result, &error));
  return detail::value_result(std::move(file), error, "vyx_filestorage_download_finish");
}

}  // namespace

void Filestorage::create_folder(std::string_view path, Callback<void> callback) const {
  // A C string ends at its first NUL, so a path of "docs", NUL, "old" would create "docs". The
  // callback is moved into exactly one of the two branches.
  if (detail::has_nul(path)) return detail::fail_soon(std::move(callback), detail::nul_in_name(path));
  // The lambda captures by reference, so it must run before this method returns. Its C string is
  // destroyed when the lambda ends and serves only the call that starts the operation.
  detail::start_async<void>(std::move(callback), &finish_create_folder, [&](GAsyncReadyCallback done, gpointer data) {
    detail::CText c_path(path);
    vyx_filestorage_create_folder_async(raw(), c_path.get(), done, data);
  });
}

Future<void> Filestorage::create_folder_future(std::string_view path) const {
  // The body runs at the first await, when the caller's text may be gone, so the path is copied
  // into a std::string. The copy of the wrapper likewise replaces `this`, which may not live that
  // long.
  return detail::start_future<void>([self = *this, path = std::string(path)](GCancellable*, Callback<void> done) {
    self.create_folder(path, std::move(done));
  });
}

void Filestorage::delete_(const FilestorageItem& item, Callback<void> callback) const {
  detail::start_async<void>(std::move(callback), &finish_delete, [&](GAsyncReadyCallback done, gpointer data) {
    vyx_filestorage_delete_async(raw(), item.raw(), done, data);
  });
}

Future<void> Filestorage::delete_future(FilestorageItem item) const {
  return detail::start_future<void>([self = *this, item = std::move(item)](GCancellable*, Callback<void> done) {
    self.delete_(item, std::move(done));
  });
}

void Filestorage::move_(const FilestorageItem& item, std::string_view new_name, Callback<void> callback) const {
  // Only the new name needs the check, since the item is passed as an object and not as text.
  if (detail::has_nul(new_name)) return detail::fail_soon(std::move(callback), detail::nul_in_name(new_name));
  detail::start_async<void>(std::move(callback), &finish_move, [&](GAsyncReadyCallback done, gpointer data) {
    detail::CText c_new_name(new_name);
    vyx_filestorage_move_async(raw(), item.raw(), c_new_name.get(), done, data);
  });
}

Future<void> Filestorage::move_future(FilestorageItem item, std::string_view new_name) const {
  return detail::start_future<void>(
      [self = *this, item = std::move(item), new_name = std::string(new_name)](GCancellable*, Callback<void> done) {
        self.move_(item, new_name, std::move(done));
      });
}

std::uint32_t Filestorage::upload(std::span<const File> files, std::string_view destination, ProgressCallback progress,
                                  Callback<void> callback) const {
  if (detail::has_nul(destination)) {
    // No upload started: an id that names none.
    detail::fail_soon(std::move(callback), detail::nul_in_name(destination));
    return 0;
  }
  return detail::start_transfer<void>(std::move(callback), std::move(progress), &finish_upload,
                                      [&](GFileProgressCallback on_progress, GAsyncReadyCallback done, gpointer data) {
                                        // NULL-terminated; the SDK also gets the count.
                                        std::vector<GFile*> array;
                                        array.reserve(files.size() + 1);
                                        // The array borrows the pointers; the caller's Refs keep
                                        // the files alive during the call. Three files give four
                                        // entries, the last one NULL, and a count of 3; an empty
                                        // span gives a lone NULL and a count of 0.
                                        for (const File& file : files) array.push_back(file.get());
                                        array.push_back(nullptr);
                                        detail::CText c_destination(destination);
                                        // `data` is passed twice, after on_progress and after
                                        // done, so both callbacks work on the same state. The
                                        // SDK's return value is the upload id that the caller
                                        // gets.
                                        return vyx_filestorage_upload_async(
                                            raw(), array.data(), static_cast<guint32>(files.size()),
                                            c_destination.get(), nullptr, on_progress, data, done, data);
                                      });
}

Filestorage::Upload Filestorage::upload_future(std::span<const File> files, std::string_view destination) const {
  auto channel = progress_channel();
  std::uint32_t id = 0;
  // Starts like the callback form: the thread owns the main context or acquires it. (The
  // channel's halves are not structured bindings here: C++20 lets no lambda capture those.)
  Future<void> result = detail::promise_future<void>(
      [&](GCancellable*, Callback<void> done) {
        // This assignment must happen before promise_future returns, because `id` is read right
        // after it and the captures refer to locals. It also lets `files` and `destination` go
        // uncopied. With a NUL in the destination the id stays 0 and the result carries the error.
        id = upload(files, destination, detail::pushing_to(std::move(channel.first)), std::move(done));
      },
      detail::kUploadSenderClosed);
  return Upload{std::move(result), id, std::move(channel.second)};
}

void Filestorage::download(const FilestorageItem& item, ProgressCallback progress, Callback<File> callback) const {
  // No id comes back here, unlike in upload: a running download is stopped by its remote path.
  detail::start_transfer<File>(std::move(callback), std::move(progress), &finish_download,
                               [&](GFileProgressCallback on_progress, GAsyncReadyCallback done, gpointer data) {
                                 vyx_filestorage_download_async(raw(), item.raw(), on_progress, data, done, data);
                               });
}

TransferFuture<File> Filestorage::download_future(FilestorageItem item) const {
  auto [sender, stream] = progress_channel();
  Future<File> result = detail::start_future<File>(
      [self = *this, item = std::move(item), sender = std::move(sender)](GCancellable*, Callback<File> done) mutable {
        self.download(item, detail::pushing_to(std::move(sender)), std::move(done));
      });
  return TransferFuture<File>{std::move(result), std::move(stream)};
}

void Filestorage::stop_upload(std::uint32_t upload_id) const { vyx_filestorage_stop_upload(raw(), upload_id); }

void Filestorage::stop_download(std::string_view remote_path) const {
  // Such a path names no transfer; cut short it could name another one.
  if (detail::has_nul(remote_path)) return;
  detail::CText c_remote_path(remote_path);
  vyx_filestorage_stop_download(raw(), c_remote_path.get());
}

void Filestorage::list_folder(OptionalText path) const {
  // Cut short, the path would name another folder: the listing stays as it is.
  if (path && detail::has_nul(*path)) return;
  detail::CText c_path(path);
  vyx_filestorage_list_folder(raw(), c_path.get());
}

void Filestorage::list_refresh() const { vyx_filestorage_list_refresh(raw()); }

corvanes::glib::Ref<GListModel> Filestorage::model() const {
  return detail::required_ref(vyx_filestorage_get_model(raw()), "The file storage has no model");
}

std::uint32_t Filestorage::n_items() const { return vyx_filestorage_get_n_items(raw()); }
std::optional<std::string> Filestorage::path() const { return detail::take_text(vyx_filestorage_get_path(raw())); }
FilestoragePhase Filestorage::phase() const { return FilestoragePhase::from_raw(vyx_filestorage_get_phase(raw())); }
FeatureStatus Filestorage::status() const { return FeatureStatus::from_raw(vyx_filestorage_get_status(raw())); }

}  // namespace vyx
