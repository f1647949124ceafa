#pragma once

// Keeping one dialog and opening it: the window keeps its streaming-metrics, file-storage and
// preferences dialogs this way, the application its notification and collaborator dialogs.
//
// The keeper makes the dialog on first use and holds it; the dialog's "destroy" makes the keeper
// forget it, so the next request makes a new one. Every opening, first or later, binds the kept
// dialog to the opening window's client, makes it transient for that window and presents it, in
// that order; an application-wide dialog thus follows whichever window opened it last.
//
//   DialogKeeper<VyxCollaboratorDialog> collaborators_;
//   collaborators_.open(window,
//                       [] { return VyxCollaboratorDialog::create(); },
//                       [&](VyxCollaboratorDialog* dialog) { dialog->set_client(client); });

#include <gtk/gtk.h>

#include <functional>

#include "common/glib/ref.hpp"

namespace viewer::widgets {

// The type-free part of DialogKeeper.
class DialogKeeperBase {
 public:
  DialogKeeperBase() = default;
  DialogKeeperBase(const DialogKeeperBase&) = delete;
  DialogKeeperBase& operator=(const DialogKeeperBase&) = delete;
  // Lets go of the kept dialog without destroying it.
  ~DialogKeeperBase();

  // The kept dialog, or NULL when there is none.
  GtkWidget* kept() const noexcept { return dialog_.get(); }

  // Destroys the kept dialog, if any (the keeper forgets it through its "destroy").
  void destroy() noexcept;

 protected:
  // The kept dialog, made by `create` (a new reference to a dialog, never NULL) when none is kept.
  corvanes::glib::Ref<GtkWidget> get_or_create(const std::function<corvanes::glib::Ref<GtkWidget>()>& create);
  // bind, transient for `parent` (NULL: none), present.
  static void open_kept(GtkWidget* dialog, GtkWindow* parent, const std::function<void(GtkWidget*)>& bind);

 private:
  static void on_destroy(GtkWidget* dialog, gpointer keeper) noexcept;
  void forget() noexcept;

  corvanes::glib::Ref<GtkWidget> dialog_;
  gulong destroy_handler_ = 0;
};

// Keeps at most one dialog of the instance struct `Dialog` (a GtkWindow subclass).
template <class Dialog>
class DialogKeeper : public DialogKeeperBase {
 public:
  using Create = std::function<corvanes::glib::Ref<Dialog>()>;
  using Bind = std::function<void(Dialog*)>;

  // The kept dialog, made by `create` on first use or after the last one was destroyed.
  corvanes::glib::Ref<Dialog> get(const Create& create) {
    return get_or_create([&] { return create().template cast<GtkWidget>(); }).template cast<Dialog>();
  }

  // Gets the dialog as above, then binds it (`bind`, the dialog's set_client with the opening
  // window's client), makes it transient for `parent` and presents it. Returns the dialog.
  corvanes::glib::Ref<Dialog> open(GtkWindow* parent, const Create& create, const Bind& bind) {
    auto dialog = get(create);
    open_kept(reinterpret_cast<GtkWidget*>(dialog.get()), parent,
              [&](GtkWidget* widget) { bind(reinterpret_cast<Dialog*>(widget)); });
    return dialog;
  }
};

}  // namespace viewer::widgets
