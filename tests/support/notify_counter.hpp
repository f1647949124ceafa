#pragma once

// Counting an object's "notify::<property>" emissions: a counter that counts from its
// construction until its destruction (its handler goes then; the object may live on or go first),
// and the count during one action.
//
//   NotifyCounter items(button, "num-items");
//   g_object_set(button, "num-items", 3u, nullptr);
//   EXPECT_EQ(items.count(), 1u);
//   EXPECT_EQ(notifications(viewer, "client", [&] { viewer->set_client(std::nullopt); }), 0u);

#include <glib-object.h>

#include <functional>
#include <string>

#include "common/glib/weak_ref.hpp"

namespace corvanes::testing {

class NotifyCounter {
 public:
  NotifyCounter(gpointer object, const char* property) : object_(G_OBJECT(object)) {
    const std::string signal = std::string("notify::") + property;
    id_ = g_signal_connect(object, signal.c_str(),
                           G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<guint*>(count); }),
                           &count_);
  }
  ~NotifyCounter() {
    if (auto object = object_.lock()) g_signal_handler_disconnect(object.get(), id_);
  }
  NotifyCounter(const NotifyCounter&) = delete;
  NotifyCounter& operator=(const NotifyCounter&) = delete;

  guint count() const { return count_; }

 private:
  corvanes::glib::WeakRef<GObject> object_;
  gulong id_ = 0;
  guint count_ = 0;
};

// The notifications of `property` while `action` runs.
inline guint notifications(gpointer object, const char* property, const std::function<void()>& action) {
  NotifyCounter counter(object, property);
  action();
  return counter.count();
}

}  // namespace corvanes::testing
