#pragma once

// The desktop browser as tests see it: installs the fake opener (fake_url_opener) as the default
// handler for http, https and mailto addresses, and for the content types the test names, in the
// given XDG data and config folders, and collects the addresses it reports.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"

namespace corvanes::e2e {

class FakeBrowser {
 public:
  // Listens on a UNIX socket in `folder` and writes the desktop entry and the default-handler
  // list, claiming `content_types` too ("application/pdf", ...); call before GIO first looks
  // for applications.
  static Result<std::unique_ptr<FakeBrowser>> install(const std::string& opener_program, const std::string& folder,
                                                      const std::string& xdg_data_home,
                                                      const std::string& xdg_config_home,
                                                      const std::vector<std::string>& content_types = {});
  ~FakeBrowser();

  // The addresses opened so far, in order.
  const std::vector<std::string>& opened() const;

  struct State;

 private:
  explicit FakeBrowser(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace corvanes::e2e
