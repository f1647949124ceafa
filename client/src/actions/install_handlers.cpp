/*
 * Walks kPageActions and installs each entry's make under its name, replacing whatever factory the
 * slot held.
 */
#include "client/src/actions/install_handlers.hpp"

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/page_actions.hpp"

namespace corvanes::actions {

void install_page_action_handlers() {
  for (const PageAction& action : kPageActions) set_action_handler_factory(action.name, action.make);
}

}  // namespace corvanes::actions
