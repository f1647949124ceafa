/*
 * Ties a window's capture protection to a movable handle. The handle holds no reference; GObject
 * clears its pointer when the window goes away, and release then does nothing.
 */
#include "vyx/gtk.hpp"

#include <utility>

namespace vyx {

CaptureProtection::CaptureProtection(GtkWidget* window) : window_(window) {
  vyx_gtk_capture_protector_attach(window);
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

CaptureProtection::CaptureProtection(CaptureProtection&& other) noexcept {
  if (other.window_) {
    // GObject stores the address of the pointer field, not the handle. A move must therefore
    // unregister the old field and register the new one, or the window's end would write into a
    // handle that may be gone.
    g_object_remove_weak_pointer(G_OBJECT(other.window_), reinterpret_cast<gpointer*>(&other.window_));
    window_ = std::exchange(other.window_, nullptr);
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

CaptureProtection& CaptureProtection::operator=(CaptureProtection&& other) noexcept {
  if (this != &other) {
    // The window held so far is detached first, since overwriting the pointer would leave it
    // attached without a handle.
    release();
    if (other.window_) {
      g_object_remove_weak_pointer(G_OBJECT(other.window_), reinterpret_cast<gpointer*>(&other.window_));
      window_ = std::exchange(other.window_, nullptr);
      g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
  }
  return *this;
}

CaptureProtection::~CaptureProtection() { release(); }

void CaptureProtection::release() noexcept {
  if (!window_) return;
  // Emptying the field first makes a second release a no-op. The weak pointer is still found, as
  // it is registered by the field's address and not its content.
  GtkWidget* window = std::exchange(window_, nullptr);
  g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  vyx_gtk_capture_protector_detach(window);
}

CaptureProtection GtkCaptureProtector::attach(GtkWidget* window) { return CaptureProtection(window); }

void GtkCaptureProtector::detach(CaptureProtection& handle, GtkWidget* window) {
  if (!window || handle.window() != window) return;
  handle.release();
}

}  // namespace vyx
