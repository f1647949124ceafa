#pragma once

// The SDK's capture protector for the viewer's windows. Attaching gives a handle; the window
// is detached once, by `detach` or when the handle is dropped, and never after it is gone.
//
//   auto handle = vyx::GtkCaptureProtector::attach(window);
//   ...
//   vyx::GtkCaptureProtector::detach(handle, window);

#include <gtk/gtk.h>
#include <vyx/vyx.h>

namespace vyx {

class CaptureProtection {
 public:
  CaptureProtection() noexcept = default;
  CaptureProtection(CaptureProtection&& other) noexcept;
  CaptureProtection& operator=(CaptureProtection&& other) noexcept;
  CaptureProtection(const CaptureProtection&) = delete;
  CaptureProtection& operator=(const CaptureProtection&) = delete;
  // Detaches a window that is still alive and still attached through this handle.
  ~CaptureProtection();

  // The protected window while it lives and is attached; NULL otherwise.
  GtkWidget* window() const noexcept { return window_; }

 private:
  friend class GtkCaptureProtector;
  explicit CaptureProtection(GtkWidget* window);
  void release() noexcept;

  GtkWidget* window_ = nullptr;  // weak: cleared when the window is finalized
};

class GtkCaptureProtector {
 public:
  [[nodiscard]] static CaptureProtection attach(GtkWidget* window);
  // Detaches the handle's window once; a handle of another window, an empty one or one whose
  // window is gone does nothing.
  static void detach(CaptureProtection& handle, GtkWidget* window);
};

}  // namespace vyx
