#include "viewer/src/session/print.hpp"

#include <gio/gio.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "common/glib/rt/future.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/session/transfer_progress.hpp"
#include "vyx/enums.hpp"

namespace viewer::session::print {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using corvanes::Result;

constexpr auto kLog = logging::Target::printer("viewer::print");

constexpr const char kStopAction[] = "notification.printer-stop-print";
// How long a window a file was opened over stays allocated afterwards.
constexpr guint kParentKeptSeconds = 30;
// What GIO reads of a file to sniff its type.
constexpr gsize kSniffBytes = 4096;

// Types that run, with their subtypes. The shared MIME database files programs and most scripts
// (shell, Python, Perl, Ruby, JavaScript, ...) under application/x-executable; the others run
// through the desktop's handler for them.
constexpr std::array<const char*, 11> kRunnableTypes = {
    "application/x-executable",
    "application/x-desktop",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-java-archive",
    "application/x-php",
    "text/tcl",
};
// Documents that GIO counts as executable because they are text.
constexpr std::array<const char*, 2> kTextDocumentTypes = {"text/plain", "application/postscript"};

ShowUri current_show_uri = &show_uri_on_window;

// The first bytes of a local file.
rt::Task<Result<std::string>> first_bytes(glib::Ref<GFile> file) {
  // Every awaited operand is a named local: GCC 12 may destroy a temporary of a co_await
  // operand twice.
  rt::Future<glib::Ref<GFileInputStream>> reading(
      [file](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [file](GAsyncResult* result, GError** error) {
        return glib::adopt_ref(g_file_read_finish(file.get(), result, error));
      });
  auto opened = co_await reading;
  if (!opened) co_return opened.error();
  glib::Ref<GInputStream> stream = glib::retain_ref(G_INPUT_STREAM(opened->get()));
  rt::Future<std::string> read(
      [stream](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_input_stream_read_bytes_async(stream.get(), kSniffBytes, G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [stream](GAsyncResult* result, GError** error) {
        glib::Unique<GBytes> bytes(g_input_stream_read_bytes_finish(stream.get(), result, error));
        gsize size = 0;
        const void* data = bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr;
        return data ? std::string(static_cast<const char*>(data), size) : std::string();
      });
  auto bytes = co_await read;
  g_input_stream_close(stream.get(), nullptr, nullptr);
  co_return bytes;
}

// Whether the retrieved file may go to the desktop's handler; the reason when not.
rt::Task<std::string> why_not_open(glib::Ref<GFile> file) {
  rt::Task<Result<std::string>> reading = first_bytes(file);
  auto bytes = co_await reading;
  if (!bytes) co_return "its content cannot be read: " + bytes.error().message;
  glib::Unique<gchar> base(g_file_get_basename(file.get()));
  co_return refusal_to_open(base ? base.get() : "", bytes->data(), bytes->size());
}

}  // namespace

std::string refusal_to_open(const std::string& file_name, const void* first_bytes, std::size_t size) {
  static constexpr std::array<unsigned char, 4> kElf = {0x7f, 'E', 'L', 'F'};
  if (size >= kElf.size() && std::memcmp(first_bytes, kElf.data(), kElf.size()) == 0)
    return "it is an executable program";
  const auto* data = static_cast<const guchar*>(first_bytes);
  // The type GIO gives for the name and the content, and the one the content alone gives: a
  // name may hide what the content is.
  glib::Unique<gchar> named(g_content_type_guess(file_name.c_str(), data, size, nullptr));
  glib::Unique<gchar> sniffed(g_content_type_guess(nullptr, data, size, nullptr));
  for (const gchar* type : {named.get(), sniffed.get()}) {
    if (type && content_type_can_run(type)) return std::string("its content type ") + type + " can run";
  }
  // A script whose interpreter GIO does not know is plain text to it, but it runs all the same.
  if (size >= 2 && data[0] == '#' && data[1] == '!') return "it is a script";
  return {};
}

bool content_type_can_run(const std::string& type) {
  const char* name = type.c_str();
  for (const char* runnable : kRunnableTypes) {
    if (g_content_type_is_a(name, runnable)) return true;
  }
  if (!g_content_type_can_be_executable(name)) return false;
  for (const char* document : kTextDocumentTypes) {
    if (g_content_type_is_a(name, document)) return false;
  }
  return true;
}

Result<void> show_uri_on_window(GtkWindow* parent, const std::string& uri) {
  glib::Unique<GError> error;
  const bool shown = gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, error.out()) != FALSE;
  if (parent) {
    // GTK ties the parent, unreferenced, to the launch context, which GIO may keep after the
    // call (until its asynchronous end of the launch); the parent is looked at once the context
    // goes. The window stays allocated until then, however soon it is closed.
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, kParentKeptSeconds, [](gpointer) { return G_SOURCE_REMOVE; }, g_object_ref(parent),
        g_object_unref);
  }
  if (!shown) return Error::from_gerror(error.get());
  return {};
}

ShowUri set_show_uri(ShowUri show_uri) noexcept { return std::exchange(current_show_uri, show_uri); }

rt::Task<void> open_printed_file(vyx::Printer printer, std::string name, std::uint64_t id, glib::Ref<GtkWindow> parent,
                                 vyx::NotificationStore store) {
  std::optional<vyx::Notification> found = store.lookup(id);
  if (!found) {
    logging::warn(kLog, "Notification {} not found", id);
    co_return;
  }
  const vyx::Notification notification = *found;

  notification.set_heading_text(base::translate("Print in progress."));
  notification.set_text(base::translated_markup("Print document {} is downloading.", name));
  notification.set_primary_action(
      std::string_view(base::translate("Stop")),
      session::detailed_action_name(kStopAction, session::name_and_id_target(name, notification.id())));
  notification.set_secondary_action(std::nullopt, std::nullopt);

  std::function<void(double)> show_progress = [notification](double progress) { notification.set_progress(progress); };
  rt::Task<Result<vyx::Printer::File>> retrieval =
      session::follow_transfer(printer.retrieve_file_future(name), std::move(show_progress));
  Result<vyx::Printer::File> retrieved = co_await retrieval;

  if (!retrieved) {
    const Error& error = retrieved.error();
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      logging::info(kLog, "Download of print file {} terminated: cancelled", name);
      store.remove_notification(notification);
      co_return;
    }
    notification.set_level(vyx::NotificationLevel::Warning);
    if (error.matches(G_IO_ERROR, G_IO_ERROR_BUSY)) {
      logging::warn(kLog, "Download of print file {} is already in progress: {}", name, error.message);
      session::notification_set_dismissable(notification, base::translate("Print in progress."),
                                            base::translated_markup("Downloading document {}.", name));
      co_return;
    }
    logging::warn(kLog, "Download of print file {} failed: {}", name, error.message);
    if (error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS)) {
      session::notification_set_dismissable(
          notification, base::translate("Print error."),
          base::translated_markup("Failed to download document {}: the file already exists.", name));
    } else {
      session::notification_set_dismissable(notification, base::translate("Print error."),
                                            base::translated_markup("Failed to download document {}.", name));
    }
    co_return;
  }

  logging::info(kLog, "Print document {} is successfully downloaded", name);
  const glib::Ref<GFile> file = *retrieved;
  glib::Unique<gchar> uri_text(g_file_get_uri(file.get()));
  const std::string uri = uri_text ? uri_text.get() : "";

  // A document that can run is never handed to the desktop: it stays stored.
  rt::Task<std::string> checking = why_not_open(file);
  std::string refused = co_await checking;
  Result<void> opened = refused.empty() ? current_show_uri(parent.get(), uri) : Result<void>(Error(refused));
  if (opened) {
    store.remove_notification(notification);
    co_return;
  }
  logging::warn(kLog, "Unable to open print document {} from {}: {}", name, uri, opened.error().message);
  rt::Task<std::string> naming = session::parent_folder_name(file, base::translate("Unknown"));
  const std::string folder = co_await naming;
  notification.set_progress(1.0);
  session::notification_set_dismissable(
      notification, base::translate("File printed."),
      base::translated_markup("Print document {} is downloaded to {}.", name, folder));
}

}  // namespace viewer::session::print
