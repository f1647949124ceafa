/* libvyx: GTK display views, render windows and the capture protector. */
#ifndef VYX_GTK_H
#define VYX_GTK_H

#include <gtk/gtk.h>
#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Counted handle (copy with g_boxed_copy) on a drawing widget of CSS name "VyxDisplayCairo". */
VYX_API GType vyx_display_view_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_VIEW (vyx_display_view_get_type())

/* Creates a view and adds its widget to the container `parent` (replacing the child of a
 * GtkBin). When the last reference goes, the widget leaves its parent. NULL when parent is not
 * a container. */
VYX_API VyxDisplayView *vyx_gtk_display_view_new(GtkWidget *parent);
VYX_API void vyx_display_view_unref(VyxDisplayView *view);

/* A render window renders on an existing widget, which it does not keep alive. */
VYX_API VyxRenderWindow *vyx_gtk_render_window_new(GtkWidget *widget);
VYX_API void vyx_render_window_unref(VyxRenderWindow *window);

/* Protects a toplevel window against screen capture until as many detaches. */
VYX_API void vyx_gtk_capture_protector_attach(GtkWidget *window);
VYX_API void vyx_gtk_capture_protector_detach(GtkWidget *window);

G_END_DECLS

#endif /* VYX_GTK_H */
