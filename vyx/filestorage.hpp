#pragma once

// The session's remote file storage: the current folder, the list model of its entries, the
// listing phase and the channel status, and the operations on entries with their transfers.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/glib/ref.hpp"
#include "vyx/async.hpp"
#include "vyx/enums.hpp"
#include "vyx/filestorage_item.hpp"
#include "vyx/progress.hpp"
#include "vyx/text.hpp"
#include "vyx/transfer.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Filestorage : public ObjectWrapper<VyxFilestorage> {
 public:
  using File = corvanes::glib::Ref<GFile>;

  explicit Filestorage(corvanes::glib::Ref<VyxFilestorage> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_filestorage_get_type(); }

  // None of these takes a cancellable: dropping the future does not stop the SDK operation.
  // A name or path that holds a NUL byte (here and in uploads) fails with GIO's "invalid
  // filename" without reaching the SDK, which would see only the part before the NUL; the stop
  // and the listing of such a path do nothing.
  void create_folder(std::string_view path, Callback<void> callback) const;
  Future<void> create_folder_future(std::string_view path) const;
  void delete_(const FilestorageItem& item, Callback<void> callback) const;
  Future<void> delete_future(FilestorageItem item) const;
  // Renames the item.
  void move_(const FilestorageItem& item, std::string_view new_name, Callback<void> callback) const;
  Future<void> move_future(FilestorageItem item, std::string_view new_name) const;

  // Uploads the files into `destination` and answers the upload id (for stop_upload).
  std::uint32_t upload(std::span<const File> files, std::string_view destination, ProgressCallback progress,
                       Callback<void> callback) const;
  struct Upload {
    Future<void> result;
    std::uint32_t id;
    ProgressStream progress;
  };
  // Starts the upload at once (unlike the other futures, which start when first awaited), so
  // that its id is known. Dropping the result does not stop it; the result is GIO's
  // "cancelled" after stop_upload.
  Upload upload_future(std::span<const File> files, std::string_view destination) const;

  // Downloads the item to a local file; `progress` may be empty.
  void download(const FilestorageItem& item, ProgressCallback progress, Callback<File> callback) const;
  // The download starts when the result is first awaited; until then the progress stream stays
  // empty, and if the result is dropped unawaited nothing is downloaded and the stream ends.
  TransferFuture<File> download_future(FilestorageItem item) const;

  // The stopped transfer completes with GIO's "cancelled".
  void stop_upload(std::uint32_t upload_id) const;
  void stop_download(std::string_view remote_path) const;

  // Lists the folder (the root when absent); the SDK refills the model, reporting the phase
  // Listing, then Idle or Failed.
  void list_folder(OptionalText path) const;
  void list_refresh() const;
  // The entries of the current folder, FilestorageItem objects (a new reference to the
  // storage's own model).
  corvanes::glib::Ref<GListModel> model() const;
  std::uint32_t n_items() const;
  // The current folder ("" for the root).
  std::optional<std::string> path() const;
  FilestoragePhase phase() const;
  FeatureStatus status() const;
};

}  // namespace vyx
