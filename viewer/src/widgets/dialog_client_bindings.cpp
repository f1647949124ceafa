/*
 * Lets go of the client first, then releases the handlers and bindings made for it.
 */
#include "viewer/src/widgets/dialog_client_bindings.hpp"

namespace viewer::widgets {

DialogClientBindings::~DialogClientBindings() { unbind(); }

void DialogClientBindings::unbind() noexcept {
  client_.reset();
  current_.release();
}

}  // namespace viewer::widgets
