#pragma once

// A script's value in a web view's page, for the tests of the main window.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::window::testing {

// The text form of a script's value in the view's page, once the page has run it; none when the
// script failed.
inline std::optional<std::string> evaluate_in_page(WebKitWebView* view, const std::string& script) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
  };
  // The outcome outlives this call should the answer come after the wait gave up.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
        glib::Ref<JSCValue> value =
            glib::adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (value) {
          glib::Unique<gchar> text(jsc_value_to_string(value.get()));
          (*out)->text = std::string(text.view());
        }
        (*out)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  EXPECT_TRUE(corvanes::testing::run_until([&] { return outcome->done; }));
  return outcome->text;
}

}  // namespace corvanes::window::testing
