/*
 * Computes the fraction a notification shows for a transfer and looks up, asynchronously, the
 * folder name its texts give.
 */
#include "viewer/src/session/transfer_progress.hpp"

#include <algorithm>
#include <utility>

#include "common/glib/rt/future.hpp"

namespace viewer::session {

double transfer_progress(std::int64_t done, std::int64_t total) noexcept {
  // The quotient's own limits, without dividing by zero: 0 / 0 is not a number, a positive
  // number over 0 is beyond any limit.
  if (total == 0) return done == 0 ? -1.0 : (done > 0 ? 1.0 : 0.0);
  // Both counts become double first, since integer division would drop the fraction: 50 of 200
  // gives 0.25, and 300 of 200 is held at 1.0.
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

corvanes::rt::Task<std::string> parent_folder_name(corvanes::glib::Ref<GFile> file, std::string unknown) {
  namespace glib = corvanes::glib;
  namespace rt = corvanes::rt;
  glib::Ref<GFile> parent = glib::adopt_ref(g_file_get_parent(file.get()));
  if (!parent) co_return unknown;
  // Both callbacks capture their own reference to the folder, so it stays alive until the query
  // finishes.
  rt::Future<glib::Ref<GFileInfo>> query(
      [parent](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_query_info_async(parent.get(), G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [parent](GAsyncResult* result, GError** error) {
        return glib::adopt_ref(g_file_query_info_finish(parent.get(), result, error));
      });
  auto info = co_await query;
  if (!info || !*info) co_return unknown;
  // The info object owns this string, so it is copied before that object goes.
  const char* name = g_file_info_get_display_name(info->get());
  co_return name ? std::string(name) : unknown;
}

}  // namespace viewer::session
