/*
 * Holds one strong reference to the dialog and listens to its "destroy", which leads to forget(),
 * the one place where the reference and the handler id are cleared together.
 */
#include "viewer/src/widgets/dialog_keeper.hpp"

#include "common/fatal.hpp"

namespace viewer::widgets {

namespace glib = corvanes::glib;

DialogKeeperBase::~DialogKeeperBase() { forget(); }

void DialogKeeperBase::destroy() noexcept {
  // The local copy keeps the widget alive through the call, because on_destroy empties dialog_
  // while gtk_widget_destroy is still running.
  if (auto dialog = dialog_) gtk_widget_destroy(dialog.get());
}

glib::Ref<GtkWidget> DialogKeeperBase::get_or_create(const std::function<glib::Ref<GtkWidget>()>& create) {
  if (dialog_) return dialog_;
  auto dialog = create();
  if (!dialog) corvanes::fatal("A kept dialog could not be created");
  // The handler gets the keeper as a bare pointer, so it must be disconnected before the keeper
  // goes; the destructor does that through forget().
  destroy_handler_ = g_signal_connect(dialog.get(), "destroy", G_CALLBACK(&DialogKeeperBase::on_destroy), this);
  dialog_ = dialog;
  return dialog;
}

void DialogKeeperBase::open_kept(GtkWidget* dialog, GtkWindow* parent, const std::function<void(GtkWidget*)>& bind) {
  if (bind) bind(dialog);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_present(GTK_WINDOW(dialog));
}

void DialogKeeperBase::on_destroy(GtkWidget* dialog, gpointer keeper) noexcept {
  auto* self = static_cast<DialogKeeperBase*>(keeper);
  if (self->dialog_.get() == dialog) self->forget();
}

void DialogKeeperBase::forget() noexcept {
  auto dialog = std::move(dialog_);
  dialog_.reset();
  // Disconnecting an id that is no longer connected makes GLib warn, hence the check.
  if (dialog && destroy_handler_ != 0 && g_signal_handler_is_connected(dialog.get(), destroy_handler_))
    g_signal_handler_disconnect(dialog.get(), destroy_handler_);
  destroy_handler_ = 0;
  // `dialog` goes here: the keeper's reference is the last one of a destroyed dialog.
}

}  // namespace viewer::widgets
