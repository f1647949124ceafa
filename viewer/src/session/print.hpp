#pragma once

// Printed documents: "Open It" on a printed-file notification retrieves the document from the
// session through the SDK printer, shows the retrieval in the same notification (with "Stop"),
// and opens the retrieved file with the desktop's default handler. A file that is not opened (no
// handler, or a content type that can execute) stays where the SDK stored it, and the
// notification names its folder.
//
//   rt::spawn_local(print::open_printed_file(printer, name, id, parent, store));

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/result.hpp"
#include "vyx/notification_store.hpp"
#include "vyx/printer.hpp"

namespace viewer::session::print {

// Retrieves the printed file `name` and opens it over `parent` (none: no parent window),
// changing the notification `id` of `store` as it goes; the outcome shows only in that
// notification and the log.
corvanes::rt::Task<void> open_printed_file(vyx::Printer printer, std::string name, std::uint64_t id,
                                           corvanes::glib::Ref<GtkWindow> parent, vyx::NotificationStore store);

// How the flow opens a file's URI: gtk_show_uri_on_window over `parent` (may be NULL) at the
// current time.
corvanes::Result<void> show_uri_on_window(GtkWindow* parent, const std::string& uri);

// The function the flow opens files with (show_uri_on_window unless replaced). Tests put a
// wrapper in place that records the parent before it calls show_uri_on_window; returns the
// function it replaces.
using ShowUri = corvanes::Result<void> (*)(GtkWindow* parent, const std::string& uri);
ShowUri set_show_uri(ShowUri show_uri) noexcept;

// Why a file of this name, with these first bytes, is not handed to the desktop's default
// handler: the content type its name and content give, or the one its content alone gives, can
// run (content_type_can_run), or it is an ELF program or a "#!" script, whatever its type. Empty
// when it may be opened.
std::string refusal_to_open(const std::string& file_name, const void* first_bytes, std::size_t size);

// Whether a file of this content type can run when the desktop opens it: programs (also shared
// libraries, other systems' programs and Java archives), scripts, desktop entries, and any other
// type GIO says can be executable. GIO says that of all plain text, since scripts are text; plain
// text and PostScript that is no script is a document (print drivers write both), as is a type
// GIO does not know.
bool content_type_can_run(const std::string& type);

}  // namespace viewer::session::print
