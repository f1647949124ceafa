#include "viewer/src/session/screenshot.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/display.hpp"

namespace viewer::session::screenshot {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using corvanes::Result;

constexpr auto kLog = logging::Target::viewer("viewer::screenshot");

// Attempts at a free name for the file written beside the target.
constexpr int kTemporaryNameAttempts = 16;

// Where the chooser opens: the user's Pictures folder, or the home folder when there is none.
std::string start_folder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

// The chosen file, or none when the chooser was cancelled or closed. The chooser asks before
// replacing an existing file.
rt::Task<glib::Ref<GFile>> choose_file(glib::Ref<GtkWindow> window) {
  glib::Ref<GtkFileChooserNative> chooser = glib::adopt_ref(gtk_file_chooser_native_new(
      base::translate("Save Screenshot As…"), window.get(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  GtkFileFilter* png = gtk_file_filter_new();
  gtk_file_filter_set_name(png, base::translate("PNG image"));
  gtk_file_filter_add_pattern(png, "*.png");
  gtk_file_chooser_add_filter(files, png);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, base::translate("All files"));
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(files, all);
  gtk_file_chooser_set_current_folder(files, start_folder().c_str());
  gtk_file_chooser_set_current_name(files, "connection.png");

  // Connected before the future's own handler, so the id is there when the future completes.
  auto response = std::make_shared<int>(GTK_RESPONSE_NONE);
  glib::connect(chooser.get(), "response", chooser.get(), [response](int id) { *response = id; });
  rt::Future<void> answered = rt::next_signal(chooser, "response");
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
  auto answer = co_await answered;
  glib::Ref<GFile> file;
  if (answer && *response == GTK_RESPONSE_ACCEPT) file = glib::adopt_ref(gtk_file_chooser_get_file(files));
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  co_return file;
}

// The permission bits of an existing `target` go to `replacement`, as a replaced file keeps them;
// nothing happens when the target does not exist or they cannot be read or set.
rt::Task<void> keep_permissions(glib::Ref<GFile> target, glib::Ref<GFile> replacement) {
  rt::Future<glib::Ref<GFileInfo>> querying(
      [target](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_query_info_async(target.get(), G_FILE_ATTRIBUTE_UNIX_MODE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                                cancellable, done, data);
      },
      [target](GAsyncResult* result, GError** error) {
        return glib::adopt_ref(g_file_query_info_finish(target.get(), result, error));
      });
  auto info = co_await querying;
  if (!info || !*info || !g_file_info_has_attribute(info->get(), G_FILE_ATTRIBUTE_UNIX_MODE)) co_return;
  const guint32 mode = g_file_info_get_attribute_uint32(info->get(), G_FILE_ATTRIBUTE_UNIX_MODE) & 07777;
  glib::Ref<GFileInfo> wanted = glib::adopt_ref(g_file_info_new());
  g_file_info_set_attribute_uint32(wanted.get(), G_FILE_ATTRIBUTE_UNIX_MODE, mode);
  rt::Future<void> setting(
      [replacement, wanted](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_set_attributes_async(replacement.get(), wanted.get(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                    G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [replacement](GAsyncResult* result, GError** error) {
        return g_file_set_attributes_finish(replacement.get(), result, nullptr, error);
      });
  auto set = co_await setting;
  if (!set) logging::debug(kLog, "Permissions not kept: {}", set.error().message);
}

// A new file beside `target` (same folder, a hidden name of its own), opened for writing; never
// an existing one.
rt::Task<Result<std::pair<glib::Ref<GFile>, glib::Ref<GOutputStream>>>> create_beside(glib::Ref<GFile> target) {
  glib::Ref<GFile> folder = glib::adopt_ref(g_file_get_parent(target.get()));
  if (!folder) co_return Error(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, "The file has no folder");
  Error last(G_IO_ERROR, G_IO_ERROR_EXISTS, "No free temporary name");
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // A short name of its own: the target's name may already be as long as names can be.
    const std::string name = fmt::format(".screenshot-{:08x}.tmp", g_random_int());
    glib::Ref<GFile> temporary = glib::adopt_ref(g_file_get_child(folder.get(), name.c_str()));
    rt::Future<glib::Ref<GFileOutputStream>> creating(
        [temporary](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          g_file_create_async(temporary.get(), G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, cancellable, done, data);
        },
        [temporary](GAsyncResult* result, GError** error) {
          return glib::adopt_ref(g_file_create_finish(temporary.get(), result, error));
        });
    auto created = co_await creating;
    if (created) {
      rt::Task<void> keeping = keep_permissions(target, temporary);
      co_await keeping;
      co_return std::make_pair(std::move(temporary), glib::retain_ref(G_OUTPUT_STREAM(created->get())));
    }
    if (!created.error().matches(G_IO_ERROR, G_IO_ERROR_EXISTS)) co_return created.error();
    last = created.error();
  }
  co_return last;
}

rt::Task<Result<void>> write_and_close(glib::Ref<GOutputStream> stream, std::shared_ptr<GBytes> bytes) {
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes.get(), &size);
  // The finish function holds the buffer until GIO is done with it, even if this task goes.
  rt::Future<void> writing(
      [stream, data, size](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user_data) {
        g_output_stream_write_all_async(stream.get(), data, size, G_PRIORITY_DEFAULT, cancellable, done, user_data);
      },
      [stream, bytes](GAsyncResult* result, GError** error) {
        gsize written = 0;
        return g_output_stream_write_all_finish(stream.get(), result, &written, error);
      });
  auto written = co_await writing;
  if (!written) co_return written.error();
  rt::Future<void> closing(
      [stream](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_output_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [stream](GAsyncResult* result, GError** error) {
        return g_output_stream_close_finish(stream.get(), result, error);
      });
  auto closed = co_await closing;
  if (!closed) co_return closed.error();
  co_return Result<void>();
}

}  // namespace

rt::Task<Result<void>> write_replacing(glib::Ref<GFile> target, glib::Unique<GBytes> bytes) {
  rt::Task<Result<std::pair<glib::Ref<GFile>, glib::Ref<GOutputStream>>>> creating = create_beside(target);
  auto created = co_await creating;
  if (!created) co_return created.error();
  // Named variables, not a structured binding: clang before 16 cannot capture a binding in the
  // lambdas below (the libFuzzer tree builds this with clang).
  glib::Ref<GFile> temporary = std::move(created->first);
  glib::Ref<GOutputStream> stream = std::move(created->second);
  std::shared_ptr<GBytes> held(bytes.release(), g_bytes_unref);
  rt::Task<Result<void>> writing = write_and_close(stream, held);
  Result<void> written = co_await writing;
  if (written) {
    rt::Future<void> moving(
        [temporary, target](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          g_file_move_async(temporary.get(), target.get(), G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, cancellable,
                            nullptr, nullptr, done, data);
        },
        [temporary](GAsyncResult* result, GError** error) {
          return g_file_move_finish(temporary.get(), result, error);
        });
    auto moved = co_await moving;
    if (moved) co_return Result<void>();
    written = moved.error();
  }
  // Nothing of a failed save stays behind: the stream is closed (at once, without flushing what
  // it may still buffer) and the new file removed; the target was never touched.
  if (!g_output_stream_is_closed(stream.get())) {
    glib::Ref<GCancellable> abandoned = glib::adopt_ref(g_cancellable_new());
    g_cancellable_cancel(abandoned.get());
    g_output_stream_close(stream.get(), abandoned.get(), nullptr);
  }
  g_file_delete(temporary.get(), nullptr, nullptr);
  co_return written.error();
}

rt::Task<void> save_screenshot(vyx::Client client, glib::Ref<GtkWindow> window) {
  rt::Future<glib::Unique<GBytes>> taking = client.display().screenshot_future();
  auto screenshot = co_await taking;
  if (!screenshot) {
    logging::warn(kLog, "Failed to get screenshot: {}", screenshot.error().message);
    co_return;
  }
  rt::Task<glib::Ref<GFile>> choosing = choose_file(window);
  glib::Ref<GFile> file = co_await choosing;
  if (!file) co_return;
  rt::Task<Result<void>> saving = write_replacing(file, std::move(*screenshot));
  Result<void> saved = co_await saving;
  if (saved)
    logging::info(kLog, "Saved screenshot file");
  else
    logging::warn(kLog, "Failed to save screenshot file: {}", saved.error().message);
}

}  // namespace viewer::session::screenshot
